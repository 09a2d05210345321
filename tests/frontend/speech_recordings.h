// Real speech for the front-end tests: a few shared wake-word recordings
// (16 kHz) and the committed espeak-ng fixtures, read with libsndfile.
#ifndef KXVEDRA_TESTS_FRONTEND_SPEECH_RECORDINGS_H
#define KXVEDRA_TESTS_FRONTEND_SPEECH_RECORDINGS_H

#include <cstdint>
#include <string>
#include <vector>

namespace frontend_test {

struct Recording {
    std::string name;
    std::vector<int16_t> samples;  // 16 kHz mono
};

// The committed espeak-ng fixtures (always present).
std::vector<Recording> EspeakFixtures();

// The espeak-ng fixtures and the committed recordings of a person
// (tests/data/endpoint/, alsa-utils speech resampled to 16 kHz).
std::vector<Recording> CommittedSpeech();

// Up to per_folder recordings from each wake-word folder of the shared data
// (empty when the shared folder is absent; *missing then names it).
std::vector<Recording> SharedWakeWordRecordings(int per_folder, std::string* missing);

}  // namespace frontend_test

#endif
