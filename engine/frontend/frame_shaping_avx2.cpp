/* Frame shaping on AVX2 vectors, eight values at a time: the steps of the
 * SSE2 kernel in frame_shaping_sse2.cpp (whose comment gives the bounds),
 * with AVX2's 32-bit lane products in place of the 16-bit splits. */
#include "engine/frontend/frame_shaping.h"

#if KX_HAVE_AVX2

#include <immintrin.h>

namespace {

using fx::Complex32;
using V = __m256i;
using V128 = __m128i;

constexpr int32_t kPreEmphasisFirstQ13 = 246; /* 8192 - 7946, with 7946 = 0.97 in Q13 */
constexpr int kPoints = 512;

/* Eight 16-bit values, sign-extended to 32-bit lanes. */
KX_AVX2_TARGET inline V Load8(const int16_t* p) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const V128*>(p)));
}

/* y * w >> 13 per lane, for |y| < 2^20 and w the eight window values at p.
 * _mm256_mul_epi32 gives the exact 64-bit products of the even lanes (and,
 * after a shift, of the odd ones); bits 13..44 of a product are the result,
 * which a 64-bit shift moves into the lane's low half (right by 13) or high
 * half (left by 19). */
KX_AVX2_TARGET inline V Window8(V y, const int16_t* p) {
    const V w = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const V128*>(p)));
    const V even = _mm256_srli_epi64(_mm256_mul_epi32(y, w), 13);
    const V odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(y, 32), _mm256_srli_epi64(w, 32)), 19);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

/* x - (before + ((-246 before) >> 13)); |246 before| < 2^28. */
KX_AVX2_TARGET inline V PreEmphasis8(V x, V before) {
    const V minus_246 = _mm256_mullo_epi32(before, _mm256_set1_epi32(-kPreEmphasisFirstQ13));
    return _mm256_sub_epi32(x, _mm256_add_epi32(before, _mm256_srai_epi32(minus_246, 13)));
}

/* 8 s - mean for the eight samples at p. */
KX_AVX2_TARGET inline V Shaped8(const int16_t* p, V mean) {
    return _mm256_sub_epi32(_mm256_slli_epi32(Load8(p), 3), mean);
}

template <int N>
KX_AVX2_TARGET void ShapeAvx2Of(const int16_t* __restrict samples, const int16_t* __restrict window,
                                Complex32* __restrict z) {
    static_assert(N % 16 == 0, "whole vectors of samples");
    /* 8 s summed in pairs by _mm256_madd_epi16 (|sum| < 2^27). */
    V sums = _mm256_setzero_si256();
    for (int i = 0; i < N; i += 16)
        sums = _mm256_add_epi32(
            sums, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const V*>(samples + i)), _mm256_set1_epi16(8)));
    V128 quad = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    quad = _mm_add_epi32(quad, _mm_shuffle_epi32(quad, _MM_SHUFFLE(1, 0, 3, 2)));
    quad = _mm_add_epi32(quad, _mm_shuffle_epi32(quad, _MM_SHUFFLE(2, 3, 0, 1)));
    const int32_t mean = _mm_cvtsi128_si32(quad) / N; /* truncated toward zero */
    const V mean8 = _mm256_set1_epi32(mean);

    /* Values 0..7: the value before x[0] is taken as x[0], which leaves
     * x[0] * 246 / 8192 for y[0]. */
    const V x = Shaped8(samples, mean8);
    const V before = _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
    const int32_t x0 = int32_t{samples[0]} * 8 - mean;
    const V y0 = _mm256_setr_epi32((x0 * kPreEmphasisFirstQ13) >> 13, 0, 0, 0, 0, 0, 0, 0);
    const V y = _mm256_blend_epi32(PreEmphasis8(x, before), y0, 0x01);
    _mm256_storeu_si256(reinterpret_cast<V*>(z), Window8(y, window));
    for (int i = 8; i < N; i += 8) {
        const V yi = PreEmphasis8(Shaped8(samples + i, mean8), Shaped8(samples + i - 1, mean8));
        _mm256_storeu_si256(reinterpret_cast<V*>(z + i / 2), Window8(yi, window + i));
    }
    for (int k = N / 2; k < kPoints / 2; k += 4)
        _mm256_storeu_si256(reinterpret_cast<V*>(z + k), _mm256_setzero_si256());
}

}  // namespace

void ShapeFrameAvx2(const int16_t* samples, const int16_t* window, int frame_length, Complex32 z[256]) {
    if (frame_length == 480)
        ShapeAvx2Of<480>(samples, window, z);
    else /* 320, checked by FeatureProcess */
        ShapeAvx2Of<320>(samples, window, z);
}

#endif
