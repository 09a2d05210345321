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

struct ConfidenceLevelKernels;

// With the fastest kernels the processor offers.
uint8_t ConfidenceLevel(int16_t score, const int16_t* table, uint32_t n);

// With the given kernels (engine/confidence_level_kernels.h); all give the
// same level.
uint8_t ConfidenceLevelWith(const ConfidenceLevelKernels& kernels, int16_t score, const int16_t* table, uint32_t n);

#endif
