/* TrainingFeatureStream: the feature front end as the training pipeline
 * drives it. The standard front end (hop 160, frame 480, 39 values with
 * deltas) feeds a normaliser with the training decay (2^-8); a fresh stream
 * is set up for each recording.
 *
 * Stream kinds select what Step hands out:
 *   0  min/max-normalised vectors (Q11)
 *   1  mean/variance-normalised vectors (Q11)
 *   2  raw vectors: the normaliser is read with min/max as for kind 0, but the
 *      output is its raw frame at the read position after the advance
 *      (energy already divided by four). */
#ifndef KXVEDRA_TRAINING_TRAINING_FEATURE_STREAM_H
#define KXVEDRA_TRAINING_TRAINING_FEATURE_STREAM_H

#include <cstdint>
#include <memory>

#include "common/block_vector.h"
#include "common/sample_buffer.h"
#include "engine/frontend/feature_config.h"
#include "engine/frontend/feature_extractor.h"
#include "engine/normaliser/feature_normaliser.h"

namespace kx {

inline constexpr int32_t kFeatureStreamMinMax = 0;
inline constexpr int32_t kFeatureStreamMeanVariance = 1;
inline constexpr int32_t kFeatureStreamRaw = 2;

enum class FeatureStreamStatus : int {
    Vector = 0,   // a vector was produced
    Pending = 1,  // the samples were taken; no vector is ready yet
    Drained = 2,  // no samples given and nothing left to read
};

// One frame's 39 feature values.
struct FeatureVector {
    int16_t values[FEATURE_DIMENSION];
};

// The feature vectors of one recording, one per frame, in time order.
using FeatureMatrix = BlockVector<FeatureVector>;

class TrainingFeatureStream {
public:
    TrainingFeatureStream();
    TrainingFeatureStream(const TrainingFeatureStream&) = delete;
    TrainingFeatureStream& operator=(const TrainingFeatureStream&) = delete;

    // samples: 160 of them, or null to drain. *out is written only with
    // Vector. An unknown kind reads like kind 0.
    FeatureStreamStatus Step(const int16_t* samples, int32_t kind, FeatureVector* out);

private:
    FeatureExtractor extractor_{};
    FeatureNormalizer normaliser_{};
    std::unique_ptr<uint64_t[]> buffer_;  // the front end's 8-byte aligned working buffer
};

// Every vector a fresh stream gives for the recording's whole frames, then
// the drained ones.
FeatureMatrix CollectRecordingFeatures(const SampleBuffer& recording, int32_t kind);

}  // namespace kx

#endif
