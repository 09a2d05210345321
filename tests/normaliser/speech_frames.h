// Raw feature frames of real recordings for the normaliser tests: shared
// wake-word recordings (16 kHz) read with libsndfile and run through the
// front end.
#ifndef KXVEDRA_TESTS_NORMALISER_SPEECH_FRAMES_H
#define KXVEDRA_TESTS_NORMALISER_SPEECH_FRAMES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/frontend/feature_config.h"

namespace normaliser_test {

using Frame = std::array<int16_t, FEATURE_DIMENSION>;

struct SpeechStream {
    std::string name;
    std::vector<Frame> frames;  // the front end's raw vectors, one per 10 ms
};

// The long stream multiple_keywords.wav and up to per_folder recordings of
// each wake-word folder, as frames. Empty when the shared folder is absent;
// *missing then names the folder looked for.
std::vector<SpeechStream> SharedSpeechStreams(int per_folder, std::string* missing);

}  // namespace normaliser_test

#endif
