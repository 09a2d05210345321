/*
 * Turns 160-sample frames into normalised or raw feature vectors. A Step with samples runs the
 * extractor, pushes its raw frame into the normaliser and hands out a vector once the normaliser
 * is ready. Vectors can trail the samples, so CollectRecordingFeatures ends by stepping with null
 * until nothing is left to read.
 */
#include "training/training_feature_stream.h"

#include <cstring>

#include "common/contract.h"

namespace kx {

TrainingFeatureStream::TrainingFeatureStream() {
    const FeatureConfig config = FeatureStandardConfig();
    uint32_t bytes = 0;
    KX_CONTRACT(FeatureGetBufferSize(&config, &bytes) == FEATURE_OK);
    // Rounds the byte count up to whole 8-byte words: 1001 bytes take 126 words, while FeatureInit
    // is still told 1001.
    buffer_ = std::make_unique<uint64_t[]>((bytes + 7) / 8);
    KX_CONTRACT(FeatureInit(&extractor_, &config, buffer_.get(), bytes) == FEATURE_OK);
    FeatureNormalizerInit(&normaliser_, NORMALIZER_TRAINING_DECAY_Q31);
}

FeatureStreamStatus TrainingFeatureStream::Step(const int16_t* samples, int32_t kind, FeatureVector* out) {
    if (samples != nullptr) {
        const int16_t* raw = nullptr;
        if (FeatureProcess(&extractor_, samples, &raw) == FEATURE_OK) FeatureNormalizerPush(&normaliser_, raw);
    }
    if (FeatureNormalizerReady(&normaliser_) != NORMALIZER_OK) {
        return samples != nullptr ? FeatureStreamStatus::Pending : FeatureStreamStatus::Drained;
    }
    const int normaliserKind =
        kind == kFeatureStreamMeanVariance ? NORMALIZER_KIND_MEAN_VARIANCE : NORMALIZER_KIND_MIN_MAX;
    const int16_t* normalised = nullptr;
    FeatureNormalizerRead(&normaliser_, normaliserKind, &normalised);
    // Kind 2 fetches its raw frame after this advance, so the order of the two calls decides which
    // frame it gets.
    FeatureNormalizerAdvance(&normaliser_);
    const int16_t* source = kind == kFeatureStreamRaw ? FeatureNormalizerRawFrame(&normaliser_) : normalised;
    std::memcpy(out->values, source, sizeof out->values);
    return FeatureStreamStatus::Vector;
}

FeatureMatrix CollectRecordingFeatures(const SampleBuffer& recording, int32_t kind) {
    FeatureMatrix features;
    TrainingFeatureStream stream;
    FeatureVector vector;
    // A tail shorter than 160 samples is dropped: 500 samples give 3 frames.
    const uint32_t frames = recording.Count() / 160;
    for (uint32_t f = 0; f < frames; ++f) {
        if (stream.Step(recording.Samples() + 160 * f, kind, &vector) != FeatureStreamStatus::Pending)
            features.PushBack(vector);
    }
    while (stream.Step(nullptr, kind, &vector) == FeatureStreamStatus::Vector) features.PushBack(vector);
    return features;
}

}  // namespace kx
