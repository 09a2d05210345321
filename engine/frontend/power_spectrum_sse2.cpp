/* Power spectrum of the front end.
 *
 * The vector form computes in double precision, which is exact here: each
 * part shifted right by 8 is below 2^23 in magnitude, so each square is
 * below 2^46 and their sum below 2^47, well inside the 53 bits of a double;
 * the sum clamped at 2^31 - 1 then converts back without rounding. */
#include "engine/frontend/power_spectrum.h"

#include "engine/cpu_features.h"

#if KX_HAVE_SSE2
#include <emmintrin.h>

namespace {

/* The powers of two bins (re0, im0, re1, im1), in the low two lanes. */
inline __m128i PowerOfTwoBins(__m128i bins) {
    const __m128i parts = _mm_srai_epi32(bins, 8);
    const __m128d first = _mm_cvtepi32_pd(parts);                                              /* re0, im0 */
    const __m128d second = _mm_cvtepi32_pd(_mm_shuffle_epi32(parts, _MM_SHUFFLE(3, 2, 3, 2))); /* re1, im1 */
    const __m128d sq_first = _mm_mul_pd(first, first);
    const __m128d sq_second = _mm_mul_pd(second, second);
    const __m128d sums = _mm_add_pd(_mm_unpacklo_pd(sq_first, sq_second), _mm_unpackhi_pd(sq_first, sq_second));
    return _mm_cvttpd_epi32(_mm_min_pd(sums, _mm_set1_pd(2147483647.0)));
}

}  // namespace

void PowerSpectrumSse2(const fx::Complex32 spectrum[256], int32_t power[256]) {
    for (int k = 0; k < 256; k += 4) {
        const __m128i low = PowerOfTwoBins(_mm_loadu_si128(reinterpret_cast<const __m128i*>(spectrum + k)));
        const __m128i high = PowerOfTwoBins(_mm_loadu_si128(reinterpret_cast<const __m128i*>(spectrum + k + 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(power + k), _mm_unpacklo_epi64(low, high));
    }
}

#endif
