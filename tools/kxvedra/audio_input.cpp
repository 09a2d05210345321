/*
 * Turns a sound file or standard input into 16 kHz mono 16-bit samples behind the AudioInput
 * interface. OpenAudioInput picks the source: standard input as raw PCM, a matching file read
 * directly, or another file that is mixed down and, if needed, resampled. Callers repeat Read
 * until it returns 0, which stands for both the end and a failure, so error() has to be looked at
 * afterwards. ReadWholeAudio does this for callers that want all samples at once.
 */
#include "tools/kxvedra/audio_input.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kxvedra {
namespace {

constexpr size_t kFileBlockSamples = 1 << 16;
// 160 samples are 10 ms at 16 kHz, which keeps the delay on a live stream short; files use the far
// larger block above.
constexpr size_t kStreamBlockSamples = 160;  // one engine block
constexpr size_t kConvertFrames = 4096;      // input frames per conversion step

// A sound file already in 16 kHz mono: samples straight from libsndfile.
class DirectFileInput : public AudioInput {
public:
    // Takes over the open file, which the destructor closes.
    DirectFileInput(const std::string& path, SNDFILE* file) : file_(file) { name_ = path; }
    ~DirectFileInput() override { sf_close(file_); }

    // Once the end or an error has been seen, done_ makes every later call return 0 without
    // touching the file again.
    size_t Read(int16_t* samples, size_t capacity) override {
        if (done_) return 0;
        const sf_count_t got = sf_read_short(file_, samples, static_cast<sf_count_t>(capacity));
        if (got <= 0) {
            done_ = true;
            if (sf_error(file_) != SF_ERR_NO_ERROR) error_ = name_ + ": " + sf_strerror(file_);
            return 0;
        }
        return static_cast<size_t>(got);
    }
    size_t PreferredBlock() const override { return kFileBlockSamples; }

private:
    SNDFILE* file_;
    bool done_ = false;
};

// A sound file of another rate or channel count: mixed down to mono, then
// resampled to 16 kHz when its rate differs.
class ConvertingFileInput : public AudioInput {
public:
    // Takes over both the file and the converter. The converter may be null, which means the rate
    // already fits and only the channels need mixing.
    ConvertingFileInput(const std::string& path, SNDFILE* file, const SF_INFO& info, SRC_STATE* converter)
        : file_(file),
          channels_(static_cast<size_t>(info.channels)),
          converter_(converter),
          ratio_(static_cast<double>(kInputRateHz) / info.samplerate) {
        name_ = path;
        note_ = std::to_string(info.samplerate) + " Hz, " + std::to_string(info.channels) +
                (info.channels == 1 ? " channel" : " channels") + ": converted to 16 kHz mono";
        interleaved_.resize(kConvertFrames * channels_);
        mono_.resize(kConvertFrames);
        // Room for what one full input step yields at this ratio, plus 64 spare frames: 48000 Hz
        // gives 4096 / 3, so 1365 + 64 = 1429. If the output still fills up, the unused input
        // waits for the next pass.
        converted_.resize(static_cast<size_t>(kConvertFrames * ratio_) + 64);
    }
    ~ConvertingFileInput() override {
        sf_close(file_);
        if (converter_ != nullptr) src_delete(converter_);
    }

    // Fills the caller's buffer across as many refills as it takes, so a count below capacity
    // means the end or a failure. Samples that do not fit stay in pending_ for the next call.
    size_t Read(int16_t* samples, size_t capacity) override {
        size_t written = 0;
        while (written < capacity) {
            if (pending_at_ == pending_.size() && !Refill()) break;
            const size_t take = std::min(capacity - written, pending_.size() - pending_at_);
            std::copy_n(pending_.begin() + static_cast<long>(pending_at_), take, samples + written);
            pending_at_ += take;
            written += take;
        }
        return written;
    }
    size_t PreferredBlock() const override { return kFileBlockSamples; }

private:
    // Converts the next stretch of the file into pending_; false at the end.
    bool Refill() {
        pending_.clear();
        pending_at_ = 0;
        // Loops because one pass may produce nothing, for instance while the resampler is still
        // taking in its first frames; an empty pending_ must not be mistaken for the end.
        while (pending_.empty()) {
            if (finished_) return false;
            // Reads only when the previous frames are used up, since ReadFrames overwrites mono_
            // from the start.
            if (mono_at_ == mono_count_ && !input_done_) ReadFrames();
            if (converter_ == nullptr) {
                AppendSamples(mono_.data() + mono_at_, mono_count_ - mono_at_);
                mono_at_ = mono_count_;
                // On the pass where the file ends there are no frames to append, so pending_ stays
                // empty and the next turn of the loop returns false.
                finished_ = input_done_;
                continue;
            }
            SRC_DATA data{};
            data.data_in = mono_.data() + mono_at_;
            data.input_frames = static_cast<long>(mono_count_ - mono_at_);
            data.data_out = converted_.data();
            data.output_frames = static_cast<long>(converted_.size());
            data.end_of_input = input_done_ ? 1 : 0;
            data.src_ratio = ratio_;
            if (const int status = src_process(converter_, &data); status != 0) {
                error_ = name_ + ": resampling failed: " + src_strerror(status);
                finished_ = true;
                return false;
            }
            // The converter may use fewer frames than it was offered; advancing by the number used
            // offers the rest again on the next pass.
            mono_at_ += static_cast<size_t>(data.input_frames_used);
            AppendSamples(converted_.data(), static_cast<size_t>(data.output_frames_gen));
            // At the end of the input the converter gives out its tail over
            // several calls; it is done once a call produces nothing.
            if (input_done_ && mono_at_ == mono_count_ && data.output_frames_gen == 0) finished_ = true;
        }
        return true;
    }

    // Loads the next block into mono_. At the end or on an error both positions become 0, so
    // nothing old is converted twice, and input_done_ tells the converter to flush.
    void ReadFrames() {
        const sf_count_t got = sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(kConvertFrames));
        mono_at_ = 0;
        mono_count_ = got > 0 ? static_cast<size_t>(got) : 0;
        if (got <= 0) {
            input_done_ = true;
            if (sf_error(file_) != SF_ERR_NO_ERROR) error_ = name_ + ": " + sf_strerror(file_);
            return;
        }
        // Averaging instead of summing keeps the mix within the range of its channels: 0.5 and
        // -0.1 give 0.2.
        for (size_t f = 0; f < mono_count_; ++f) {
            float sum = 0.0f;
            for (size_t c = 0; c < channels_; ++c) sum += interleaved_[f * channels_ + c];
            mono_[f] = sum / static_cast<float>(channels_);
        }
    }

    void AppendSamples(const float* values, size_t count) {
        const size_t at = pending_.size();
        pending_.resize(at + count);
        // The library scales the floats to 16 bits and clips them, so resampling peaks beyond full
        // scale do not wrap around.
        src_float_to_short_array(values, pending_.data() + at, static_cast<int>(count));
    }

    SNDFILE* file_;
    size_t channels_;
    SRC_STATE* converter_;  // null when only the channels are mixed
    double ratio_;
    std::vector<float> interleaved_, mono_, converted_;
    size_t mono_at_ = 0, mono_count_ = 0;
    bool input_done_ = false, finished_ = false;
    // Converted samples not yet handed out; those before pending_at_ have been delivered.
    std::vector<int16_t> pending_;
    size_t pending_at_ = 0;
};

// Raw 16 kHz 16-bit little-endian mono PCM on standard input.
class StandardInput : public AudioInput {
public:
    StandardInput() { name_ = kStandardInputName; }

    size_t Read(int16_t* samples, size_t capacity) override {
        if (done_) return 0;
        bytes_.resize(capacity * 2);
        // fread returns short only at the end of the stream or on an error;
        // it hands over each block as soon as its bytes have arrived.
        const size_t have = std::fread(bytes_.data(), 1, bytes_.size(), stdin);
        // A short block is the last one, but its samples are still returned; the next call gives
        // 0.
        if (have < bytes_.size()) {
            done_ = true;
            if (std::ferror(stdin))
                error_ = "standard input: " + std::string(std::strerror(errno));
            else if (have % 2 != 0)
                note_ = "the last odd byte of standard input was left out";
        }
        // Rounds down, so 7 bytes give 3 samples.
        const size_t count = have / 2;
        // The low byte comes first: 0x34 0x12 becomes 0x1234, and 0xFF 0xFF becomes 65535 and then
        // -1 through the signed cast.
        for (size_t i = 0; i < count; ++i)
            samples[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes_[2 * i] | (bytes_[2 * i + 1] << 8)));
        return count;
    }
    size_t PreferredBlock() const override { return kStreamBlockSamples; }

private:
    std::vector<uint8_t> bytes_;
    bool done_ = false;
};

}  // namespace

// Returns null with the reason in error when the source cannot be used. Until one of the input
// objects is constructed, the file belongs to this function, so each failure after the open closes
// it.
std::unique_ptr<AudioInput> OpenAudioInput(const std::string& path, std::string* error) {
    if (path == kStandardInputName) return std::make_unique<StandardInput>();
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // libsndfile says "System error" for a missing file; the system's
        // own words name the cause better.
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (probe == nullptr) {
            *error = path + ": " + std::strerror(errno);
        } else {
            std::fclose(probe);
            *error = path + ": not a sound file libsndfile reads (" + sf_strerror(nullptr) + ")";
        }
        return nullptr;
    }
    // Float files are clipped rather than wrapped when read as integers.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        *error = path + ": no channels or no sample rate";
        return nullptr;
    }
    if (info.samplerate == kInputRateHz && info.channels == 1) return std::make_unique<DirectFileInput>(path, file);
    SRC_STATE* converter = nullptr;
    if (info.samplerate != kInputRateHz) {
        const double ratio = static_cast<double>(kInputRateHz) / info.samplerate;
        int status = 0;
        // One channel is enough because mixing comes before resampling. For an invalid ratio
        // src_new is not called, status stays 0 and the message carries no library text.
        if (!src_is_valid_ratio(ratio) || (converter = src_new(SRC_SINC_BEST_QUALITY, 1, &status)) == nullptr) {
            sf_close(file);
            *error = path + ": " + std::to_string(info.samplerate) + " Hz cannot be converted to 16 kHz" +
                     (status != 0 ? std::string(" (") + src_strerror(status) + ")" : std::string());
            return nullptr;
        }
    }
    return std::make_unique<ConvertingFileInput>(path, file, info, converter);
}

// Returns false if opening or reading fails. After a read error, samples still holds what was read
// before it. The note is fetched after the loop because standard input may set it only at its end.
bool ReadWholeAudio(const std::string& path, std::vector<int16_t>* samples, std::string* note, std::string* error) {
    std::unique_ptr<AudioInput> input = OpenAudioInput(path, error);
    if (!input) return false;
    samples->clear();
    std::vector<int16_t> block(input->PreferredBlock());
    while (const size_t got = input->Read(block.data(), block.size()))
        samples->insert(samples->end(), block.begin(), block.begin() + static_cast<long>(got));
    *note = input->note();
    if (!input->error().empty()) {
        *error = input->error();
        return false;
    }
    return true;
}

}  // namespace kxvedra
