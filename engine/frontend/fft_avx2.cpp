/* The front end's transforms on AVX2 vectors, eight values a vector.
 *
 * The same algorithm as the SSE2 transforms of fft_sse2.cpp, twice as wide:
 * the values are kept as separate real and imaginary arrays, each radix-4
 * stage runs eight butterflies (eight k of a group) at a time, and every
 * twiddle product is the 32 x 16 rounding product split exactly into 16-bit
 * products for _mm256_madd_epi16, as proven there:
 *   (a w + 2^14) >> 15 = 2 w (hi + s) + ((l w + 2^14) >> 15)
 * for a = hi 2^16 + lo, lo = l + 2^16 s (l signed, s its top bit) and
 * |w| <= 32767, summed modulo 2^32 like the scalar transform's wrapping
 * additions; the real part's L_negate(im) of im = -2^31 gets the same
 * correction. The rounded low products take _mm256_mulhrs_epi16, which is
 * (x y + 2^14) >> 15 on 16-bit lanes: for |w| <= 32767 the result lies in
 * -32767..32767 and is exact. The two low products of one output sit in
 * the two halves of a lane and one _mm256_madd_epi16 by (1, 1) adds them,
 * sign-extended. The stage of size 16 has only four k per group, so each
 * vector holds the four k of two groups, 16 values apart.
 *
 * FftReal512PowerAvx2 also squares the split's results while they are in
 * registers: |Re X >> 8| and |Im X >> 8| are below 2^23, _mm256_mul_epi32
 * gives their squares exactly in 64 bits, and the sum (below 2^47) is
 * clamped at 2^31 - 1 as L_saturate does. */
#include "engine/frontend/fft_avx2.h"

#if KX_HAVE_AVX2

#include <immintrin.h>

#include <array>
#include <cstddef>

#include "engine/frontend/fft_twiddle.h"
#include "engine/frontend/fft_twiddle_lanes.h"

namespace {

using fx::Complex32;
using fx::Twiddle;
using V = __m256i;
using V128 = __m128i;

constexpr int kPoints = 256;

/* The constants of one twiddle product on eight lanes, as in fft_sse2.cpp. */
struct alignas(32) TwiddleLanes {
    uint32_t w1_pair[8];   /* (w1, w1) */
    uint32_t w1_low[8];    /* (w1, 0) */
    uint32_t w2_pair[8];   /* (w2, w2) */
    uint32_t nw2_pair[8];  /* (-w2, -w2) */
    uint32_t w2_high[8];   /* (0, w2) */
    uint32_t nw2_high[8];  /* (0, -w2) */
    int32_t negate_fix[8]; /* floor((2^14 - w2) / 2^15), for im = -2^31 */
};

constexpr TwiddleLanes MakeLanes(const Twiddle w[8]) {
    TwiddleLanes t{};
    for (int i = 0; i < 8; ++i) {
        t.w1_pair[i] = FftTwiddlePair(w[i].w1);
        t.w1_low[i] = FftTwiddleLow(w[i].w1);
        t.w2_pair[i] = FftTwiddlePair(w[i].w2);
        t.w2_high[i] = FftTwiddleHigh(w[i].w2);
        t.nw2_pair[i] = FftTwiddlePair(-w[i].w2);
        t.nw2_high[i] = FftTwiddleHigh(-w[i].w2);
        t.negate_fix[i] = FftTwiddleNegateFix(w[i].w2);
    }
    return t;
}

/* W^k, W^2k, W^3k of the eight butterflies of one vector. */
struct StageLanes {
    TwiddleLanes w[3];
};

/* Row 0: size 16, k = 0..3 twice (two groups); rows 1-2: size 64, k = 0..15;
 * rows 3-10: size 256, k = 0..63. */
constexpr int kStage16 = 0;
constexpr int kStage64 = 1;
constexpr int kStage256 = 3;
constexpr int kStageRows = 11;

constexpr std::array<StageLanes, kStageRows> MakeStageLanes() {
    std::array<StageLanes, kStageRows> out{};
    for (int j = 1; j <= 3; ++j) {
        Twiddle w[8];
        for (int i = 0; i < 8; ++i) w[i] = kFft256Twiddles[j * (i % 4) * 16];
        out[kStage16].w[j - 1] = MakeLanes(w);
    }
    int row = kStage64;
    for (int size : {64, 256}) {
        const int step = kPoints / size; /* W_size^k = W_256^(step k) */
        for (int k0 = 0; k0 < size / 4; k0 += 8, ++row) {
            for (int j = 1; j <= 3; ++j)
                out[static_cast<size_t>(row)].w[j - 1] = FftStageTwiddleLanes<8>(MakeLanes, j, k0, step);
        }
    }
    return out;
}

constexpr std::array<StageLanes, kStageRows> kStageLanes = MakeStageLanes();

/* The split's twiddles of k = 1..128, eight a vector. */
constexpr std::array<TwiddleLanes, 16> kSplitLanes = FftSplitTwiddleLanes<8>(MakeLanes);

/* ---- Lane operations --------------------------------------------------- */

KX_AVX2_TARGET inline V Load(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
KX_AVX2_TARGET inline V Load(const uint32_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
KX_AVX2_TARGET inline V LoadUnaligned(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
KX_AVX2_TARGET inline void Store(int32_t* p, V v) { _mm256_store_si256(reinterpret_cast<V*>(p), v); }
KX_AVX2_TARGET inline void StoreUnaligned(void* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }

/* Four values at p in the low half and four at p + 16 in the high half. */
KX_AVX2_TARGET inline V LoadTwoGroups(const int32_t* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const V128*>(p))),
                                   _mm_load_si128(reinterpret_cast<const V128*>(p + 16)), 1);
}
KX_AVX2_TARGET inline void StoreTwoGroups(int32_t* p, V v) {
    _mm_store_si128(reinterpret_cast<V128*>(p), _mm256_castsi256_si128(v));
    _mm_store_si128(reinterpret_cast<V128*>(p + 16), _mm256_extracti128_si256(v, 1));
}

KX_AVX2_TARGET inline V Add(V a, V b) { return _mm256_add_epi32(a, b); }
KX_AVX2_TARGET inline V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
KX_AVX2_TARGET inline V One() { return _mm256_set1_epi32(1); }
KX_AVX2_TARGET inline V Min32() { return _mm256_set1_epi32(fx::MIN_32); }

/* Lanes in reverse order. */
KX_AVX2_TARGET inline V Reverse(V v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

/* L_negate per lane: -a, with -2^31 giving 2^31 - 1. */
KX_AVX2_TARGET inline V Negate(V a) { return Add(Sub(_mm256_setzero_si256(), a), _mm256_cmpeq_epi32(a, Min32())); }

/* The lane (s, hi) of a = hi * 2^16 + lo, from a and a << 16. */
KX_AVX2_TARGET inline V HighAndCarry(V a, V a_shifted) {
    return _mm256_or_si256(_mm256_and_si256(a, _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u))),
                           _mm256_srli_epi32(a_shifted, 31));
}

/* (l_a wa + 2^14) >> 15 + (l_b wb + 2^14) >> 15 for wa_low = (wa, 0) and
 * wb_high = (0, wb), with b_shifted = b << 16 = (0, l_b). */
KX_AVX2_TARGET inline V RoundedLowProducts(V a, V wa_low, V b_shifted, V wb_high) {
    const V halves = _mm256_or_si256(_mm256_mulhrs_epi16(a, wa_low), _mm256_mulhrs_epi16(b_shifted, wb_high));
    return _mm256_madd_epi16(halves, _mm256_set1_epi16(1));
}

/* (re + j im) times the twiddles of t, as FftMulTwiddleParts per lane. */
KX_AVX2_TARGET inline void MulTwiddle(V* re, V* im, const TwiddleLanes& t) {
    const V r = *re;
    const V i = *im;
    const V r_shifted = _mm256_slli_epi32(r, 16); /* (0, l) */
    const V i_shifted = _mm256_slli_epi32(i, 16);
    const V r_high = HighAndCarry(r, r_shifted);
    const V i_high = HighAndCarry(i, i_shifted);
    /* Mpy(re, w1) + Mpy(L_negate(im), w2) */
    const V re_high = Add(_mm256_madd_epi16(r_high, Load(t.w1_pair)), _mm256_madd_epi16(i_high, Load(t.nw2_pair)));
    const V re_low = RoundedLowProducts(r, Load(t.w1_low), i_shifted, Load(t.nw2_high));
    const V re_fix = _mm256_and_si256(_mm256_cmpeq_epi32(i, Min32()), Load(t.negate_fix));
    /* Mpy(im, w1) + Mpy(re, w2) */
    const V im_high = Add(_mm256_madd_epi16(i_high, Load(t.w1_pair)), _mm256_madd_epi16(r_high, Load(t.w2_pair)));
    const V im_low = RoundedLowProducts(i, Load(t.w1_low), r_shifted, Load(t.w2_high));
    *re = Add(Add(Add(re_high, re_high), re_low), re_fix);
    *im = Add(Add(im_high, im_high), im_low);
}

/* Half sum per lane, as HalfSum in fft_sse2.cpp. */
KX_AVX2_TARGET inline V HalfSum(V x, V y) {
    const V h =
        Add(Add(_mm256_srai_epi32(x, 1), _mm256_srai_epi32(y, 1)), _mm256_and_si256(_mm256_and_si256(x, y), One()));
    return Add(h, _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(x, y), h), One()));
}

/* Half difference per lane, saturated, as HalfDiff in fft_sse2.cpp. */
KX_AVX2_TARGET inline V HalfDiff(V x, V y) {
    const V h =
        Sub(Sub(_mm256_srai_epi32(x, 1), _mm256_srai_epi32(y, 1)), _mm256_and_si256(_mm256_andnot_si256(x, y), One()));
    const V round = _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(x, y), h), One());
    return Add(h, _mm256_andnot_si256(_mm256_cmpeq_epi32(h, _mm256_set1_epi32(fx::MAX_32)), round));
}

/* P = sat32((re >> 8)^2 + (im >> 8)^2) per lane, squares and sum exact in
 * 64 bits (even lanes, then odd lanes moved down). */
KX_AVX2_TARGET inline V Power(V re, V im) {
    const V a = _mm256_srai_epi32(re, 8);
    const V b = _mm256_srai_epi32(im, 8);
    const V a_odd = _mm256_srli_epi64(a, 32);
    const V b_odd = _mm256_srli_epi64(b, 32);
    const V max = _mm256_set1_epi64x(fx::MAX_32);
    V even = _mm256_add_epi64(_mm256_mul_epi32(a, a), _mm256_mul_epi32(b, b));
    V odd = _mm256_add_epi64(_mm256_mul_epi32(a_odd, a_odd), _mm256_mul_epi32(b_odd, b_odd));
    even = _mm256_blendv_epi8(even, max, _mm256_cmpgt_epi64(even, max));
    odd = _mm256_blendv_epi8(odd, max, _mm256_cmpgt_epi64(odd, max));
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

/* Eight values of re and im interleaved into eight complex values at p. */
KX_AVX2_TARGET inline void StoreComplex8(Complex32* p, V re, V im) {
    const V low = _mm256_unpacklo_epi32(re, im);  /* 0 1 | 4 5 */
    const V high = _mm256_unpackhi_epi32(re, im); /* 2 3 | 6 7 */
    StoreUnaligned(p, _mm256_permute2x128_si256(low, high, 0x20));
    StoreUnaligned(p + 4, _mm256_permute2x128_si256(low, high, 0x31));
}

/* ---- The 256-point transform --------------------------------------------- */

/* The four outputs of eight radix-4 butterflies, real and imaginary. */
struct Outputs {
    V r[4], i[4];
};

/* a = F0, b = W^k F1, c = W^2k F2, d = W^3k F3 into X[k], X[k+q], X[k+2q],
 * X[k+3q], as the scalar Butterfly. */
KX_AVX2_TARGET inline Outputs Butterfly(V ar, V ai, V br, V bi, V cr, V ci, V dr, V di) {
    const V s0r = Add(ar, cr), s0i = Add(ai, ci);
    const V s1r = Sub(ar, cr), s1i = Sub(ai, ci);
    const V s2r = Add(br, dr), s2i = Add(bi, di);
    const V tr = Sub(br, dr), ti = Sub(bi, di); /* s3 = -j t = (ti, -tr) */
    Outputs o;
    o.r[0] = Add(s0r, s2r);
    o.i[0] = Add(s0i, s2i);
    o.r[1] = Add(s1r, ti);
    o.i[1] = Sub(s1i, tr);
    o.r[2] = Sub(s0r, s2r);
    o.i[2] = Sub(s0i, s2i);
    o.r[3] = Sub(s1r, ti);
    o.i[3] = Add(s1i, tr);
    return o;
}

/* The lanes of original where keep is set, else those of product (the exact
 * twiddle 1 of k = 0). */
KX_AVX2_TARGET inline V Keep(V product, V original, V keep) { return _mm256_blendv_epi8(product, original, keep); }

/* The three twiddle products of one vector of butterflies; keep marks the
 * lanes of k = 0, whose twiddles are exactly 1. */
KX_AVX2_TARGET inline void Twiddle3(V* br, V* bi, V* cr, V* ci, V* dr, V* di, const StageLanes& t, bool first, V keep) {
    const V br0 = *br, bi0 = *bi, cr0 = *cr, ci0 = *ci, dr0 = *dr, di0 = *di;
    MulTwiddle(br, bi, t.w[0]);
    MulTwiddle(cr, ci, t.w[1]);
    MulTwiddle(dr, di, t.w[2]);
    if (first) {
        *br = Keep(*br, br0, keep);
        *bi = Keep(*bi, bi0, keep);
        *cr = Keep(*cr, cr0, keep);
        *ci = Keep(*ci, ci0, keep);
        *dr = Keep(*dr, dr0, keep);
        *di = Keep(*di, di0, keep);
    }
}

/* The stage of size 16 in place: eight groups of two, vector lanes 0-3 the
 * k = 0..3 of group g and lanes 4-7 those of group g + 16. */
KX_AVX2_TARGET void Stage16(int32_t* re, int32_t* im) {
    constexpr int q = 4;
    const StageLanes& t = kStageLanes[kStage16];
    const V keep = _mm256_setr_epi32(-1, 0, 0, 0, -1, 0, 0, 0);
    for (int g = 0; g < kPoints; g += 32) {
        int32_t* pr = re + g;
        int32_t* pi = im + g;
        V br = LoadTwoGroups(pr + 2 * q), bi = LoadTwoGroups(pi + 2 * q);
        V cr = LoadTwoGroups(pr + q), ci = LoadTwoGroups(pi + q);
        V dr = LoadTwoGroups(pr + 3 * q), di = LoadTwoGroups(pi + 3 * q);
        Twiddle3(&br, &bi, &cr, &ci, &dr, &di, t, true, keep);
        const Outputs o = Butterfly(LoadTwoGroups(pr), LoadTwoGroups(pi), br, bi, cr, ci, dr, di);
        for (int n = 0; n < 4; ++n) {
            StoreTwoGroups(pr + n * q, o.r[n]);
            StoreTwoGroups(pi + n * q, o.i[n]);
        }
    }
}

/* A stage of size 64 or 256 in place; the quarter-size transforms of each
 * group sit as F0, F2, F1, F3. */
KX_AVX2_TARGET void Stage(int32_t* re, int32_t* im, int size, const StageLanes* lanes) {
    const int q = size / 4;
    const V keep = _mm256_setr_epi32(-1, 0, 0, 0, 0, 0, 0, 0);
    for (int g = 0; g < kPoints; g += size) {
        for (int k = 0; k < q; k += 8) {
            int32_t* pr = re + g + k;
            int32_t* pi = im + g + k;
            V br = Load(pr + 2 * q), bi = Load(pi + 2 * q);
            V cr = Load(pr + q), ci = Load(pi + q);
            V dr = Load(pr + 3 * q), di = Load(pi + 3 * q);
            Twiddle3(&br, &bi, &cr, &ci, &dr, &di, lanes[k / 8], k == 0, keep);
            const Outputs o = Butterfly(Load(pr), Load(pi), br, bi, cr, ci, dr, di);
            for (int n = 0; n < 4; ++n) {
                Store(pr + n * q, o.r[n]);
                Store(pi + n * q, o.i[n]);
            }
        }
    }
}

/* Eight consecutive complex values as real and imaginary lanes. */
KX_AVX2_TARGET inline void LoadComplex8(const Complex32* p, V* re, V* im) {
    const V split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const V low = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const V*>(p)), split);
    const V high = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const V*>(p + 4)), split);
    *re = _mm256_permute2x128_si256(low, high, 0x20);
    *im = _mm256_permute2x128_si256(low, high, 0x31);
}

/* In each half, the rows of the 4 x 4 matrix whose columns are c0..c3;
 * row n of the low half goes to low[n], of the high half to low[n] + 32. */
KX_AVX2_TARGET inline void StoreTransposed(V c0, V c1, V c2, V c3, int32_t* const low[4]) {
    const V t0 = _mm256_unpacklo_epi32(c0, c1);
    const V t1 = _mm256_unpacklo_epi32(c2, c3);
    const V t2 = _mm256_unpackhi_epi32(c0, c1);
    const V t3 = _mm256_unpackhi_epi32(c2, c3);
    const V rows[4] = {_mm256_unpacklo_epi64(t0, t1), _mm256_unpackhi_epi64(t0, t1), _mm256_unpacklo_epi64(t2, t3),
                       _mm256_unpackhi_epi64(t2, t3)};
    for (int n = 0; n < 4; ++n) {
        _mm_store_si128(reinterpret_cast<V128*>(low[n]), _mm256_castsi256_si128(rows[n]));
        _mm_store_si128(reinterpret_cast<V128*>(low[n] + 32), _mm256_extracti128_si256(rows[n], 1));
    }
}

/* Z = the 256-point transform of in, as separate real and imaginary arrays
 * (32-byte aligned).
 *
 * The first stage, size 4 without twiddles, reads the input in bit-reversed
 * order as in fft_sse2.cpp: the four butterflies of run j read in[4j..4j+3]
 * and the same runs 64, 128 and 192 further on, and write rows g, g + 128,
 * g + 64 and g + 192 with g = 4 br4(j). Each vector holds runs j and j + 1
 * (j even), whose g differ by 32. */
KX_AVX2_TARGET void Transform(const Complex32* in, int32_t* re, int32_t* im) {
    for (int j = 0; j < 16; j += 2) {
        V ar, ai, br, bi, cr, ci, dr, di;
        LoadComplex8(in + 4 * j, &ar, &ai);       /* t = 0 */
        LoadComplex8(in + 64 + 4 * j, &br, &bi);  /* t = 2 */
        LoadComplex8(in + 128 + 4 * j, &cr, &ci); /* t = 1 */
        LoadComplex8(in + 192 + 4 * j, &dr, &di); /* t = 3 */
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
    Stage16(re, im);
    Stage(re, im, 64, &kStageLanes[kStage64]);
    Stage(re, im, 256, &kStageLanes[kStage256]);
}

/* The real split eight k at a time: k = 1 + 8v .. 8 + 8v against their
 * mirrors 256 - k, read as a reversed vector; X[128] is written last as
 * conj(E - T), as in the scalar split. With power set, P[k] of every value
 * written goes there too, in the same order. */
KX_AVX2_TARGET inline void Split(const int32_t* re, const int32_t* im, Complex32* spectrum, int32_t* power) {
    spectrum[0] = {fx::L_wrapping_add(re[0], im[0]), 0};
    spectrum[kPoints] = {fx::L_wrapping_sub(re[0], im[0]), 0};
    for (int v = 0; v < 16; ++v) {
        const int k = 1 + 8 * v;
        const int mirror = kPoints - 8 - 8 * v; /* 256 - k for the last lane */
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
        const V ur = Reverse(Sub(er, tr));
        const V ui = Reverse(Sub(ti, ei)); /* the conjugate of E - T */
        StoreComplex8(spectrum + k, xr, xi);
        StoreComplex8(spectrum + mirror, ur, ui);
        if (power != nullptr) {
            StoreUnaligned(power + k, Power(xr, xi));
            StoreUnaligned(power + mirror, Power(ur, ui));
        }
    }
    if (power != nullptr) {
        const int64_t p_re = spectrum[0].re >> 8;
        power[0] = fx::L_saturate(p_re * p_re);
    }
}

}  // namespace

KX_AVX2_TARGET void Fft256ForwardAvx2(const Complex32 in[kPoints], Complex32 out[kPoints]) {
    alignas(32) int32_t re[kPoints];
    alignas(32) int32_t im[kPoints];
    Transform(in, re, im);
    for (int k = 0; k < kPoints; k += 8) StoreComplex8(out + k, Load(re + k), Load(im + k));
}

KX_AVX2_TARGET void FftReal512ForwardAvx2(const Complex32 packed[kPoints], Complex32 spectrum[kPoints + 1]) {
    alignas(32) int32_t re[kPoints];
    alignas(32) int32_t im[kPoints];
    Transform(packed, re, im);
    Split(re, im, spectrum, nullptr);
}

KX_AVX2_TARGET void FftReal512PowerAvx2(const Complex32 packed[kPoints], Complex32 spectrum[kPoints + 1],
                                        int32_t power[kPoints]) {
    alignas(32) int32_t re[kPoints];
    alignas(32) int32_t im[kPoints];
    Transform(packed, re, im);
    Split(re, im, spectrum, power);
}

#endif
