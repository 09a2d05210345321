// The smallest base-model build that still trains, calibrates and enrolls:
// a synthetic keyword said by three voices and negatives of noise and other
// sounds, with the builder's sizes cut down. Tests of the builder's stages
// start from it and add what they look at (noises, room copies ...).
#pragma once

#include <cstdint>
#include <string>

#include "builder/build_model.h"
#include "tests/support/synthetic_audio.h"

namespace kxtest {

inline kxbuild::BuildInputs SmallBuildInputs() {
    const SyntheticKeyword keyword = MakeSyntheticKeyword({.seed = 3});
    kxbuild::BuildInputs in{.phrase = "tritone", .locale = "en-US"};
    const Voice voices[] = {DefaultVoice(), LowVoice(), HighVoice()};
    for (uint32_t i = 0; i < 15; ++i) {
        StreamOptions stream{.seed = 7000 + i, .utterance = {.voice = voices[i % 3]}};
        in.positives.push_back(
            kxbuild::Recording{"positive" + std::to_string(i) + ".wav", MakeKeywordStream(keyword, stream).samples});
    }
    for (uint32_t i = 0; i < 10; ++i) {
        StreamOptions stream{.seed = 7500 + i, .other_sounds = i % 2 == 0, .unlike = &keyword};
        in.negatives.push_back(
            kxbuild::Recording{"negative" + std::to_string(i) + ".wav", MakeNoiseStream(4000.0, stream).samples});
    }
    return in;
}

inline kxbuild::BuildOptions SmallBuildOptions() {
    kxbuild::BuildOptions options;
    options.state_components = 2;
    options.background_components = 4;
    options.user_components = 4;
    options.alignment_iterations = 2;
    options.enrolled_speakers = 3;
    options.impostors_per_speaker = 4;
    return options;
}

}  // namespace kxtest
