// The workbench's audio input: any sound file libsndfile reads (WAV, FLAC,
// ...), delivered as 16 kHz mono 16-bit samples in blocks. A file of another
// rate or channel count is mixed down to mono and resampled with
// libsamplerate's best sinc converter (deterministic), and the input says so
// in its note. The name "-" stands for raw 16 kHz 16-bit little-endian mono
// PCM on standard input, delivered as it arrives.
#ifndef KXVEDRA_TOOLS_KXVEDRA_AUDIO_INPUT_H
#define KXVEDRA_TOOLS_KXVEDRA_AUDIO_INPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kxvedra {

inline constexpr int kInputRateHz = 16000;
inline constexpr const char* kStandardInputName = "-";

class AudioInput {
public:
    virtual ~AudioInput() = default;

    // Up to `capacity` samples; 0 at the end of the input or on a read
    // failure (then error() says why).
    virtual size_t Read(int16_t* samples, size_t capacity) = 0;

    // How many samples a reader should ask for at a time: small for a live
    // stream, so each 10 ms block is processed as soon as it has arrived.
    virtual size_t PreferredBlock() const = 0;

    const std::string& name() const { return name_; }
    // What was converted ("48000 Hz, 2 channels: mixed to mono, resampled
    // to 16 kHz"); empty when the input was 16 kHz mono already.
    const std::string& note() const { return note_; }
    // Why reading stopped early: "<name>: <cause>"; empty when it did not.
    const std::string& error() const { return error_; }

protected:
    std::string name_;
    std::string note_;
    std::string error_;
};

// Opens a sound file, or standard input for "-". Null with *error
// ("<path>: <cause>") when it cannot be opened or is not a sound file.
std::unique_ptr<AudioInput> OpenAudioInput(const std::string& path, std::string* error);

// The whole input as 16 kHz mono; false with *error when it cannot be read
// to its end. *note receives the conversion note, if any.
bool ReadWholeAudio(const std::string& path, std::vector<int16_t>* samples, std::string* note, std::string* error);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_AUDIO_INPUT_H
