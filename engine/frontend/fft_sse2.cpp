/* The front end's transforms on SSE2 vectors, four values a vector.
 *
 * The values are kept apart as real and imaginary arrays so that each vector
 * holds four neighbouring points of one kind; the radix-4 stages then run
 * four butterflies (four k of a group) at a time, with the same additions as
 * the scalar transform.
 *
 * The 32 x 16 rounding product. SSE2 has no 32-bit lane multiply, but the
 * product splits exactly into 16-bit ones. For a = hi * 2^16 + lo with lo
 * unsigned, write lo = l + 2^16 s with l its value as a signed 16-bit number
 * and s its top bit. For |w| <= 32767:
 *   (a w + 2^14) >> 15 = 2 w (hi + s) + ((l w + 2^14) >> 15),
 * since 2^16 w (hi + s) is a multiple of 2^15. Both parts come from
 * _mm_madd_epi16, which multiplies the two 16-bit halves of a 32-bit lane
 * by two coefficients and adds: the lane (s, hi) times (w, w) gives
 * w (hi + s), never overflowing, and a itself times (w, 0) gives l w. The
 * scalar transform adds its products with wrapping 32-bit sums, so the
 * doubled high part may wrap as well: the sum is the same modulo 2^32.
 *
 * The product's real part takes L_negate(im) times w2, which equals im
 * times -w2 except for im = -2^31 (L_negate gives 2^31 - 1); the difference
 * there, Mpy(2^31 - 1, w2) - Mpy(2^31, w2) = floor((2^14 - w2) / 2^15), is
 * added back in those lanes. */
#include "engine/frontend/fft_sse2.h"

#if KX_HAVE_SSE2

#include <emmintrin.h>

#include <array>
#include <cstdint>

#include "engine/frontend/fft_twiddle.h"
#include "engine/frontend/fft_twiddle_lanes.h"

namespace {

using fx::Complex32;
using fx::Twiddle;
using V = __m128i;

constexpr int kPoints = 256;

/* The constants of one twiddle product on four lanes, each twiddle half
 * as 16-bit coefficient pairs for _mm_madd_epi16. */
struct alignas(16) TwiddleLanes {
    uint32_t w1_pair[4];   /* (w1, w1) */
    uint32_t w1_low[4];    /* (w1, 0) */
    uint32_t w2_pair[4];   /* (w2, w2) */
    uint32_t w2_low[4];    /* (w2, 0) */
    uint32_t nw2_pair[4];  /* (-w2, -w2) */
    uint32_t nw2_low[4];   /* (-w2, 0) */
    int32_t negate_fix[4]; /* floor((2^14 - w2) / 2^15), for im = -2^31 */
};

constexpr TwiddleLanes MakeLanes(const Twiddle w[4]) {
    TwiddleLanes t{};
    for (int i = 0; i < 4; ++i) {
        t.w1_pair[i] = FftTwiddlePair(w[i].w1);
        t.w1_low[i] = FftTwiddleLow(w[i].w1);
        t.w2_pair[i] = FftTwiddlePair(w[i].w2);
        t.w2_low[i] = FftTwiddleLow(w[i].w2);
        t.nw2_pair[i] = FftTwiddlePair(-w[i].w2);
        t.nw2_low[i] = FftTwiddleLow(-w[i].w2);
        t.negate_fix[i] = FftTwiddleNegateFix(w[i].w2);
    }
    return t;
}

/* The twiddles of four butterflies k..k+3 of one stage: W^k, W^2k, W^3k. */
struct StageLanes {
    TwiddleLanes w[3];
};

/* Stages of size 16, 64 and 256 take 1, 4 and 16 vectors of k. */
constexpr int kStage16 = 0;
constexpr int kStage64 = 1;
constexpr int kStage256 = 5;

constexpr std::array<StageLanes, 21> MakeStageLanes() {
    std::array<StageLanes, 21> out{};
    int row = 0;
    for (int size : {16, 64, 256}) {
        const int step = kPoints / size; /* W_size^k = W_256^(step k) */
        for (int k0 = 0; k0 < size / 4; k0 += 4, ++row) {
            for (int j = 1; j <= 3; ++j)
                out[static_cast<size_t>(row)].w[j - 1] = FftStageTwiddleLanes<4>(MakeLanes, j, k0, step);
        }
    }
    return out;
}

constexpr std::array<StageLanes, 21> kStageLanes = MakeStageLanes();

/* The split's twiddles of k = 1..128, four a vector. */
constexpr std::array<TwiddleLanes, 32> kSplitLanes = FftSplitTwiddleLanes<4>(MakeLanes);

/* ---- Lane operations --------------------------------------------------- */

inline V Load(const int32_t* p) { return _mm_load_si128(reinterpret_cast<const V*>(p)); }
inline V Load(const uint32_t* p) { return _mm_load_si128(reinterpret_cast<const V*>(p)); }
inline V LoadUnaligned(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void Store(int32_t* p, V v) { _mm_store_si128(reinterpret_cast<V*>(p), v); }
inline void StoreComplex(Complex32* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }

inline V Add(V a, V b) { return _mm_add_epi32(a, b); }
inline V Sub(V a, V b) { return _mm_sub_epi32(a, b); }
inline V One() { return _mm_set1_epi32(1); }
inline V Min32() { return _mm_set1_epi32(fx::MIN_32); }

/* Lanes in reverse order. */
inline V Reverse(V v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)); }

/* L_negate per lane: -a, with -2^31 giving 2^31 - 1. */
inline V Negate(V a) { return Add(Sub(_mm_setzero_si128(), a), _mm_cmpeq_epi32(a, Min32())); }

/* The lane (s, hi) of a = hi * 2^16 + lo: the high half and, in the low
 * half, the top bit of lo. */
inline V HighAndCarry(V a) {
    return _mm_or_si128(_mm_and_si128(a, _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u))),
                        _mm_srli_epi32(_mm_slli_epi32(a, 16), 31));
}

/* (l w + 2^14) >> 15 for w_low = (w, 0). */
inline V RoundedLowProduct(V a, V w_low) {
    return _mm_srai_epi32(Add(_mm_madd_epi16(a, w_low), _mm_set1_epi32(16384)), 15);
}

/* (re + j im) times the twiddles of t, as FftMulTwiddleParts per lane. */
inline void MulTwiddle(V* re, V* im, const TwiddleLanes& t) {
    const V r = *re;
    const V i = *im;
    const V r_high = HighAndCarry(r);
    const V i_high = HighAndCarry(i);
    /* Mpy(re, w1) + Mpy(L_negate(im), w2) */
    const V re_high = Add(_mm_madd_epi16(r_high, Load(t.w1_pair)), _mm_madd_epi16(i_high, Load(t.nw2_pair)));
    const V re_low = Add(RoundedLowProduct(r, Load(t.w1_low)), RoundedLowProduct(i, Load(t.nw2_low)));
    const V re_fix = _mm_and_si128(_mm_cmpeq_epi32(i, Min32()), Load(t.negate_fix));
    /* Mpy(im, w1) + Mpy(re, w2) */
    const V im_high = Add(_mm_madd_epi16(i_high, Load(t.w1_pair)), _mm_madd_epi16(r_high, Load(t.w2_pair)));
    const V im_low = Add(RoundedLowProduct(i, Load(t.w1_low)), RoundedLowProduct(r, Load(t.w2_low)));
    *re = Add(Add(Add(re_high, re_high), re_low), re_fix);
    *im = Add(Add(im_high, im_high), im_low);
}

/* Lane 0 of original in place of lane 0 of product (the twiddle 1 of k = 0,
 * applied exactly). */
inline V KeepLane0(V product, V original) {
    const V lane0 = _mm_set_epi32(0, 0, 0, -1);
    return _mm_xor_si128(product, _mm_and_si128(_mm_xor_si128(product, original), lane0));
}

/* Half sum per lane: (x + y) halved with round half to even, low 32 bits.
 * With h = floor((x + y) / 2) = (x >> 1) + (y >> 1) + (x & y & 1), the
 * rounding adds 1 when the sum is odd and h is odd. */
inline V HalfSum(V x, V y) {
    const V h = Add(Add(_mm_srai_epi32(x, 1), _mm_srai_epi32(y, 1)), _mm_and_si128(_mm_and_si128(x, y), One()));
    return Add(h, _mm_and_si128(_mm_and_si128(_mm_xor_si128(x, y), h), One()));
}

/* Half difference per lane: (x - y) halved as above, saturated. h =
 * floor((x - y) / 2) = (x >> 1) - (y >> 1) - (y & ~x & 1) always fits; the
 * rounding can pass 2^31 - 1 only for x = 2^31 - 1, y = -2^31, where the
 * result saturates to h. */
inline V HalfDiff(V x, V y) {
    const V h = Sub(Sub(_mm_srai_epi32(x, 1), _mm_srai_epi32(y, 1)), _mm_and_si128(_mm_andnot_si128(x, y), One()));
    const V round = _mm_and_si128(_mm_and_si128(_mm_xor_si128(x, y), h), One());
    return Add(h, _mm_andnot_si128(_mm_cmpeq_epi32(h, _mm_set1_epi32(fx::MAX_32)), round));
}

/* ---- The 256-point transform --------------------------------------------- */

/* One radix-4 butterfly on four lanes, as the scalar Butterfly: a = F0,
 * b = W^k F1, c = W^2k F2, d = W^3k F3 into X[k], X[k+q], X[k+2q], X[k+3q]. */
inline void Butterfly(int32_t* re, int32_t* im, int q, V ar, V ai, V br, V bi, V cr, V ci, V dr, V di) {
    const V s0r = Add(ar, cr), s0i = Add(ai, ci);
    const V s1r = Sub(ar, cr), s1i = Sub(ai, ci);
    const V s2r = Add(br, dr), s2i = Add(bi, di);
    const V tr = Sub(br, dr), ti = Sub(bi, di); /* s3 = -j t = (ti, -tr) */
    Store(re, Add(s0r, s2r));
    Store(im, Add(s0i, s2i));
    Store(re + q, Add(s1r, ti));
    Store(im + q, Sub(s1i, tr));
    Store(re + 2 * q, Sub(s0r, s2r));
    Store(im + 2 * q, Sub(s0i, s2i));
    Store(re + 3 * q, Sub(s1r, ti));
    Store(im + 3 * q, Add(s1i, tr));
}

/* One stage of size 16, 64 or 256 in place; the quarter-size transforms of
 * each group sit as F0, F2, F1, F3. */
void Stage(int32_t* re, int32_t* im, int size, const StageLanes* lanes) {
    const int q = size / 4;
    for (int g = 0; g < kPoints; g += size) {
        for (int k = 0; k < q; k += 4) {
            const StageLanes& t = lanes[k / 4];
            int32_t* pr = re + g + k;
            int32_t* pi = im + g + k;
            V br = Load(pr + 2 * q), bi = Load(pi + 2 * q);
            V cr = Load(pr + q), ci = Load(pi + q);
            V dr = Load(pr + 3 * q), di = Load(pi + 3 * q);
            const V br0 = br, bi0 = bi, cr0 = cr, ci0 = ci, dr0 = dr, di0 = di;
            MulTwiddle(&br, &bi, t.w[0]);
            MulTwiddle(&cr, &ci, t.w[1]);
            MulTwiddle(&dr, &di, t.w[2]);
            if (k == 0) {
                br = KeepLane0(br, br0);
                bi = KeepLane0(bi, bi0);
                cr = KeepLane0(cr, cr0);
                ci = KeepLane0(ci, ci0);
                dr = KeepLane0(dr, dr0);
                di = KeepLane0(di, di0);
            }
            Butterfly(pr, pi, q, Load(pr), Load(pi), br, bi, cr, ci, dr, di);
        }
    }
}

/* Four consecutive complex values as real and imaginary lanes. */
inline void LoadComplex4(const Complex32* p, V* re, V* im) {
    const __m128 lo = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const V*>(p)));     /* r0 i0 r1 i1 */
    const __m128 hi = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const V*>(p + 2))); /* r2 i2 r3 i3 */
    *re = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    *im = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
}

/* Rows of the 4 x 4 matrix whose columns are c0..c3, stored at the four
 * destinations (row i to rows[i]). */
inline void StoreTransposed(V c0, V c1, V c2, V c3, int32_t* const rows[4]) {
    const V t0 = _mm_unpacklo_epi32(c0, c1);
    const V t1 = _mm_unpacklo_epi32(c2, c3);
    const V t2 = _mm_unpackhi_epi32(c0, c1);
    const V t3 = _mm_unpackhi_epi32(c2, c3);
    Store(rows[0], _mm_unpacklo_epi64(t0, t1));
    Store(rows[1], _mm_unpackhi_epi64(t0, t1));
    Store(rows[2], _mm_unpacklo_epi64(t2, t3));
    Store(rows[3], _mm_unpackhi_epi64(t2, t3));
}

/* Z = the 256-point transform of in, as separate real and imaginary arrays
 * (16-byte aligned).
 *
 * The first stage, size 4 without twiddles, reads the input in bit-reversed
 * order: butterfly G (output 4G..4G+3) takes in[64 br2(t) + br6(G)] for
 * t = 0..3. Four butterflies whose br6(G) are 4J..4J+3 read four runs of
 * four consecutive inputs, at 4J, 64 + 4J, 128 + 4J and 192 + 4J; they are
 * G = br4(J) + 0, 32, 16 and 48, and a transpose puts each one's four
 * outputs in place. */
void Transform(const Complex32* in, int32_t* re, int32_t* im) {
    for (int j = 0; j < 16; ++j) {
        V ar, ai, br, bi, cr, ci, dr, di;
        LoadComplex4(in + 4 * j, &ar, &ai);       /* t = 0 */
        LoadComplex4(in + 64 + 4 * j, &br, &bi);  /* t = 2 */
        LoadComplex4(in + 128 + 4 * j, &cr, &ci); /* t = 1 */
        LoadComplex4(in + 192 + 4 * j, &dr, &di); /* t = 3 */
        const V s0r = Add(ar, cr), s0i = Add(ai, ci);
        const V s1r = Sub(ar, cr), s1i = Sub(ai, ci);
        const V s2r = Add(br, dr), s2i = Add(bi, di);
        const V tr = Sub(br, dr), ti = Sub(bi, di);
        const int g = 4 * static_cast<int>(fx::bit_reverse(static_cast<uint32_t>(j), 4));
        int32_t* const re_rows[4] = {re + g, re + g + 128, re + g + 64, re + g + 192};
        int32_t* const im_rows[4] = {im + g, im + g + 128, im + g + 64, im + g + 192};
        StoreTransposed(Add(s0r, s2r), Add(s1r, ti), Sub(s0r, s2r), Sub(s1r, ti), re_rows);
        StoreTransposed(Add(s0i, s2i), Sub(s1i, tr), Sub(s0i, s2i), Add(s1i, tr), im_rows);
    }
    Stage(re, im, 16, &kStageLanes[kStage16]);
    Stage(re, im, 64, &kStageLanes[kStage64]);
    Stage(re, im, 256, &kStageLanes[kStage256]);
}

}  // namespace

void Fft256ForwardSse2(const Complex32 in[kPoints], Complex32 out[kPoints]) {
    alignas(16) int32_t re[kPoints];
    alignas(16) int32_t im[kPoints];
    Transform(in, re, im);
    for (int k = 0; k < kPoints; k += 4) {
        const V r = Load(re + k);
        const V i = Load(im + k);
        StoreComplex(out + k, _mm_unpacklo_epi32(r, i));
        StoreComplex(out + k + 2, _mm_unpackhi_epi32(r, i));
    }
}

/* The transform, then the real split four k at a time: k = 1 + 4v .. 4 + 4v
 * against their mirrors 256 - k, read as a reversed vector. As in the scalar
 * split, X[128] is written last as conj(E - T). */
void FftReal512ForwardSse2(const Complex32 packed[kPoints], Complex32 spectrum[kPoints + 1]) {
    alignas(16) int32_t re[kPoints];
    alignas(16) int32_t im[kPoints];
    Transform(packed, re, im);
    spectrum[0] = {fx::L_wrapping_add(re[0], im[0]), 0};
    spectrum[kPoints] = {fx::L_wrapping_sub(re[0], im[0]), 0};
    for (int v = 0; v < 32; ++v) {
        const int k = 1 + 4 * v;
        const int mirror = kPoints - 4 - 4 * v; /* 256 - k for the last lane */
        const V zr = LoadUnaligned(re + k);
        const V zi = LoadUnaligned(im + k);
        const V mr = Reverse(Load(re + mirror));
        const V mi = Negate(Reverse(Load(im + mirror)));
        const V er = HalfSum(zr, mr);
        const V ei = HalfSum(zi, mi);
        V tr = HalfDiff(zr, mr);
        V ti = HalfDiff(zi, mi);
        MulTwiddle(&tr, &ti, kSplitLanes[static_cast<size_t>(v)]);
        const V xr = Add(er, tr);
        const V xi = Add(ei, ti);
        StoreComplex(spectrum + k, _mm_unpacklo_epi32(xr, xi));
        StoreComplex(spectrum + k + 2, _mm_unpackhi_epi32(xr, xi));
        const V ur = Reverse(Sub(er, tr));
        const V ui = Reverse(Sub(ti, ei)); /* the conjugate of E - T */
        StoreComplex(spectrum + mirror, _mm_unpacklo_epi32(ur, ui));
        StoreComplex(spectrum + mirror + 2, _mm_unpackhi_epi32(ur, ui));
    }
}

#endif
