// Recordings for the user-match evaluation: any sound file libsndfile reads,
// mixed to mono and resampled to 16 kHz 16-bit with libsamplerate's best
// sinc converter (deterministic), brought to one level, and padded on both sides with low noise
// from a fixed seed, so that the end-point detector finds a noise floor
// before and after a recording that was trimmed to the word.
#ifndef KXVEDRA_TOOLS_EVAL_USERS_RECORDING_AUDIO_H
#define KXVEDRA_TOOLS_EVAL_USERS_RECORDING_AUDIO_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kxeval {

inline constexpr int kSampleRateHz = 16000;

// A recording that cannot be read or converted; the message names the file.
class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole file as 16 kHz mono samples.
std::vector<int16_t> ReadRecording16k(const std::string& path);

// `samples` scaled so that their RMS level is `rms` (clamped at full
// scale); silence stays silence. fsdd speakers were recorded at very
// different levels (some peak at -30 dBFS), too quiet for the end-point
// detector, and loudness is no part of who is speaking.
std::vector<int16_t> ScaleToRms(const std::vector<int16_t>& samples, double rms);

// `samples` with `pad_samples` of noise before and after, and the same noise
// (continuing) added under the recording itself. The noise is uniform in
// [-amplitude, amplitude] from a generator seeded with `seed`.
std::vector<int16_t> PadWithLowNoise(const std::vector<int16_t>& samples, uint32_t pad_samples, int amplitude,
                                     uint64_t seed);

}  // namespace kxeval

#endif  // KXVEDRA_TOOLS_EVAL_USERS_RECORDING_AUDIO_H
