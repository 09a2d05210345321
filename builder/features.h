// The feature frames the keyword search sees for a recording: the engine's
// front end and normaliser run over the recording from its first sample, in
// the engine's order (one push and one read per 160-sample block once the
// normaliser is ready, then the delayed frames drained at the end).
//
// Frame n covers samples 160 n .. 160 n + 479; the four frames that the
// front end holds back at the end of a recording never come out.
#ifndef KXVEDRA_BUILDER_FEATURES_H
#define KXVEDRA_BUILDER_FEATURES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "builder/reference_search.h"

namespace kxbuild {

// Samples per search frame (10 ms at 16 kHz).
inline constexpr int kFrameStepSamples = 160;

// The normaliser decay that trained models carry (2^-8 in Q31).
inline constexpr uint32_t kTrainedNormaliserDecay = 8388608u;

// Normalised frames of both kinds, read as the engine reads them when its
// search and its verifier use different kinds: [0] mean/variance, [1] min/max.
struct NormalisedFeatureKinds {
    std::vector<NormalisedFrame> kind[2];
};
NormalisedFeatureKinds NormalisedFeaturesOfBothKinds(const int16_t* samples, size_t count,
                                                     uint32_t decay = kTrainedNormaliserDecay);

// Normalised frames of kind 0 (mean/variance) or 1 (min/max). Each kind
// adapts its own statistics, so these equal the kind's frames above.
std::vector<NormalisedFrame> NormalisedFeatures(const int16_t* samples, size_t count, uint16_t kind,
                                                uint32_t decay = kTrainedNormaliserDecay);
inline std::vector<NormalisedFrame> NormalisedFeatures(const std::vector<int16_t>& samples, uint16_t kind) {
    return NormalisedFeatures(samples.data(), samples.size(), kind);
}

// The front end's raw 39-value vectors (before the normaliser), one per
// 160-sample block from the first one the front end delivers.
std::vector<std::array<int16_t, kFeatureDim>> RawFeatureFrames(const int16_t* samples, size_t count);

// Frames whose window centre (sample 160 n + 240) lies in [begin, end):
// the first such frame and one past the last. Empty when none does.
struct FrameSpan {
    int first = 0;
    int end = 0;
    int size() const { return end > first ? end - first : 0; }
};
FrameSpan FramesCentredIn(size_t begin_sample, size_t end_sample);

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_FEATURES_H
