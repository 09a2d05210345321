/* The normaliser's per-read kernels on eight 32-bit lanes (AVX2, x86-64),
 * equal bit for bit to the scalar ones in normaliser_kernels.cpp.
 *
 * The 39 values run as groups 0..7, 8..15, 16..23, 24..31 and 31..38; the
 * last group overlaps the one before it, works on a copy of its state taken
 * before value 31 is updated, and writes back only 32..38, so no array is
 * read or written past its end. Each identity that replaces a scalar
 * operator is stated, with its reason, where it is used. */
#include <cstring>

#include "engine/cpu_features.h"
#include "engine/normaliser/normaliser_lane_ops.h"

#include "engine/fixed_point.h"
#include "engine/normaliser/normaliser_kernels.h"

#if KX_HAVE_AVX2
#include <immintrin.h>

namespace {

constexpr int D = FEATURE_DIMENSION;
constexpr int kLanes = 8;
constexpr int kTail = D - kLanes; /* 31: first value of the overlapping last group */
constexpr int kTailNew = D - 32;  /* 7: values of the last group not in the one before */

constexpr int32_t kMinimumDeviation = 6553;
constexpr int32_t kKeepQ15 = 31129;         /* 0.95 in Q15 */
constexpr int32_t kTakeMeanQ15 = 1638;      /* 0.05 in Q15, kind 0 */
constexpr int32_t kTakeRangeMeanQ15 = 1639; /* kind 1 */

KX_AVX2_TARGET inline __m256i Set(int32_t c) { return _mm256_set1_epi32(c); }

/* Eight 16-bit values, sign-extended to 32-bit lanes. */
KX_AVX2_TARGET inline __m256i Load16(const int16_t* p) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

/* Eight 32-bit lanes stored as 16-bit values, each saturated (sat16). */
KX_AVX2_TARGET inline void Store16(int16_t* p, __m256i x) {
    const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
}

KX_AVX2_TARGET inline __m256i Load32(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KX_AVX2_TARGET inline void Store32(int32_t* p, __m256i x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }

/* Lane-wise choice: where `mask` is all ones, b, else a. */
KX_AVX2_TARGET inline __m256i Select(__m256i a, __m256i b, __m256i mask) { return _mm256_blendv_epi8(a, b, mask); }

/* floor((x * c + bias) / 2^15) for any 32-bit x, 0 <= c < 2^15 and bias 0
 * or 2^14, exactly: with x = h * 2^15 + l, h = x >> 15 (arithmetic) and
 * 0 <= l < 2^15, the quotient is h * c + floor((l * c + bias) / 2^15),
 * because h * c * 2^15 is a whole multiple of 2^15. l * c + bias < 2^31, and
 * |h * c| <= 2^16 * (2^15 - 1) < 2^31; the quotient itself is below
 * 2^31 * c / 2^15 < 2^31, so the wrapping 32-bit sum is the exact one. This
 * is the 64-bit (x * c + bias) >> 15 of Mpy_32_16_exact and Mpy_32_16. */
KX_AVX2_TARGET inline __m256i MulShr15(__m256i x, __m256i c, __m256i bias) {
    const __m256i high = _mm256_mullo_epi32(_mm256_srai_epi32(x, 15), c);
    const __m256i low = _mm256_mullo_epi32(_mm256_and_si256(x, Set(0x7FFF)), c);
    return _mm256_add_epi32(high, _mm256_srli_epi32(_mm256_add_epi32(low, bias), 15));
}

/* 0.95 * a: sat32((a * 31129) >> 15), which never saturates (|a| <= 2^31
 * gives |result| <= 0.95 * 2^31). */
KX_AVX2_TARGET inline __m256i Forget(__m256i a) { return MulShr15(a, Set(kKeepQ15), _mm256_setzero_si256()); }

/* 127 + floor(log2 a) for 0 < a < 2^31, that is 157 - norm_l(a): the
 * exponent field of a as a float. Clearing the bit below the leading one
 * leaves a value in [2^k, 1.5 * 2^k), which the conversion to float (24
 * bits) cannot round up to 2^(k+1). a = 0 gives 0. */
KX_AVX2_TARGET inline __m256i BiasedLog2(__m256i a) {
    const __m256i top = _mm256_andnot_si256(_mm256_srli_epi32(a, 1), a);
    return _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(top)), 23);
}

/* sqrt_q(a, 15, 15) for 0 < a < 2^31 (256 * sqrt(a)), step for step, with
 * k = floor(log2 a): t = 14 - norm_l(a) = k - 16 with its lowest bit cleared (t & ~1 is
 * (t >> 1) * 2 for either sign); m = L_shl(a, 13 - t) is (a << (14 - t)) >> 1,
 * where a << (14 - t) puts the leading bit at 30 or 31 and loses nothing,
 * which also covers the shift of -1 (k = 30); r = round(m) saturates to
 * 32767 exactly when m + 32768 reaches 2^31. The polynomial's terms stay
 * within 32 bits: m in [2^29, 2^31) gives g in [-5.05e7, -3.6e7], then
 * [1.5e8, 3.2e8], then below 1.51e9, so each 64-bit step of sqrt_q equals
 * its 32-bit form through MulShr15 (with r < 2^15 as c). u = 13 - t/2 lies
 * in 6..21, where sqrt_q's final rounding shift is the plain one. */
KX_AVX2_TARGET inline __m256i Sqrt15(__m256i a) {
    const __m256i half = Set(16384);
    const __m256i t = _mm256_and_si256(_mm256_sub_epi32(BiasedLog2(a), Set(127 + 16)), Set(-2));
    const __m256i m = _mm256_srli_epi32(_mm256_sllv_epi32(a, _mm256_sub_epi32(Set(14), t)), 1);
    const __m256i r = _mm256_min_epi32(_mm256_srli_epi32(_mm256_add_epi32(m, Set(32768)), 16), Set(32767));
    __m256i g = _mm256_sub_epi32(MulShr15(m, Set(293), half), Set(55290762));
    g = _mm256_add_epi32(_mm256_slli_epi32(MulShr15(g, r, half), 2), Set(354655825));
    g = _mm256_add_epi32(_mm256_slli_epi32(MulShr15(g, r, half), 2), Set(232705337));
    const __m256i u = _mm256_sub_epi32(Set(13), _mm256_srai_epi32(t, 1));
    const __m256i rounding = _mm256_sllv_epi32(Set(1), _mm256_sub_epi32(u, Set(1)));
    return _mm256_srlv_epi32(_mm256_add_epi32(g, rounding), u);
}

/* div_s(a, b) = floor(q), q = a * 2^15 / b, for 0 <= a < 2^14 <= b < 2^15.
 * Both a * 2^15 (14 significant bits) and b are exact floats. The correctly
 * rounded float quotient differs from q < 2^15 by at most 2^-24 q < 2^-9,
 * and is never below floor(q), a float itself (rounding keeps order). So its
 * truncation is floor(q), or floor(q) + 1 when q lies within 2^-9 below the
 * next whole number; the remainder a * 2^15 - estimate * b (below 2^30 in
 * magnitude) is negative exactly in the second case, and one step corrects
 * it. */
KX_AVX2_TARGET inline __m256i DivQ15(__m256i a, __m256i b) {
    const __m256i numerator = _mm256_slli_epi32(a, 15);
    const __m256 quotient = _mm256_div_ps(_mm256_cvtepi32_ps(numerator), _mm256_cvtepi32_ps(b));
    const __m256i estimate = _mm256_cvttps_epi32(quotient);
    const __m256i remainder = _mm256_sub_epi32(numerator, _mm256_mullo_epi32(estimate, b));
    return _mm256_add_epi32(estimate, _mm256_srai_epi32(remainder, 31));
}

/* sat16(L_shl(q, e + 4)) with (q, e) = div_norm(n, b): 2048 * n / b in Q11.
 * Magnitudes as L_negate takes them (-2^31 counts as 2^31 - 1); with
 * k = floor(log2) of each, norm_l = 30 - k, so div_norm's operands are
 * extract_h(L_shl(|n|, 29 - kn)) = (|n| << (30 - kn)) >> 17 (the leading bit
 * moved to 30, no bit lost, which also covers the right shift for kn = 30)
 * and extract_h(L_shl(|b|, 30 - kb)) = (|b| << (30 - kb)) >> 16, in
 * [2^13, 2^14) and [2^14, 2^15), so div_s is their plain quotient; the
 * exponent is e = kn - kb + 1. The shift by s = e + 4: to the left,
 * |q| << min(s, 16) fits in 32 bits and the 16-bit saturation of the store
 * gives what L_shl's and sat16's saturation give; to the right, srav fills
 * with the sign for counts above 31 as L_shl does for counts below -30.
 * The zero cases need no lanes of their own: n = 0 shifts to 0 and gives
 * q = 0, hence 0; b = 0 has the biased logarithm 0, so its operand is 0,
 * raised to 2^14 (so that no lane divides by zero), q >= 2^14 carries the
 * sign of n and s >= 16 saturates it: +-65535 saturated, as div_norm's
 * zero-divisor result gives. */
KX_AVX2_TARGET inline __m256i NormaliseQ11(__m256i n, __m256i b) {
    const __m256i n_abs = _mm256_min_epu32(_mm256_abs_epi32(n), Set(fx::MAX_32));
    const __m256i b_abs = _mm256_min_epu32(_mm256_abs_epi32(b), Set(fx::MAX_32));
    const __m256i kn = BiasedLog2(n_abs);
    const __m256i kb = BiasedLog2(b_abs);
    const __m256i a_high = _mm256_srli_epi32(_mm256_sllv_epi32(n_abs, _mm256_sub_epi32(Set(157), kn)), 17);
    const __m256i b_high = _mm256_srli_epi32(_mm256_sllv_epi32(b_abs, _mm256_sub_epi32(Set(157), kb)), 16);
    const __m256i q = DivQ15(a_high, _mm256_max_epi32(b_high, Set(16384)));
    const __m256i negative = _mm256_srai_epi32(_mm256_xor_si256(n, b), 31);
    const __m256i signed_q = _mm256_sub_epi32(_mm256_xor_si256(q, negative), negative);
    const __m256i s = _mm256_add_epi32(_mm256_sub_epi32(kn, kb), Set(5));
    const __m256i left = _mm256_sllv_epi32(signed_q, _mm256_min_epi32(s, Set(16)));
    const __m256i right = _mm256_srav_epi32(signed_q, _mm256_sub_epi32(_mm256_setzero_si256(), s));
    return Select(right, left, _mm256_cmpgt_epi32(s, Set(-1)));
}

/* L_add(a, b) per lane: the wrapping sum, or the bound of a's sign where
 * both operands share a sign that the sum lacks. */
KX_AVX2_TARGET inline __m256i SaturatingAdd(__m256i a, __m256i b) {
    const __m256i sum = _mm256_add_epi32(a, b);
    const __m256i overflow =
        _mm256_srai_epi32(_mm256_and_si256(_mm256_xor_si256(a, sum), _mm256_xor_si256(b, sum)), 31);
    const __m256i bound = _mm256_xor_si256(_mm256_srai_epi32(a, 31), Set(fx::MAX_32));
    return Select(sum, bound, overflow);
}

/* sat32((value * decay) >> 31) per lane. The 64-bit products come from
 * _mm256_mul_epi32 on the even lanes and on the odd lanes moved down; the
 * low 32 bits of the arithmetic shift are bits 31..62 of the product, which
 * the logical shifts give as well. Only (-2^31) * (-2^31) = 2^62 leaves 32
 * bits; its bits 31..62 read as -2^31, which no other product gives (the
 * most negative product, -(2^31 - 1) * 2^31, gives -(2^31 - 1)), so that
 * value is the one to saturate to 2^31 - 1. */
KX_AVX2_TARGET inline __m256i EnvelopeStep(__m256i value, __m256i decay) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(value, decay), 31);
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(value, 32), decay), 1);
    const __m256i step = _mm256_blend_epi32(even, odd, 0xAA);
    return _mm256_add_epi32(step, _mm256_cmpeq_epi32(step, Set(fx::MIN_32)));
}

/* Relax(value, decay, upwards): L_add(value, step) where the envelope grows
 * (value >= 0 upwards, value < 0 downwards), L_sub otherwise. The step is
 * never -2^31, so L_sub(value, step) is L_add(value, -step). */
KX_AVX2_TARGET inline __m256i Relax(__m256i value, __m256i decay, bool upwards) {
    const __m256i step = EnvelopeStep(value, decay);
    const __m256i negative = _mm256_srai_epi32(value, 31);
    const __m256i flip = upwards ? negative : _mm256_xor_si256(negative, Set(-1)); /* where L_sub applies */
    return SaturatingAdd(value, _mm256_sub_epi32(_mm256_xor_si256(step, flip), flip));
}

/* Kind 0 on eight values. The updates never saturate, so they are plain
 * sums: 0.95 * mean lies within [-2040070144, 2040070143] and
 * |v * 3276| <= 107347968, together inside 32 bits; the mean of squares
 * adds 0..(2^30 * 1638) >> 15 = 53673984 to 0.95 of itself, at most
 * 2093744127. The
 * variance mean_of_squares - m^2 (m^2 <= 2^30) is positive exactly where
 * mean_of_squares > m^2, and there the plain difference is it; elsewhere
 * sqrt_q gives 0 and the deviation is its floor. */
[[gnu::always_inline]] KX_AVX2_TARGET inline void MeanVarianceGroup(const int16_t* v_in, int32_t* mean_q16,
                                                                    int32_t* mean_of_squares, int32_t* deviation,
                                                                    int16_t* fresh, bool adapting) {
    const __m256i v = Load16(v_in);
    __m256i mean = Load32(mean_q16);
    __m256i sigma;
    if (adapting) {
        mean = _mm256_add_epi32(Forget(mean), _mm256_mullo_epi32(v, Set(kTakeMeanQ15 * 2)));
        const __m256i square_share = MulShr15(_mm256_mullo_epi32(v, v), Set(kTakeMeanQ15), _mm256_setzero_si256());
        const __m256i squares = _mm256_add_epi32(Forget(Load32(mean_of_squares)), square_share);
        const __m256i m = _mm256_srai_epi32(mean, 16);
        const __m256i m_squared = _mm256_mullo_epi32(m, m);
        const __m256i root = _mm256_max_epi32(Sqrt15(_mm256_sub_epi32(squares, m_squared)), Set(kMinimumDeviation));
        sigma = Select(Set(kMinimumDeviation), root, _mm256_cmpgt_epi32(squares, m_squared));
        Store32(mean_q16, mean);
        Store32(mean_of_squares, squares);
        Store32(deviation, sigma);
    } else {
        sigma = Load32(deviation);
    }
    Store16(fresh, NormaliseQ11(_mm256_sub_epi32(v, _mm256_srai_epi32(mean, 16)), sigma));
}

/* Kind 1 on eight values. The mean update never saturates: 0.95 * mean
 * plus v * 3278 stays within [-2^31, 2147480369]. */
[[gnu::always_inline]] KX_AVX2_TARGET inline void MinMaxGroup(const int16_t* v_in, int32_t* range_mean_q16,
                                                              int32_t* running_maximum_q16,
                                                              int32_t* running_minimum_q16, int16_t* minimum,
                                                              int16_t* maximum, __m256i decay, int16_t* fresh,
                                                              bool adapting) {
    const __m256i v = Load16(v_in);
    __m256i mean = Load32(range_mean_q16);
    __m256i low = Load16(minimum);
    __m256i high = Load16(maximum);
    if (adapting) {
        mean = _mm256_add_epi32(Forget(mean), _mm256_mullo_epi32(v, Set(kTakeRangeMeanQ15 * 2)));
        __m256i top = Load32(running_maximum_q16);
        __m256i bottom = Load32(running_minimum_q16);
        top = Select(top, _mm256_slli_epi32(high, 16), _mm256_cmpeq_epi32(top, Set(fx::MIN_32)));
        bottom = Select(bottom, _mm256_slli_epi32(low, 16), _mm256_cmpeq_epi32(bottom, Set(fx::MAX_32)));
        const __m256i x = _mm256_slli_epi32(v, 16);
        const __m256i below = _mm256_cmpgt_epi32(bottom, x);
        low = Select(low, v, below);
        bottom = Select(Relax(bottom, decay, true), x, below);
        const __m256i above = _mm256_cmpgt_epi32(x, top);
        high = Select(high, v, above);
        top = Select(Relax(top, decay, false), x, above);
        Store32(range_mean_q16, mean);
        Store32(running_maximum_q16, top);
        Store32(running_minimum_q16, bottom);
        Store16(minimum, low);
        Store16(maximum, high);
    }
    const __m256i range = _mm256_sub_epi32(_mm256_slli_epi32(high, 8), _mm256_slli_epi32(low, 8));
    Store16(fresh, NormaliseQ11(_mm256_sub_epi32(v, _mm256_srai_epi32(mean, 16)), range));
}

/* Copies of the last group's state (values 31..38), so that the group
 * before it may update value 31 first. */
template <typename T>
void TakeTail(T (&tail)[kLanes], const T* values) {
    std::memcpy(tail, values + kTail, sizeof tail);
}

template <typename T>
void PutTail(T* values, const T (&tail)[kLanes]) {
    std::memcpy(values + 32, tail + 1, kTailNew * sizeof(T));
}

KX_AVX2_TARGET void MeanVarianceAvx2(FeatureNormalizer* s, const int16_t v[D], int16_t fresh[D]) {
    const bool adapting = s->adapting != 0;
    int32_t mean[kLanes], squares[kLanes], sigma[kLanes];
    TakeTail(mean, s->mean_q16);
    TakeTail(squares, s->mean_of_squares);
    TakeTail(sigma, s->deviation);
#pragma GCC unroll 4
    for (int j = 0; j < kTail; j += kLanes)
        MeanVarianceGroup(v + j, s->mean_q16 + j, s->mean_of_squares + j, s->deviation + j, fresh + j, adapting);
    MeanVarianceGroup(v + kTail, mean, squares, sigma, fresh + kTail, adapting);
    if (adapting) {
        PutTail(s->mean_q16, mean);
        PutTail(s->mean_of_squares, squares);
        PutTail(s->deviation, sigma);
    }
}

KX_AVX2_TARGET void MinMaxAvx2(FeatureNormalizer* s, const int16_t v[D], int16_t fresh[D]) {
    const bool adapting = s->adapting != 0;
    const __m256i decay = Set(s->decay_q31);
    int32_t mean[kLanes], top[kLanes], bottom[kLanes];
    int16_t low[kLanes], high[kLanes];
    TakeTail(mean, s->range_mean_q16);
    TakeTail(top, s->running_maximum_q16);
    TakeTail(bottom, s->running_minimum_q16);
    TakeTail(low, s->minimum);
    TakeTail(high, s->maximum);
#pragma GCC unroll 4
    for (int j = 0; j < kTail; j += kLanes)
        MinMaxGroup(v + j, s->range_mean_q16 + j, s->running_maximum_q16 + j, s->running_minimum_q16 + j,
                    s->minimum + j, s->maximum + j, decay, fresh + j, adapting);
    MinMaxGroup(v + kTail, mean, top, bottom, low, high, decay, fresh + kTail, adapting);
    if (adapting) {
        PutTail(s->range_mean_q16, mean);
        PutTail(s->running_maximum_q16, top);
        PutTail(s->running_minimum_q16, bottom);
        PutTail(s->minimum, low);
        PutTail(s->maximum, high);
    }
}

/* sum / 5 truncated toward zero, for |sum| <= 5 * 32768. The sum is exact
 * in a float, and so is the truncated quotient of the correctly rounded
 * float division: a quotient that is not whole lies at least 0.2 from the
 * whole numbers, while the rounding error is at most half a float step,
 * 2^-9 below 2^15. */
KX_AVX2_TARGET inline __m256i AverageOfFive(__m256i sum, __m256 five) {
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sum), five));
}

/* The five-slot average of eight values: the ring's slots 1..4 (which
 * become 0..3) and the fresh values. Five 16-bit values sum to less than
 * 2^18 in magnitude, so no partial sum of the scalar L_add chain saturates
 * and the plain 32-bit sum equals it; the quotient lies in -32768..32767,
 * so the scalar sat16 changes nothing. */
[[gnu::always_inline]] KX_AVX2_TARGET inline void AverageGroup(const NormalizerSmoothing* s, const int16_t* fresh,
                                                               int j, __m256 five, int16_t* out) {
    static_assert(NORMALIZER_SMOOTHING == 5, "five slots");
    const __m256i older = _mm256_add_epi32(Load16(s->ring_q11[1] + j), Load16(s->ring_q11[2] + j));
    const __m256i newer = _mm256_add_epi32(Load16(s->ring_q11[3] + j), Load16(s->ring_q11[4] + j));
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(older, newer), Load16(fresh + j));
    Store16(out + j, AverageOfFive(sum, five));
}

/* The average is taken from the ring as it will be (slots 1..4 and fresh)
 * before the ring moves, so each group only reads. The groups at 24 and 31
 * overlap; both write the same value 31. The ring then moves down by one
 * slot as one block: the slots are contiguous, the copy runs from low
 * addresses up and every source lies 78 bytes above its destination, so
 * each 32-byte piece is read before any store reaches it. */
KX_AVX2_TARGET void SmoothAvx2(NormalizerSmoothing* s, const int16_t fresh[D], bool average) {
    if (average) {
        const __m256 five = _mm256_set1_ps(5.0f);
        AverageGroup(s, fresh, 0, five, s->output_q11);
        AverageGroup(s, fresh, 8, five, s->output_q11);
        AverageGroup(s, fresh, 16, five, s->output_q11);
        AverageGroup(s, fresh, 24, five, s->output_q11);
        AverageGroup(s, fresh, kTail, five, s->output_q11);
    } else {
        std::memcpy(s->output_q11, fresh, sizeof s->output_q11);
    }
    static_assert(sizeof s->ring_q11 == NORMALIZER_SMOOTHING * D * sizeof(int16_t), "the slots are contiguous");
    constexpr size_t kMoved = sizeof s->ring_q11 - sizeof s->ring_q11[0]; /* 312 bytes */
    constexpr size_t kStep = sizeof s->ring_q11[0];                       /* 78 bytes */
    unsigned char* ring = reinterpret_cast<unsigned char*>(s->ring_q11);
#pragma GCC unroll 10
    for (size_t at = 0; at + 32 <= kMoved; at += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ring + at),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ring + at + kStep)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ring + kMoved - 32),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ring + kMoved - 32 + kStep)));
    std::memcpy(s->ring_q11[NORMALIZER_SMOOTHING - 1], fresh, sizeof s->ring_q11[0]);
}

constexpr NormaliserKernels kAvx2 = {"avx2", MeanVarianceAvx2, MinMaxAvx2, SmoothAvx2};

/* ---- The lane operations on arrays, for their tests ---------------------- */

KX_AVX2_TARGET void SquareRootArray(const int32_t* a, int32_t* out, size_t count) {
    for (size_t i = 0; i < count; i += kLanes) Store32(out + i, Sqrt15(Load32(a + i)));
}

KX_AVX2_TARGET void NormaliseArray(const int32_t* n, const int32_t* b, int16_t* out, size_t count) {
    for (size_t i = 0; i < count; i += kLanes) Store16(out + i, NormaliseQ11(Load32(n + i), Load32(b + i)));
}

KX_AVX2_TARGET void ForgetArray(const int32_t* a, int32_t* out, size_t count) {
    for (size_t i = 0; i < count; i += kLanes) Store32(out + i, Forget(Load32(a + i)));
}

KX_AVX2_TARGET void RelaxArray(const int32_t* value, int32_t decay, bool upwards, int32_t* out, size_t count) {
    for (size_t i = 0; i < count; i += kLanes) Store32(out + i, Relax(Load32(value + i), Set(decay), upwards));
}

KX_AVX2_TARGET void AverageOfFiveArray(const int32_t* sum, int32_t* out, size_t count) {
    const __m256 five = _mm256_set1_ps(5.0f);
    for (size_t i = 0; i < count; i += kLanes) Store32(out + i, AverageOfFive(Load32(sum + i), five));
}

constexpr NormaliserLaneKernels kLaneOps = {SquareRootArray, NormaliseArray, ForgetArray, RelaxArray,
                                            AverageOfFiveArray};

}  // namespace

const NormaliserLaneKernels* NormaliserAvx2LaneOperations() { return CpuHasAvx2() ? &kLaneOps : nullptr; }

const NormaliserKernels* NormaliserAvx2Kernels() { return CpuHasAvx2() ? &kAvx2 : nullptr; }

#else

const NormaliserKernels* NormaliserAvx2Kernels() { return nullptr; }

const NormaliserLaneKernels* NormaliserAvx2LaneOperations() { return nullptr; }

#endif
