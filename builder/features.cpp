/*
 * Turns recorded samples into feature frames, one 160-sample block at a time, and maps sample
 * ranges to frame numbers. The normalised entry points share RunFrontEnd, which feeds the front
 * end's output to a normaliser and collects frames through TakeFrame; RawFeatureFrames stops
 * before the normaliser. A run builds its own front end and normaliser, so no state passes from
 * one recording to the next.
 */
#include "builder/features.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "engine/frontend/feature_config.h"
#include "engine/frontend/feature_extractor.h"
#include "engine/normaliser/feature_normaliser.h"

namespace kxbuild {
namespace {

// The engine's front end in the standard configuration, over a buffer of its own.
struct FrontEnd {
    std::vector<uint64_t> buffer;  // 8-byte aligned
    FeatureExtractor extractor{};

    FrontEnd() {
        const FeatureConfig config = FeatureStandardConfig();
        uint32_t bytes = 0;
        if (FeatureGetBufferSize(&config, &bytes) != FEATURE_OK)
            throw std::runtime_error("builder features: front end size");
        // Rounds the byte count up to whole 8-byte words: 1001 bytes take 126 words, or 1008
        // bytes. The resize comes first because FeatureInit receives the buffer's address.
        buffer.resize((bytes + 7) / 8);
        if (FeatureInit(&extractor, &config, buffer.data(), static_cast<uint32_t>(buffer.size() * 8)) != FEATURE_OK) {
            throw std::runtime_error("builder features: front end init");
        }
    }
};

// Reads the frame at the read position in each kind asked for, then advances.
void TakeFrame(FeatureNormalizer& normaliser, const bool wanted[2], NormalisedFeatureKinds& out) {
    for (int kind = 0; kind < 2; ++kind) {
        if (!wanted[kind]) continue;
        const int16_t* normalised = nullptr;
        if (FeatureNormalizerRead(&normaliser, kind, &normalised) != NORMALIZER_OK) {
            throw std::runtime_error("builder features: the normaliser refused a read");
        }
        NormalisedFrame frame{};
        std::copy(normalised, normalised + kFeatureDim, frame.begin());
        out.kind[kind].push_back(frame);
    }
    // One advance after both kinds are read keeps kind[0][i] and kind[1][i] on the same frame;
    // advancing inside the loop would put them out of step.
    FeatureNormalizerAdvance(&normaliser);
}

NormalisedFeatureKinds RunFrontEnd(const int16_t* samples, size_t count, const bool wanted[2], uint32_t decay) {
    FrontEnd front_end;
    auto normaliser = std::make_unique<FeatureNormalizer>();
    FeatureNormalizerInit(normaliser.get(), static_cast<int32_t>(decay));

    NormalisedFeatureKinds out;
    // A tail shorter than one block is left out: 1000 samples give six blocks and the last 40 go
    // unread.
    for (size_t start = 0; start + kFrameStepSamples <= count; start += kFrameStepSamples) {
        const int16_t* features = nullptr;
        if (FeatureProcess(&front_end.extractor, samples + start, &features) != FEATURE_OK) continue;
        FeatureNormalizerPush(normaliser.get(), features);
        if (FeatureNormalizerReady(normaliser.get()) == NORMALIZER_OK) TakeFrame(*normaliser, wanted, out);
    }
    while (FeatureNormalizerReady(normaliser.get()) == NORMALIZER_OK) TakeFrame(*normaliser, wanted, out);
    return out;
}

}  // namespace

NormalisedFeatureKinds NormalisedFeaturesOfBothKinds(const int16_t* samples, size_t count, uint32_t decay) {
    const bool both[2] = {true, true};
    return RunFrontEnd(samples, count, both, decay);
}

std::vector<NormalisedFrame> NormalisedFeatures(const int16_t* samples, size_t count, uint16_t kind, uint32_t decay) {
    if (kind > 1) throw std::invalid_argument("builder features: kind 0 or 1");
    const bool wanted[2] = {kind == 0, kind == 1};
    // The result is a temporary, so its vector is moved out instead of copied; the kind not asked
    // for stays empty.
    return std::move(RunFrontEnd(samples, count, wanted, decay).kind[kind]);
}

std::vector<std::array<int16_t, kFeatureDim>> RawFeatureFrames(const int16_t* samples, size_t count) {
    FrontEnd front_end;
    std::vector<std::array<int16_t, kFeatureDim>> out;
    for (size_t start = 0; start + kFrameStepSamples <= count; start += kFrameStepSamples) {
        const int16_t* features = nullptr;
        if (FeatureProcess(&front_end.extractor, samples + start, &features) != FEATURE_OK) continue;
        std::array<int16_t, kFeatureDim> frame{};
        std::copy(features, features + kFeatureDim, frame.begin());
        out.push_back(frame);
    }
    return out;
}

FrameSpan FramesCentredIn(size_t begin_sample, size_t end_sample) {
    // Centre of frame n: 160 n + 240.
    auto first_centre_at_or_after = [](size_t sample) -> int {
        // Gives ceil((sample - 240) / 160); the early return keeps the unsigned subtraction from
        // wrapping. Sample 400 gives frame 1, centred at 400, and sample 401 gives frame 2,
        // centred at 560.
        if (sample <= 240) return 0;
        return static_cast<int>((sample - 240 + kFrameStepSamples - 1) / kFrameStepSamples);
    };
    FrameSpan span;
    span.first = first_centre_at_or_after(begin_sample);
    span.end = first_centre_at_or_after(end_sample);
    // A reversed range becomes an empty span at its first frame.
    if (span.end < span.first) span.end = span.first;
    return span;
}

}  // namespace kxbuild
