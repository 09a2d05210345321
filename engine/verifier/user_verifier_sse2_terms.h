// The SSE2 lane steps the user verifier's SSE2 and AVX2 kernels share: the
// terms of eight lanes (the identities are in user_verifier_kernels.h).
#ifndef KXVEDRA_ENGINE_VERIFIER_USER_VERIFIER_SSE2_TERMS_H
#define KXVEDRA_ENGINE_VERIFIER_USER_VERIFIER_SSE2_TERMS_H

#include <cstdint>

#include "engine/cpu_features.h"

#if KX_HAVE_SSE2
#include <emmintrin.h>

namespace user_verifier_sse2 {

/* The 8 terms of 8 lanes, 16 bits each: pairs_low and pairs_high are the
 * (precision, 1) pairs of the lanes that the low and high interleaving take. */
[[gnu::always_inline]] inline __m128i Terms8(__m128i half_mean, __m128i half_x, __m128i precision, __m128i pairs_low,
                                             __m128i pairs_high) {
    const __m128i h = _mm_subs_epi16(half_mean, half_x);            /* sat16(mean/2 - x/2) */
    const __m128i low = _mm_mullo_epi16(h, h);                      /* bits 15..0 of h^2 */
    const __m128i high = _mm_mulhi_epi16(h, h);                     /* bits 31..16 of h^2 <= 2^30 */
    const __m128i a = _mm_sub_epi16(high, _mm_srai_epi16(low, 15)); /* h^2 = a * 2^16 + (signed) low */
    const __m128i m = _mm_mulhi_epi16(low, precision);              /* (low * p) >> 16 */
    /* a * p + m = (h^2 * p) >> 16, exact in 32 bits. */
    const __m128i v0 = _mm_madd_epi16(_mm_unpacklo_epi16(a, m), pairs_low);
    const __m128i v1 = _mm_madd_epi16(_mm_unpackhi_epi16(a, m), pairs_high);
    return _mm_packs_epi32(_mm_srai_epi32(v0, 7), _mm_srai_epi32(v1, 7)); /* >> 23, sat16 */
}

[[gnu::always_inline]] inline __m128i Load128(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace user_verifier_sse2

#endif

#endif
