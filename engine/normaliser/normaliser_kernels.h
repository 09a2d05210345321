/* The per-read work of the feature normaliser over its 39 values: adapting
 * a kind's statistics, the normalised division, and the five-frame
 * smoothing. A portable scalar form runs on every target and is the
 * reference; where the processor offers AVX2 (x86-64), eight-lane kernels
 * give the same results bit for bit and are chosen once per process, and
 * on aarch64 the four-lane NEON kernels are. There are no SSE2 kernels. */
#ifndef KXVEDRA_ENGINE_NORMALISER_NORMALISER_KERNELS_H
#define KXVEDRA_ENGINE_NORMALISER_NORMALISER_KERNELS_H

#include <cstdint>

#include "engine/cpu_features.h"
#include "engine/normaliser/feature_normaliser.h"

struct NormaliserKernels {
    const char* name; /* "portable", "avx2", "neon" */
    /* Kind 0: adapts the mean, mean of squares and deviation when the
     * normaliser is adapting, then fresh[d] = sat16(2048 (v[d] - mean) / deviation). */
    void (*mean_variance)(FeatureNormalizer* state, const int16_t v[FEATURE_DIMENSION],
                          int16_t fresh[FEATURE_DIMENSION]);
    /* Kind 1: adapts the mean and the envelopes when adapting, then
     * fresh[d] = sat16(2048 (v[d] - mean) / (max - min)). */
    void (*min_max)(FeatureNormalizer* state, const int16_t v[FEATURE_DIMENSION], int16_t fresh[FEATURE_DIMENSION]);
    /* Moves fresh into the ring (oldest first) and sets the output to the
     * average of the five slots when `average`, else to fresh itself. */
    void (*smooth)(NormalizerSmoothing* smoothing, const int16_t fresh[FEATURE_DIMENSION], bool average);
};

/* The portable kernels (the reference). */
const NormaliserKernels& NormaliserPortableKernels();

/* Each instruction set's kernels, or nullptr where they are not built for
 * this target (or, for AVX2, the processor lacks it); SSE2 has none. */
const NormaliserKernels* NormaliserSse2Kernels();
const NormaliserKernels* NormaliserAvx2Kernels();
const NormaliserKernels* NormaliserNeonKernels();

inline constexpr KernelSet<NormaliserKernels> kNormaliserKernelSet{NormaliserNeonKernels, NormaliserAvx2Kernels,
                                                                   NormaliserSse2Kernels, NormaliserPortableKernels};

/* FeatureNormalizerRead through the given kernels. */
FeatureNormalizerStatus FeatureNormalizerReadWith(FeatureNormalizer* state, int kind, const NormaliserKernels& kernels,
                                                  const int16_t** normalised);

/* 256 * sqrt(mean_of_squares - mean^2) (the subtraction saturating), at
 * least 6553: the deviation both the push and the kind-0 read use. */
int32_t NormaliserDeviation(int32_t mean_of_squares, int16_t mean);

#endif
