#include "engine/confidence_level.h"

#include <cstring>

#include "engine/confidence_level_kernels.h"
#include "engine/fixed_point.h"

namespace {

constexpr uint32_t kMaxLevels = 256;

/* Threshold i; the table need not be aligned. */
int16_t Threshold(const int16_t* table, uint32_t i) {
    int16_t value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(table) + size_t{i} * sizeof(int16_t), sizeof(int16_t));
    return value;
}

uint8_t LevelPortable(int16_t score, const int16_t* table, uint32_t n) {
    uint8_t level = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (score >= Threshold(table, i)) level = static_cast<uint8_t>(i);
    return level;
}

constexpr ConfidenceLevelKernels kPortable = {"portable", LevelPortable};

/* The level for n thresholds: the plain loop below 16 of them, and the
 * kernels' for scores below 32767. */
inline uint8_t Level(const ConfidenceLevelKernels& kernels, int16_t score, const int16_t* table, uint32_t n) {
    if (n > kMaxLevels) n = kMaxLevels;
    if (&kernels == &kPortable || n < 16) return LevelPortable(score, table, n);
    if (score == fx::MAX_16) return static_cast<uint8_t>(n - 1); /* every threshold is reached */
    return kernels.level(score, table, n);
}

}  // namespace

const ConfidenceLevelKernels& ConfidenceLevelPortableKernels() { return kPortable; }

uint8_t ConfidenceLevelWith(const ConfidenceLevelKernels& kernels, int16_t score, const int16_t* table, uint32_t n) {
    return Level(kernels, score, table, n);
}

uint8_t ConfidenceLevel(int16_t score, const int16_t* table, uint32_t n) {
    return Level(SelectedKernels(kConfidenceLevelKernelSet), score, table, n);
}
