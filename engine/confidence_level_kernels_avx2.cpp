/* The confidence level on AVX2, for x86-64 processors that have it: blocks
 * of 64 thresholds from 64 of them up, the SSE2 kernel below that. */
#include "engine/confidence_level_kernels.h"

#if KX_HAVE_AVX2
#include <immintrin.h>

#include <bit>

namespace {

KX_AVX2_TARGET inline __m256i Reached16(const int16_t* table, uint32_t i, __m256i score_plus_one) {
    return _mm256_cmpgt_epi16(score_plus_one, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + i)));
}

/* Bit k: threshold i + k is reached, for k < 32. The pack works within
 * halves; the 64-bit permutation puts its bytes back in threshold order. */
KX_AVX2_TARGET inline uint32_t Reached32(const int16_t* table, uint32_t i, __m256i score_plus_one) {
    const __m256i bytes =
        _mm256_packs_epi16(Reached16(table, i, score_plus_one), Reached16(table, i + 16, score_plus_one));
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(bytes, 0xD8)));
}

/* 64 <= n <= 256, score < 32767, as the SSE2 kernel in blocks of 64. */
KX_AVX2_TARGET uint8_t LevelAvx2(int16_t score, const int16_t* table, uint32_t n) {
    const __m256i s = _mm256_set1_epi16(static_cast<int16_t>(score + 1));
    for (uint32_t start = n - 64;; start = start > 64 ? start - 64 : 0) {
        const uint64_t bits = uint64_t{Reached32(table, start, s)} | uint64_t{Reached32(table, start + 32, s)} << 32;
        if (bits != 0) return static_cast<uint8_t>(start + 63 - std::countl_zero(bits));
        if (start == 0) return 0;
    }
}

uint8_t LevelAvx2OrSse2(int16_t score, const int16_t* table, uint32_t n) {
    return n >= 64 ? LevelAvx2(score, table, n) : ConfidenceLevelSse2(score, table, n);
}

constexpr ConfidenceLevelKernels kAvx2 = {"avx2", LevelAvx2OrSse2};

}  // namespace

const ConfidenceLevelKernels* ConfidenceLevelAvx2Kernels() { return CpuHasAvx2() ? &kAvx2 : nullptr; }

#else

const ConfidenceLevelKernels* ConfidenceLevelAvx2Kernels() { return nullptr; }

#endif
