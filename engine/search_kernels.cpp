#include "engine/search_kernels.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

LaneBest LastBestPortable(const int32_t* a, const int32_t* b, int32_t n)
{
    return LastBestSaturatingSumFrom(a, b, 0, n, LaneBest{INT32_MIN, -1});
}

using LastBestKernel = LaneBest (*)(const int32_t* a, const int32_t* b, int32_t n);

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define KX_HAVE_AVX2_SEARCH_KERNEL 1

/* Eight lanes at a time. The wrapping sum overflowed exactly when it differs
 * in sign from both addends, and then saturates towards b's sign. Each lane
 * keeps its own largest value and the last position reaching it; the lanes
 * are then merged, and the tail continues the scan. */
__attribute__((target("avx2"))) LaneBest LastBestAvx2(const int32_t* a, const int32_t* b, int32_t n)
{
    if (n < 8)
        return LastBestPortable(a, b, n);
    const __m256i max32 = _mm256_set1_epi32(INT32_MAX);
    const __m256i eight = _mm256_set1_epi32(8);
    __m256i most = _mm256_set1_epi32(INT32_MIN);
    __m256i where = _mm256_set1_epi32(-1);
    __m256i at = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int32_t u = 0;
    for (; u + 8 <= n; u += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + u));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + u));
        const __m256i sum = _mm256_add_epi32(x, y);
        const __m256i overflow = _mm256_and_si256(_mm256_xor_si256(x, sum), _mm256_xor_si256(y, sum));
        const __m256i limit = _mm256_xor_si256(_mm256_srai_epi32(y, 31), max32);
        const __m256i v = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(sum), _mm256_castsi256_ps(limit),
                                                               _mm256_castsi256_ps(overflow)));
        const __m256i below = _mm256_cmpgt_epi32(most, v); /* keep the earlier lane */
        where = _mm256_blendv_epi8(at, where, below);
        most = _mm256_max_epi32(most, v);
        at = _mm256_add_epi32(at, eight);
    }
    /* The largest value over the lanes, then the last position among the
     * lanes that hold it (the others are masked to -1). */
    __m256i top = _mm256_max_epi32(most, _mm256_permute2x128_si256(most, most, 0x01));
    top = _mm256_max_epi32(top, _mm256_shuffle_epi32(top, 0x4E));
    top = _mm256_max_epi32(top, _mm256_shuffle_epi32(top, 0xB1));
    const __m256i holds = _mm256_cmpeq_epi32(most, top);
    __m256i last = _mm256_blendv_epi8(_mm256_set1_epi32(-1), where, holds);
    last = _mm256_max_epi32(last, _mm256_permute2x128_si256(last, last, 0x01));
    last = _mm256_max_epi32(last, _mm256_shuffle_epi32(last, 0x4E));
    last = _mm256_max_epi32(last, _mm256_shuffle_epi32(last, 0xB1));
    const LaneBest best{_mm256_cvtsi256_si32(top), _mm256_cvtsi256_si32(last)};
    return LastBestSaturatingSumFrom(a, b, u, n, best);
}
#endif

LastBestKernel SelectKernel()
{
#ifdef KX_HAVE_AVX2_SEARCH_KERNEL
    if (__builtin_cpu_supports("avx2"))
        return LastBestAvx2;
#endif
    return LastBestPortable;
}

/* Chosen once per process from what the processor offers. */
LastBestKernel Kernel()
{
    static const LastBestKernel kernel = SelectKernel();
    return kernel;
}

} // namespace

LaneBest LastBestSaturatingSumWide(const int32_t* a, const int32_t* b, int32_t n) { return Kernel()(a, b, n); }
