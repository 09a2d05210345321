#include "engine/confidence_level.h"

#include <bit>
#include <cstring>

#include "engine/cpu_features.h"
#include "engine/fixed_point.h"

#if defined(__SSE2__) || defined(_M_X64)
#define KX_LEVEL_SSE2_KERNEL 1
#include <emmintrin.h>
#endif
#if defined(KX_LEVEL_SSE2_KERNEL) && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define KX_LEVEL_AVX2_KERNEL 1
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kMaxLevels = 256;

#ifdef KX_LEVEL_SSE2_KERNEL
constexpr bool kHaveSse2 = true;
#else
constexpr bool kHaveSse2 = false;
#endif
/* The target's 128-bit kernel: SSE2 on x86-64, NEON on aarch64. */
constexpr bool kHaveVector128 = kHaveSse2 || KX_HAVE_NEON;

/* Threshold i; the table need not be aligned. */
int16_t Threshold(const int16_t* table, uint32_t i)
{
    int16_t value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(table) + size_t{i} * sizeof(int16_t), sizeof(int16_t));
    return value;
}

uint8_t LevelPortable(int16_t score, const int16_t* table, uint32_t n)
{
    uint8_t level = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (score >= Threshold(table, i))
            level = static_cast<uint8_t>(i);
    return level;
}

#ifdef KX_LEVEL_SSE2_KERNEL

/* The vector kernels look at blocks of 16 (SSE2) or 32 (AVX2) thresholds
 * from the top down, as one bit per threshold that the score reaches, and
 * stop at the first block with a bit set: its highest bit is the level. The
 * lowest block starts at 0 and overlaps the one above it, whose thresholds
 * are already known to be out of reach. "Reached" is score + 1 > threshold,
 * so the kernels take scores below 32767 (32767 reaches every threshold). */

inline __m128i Reached8(const int16_t* table, uint32_t i, __m128i score_plus_one)
{
    return _mm_cmpgt_epi16(score_plus_one, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + i)));
}

/* Bit k: threshold i + k is reached, for k < 16. */
inline uint32_t Reached16Sse2(const int16_t* table, uint32_t i, __m128i score_plus_one)
{
    const __m128i bytes = _mm_packs_epi16(Reached8(table, i, score_plus_one), Reached8(table, i + 8, score_plus_one));
    return static_cast<uint32_t>(_mm_movemask_epi8(bytes));
}

/* 16 <= n <= 256, score < 32767. */
uint8_t LevelSse2(int16_t score, const int16_t* table, uint32_t n)
{
    const __m128i s = _mm_set1_epi16(static_cast<int16_t>(score + 1));
    for (uint32_t start = n - 16;; start = start > 16 ? start - 16 : 0) {
        if (const uint32_t bits = Reached16Sse2(table, start, s); bits != 0)
            return static_cast<uint8_t>(start + 31 - std::countl_zero(bits));
        if (start == 0)
            return 0;
    }
}

#endif

#ifdef KX_LEVEL_AVX2_KERNEL

__attribute__((target("avx2"))) inline __m256i Reached16(const int16_t* table, uint32_t i, __m256i score_plus_one)
{
    return _mm256_cmpgt_epi16(score_plus_one, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + i)));
}

/* Bit k: threshold i + k is reached, for k < 32. The pack works within
 * halves; the 64-bit permutation puts its bytes back in threshold order. */
__attribute__((target("avx2"))) inline uint32_t Reached32(const int16_t* table, uint32_t i, __m256i score_plus_one)
{
    const __m256i bytes = _mm256_packs_epi16(Reached16(table, i, score_plus_one), Reached16(table, i + 16, score_plus_one));
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(bytes, 0xD8)));
}

/* 64 <= n <= 256, score < 32767, as LevelSse2 in blocks of 64. */
__attribute__((target("avx2"))) uint8_t LevelAvx2(int16_t score, const int16_t* table, uint32_t n)
{
    const __m256i s = _mm256_set1_epi16(static_cast<int16_t>(score + 1));
    for (uint32_t start = n - 64;; start = start > 64 ? start - 64 : 0) {
        const uint64_t bits = uint64_t{Reached32(table, start, s)} | uint64_t{Reached32(table, start + 32, s)} << 32;
        if (bits != 0)
            return static_cast<uint8_t>(start + 63 - std::countl_zero(bits));
        if (start == 0)
            return 0;
    }
}

#endif

bool HaveAvx2()
{
#ifdef KX_LEVEL_AVX2_KERNEL
    return CpuHasAvx2();
#else
    return false;
#endif
}

/* The kernel for n thresholds: the plain loop below 16 of them, and the
 * vector kernels for scores below 32767. `sse2` stands for the 128-bit
 * kernel of the target (NEON on aarch64). */
inline uint8_t Level(bool avx2, bool sse2, int16_t score, const int16_t* table, uint32_t n)
{
    if (n > kMaxLevels)
        n = kMaxLevels;
    if (!sse2 || n < 16)
        return LevelPortable(score, table, n);
    if (score == fx::MAX_16)
        return static_cast<uint8_t>(n - 1); /* every threshold is reached */
#if KX_HAVE_NEON
    return ConfidenceLevelNeon(score, table, n);
#endif
#ifdef KX_LEVEL_AVX2_KERNEL
    if (avx2 && n >= 64)
        return LevelAvx2(score, table, n);
#endif
    (void)avx2;
#ifdef KX_LEVEL_SSE2_KERNEL
    return LevelSse2(score, table, n);
#else
    return LevelPortable(score, table, n);
#endif
}

} // namespace

bool ConfidenceLevelKernelAvailable(ConfidenceLevelKernel kernel)
{
    switch (kernel) {
    case ConfidenceLevelKernel::kPortable:
        return true;
    case ConfidenceLevelKernel::kSse2:
        return kHaveSse2;
    case ConfidenceLevelKernel::kAvx2:
        return HaveAvx2();
    case ConfidenceLevelKernel::kNeon:
        return CpuHasNeon();
    }
    return false;
}

uint8_t ConfidenceLevelWith(ConfidenceLevelKernel kernel, int16_t score, const int16_t* table, uint32_t n)
{
    return Level(kernel == ConfidenceLevelKernel::kAvx2, kHaveVector128 && kernel != ConfidenceLevelKernel::kPortable,
                 score, table, n);
}

/* Set while the program starts, so that the hot path tests a plain flag; a
 * call made before (from another static initialiser) takes SSE2, with the
 * same result. */
static const bool g_use_avx2 = HaveAvx2();

uint8_t ConfidenceLevel(int16_t score, const int16_t* table, uint32_t n)
{
    return Level(g_use_avx2, kHaveVector128, score, table, n);
}
