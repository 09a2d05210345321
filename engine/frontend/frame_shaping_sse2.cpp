/* Frame shaping of the front end.
 *
 * Bounds (why no step here can saturate, so plain arithmetic gives the
 * saturating operators' results): |8 s| <= 2^18, so the sum of 480 is below
 * 2^27 and |x - mean| <= 2^19; the pre-emphasised value is below
 * 2^19 + 0.97 * 2^19 < 2^20, whatever the window.
 *
 * Both Q13 products are taken in 32 bits, exactly:
 *  (x * 7946) >> 13 = x + ((-246 x) >> 13), since 7946 = 8192 - 246
 *  (|246 x| < 2^27);
 *  (y * w) >> 13 = (y >> 13) * w + ((y & 8191) * w >> 13), since the high
 *  part's product is a multiple of 8192. Both parts are 16 x 16-bit
 *  products (|y >> 13| <= 128, 0 <= y & 8191 < 2^13), which the vector
 *  path takes with _mm_madd_epi16. */
#include "engine/frontend/frame_shaping.h"

#include "engine/frontend/front_end_kernels.h"

#if KX_HAVE_SSE2
#include <emmintrin.h>

using fx::Complex32;

namespace {

constexpr int32_t kPreEmphasisFirstQ13 = 246; /* 8192 - 7946, with 7946 = 0.97 in Q13 */
constexpr int kPoints = 512;

using V = __m128i;

/* Four 16-bit values, sign-extended to 32-bit lanes. */
inline V Load4(const int16_t* p) {
    const V v = _mm_loadl_epi64(reinterpret_cast<const V*>(p));
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

/* y * w >> 13 per lane, for |y| < 2^20 and w the four window values at p. */
inline V Window4(V y, const int16_t* p) {
    const V w = _mm_loadl_epi64(reinterpret_cast<const V*>(p));
    const V zero = _mm_setzero_si128();
    const V w_low = _mm_unpacklo_epi16(w, zero);  /* (w, 0) */
    const V w_high = _mm_unpacklo_epi16(zero, w); /* (0, w) */
    /* (y & 8191, y >> 13) as the two halves of each lane */
    const V halves = _mm_or_si128(_mm_and_si128(y, _mm_set1_epi32(8191)), _mm_slli_epi32(_mm_srai_epi32(y, 13), 16));
    return _mm_add_epi32(_mm_madd_epi16(halves, w_high), _mm_srai_epi32(_mm_madd_epi16(halves, w_low), 13));
}

/* x - (before + ((-246 before) >> 13)), -246 b written as 2b + 8b - 256b. */
inline V PreEmphasis4(V x, V before) {
    const V minus_246 =
        _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(before, 1), _mm_slli_epi32(before, 3)), _mm_slli_epi32(before, 8));
    return _mm_sub_epi32(x, _mm_add_epi32(before, _mm_srai_epi32(minus_246, 13)));
}

template <int N>
void ShapeSimdOf(const int16_t* __restrict samples, const int16_t* __restrict window, Complex32* __restrict z) {
    static_assert(N % 8 == 0, "whole vectors of samples");
    /* 8 s summed in pairs by _mm_madd_epi16 (|sum| < 2^27). */
    V sums = _mm_setzero_si128();
    for (int i = 0; i < N; i += 8)
        sums = _mm_add_epi32(
            sums, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const V*>(samples + i)), _mm_set1_epi16(8)));
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<V*>(lanes), sums);
    const int32_t mean = (lanes[0] + lanes[1] + lanes[2] + lanes[3]) / N; /* truncated toward zero */
    const V mean4 = _mm_set1_epi32(mean);
    const auto shaped = [&](const int16_t* p) { return _mm_sub_epi32(_mm_slli_epi32(Load4(p), 3), mean4); };

    /* Values 0..3: the value before x[0] is taken as x[0], which leaves
     * x[0] * 246 / 8192 for y[0]. */
    const V x = shaped(samples);
    const V before = _mm_slli_si128(x, 4); /* (-, x0, x1, x2) */
    const int32_t x0 = int32_t{samples[0]} * 8 - mean;
    const V first_lane = _mm_set_epi32(0, 0, 0, -1);
    const V y0 = _mm_set_epi32(0, 0, 0, (x0 * kPreEmphasisFirstQ13) >> 13);
    const V y = _mm_or_si128(_mm_andnot_si128(first_lane, PreEmphasis4(x, before)), y0);
    _mm_storeu_si128(reinterpret_cast<V*>(z), Window4(y, window));
    for (int i = 4; i < N; i += 4) {
        const V yi = PreEmphasis4(shaped(samples + i), shaped(samples + i - 1));
        _mm_storeu_si128(reinterpret_cast<V*>(z + i / 2), Window4(yi, window + i));
    }
    for (int k = N / 2; k < kPoints / 2; ++k) z[k] = {0, 0};
}

}  // namespace

void ShapeFrameSse2(const int16_t* samples, const int16_t* window, int frame_length, Complex32 z[256]) {
    if (frame_length == 480)
        ShapeSimdOf<480>(samples, window, z);
    else
        ShapeSimdOf<320>(samples, window, z);
}

#endif
