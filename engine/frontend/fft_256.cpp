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
#include "engine/frontend/fft_256.h"

#include <array>
#include <cstdint>

#include "engine/frontend/fft_twiddle.h"
#include "engine/frontend/front_end_kernels.h"

namespace {

using fx::Complex32;
using fx::Twiddle;

constexpr std::array<uint8_t, FFT_256_POINTS> MakeBitReversal() {
    std::array<uint8_t, FFT_256_POINTS> table{};
    for (uint32_t n = 0; n < FFT_256_POINTS; ++n) table[n] = static_cast<uint8_t>(fx::bit_reverse(n, 8));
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

constexpr StageTwiddles MakeStageTwiddles() {
    StageTwiddles t{};
    for (int k = 1; k < 4; ++k)
        t.size16[k - 1] = {kFft256Twiddles[16 * k], kFft256Twiddles[32 * k], kFft256Twiddles[48 * k]};
    for (int k = 1; k < 16; ++k)
        t.size64[k - 1] = {kFft256Twiddles[4 * k], kFft256Twiddles[8 * k], kFft256Twiddles[12 * k]};
    for (int k = 1; k < 64; ++k)
        t.size256[k - 1] = {kFft256Twiddles[k], kFft256Twiddles[2 * k], kFft256Twiddles[3 * k]};
    return t;
}

constexpr StageTwiddles kStageTwiddles = MakeStageTwiddles();

/* -j * x. */
inline Complex32 MulMinusJ(Complex32 x) { return {x.im, fx::L_wrapping_sub(0, x.re)}; }

/* One radix-4 butterfly on a (F0), b (W^k F1), c (W^2k F2), d (W^3k F3),
 * writing X[k], X[k+q], X[k+2q], X[k+3q] to p[0], p[q], p[2q], p[3q]. */
inline void Butterfly(Complex32* p, int q, Complex32 a, Complex32 b, Complex32 c, Complex32 d) {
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
void Stage(Complex32 z[FFT_256_POINTS], int size, const ButterflyTwiddles* twiddles) {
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

}  // namespace

void Fft256ForwardScalar(const Complex32 in[FFT_256_POINTS], Complex32 out[FFT_256_POINTS]) {
    /* First stage, size 4, read straight from the bit-reversed positions. */
    for (int g = 0; g < FFT_256_POINTS; g += 4)
        Butterfly(out + g, 1, in[kBitReversal[g]], in[kBitReversal[g + 2]], in[kBitReversal[g + 1]],
                  in[kBitReversal[g + 3]]);
    Stage(out, 16, kStageTwiddles.size16);
    Stage(out, 64, kStageTwiddles.size64);
    Stage(out, 256, kStageTwiddles.size256);
}

void Fft256Forward(const Complex32 in[FFT_256_POINTS], Complex32 out[FFT_256_POINTS]) {
    SelectedKernels(kFrontEndKernelSet).fft_256(in, out);
}
