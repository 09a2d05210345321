/* The confidence level on NEON (aarch64): blocks of 16 thresholds from the
 * top down, as four bits per threshold that the score reaches, stopping at
 * the first block with a bit set, whose highest bit is the level; the lowest
 * block starts at 0 and overlaps the one above it, whose thresholds are
 * already out of reach. "Reached" is score + 1 > threshold, for scores
 * below 32767. The thresholds are read as bytes: the table need not be
 * aligned. */
#include "engine/confidence_level_kernels.h"

#if KX_HAVE_NEON
#include <arm_neon.h>

#include <bit>
#include <cstddef>

namespace {

inline int16x8_t Thresholds8(const int16_t* table, uint32_t i) {
    return vreinterpretq_s16_u8(vld1q_u8(reinterpret_cast<const unsigned char*>(table) + size_t{i} * sizeof(int16_t)));
}

/* Bits 4k..4k+3 set: threshold i + k is reached, for k < 16. Each 16-bit
 * pair of mask bytes shifted right by 4 and narrowed keeps one nibble of
 * each byte. */
inline uint64_t Reached16(const int16_t* table, uint32_t i, int16x8_t score_plus_one) {
    const uint8x8_t low = vmovn_u16(vcgtq_s16(score_plus_one, Thresholds8(table, i)));
    const uint8x8_t high = vmovn_u16(vcgtq_s16(score_plus_one, Thresholds8(table, i + 8)));
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(vcombine_u8(low, high)), 4);
    return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0);
}

uint8_t LevelNeon(int16_t score, const int16_t* table, uint32_t n) {
    const int16x8_t s = vdupq_n_s16(static_cast<int16_t>(score + 1));
    for (uint32_t start = n - 16;; start = start > 16 ? start - 16 : 0) {
        if (const uint64_t bits = Reached16(table, start, s); bits != 0)
            return static_cast<uint8_t>(start + ((63 - std::countl_zero(bits)) >> 2));
        if (start == 0) return 0;
    }
}

constexpr ConfidenceLevelKernels kNeon = {"neon", LevelNeon};

}  // namespace

const ConfidenceLevelKernels* ConfidenceLevelNeonKernels() { return &kNeon; }

#else

const ConfidenceLevelKernels* ConfidenceLevelNeonKernels() { return nullptr; }

#endif
