/* 256-point radix-4 decimation-in-time FFT.
 *
 * The first radix-4 stage reads the input in bit-reversed order and writes
 * the output array; the stages of sizes 16, 64 and 256 then work in place.
 * With bit-reversed (rather than base-4 digit-reversed) input, the four
 * quarter-size transforms of a butterfly sit in the order F0, F2, F1, F3; the
 * butterfly reads them so and writes its four outputs in natural order.
 * Every twiddle product is the 32 x 16 rounding multiply; the twiddle 1 of
 * the first butterfly of each group is applied exactly (skipped) rather than
 * as 32767, which would lose one part in 32768. */
#include "engine/fft_256.h"

#include <array>
#include <cstdint>

#include "engine/fft_twiddle.h"

namespace {

using fx::Complex32;
using fx::Twiddle;

/* W_256^m = e^(-j 2 pi m / 256) for m = 0..191 as (trunc(32767 cos),
 * trunc(-32767 sin)); the last stage needs exponents up to 3 * 63. */
constexpr Twiddle kTwiddles[192] = {
    {32767, 0},      {32757, -804},   {32727, -1607},  {32678, -2410},
    {32609, -3211},  {32520, -4011},  {32412, -4807},  {32284, -5601},
    {32137, -6392},  {31970, -7179},  {31785, -7961},  {31580, -8739},
    {31356, -9511},  {31113, -10278}, {30851, -11038}, {30571, -11792},
    {30272, -12539}, {29955, -13278}, {29621, -14009}, {29268, -14732},
    {28897, -15446}, {28510, -16150}, {28105, -16845}, {27683, -17530},
    {27244, -18204}, {26789, -18867}, {26318, -19519}, {25831, -20159},
    {25329, -20787}, {24811, -21402}, {24278, -22004}, {23731, -22594},
    {23169, -23169}, {22594, -23731}, {22004, -24278}, {21402, -24811},
    {20787, -25329}, {20159, -25831}, {19519, -26318}, {18867, -26789},
    {18204, -27244}, {17530, -27683}, {16845, -28105}, {16150, -28510},
    {15446, -28897}, {14732, -29268}, {14009, -29621}, {13278, -29955},
    {12539, -30272}, {11792, -30571}, {11038, -30851}, {10278, -31113},
    {9511, -31356},  {8739, -31580},  {7961, -31785},  {7179, -31970},
    {6392, -32137},  {5601, -32284},  {4807, -32412},  {4011, -32520},
    {3211, -32609},  {2410, -32678},  {1607, -32727},  {804, -32757},
    {0, -32767},     {-804, -32757},  {-1607, -32727}, {-2410, -32678},
    {-3211, -32609}, {-4011, -32520}, {-4807, -32412}, {-5601, -32284},
    {-6392, -32137}, {-7179, -31970}, {-7961, -31785}, {-8739, -31580},
    {-9511, -31356}, {-10278, -31113}, {-11038, -30851}, {-11792, -30571},
    {-12539, -30272}, {-13278, -29955}, {-14009, -29621}, {-14732, -29268},
    {-15446, -28897}, {-16150, -28510}, {-16845, -28105}, {-17530, -27683},
    {-18204, -27244}, {-18867, -26789}, {-19519, -26318}, {-20159, -25831},
    {-20787, -25329}, {-21402, -24811}, {-22004, -24278}, {-22594, -23731},
    {-23169, -23169}, {-23731, -22594}, {-24278, -22004}, {-24811, -21402},
    {-25329, -20787}, {-25831, -20159}, {-26318, -19519}, {-26789, -18867},
    {-27244, -18204}, {-27683, -17530}, {-28105, -16845}, {-28510, -16150},
    {-28897, -15446}, {-29268, -14732}, {-29621, -14009}, {-29955, -13278},
    {-30272, -12539}, {-30571, -11792}, {-30851, -11038}, {-31113, -10278},
    {-31356, -9511}, {-31580, -8739}, {-31785, -7961}, {-31970, -7179},
    {-32137, -6392}, {-32284, -5601}, {-32412, -4807}, {-32520, -4011},
    {-32609, -3211}, {-32678, -2410}, {-32727, -1607}, {-32757, -804},
    {-32767, 0},     {-32757, 804},   {-32727, 1607},  {-32678, 2410},
    {-32609, 3211},  {-32520, 4011},  {-32412, 4807},  {-32284, 5601},
    {-32137, 6392},  {-31970, 7179},  {-31785, 7961},  {-31580, 8739},
    {-31356, 9511},  {-31113, 10278}, {-30851, 11038}, {-30571, 11792},
    {-30272, 12539}, {-29955, 13278}, {-29621, 14009}, {-29268, 14732},
    {-28897, 15446}, {-28510, 16150}, {-28105, 16845}, {-27683, 17530},
    {-27244, 18204}, {-26789, 18867}, {-26318, 19519}, {-25831, 20159},
    {-25329, 20787}, {-24811, 21402}, {-24278, 22004}, {-23731, 22594},
    {-23169, 23169}, {-22594, 23731}, {-22004, 24278}, {-21402, 24811},
    {-20787, 25329}, {-20159, 25831}, {-19519, 26318}, {-18867, 26789},
    {-18204, 27244}, {-17530, 27683}, {-16845, 28105}, {-16150, 28510},
    {-15446, 28897}, {-14732, 29268}, {-14009, 29621}, {-13278, 29955},
    {-12539, 30272}, {-11792, 30571}, {-11038, 30851}, {-10278, 31113},
    {-9511, 31356},  {-8739, 31580},  {-7961, 31785},  {-7179, 31970},
    {-6392, 32137},  {-5601, 32284},  {-4807, 32412},  {-4011, 32520},
    {-3211, 32609},  {-2410, 32678},  {-1607, 32727},  {-804, 32757},
};

static_assert(TwiddlesAvoidMin16(kTwiddles), "the FFT's twiddle product needs twiddles within -32767..32767");

constexpr std::array<uint8_t, FFT_256_POINTS> MakeBitReversal()
{
    std::array<uint8_t, FFT_256_POINTS> table{};
    for (uint32_t n = 0; n < FFT_256_POINTS; ++n)
        table[n] = static_cast<uint8_t>(fx::bit_reverse(n, 8));
    return table;
}

constexpr std::array<uint8_t, FFT_256_POINTS> kBitReversal = MakeBitReversal();

/* The twiddles of one butterfly: W^k, W^2k, W^3k of its stage. */
struct ButterflyTwiddles {
    Twiddle w1, w2, w3;
};

/* Per stage of size 16, 64 and 256, the twiddles of k = 1..size/4 - 1 in
 * order, so that the inner loop reads them one after another. */
struct StageTwiddles {
    ButterflyTwiddles size16[3];
    ButterflyTwiddles size64[15];
    ButterflyTwiddles size256[63];
};

constexpr StageTwiddles MakeStageTwiddles()
{
    StageTwiddles t{};
    for (int k = 1; k < 4; ++k)
        t.size16[k - 1] = {kTwiddles[16 * k], kTwiddles[32 * k], kTwiddles[48 * k]};
    for (int k = 1; k < 16; ++k)
        t.size64[k - 1] = {kTwiddles[4 * k], kTwiddles[8 * k], kTwiddles[12 * k]};
    for (int k = 1; k < 64; ++k)
        t.size256[k - 1] = {kTwiddles[k], kTwiddles[2 * k], kTwiddles[3 * k]};
    return t;
}

constexpr StageTwiddles kStageTwiddles = MakeStageTwiddles();

/* -j * x. */
inline Complex32 MulMinusJ(Complex32 x) { return {x.im, fx::L_wrapping_sub(0, x.re)}; }

/* One radix-4 butterfly on a (F0), b (W^k F1), c (W^2k F2), d (W^3k F3),
 * writing X[k], X[k+q], X[k+2q], X[k+3q] to p[0], p[q], p[2q], p[3q]. */
inline void Butterfly(Complex32* p, int q, Complex32 a, Complex32 b, Complex32 c, Complex32 d)
{
    const Complex32 s0 = fx::cplx_add(a, c);
    const Complex32 s1 = fx::cplx_sub(a, c);
    const Complex32 s2 = fx::cplx_add(b, d);
    const Complex32 s3 = MulMinusJ(fx::cplx_sub(b, d));
    p[0] = fx::cplx_add(s0, s2);
    p[q] = fx::cplx_add(s1, s3);
    p[2 * q] = fx::cplx_sub(s0, s2);
    p[3 * q] = fx::cplx_sub(s1, s3);
}

/* One stage after the first, in place: in each group the quarter-size
 * transforms sit as F0, F2, F1, F3 at p, p + q, p + 2q, p + 3q. */
void Stage(Complex32 z[FFT_256_POINTS], int size, const ButterflyTwiddles* twiddles)
{
    const int q = size / 4;
    for (int g = 0; g < FFT_256_POINTS; g += size) {
        Complex32* p = z + g;
        Butterfly(p, q, p[0], p[2 * q], p[q], p[3 * q]); /* k = 0: all twiddles 1 */
        for (int k = 1; k < q; ++k) {
            const ButterflyTwiddles& w = twiddles[k - 1];
            Complex32* pk = p + k;
            Butterfly(pk, q, pk[0], FftMulTwiddle(pk[2 * q], w.w1), FftMulTwiddle(pk[q], w.w2),
                      FftMulTwiddle(pk[3 * q], w.w3));
        }
    }
}

} // namespace

void Fft256Forward(const Complex32 in[FFT_256_POINTS], Complex32 out[FFT_256_POINTS])
{
    /* First stage, size 4, read straight from the bit-reversed positions. */
    for (int g = 0; g < FFT_256_POINTS; g += 4)
        Butterfly(out + g, 1, in[kBitReversal[g]], in[kBitReversal[g + 2]], in[kBitReversal[g + 1]],
                  in[kBitReversal[g + 3]]);
    Stage(out, 16, kStageTwiddles.size16);
    Stage(out, 64, kStageTwiddles.size64);
    Stage(out, 256, kStageTwiddles.size256);
}
