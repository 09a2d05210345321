// The workbench's audio input: any sound file libsndfile reads (WAV, FLAC,
// OGG, ... with integer samples of 8 to 32 bits, float or double), delivered
// as 16 kHz mono 16-bit samples in blocks. Samples are read as floating point
// at full scale and rounded back with clipping, so a float file reads at the
// level of the same take stored as integers. A file of another rate or
// channel count is mixed down to mono and resampled with libsamplerate's best
// sinc converter (deterministic), and the input says so in its note. A file
// that ends before its header says it does is read as far as it goes and
// then reported as truncated.
//
// The name "-" stands for standard input, delivered as it arrives: a sound
// file recognised by its header, or with AudioInputOptions::raw raw 16 kHz
// 16-bit little-endian mono PCM.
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
    // What was converted ("48000 Hz, 2 channels: converted to 16 kHz mono");
    // empty when the input was 16 kHz mono already.
    const std::string& note() const { return note_; }
    // Why reading stopped early: "<name>: <cause>"; empty when it did not.
    // The samples read before it were delivered.
    const std::string& error() const { return error_; }

protected:
    std::string name_;
    std::string note_;
    std::string error_;
};

struct AudioInputOptions {
    // Standard input is raw 16 kHz 16-bit little-endian mono PCM, not a sound file.
    bool raw = false;
    // The option that says so, named when standard input holds no sound
    // file ("--raw"); empty for a command that takes no raw input.
    std::string raw_option;
};

// Opens a sound file, or standard input for "-". Null with *error
// ("<path>: <cause>") when it cannot be opened or is not a sound file.
std::unique_ptr<AudioInput> OpenAudioInput(const std::string& path, std::string* error,
                                           const AudioInputOptions& options = {});

// The whole input as 16 kHz mono; false with *error when it cannot be read
// to its end. *note receives the conversion note, if any.
bool ReadWholeAudio(const std::string& path, std::vector<int16_t>* samples, std::string* note, std::string* error);

// The number of frames the data chunk of a RIFF WAV file announces, read
// from the file's first bytes: -1 when they are no RIFF WAV header, or when
// the size is a streaming writer's placeholder (0 or 0xFFFFFFFF). libsndfile
// cuts a data chunk that runs past the end of the file to what is there
// without a word; this is the length the writer meant.
int64_t AnnouncedWavFrames(const uint8_t* bytes, size_t size);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_AUDIO_INPUT_H
