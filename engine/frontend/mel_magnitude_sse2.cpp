/* Magnitudes of the power spectrum.
 *
 * The vector form follows MelMagnitude step by step on four bins at a time.
 * SSE2 has neither a leading-zero count nor per-lane shifts nor a 32-bit
 * lane multiply, so:
 *  - floor(log2 p) is the exponent of p converted to float, exact because
 *    the value converted has at most 24 significant bits (p itself below
 *    128, p >> 7 above, whose exponent is then 7 less);
 *  - the normalising shift is a multiply by a power of two made from
 *    float exponent bits (_mm_mul_epu32, exact: the product stays below
 *    2^32), and the final right shift is a constant one followed by an
 *    exact float scaling;
 *  - the three 32 x 16 rounding products of the polynomial split into
 *    16-bit ones as in the transform (see fft_sse2.cpp): with a = hi 2^16 +
 *    lo, lo = l + 2^16 s, (a w + 2^14) >> 15 = 2 w (hi + s) + ((l w + 2^14)
 *    >> 15) for 0 <= w <= 32767. */
#include "engine/frontend/mel_magnitude.h"

#include "engine/cpu_features.h"

#if KX_HAVE_SSE2
#include <emmintrin.h>

namespace {

using V = __m128i;

inline V Set(int32_t v) { return _mm_set1_epi32(v); }

/* 2^e per lane for e in 0..30. */
inline V PowerOfTwo(V e) { return _mm_cvttps_epi32(_mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(e, Set(127)), 23))); }

/* The 64-bit unsigned products of lanes 0, 2 (even) and 1, 3 (odd). */
inline void Products(V a, V b, V* even, V* odd) {
    *even = _mm_mul_epu32(a, b);
    *odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
}

/* Low 32 bits of a * b per lane. */
inline V MulLow(V a, V b) {
    V even, odd;
    Products(a, b, &even, &odd);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

/* (a * w + 2^14) >> 15 per lane for w in 0..32767 (held in the low half). */
inline V MpyQ15(V a, V w) {
    const V pair = _mm_or_si128(w, _mm_slli_epi32(w, 16)); /* (w, w) */
    const V high_and_carry = _mm_or_si128(_mm_and_si128(a, Set(static_cast<int32_t>(0xFFFF0000u))),
                                          _mm_srli_epi32(_mm_slli_epi32(a, 16), 31)); /* (s, hi) */
    const V high = _mm_madd_epi16(high_and_carry, pair);
    const V low = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(a, w), Set(16384)), 15);
    return _mm_add_epi32(_mm_add_epi32(high, high), low);
}

inline V Magnitude4(V p) {
    /* Biased exponent of p, 127 + floor(log2 p), for p > 0. */
    const V from_high =
        _mm_add_epi32(_mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_srli_epi32(p, 7))), 23), Set(7));
    const V from_low = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(p)), 23);
    const V large = _mm_cmpgt_epi32(p, Set(127));
    const V biased = _mm_or_si128(_mm_and_si128(large, from_high), _mm_andnot_si128(large, from_low));
    const V d = _mm_sub_epi32(Set(30 + 127), biased); /* norm_l(p) */
    /* m = (p << d) halved when d is even, as (p << s) >> 1 with s = d
     * rounded up to even (p << s < 2^32). */
    const V s = _mm_andnot_si128(Set(1), _mm_add_epi32(d, Set(1)));
    const V m = _mm_srli_epi32(MulLow(p, PowerOfTwo(s)), 1);
    V r = _mm_srli_epi32(_mm_add_epi32(m, Set(32768)), 16); /* round(m); 32768 saturates to 32767 */
    r = _mm_add_epi32(r, _mm_cmpeq_epi32(r, Set(32768)));
    V g = _mm_sub_epi32(MpyQ15(m, Set(293)), Set(55290762));
    g = _mm_add_epi32(_mm_slli_epi32(MpyQ15(g, r), 2), Set(354655825));
    g = _mm_add_epi32(_mm_slli_epi32(MpyQ15(g, r), 2), Set(232705337));
    /* (g + 2^(u-1)) >> u with u = 14 + s / 2, clamped to 32767: the sum is
     * nonnegative and below 2^31, so after >> 14 it has at most 17 bits and
     * the rest of the shift, a float scaling by 2^-(s/2), is exact; the
     * truncating conversion then floors. */
    const V half_s = _mm_srli_epi32(s, 1);
    const V rounded = _mm_add_epi32(g, PowerOfTwo(_mm_add_epi32(half_s, Set(13))));
    const __m128 high = _mm_cvtepi32_ps(_mm_srli_epi32(rounded, 14));
    const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_sub_epi32(Set(127), half_s), 23));
    const V root = _mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(high, scale), _mm_set1_ps(32767.0f)));
    return _mm_and_si128(root, _mm_cmpgt_epi32(p, _mm_setzero_si128()));
}

}  // namespace

void MelMagnitudesSse2(const int32_t power[256], int32_t magnitude[256]) {
    for (int k = 0; k < 256; k += 4)
        _mm_storeu_si128(reinterpret_cast<V*>(magnitude + k),
                         Magnitude4(_mm_loadu_si128(reinterpret_cast<const V*>(power + k))));
}

#endif
