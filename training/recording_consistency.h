/* Recording consistency check: how alike a user's enrollment recordings are.
 *
 * The first S recordings are the seeds. Every later recording n gets a score,
 * the variance of its distances to the seeds, printed as
 * "var_score for index %d: %f\n" on standard output; the check returns how
 * many scores lie below the threshold T. A distance compares two recordings'
 * per-dimension trimmed statistics over the cepstra and their deltas (the
 * energy term and the second deltas are left out). */
#ifndef KXVEDRA_TRAINING_RECORDING_CONSISTENCY_H
#define KXVEDRA_TRAINING_RECORDING_CONSISTENCY_H

#include <cstdint>

#include "common/block_vector.h"
#include "common/parameter_store.h"
#include "engine/frontend/feature_config.h"
#include "training/training_feature_stream.h"

namespace kx {

// The dimensions that distances use: 0 .. 11 and 13 .. 25.
bool ConsistencyMask(int dimension);

// Per-dimension statistics of one recording's feature matrix.
struct RecordingFeatureStats {
    float trimmedMean[FEATURE_DIMENSION];
    float trimmedVariance[FEATURE_DIMENSION];
    float median[FEATURE_DIMENSION];
    float normalisedMean[FEATURE_DIMENSION];  // trimmedMean / sqrt(trimmedVariance)
};

struct ConsistencyParams {
    int32_t beginPercentile;  // B
    int32_t endPercentile;    // E
    int32_t seedCount;        // S
    float threshold;          // T
};

// The four consistency_* parameters from the store.
ConsistencyParams LoadConsistencyParams(const ParameterStore& store = GetParameterStore());

// Statistics over the sorted values of each column between the B-th and the
// E-th percentile (divided by the real width of that range). An empty matrix
// gives medians of 0 and undefined means.
RecordingFeatureStats ComputeRecordingFeatureStats(const FeatureMatrix& features, int32_t beginPercentile,
                                                   int32_t endPercentile);

// 0.25 * (squared distance of the normalised means + the cosine distances of
// the means, the variances and the medians), over the masked dimensions.
float RecordingDistance(const RecordingFeatureStats& a, const RecordingFeatureStats& b);

// Prints one score per non-seed recording and counts the scores below the
// threshold. Fewer than S + 1 recordings (or S < 1): nothing printed, 0.
int32_t CheckRecordingConsistency(const BlockVector<FeatureMatrix>& recordings, const ConsistencyParams& params);

}  // namespace kx

#endif
