// The confidence level's kernel table. Each vector kernel compares blocks of
// 16 or more thresholds from the top down (confidence_level.h); ConfidenceLevel
// runs them for 16 <= n <= 256 thresholds and scores below 32767, and the
// plain loop otherwise.
#ifndef KXVEDRA_ENGINE_CONFIDENCE_LEVEL_KERNELS_H
#define KXVEDRA_ENGINE_CONFIDENCE_LEVEL_KERNELS_H

#include <cstdint>

#include "engine/cpu_features.h"

struct ConfidenceLevelKernels {
    const char* name;  // "portable", "sse2", "avx2", "neon"
    // The level for 16 <= n <= 256 thresholds and score < 32767 (the
    // portable entry takes any n and score).
    uint8_t (*level)(int16_t score, const int16_t* table, uint32_t n);
};

// The plain loop (the reference).
const ConfidenceLevelKernels& ConfidenceLevelPortableKernels();

// Each instruction set's kernels, or nullptr where they are not built for
// this target (or, for AVX2, the processor lacks it).
const ConfidenceLevelKernels* ConfidenceLevelSse2Kernels();
const ConfidenceLevelKernels* ConfidenceLevelAvx2Kernels();
const ConfidenceLevelKernels* ConfidenceLevelNeonKernels();

inline constexpr KernelSet<ConfidenceLevelKernels> kConfidenceLevelKernelSet{
    ConfidenceLevelNeonKernels, ConfidenceLevelAvx2Kernels, ConfidenceLevelSse2Kernels, ConfidenceLevelPortableKernels};

#if KX_HAVE_SSE2
// The SSE2 kernel (confidence_level_kernels_sse2.cpp), which the AVX2 table
// also runs below 64 thresholds.
uint8_t ConfidenceLevelSse2(int16_t score, const int16_t* table, uint32_t n);
#endif

#endif
