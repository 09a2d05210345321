// The base keyword model that the enrollment tests and benchmarks train
// users into: the test-support trainer's model of the synthetic keyword said
// by two voices, with the keyword's background mixture fitted again on every
// frame of the training recordings.
//
// Training adapts a pair's mixtures to every frame of the cut recordings,
// the pauses around the keyword included, so the background they start from
// must describe all of those frames, as a base model's background does; the
// trainer fits it on keyword frames alone.
#ifndef KXVEDRA_TESTS_TRAINING_ENROLLMENT_MODEL_H
#define KXVEDRA_TESTS_TRAINING_ENROLLMENT_MODEL_H

#include <cstdint>
#include <vector>

#include "tests/support/keyword_trainer.h"

namespace kxtest {

inline SyntheticKeyword EnrollmentKeyword() { return MakeSyntheticKeyword({.seed = 1}); }

// "tritone", no users, a 16-component background over all frames.
inline ModelSpec EnrollmentModelSpec() {
    const TrainOptions options{.keyword = EnrollmentKeyword(), .name = "tritone", .voices = {LowVoice(), HighVoice()}};
    const TrainedModel trained = TrainKeywordModel(options);
    std::vector<FeatureVector> frames;
    for (const LabelledRecording& r : SyntheticTrainingSet(options).positives) {
        for (const NormalisedFrame& f : NormalisedFeatures(r.samples, 0)) frames.push_back(FeatureFromQ11(f.data()));
    }
    const StoredMixture background =
        StoreMixture(FitMixture(frames, {.components = 16, .variance_floor = 0.05, .seed = 3}));
    ModelSpec recipe = trained.recipe;
    recipe.keywords[0].background_mixture = MixtureSpec{.components = uint16_t(background.components()),
                                                        .consts = background.consts,
                                                        .means = background.means,
                                                        .precisions = background.precisions};
    return recipe;
}

// A 2 s enrollment recording of the keyword said by `voice` (25 dB SNR, the
// keyword at 700 ms); seeds from 2^20 on, which the trainer never uses.
inline std::vector<int16_t> EnrollmentRecording(const Voice& voice, uint32_t seed, double total_ms = 2000.0) {
    StreamOptions options{.seed = (1u << 20) + seed, .snr_db = 25.0, .keyword_at_ms = 700.0, .total_ms = total_ms};
    options.utterance.voice = voice;
    return MakeKeywordStream(EnrollmentKeyword(), options).samples;
}

}  // namespace kxtest

#endif
