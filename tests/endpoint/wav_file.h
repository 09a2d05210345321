// Reading test recordings: 16-bit mono WAV files through libsndfile.
#ifndef KXVEDRA_TESTS_ENDPOINT_WAV_FILE_H
#define KXVEDRA_TESTS_ENDPOINT_WAV_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace endpoint_test {

struct WavFile {
    int sampleRate = 0;
    std::vector<int16_t> samples;
};

// Reads a mono file; on failure returns false and says why in error.
bool ReadMonoWav(const std::string& path, WavFile* wav, std::string* error);

// The shared recordings folder (holding data/), or "" when the build did not
// name one or it is absent.
std::string SharedDataDir();

// The folder of the committed test fixtures.
std::string FixtureDir();

}  // namespace endpoint_test

#endif
