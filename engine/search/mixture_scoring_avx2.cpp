/* The component values of the keyword mixture bank on AVX2, for x86-64
 * processors that have it, equal to the plain loop of mixture_scoring.cpp. */
#include "engine/search/mixture_scoring.h"

#if KX_HAVE_AVX2
#include <immintrin.h>

namespace {

/* Eight features of one row: the pairs multiply-add into z (8 x 32 bits),
 * then the even and the odd lanes of z meet their features in 64-bit
 * products. */
KX_AVX2_TARGET inline __m256i FeatureGroup(__m256i acc, __m256i w, __m256i pairs, __m256i x_even, __m256i x_odd) {
    const __m256i z = _mm256_madd_epi16(w, pairs);
    acc = _mm256_add_epi64(acc, _mm256_mul_epi32(z, x_even));
    return _mm256_add_epi64(acc, _mm256_mul_epi32(_mm256_srli_epi64(z, 32), x_odd));
}

KX_AVX2_TARGET inline __m256i LoadRowGroup(const int16_t* row, int g) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 16 * g));
}

}  // namespace

KX_AVX2_TARGET void ComponentValuesAvx2(const KeywordFeaturePack* pack, const int16_t* rows, const int64_t* constants,
                                        uint32_t count, int64_t* values) {
    constexpr int kGroups = kPackedFeatures / 8;
    __m256i pairs[kGroups], x_even[kGroups], x_odd[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        pairs[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pack->pairs) + g);
        x_even[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pack->wide) + g);
        x_odd[g] = _mm256_srli_epi64(x_even[g], 32);
    }
    uint32_t r = 0;
    /* Four rows at a time share each feature group; their four sums come
     * out in the four lanes of one vector. */
    for (; r + 4 <= count; r += 4) {
        const int16_t* a = rows + size_t{r} * kCoefficientsPerRow;
        const int16_t* b = a + kCoefficientsPerRow;
        const int16_t* c = b + kCoefficientsPerRow;
        const int16_t* d = c + kCoefficientsPerRow;
        __m256i sa = _mm256_setzero_si256(), sb = _mm256_setzero_si256();
        __m256i sc = _mm256_setzero_si256(), sd = _mm256_setzero_si256();
        for (int g = 0; g < kGroups; ++g) {
            sa = FeatureGroup(sa, LoadRowGroup(a, g), pairs[g], x_even[g], x_odd[g]);
            sb = FeatureGroup(sb, LoadRowGroup(b, g), pairs[g], x_even[g], x_odd[g]);
            sc = FeatureGroup(sc, LoadRowGroup(c, g), pairs[g], x_even[g], x_odd[g]);
            sd = FeatureGroup(sd, LoadRowGroup(d, g), pairs[g], x_even[g], x_odd[g]);
        }
        const __m256i ab = _mm256_add_epi64(_mm256_unpacklo_epi64(sa, sb), _mm256_unpackhi_epi64(sa, sb));
        const __m256i cd = _mm256_add_epi64(_mm256_unpacklo_epi64(sc, sd), _mm256_unpackhi_epi64(sc, sd));
        const __m256i sums =
            _mm256_add_epi64(_mm256_permute2x128_si256(ab, cd, 0x20), _mm256_permute2x128_si256(ab, cd, 0x31));
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(constants + r));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + r), _mm256_add_epi64(sums, k));
    }
    for (; r < count; ++r) {
        const int16_t* a = rows + size_t{r} * kCoefficientsPerRow;
        __m256i s = _mm256_setzero_si256();
        for (int g = 0; g < kGroups; ++g) s = FeatureGroup(s, LoadRowGroup(a, g), pairs[g], x_even[g], x_odd[g]);
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
        values[r] = _mm_cvtsi128_si64(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))) + constants[r];
    }
}

#endif
