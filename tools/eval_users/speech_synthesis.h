// Synthetic speakers for the user-match evaluation: espeak-ng speaks a
// phrase in one voice at a given speed and pitch, sox turns its output into
// 16 kHz mono 16-bit, and the samples are read back. Both programs are
// deterministic, so the same request gives the same samples. The programs
// are run directly (no shell), their output going to a scratch folder that
// the caller owns.
#ifndef KXVEDRA_TOOLS_EVAL_USERS_SPEECH_SYNTHESIS_H
#define KXVEDRA_TOOLS_EVAL_USERS_SPEECH_SYNTHESIS_H

#include <cstdint>
#include <string>
#include <vector>

namespace kxeval {

struct SpeechRequest {
    std::string text;
    std::string voice;  // an espeak-ng voice with its variant, e.g. "en-us+m3"
    int speed = 160;    // words per minute
    int pitch = 50;     // 0 … 99
};

// The request spoken, as 16 kHz mono samples. Throws AudioError naming the
// voice and the program that failed. The scratch files are named after the
// process: one synthesis at a time per scratch folder.
std::vector<int16_t> Synthesise(const SpeechRequest& request, const std::string& scratch_folder);

}  // namespace kxeval

#endif  // KXVEDRA_TOOLS_EVAL_USERS_SPEECH_SYNTHESIS_H
