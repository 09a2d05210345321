/* The confidence level on SSE2 (x86-64's baseline). */
#include "engine/confidence_level_kernels.h"

#if KX_HAVE_SSE2
#include <emmintrin.h>

#include <bit>

namespace {

/* The vector kernels look at blocks of 16 (SSE2) or 32 (AVX2) thresholds
 * from the top down, as one bit per threshold that the score reaches, and
 * stop at the first block with a bit set: its highest bit is the level. The
 * lowest block starts at 0 and overlaps the one above it, whose thresholds
 * are already known to be out of reach. "Reached" is score + 1 > threshold,
 * so the kernels take scores below 32767 (32767 reaches every threshold). */

inline __m128i Reached8(const int16_t* table, uint32_t i, __m128i score_plus_one) {
    return _mm_cmpgt_epi16(score_plus_one, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + i)));
}

/* Bit k: threshold i + k is reached, for k < 16. */
inline uint32_t Reached16Sse2(const int16_t* table, uint32_t i, __m128i score_plus_one) {
    const __m128i bytes = _mm_packs_epi16(Reached8(table, i, score_plus_one), Reached8(table, i + 8, score_plus_one));
    return static_cast<uint32_t>(_mm_movemask_epi8(bytes));
}

}  // namespace

uint8_t ConfidenceLevelSse2(int16_t score, const int16_t* table, uint32_t n) {
    const __m128i s = _mm_set1_epi16(static_cast<int16_t>(score + 1));
    for (uint32_t start = n - 16;; start = start > 16 ? start - 16 : 0) {
        if (const uint32_t bits = Reached16Sse2(table, start, s); bits != 0)
            return static_cast<uint8_t>(start + 31 - std::countl_zero(bits));
        if (start == 0) return 0;
    }
}

namespace {

constexpr ConfidenceLevelKernels kSse2 = {"sse2", ConfidenceLevelSse2};

}  // namespace

const ConfidenceLevelKernels* ConfidenceLevelSse2Kernels() { return &kSse2; }

#else

const ConfidenceLevelKernels* ConfidenceLevelSse2Kernels() { return nullptr; }

#endif
