// The real recordings that tests and benchmarks read, through libsndfile.
#ifndef KXVEDRA_TESTS_SUPPORT_SOUND_FILE_H
#define KXVEDRA_TESTS_SUPPORT_SOUND_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

// 16 kHz mono 16-bit samples of a sound file; empty with *error set when the
// file is missing, unreadable or not 16 kHz mono.
std::vector<int16_t> ReadMono16k(const std::string& path, std::string* error);

}  // namespace kxtest

#endif  // KXVEDRA_TESTS_SUPPORT_SOUND_FILE_H
