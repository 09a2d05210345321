// Confidence level of a score against a table of thresholds: the largest
// index i < n with score >= table[i], or 0 when there is none. Only the first
// 256 thresholds count (levels are bytes).
//
// The tables come from the model, so nothing is assumed about their order;
// they are read wherever they lie (no alignment) and never past n. The
// vector kernels compare 16 or 32 thresholds at a time from the top down and
// stop at the first block holding one that the score reaches.
#ifndef KXVEDRA_ENGINE_CONFIDENCE_LEVEL_H
#define KXVEDRA_ENGINE_CONFIDENCE_LEVEL_H

#include <cstdint>

#include "engine/cpu_features.h"

enum class ConfidenceLevelKernel : uint8_t {
    kPortable,  // the plain loop, every target
    kSse2,      // x86-64 baseline
    kAvx2,      // chosen at run time where the processor has it
    kNeon,      // aarch64
};

// True when this build has the kernel and this processor can run it.
bool ConfidenceLevelKernelAvailable(ConfidenceLevelKernel kernel);

// With the fastest available kernel.
uint8_t ConfidenceLevel(int16_t score, const int16_t* table, uint32_t n);

// With the named kernel, which must be available; all give the same level.
uint8_t ConfidenceLevelWith(ConfidenceLevelKernel kernel, int16_t score, const int16_t* table, uint32_t n);

#if KX_HAVE_NEON
// The NEON kernel (confidence_level_kernels_neon.cpp) for 16 <= n <= 256 thresholds
// and scores below 32767.
uint8_t ConfidenceLevelNeon(int16_t score, const int16_t* table, uint32_t n);
#endif

#endif
