#include "tools/kxvedra/audio_input.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kxvedra {
namespace {

constexpr size_t kFileBlockSamples = 1 << 16;
constexpr size_t kStreamBlockSamples = 160;  // one engine block
constexpr size_t kFileFrames = 4096;         // input frames per read of a file
constexpr size_t kHeaderBytes = 1 << 16;     // where a WAV's data chunk header is looked for

// Full scale is 32768, as libsndfile normalises integer samples; values
// beyond it (a float file may hold any) are clipped, and a NaN is silence.
int16_t ToSample(float value) {
    const float scaled = value * 32768.0f;
    if (std::isnan(scaled)) return 0;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::lrintf(scaled));
}

std::string SecondsText(int64_t frames, int rate) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f s", static_cast<double>(frames) / rate);
    return text;
}

int BytesPerSample(const SF_INFO& info) {
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

// The frames a file's header promises, when its format states them exactly:
// a WAV's data chunk as written, otherwise what libsndfile read from the
// header (FLAC's stream info, an OGG's last page). -1 when unknown.
int64_t PromisedFrames(int fd, const SF_INFO& info) {
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const bool wav = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return -1;
    if (!S_ISREG(status.st_mode)) {
        // From a pipe libsndfile takes a WAV's length from its header as it
        // stands. A writer that does not know the length yet (a recorder)
        // writes a placeholder near 2 or 4 GiB.
        const int bytes = BytesPerSample(info);
        if (!wav || bytes == 0 || info.frames <= 0 || info.frames == SF_COUNT_MAX) return -1;
        return info.frames * info.channels * bytes < 0x7FFF0000 ? info.frames : -1;
    }
    if (wav) {
        std::vector<uint8_t> head(kHeaderBytes);
        const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
        return got > 0 ? AnnouncedWavFrames(head.data(), static_cast<size_t>(got)) : -1;
    }
    // An MPEG file's length is an estimate.
    if (major == SF_FORMAT_MPEG || info.frames <= 0 || info.frames == SF_COUNT_MAX) return -1;
    return info.frames;
}

// A sound file through libsndfile: read as floating point, mixed down to
// mono, resampled to 16 kHz when its rate differs, rounded to 16 bits.
class SoundFileInput : public AudioInput {
public:
    SoundFileInput(const std::string& name, SNDFILE* file, int owned_fd, const SF_INFO& info, SRC_STATE* converter,
                   bool stream, int64_t promised_frames)
        : file_(file),
          owned_fd_(owned_fd),
          channels_(static_cast<size_t>(info.channels)),
          rate_(info.samplerate),
          converter_(converter),
          ratio_(static_cast<double>(kInputRateHz) / info.samplerate),
          stream_(stream),
          promised_frames_(promised_frames) {
        name_ = name;
        if (info.samplerate != kInputRateHz || info.channels != 1)
            note_ = std::to_string(info.samplerate) + " Hz, " + std::to_string(info.channels) +
                    (info.channels == 1 ? " channel" : " channels") + ": converted to 16 kHz mono";
        // A stream is read 10 ms at a time, so each block is scanned as soon
        // as it has arrived.
        frames_per_read_ = stream ? std::max<size_t>(1, static_cast<size_t>(info.samplerate) / 100) : kFileFrames;
        interleaved_.resize(frames_per_read_ * channels_);
        mono_.resize(frames_per_read_);
        converted_.resize(static_cast<size_t>(static_cast<double>(frames_per_read_) * ratio_) + 64);
    }
    ~SoundFileInput() override {
        sf_close(file_);
        if (owned_fd_ >= 0) ::close(owned_fd_);
        if (converter_ != nullptr) src_delete(converter_);
    }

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
    size_t PreferredBlock() const override { return stream_ ? kStreamBlockSamples : kFileBlockSamples; }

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

    void ReadFrames() {
        const sf_count_t got = sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(frames_per_read_));
        mono_at_ = 0;
        mono_count_ = got > 0 ? static_cast<size_t>(got) : 0;
        frames_read_ += static_cast<int64_t>(mono_count_);
        if (got <= 0) {
            input_done_ = true;
            NoteEnd();
            return;
        }
        for (size_t f = 0; f < mono_count_; ++f) {
            float sum = 0.0f;
            for (size_t c = 0; c < channels_; ++c) sum += interleaved_[f * channels_ + c];
            mono_[f] = sum / static_cast<float>(channels_);
        }
    }

    // At the end of the file: a read failure, or fewer frames than the header promised.
    void NoteEnd() {
        const bool failed = sf_error(file_) != SF_ERR_NO_ERROR;
        const bool short_read = promised_frames_ >= 0 && frames_read_ < promised_frames_;
        if (short_read) {
            error_ = name_ + ": truncated: the header announces " + SecondsText(promised_frames_, rate_) +
                     ", the file holds " + SecondsText(frames_read_, rate_) +
                     (failed ? std::string(" (") + sf_strerror(file_) + ")" : std::string());
        } else if (failed) {
            error_ = name_ + ": " + sf_strerror(file_) + " after " + SecondsText(frames_read_, rate_);
        }
    }

    void AppendSamples(const float* values, size_t count) {
        for (size_t i = 0; i < count; ++i) pending_.push_back(ToSample(values[i]));
    }

    SNDFILE* file_;
    int owned_fd_;  // the file's descriptor, -1 for standard input
    size_t channels_;
    int rate_;
    SRC_STATE* converter_;  // null when the rate is 16 kHz already
    double ratio_;
    bool stream_;
    int64_t promised_frames_;  // -1: unknown
    size_t frames_per_read_ = 0;
    int64_t frames_read_ = 0;
    std::vector<float> interleaved_, mono_, converted_;
    size_t mono_at_ = 0, mono_count_ = 0;
    bool input_done_ = false, finished_ = false;
    // Converted samples not yet handed out; those before pending_at_ have been delivered.
    std::vector<int16_t> pending_;
    size_t pending_at_ = 0;
};

// Raw 16 kHz 16-bit little-endian mono PCM on standard input.
class RawStandardInput : public AudioInput {
public:
    RawStandardInput() { name_ = kStandardInputName; }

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

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The input over an open libsndfile handle; null with *error when the rate
// cannot be converted.
// `owned_fd` (-1: none) is closed with the input, or here on failure.
std::unique_ptr<AudioInput> MakeInput(const std::string& name, SNDFILE* file, int owned_fd, const SF_INFO& info,
                                      bool stream, int64_t promised_frames, std::string* error) {
    const auto fail = [&] {
        sf_close(file);
        if (owned_fd >= 0) ::close(owned_fd);
    };
    if (info.channels < 1 || info.samplerate < 1) {
        fail();
        *error = name + ": no channels or no sample rate";
        return nullptr;
    }
    SRC_STATE* converter = nullptr;
    if (info.samplerate != kInputRateHz) {
        const double ratio = static_cast<double>(kInputRateHz) / info.samplerate;
        int status = 0;
        if (!src_is_valid_ratio(ratio) || (converter = src_new(SRC_SINC_BEST_QUALITY, 1, &status)) == nullptr) {
            fail();
            *error = name + ": " + std::to_string(info.samplerate) + " Hz cannot be converted to 16 kHz" +
                     (status != 0 ? std::string(" (") + src_strerror(status) + ")" : std::string());
            return nullptr;
        }
    }
    return std::make_unique<SoundFileInput>(name, file, owned_fd, info, converter, stream, promised_frames);
}

std::unique_ptr<AudioInput> OpenStandardInput(std::string* error, const AudioInputOptions& options) {
    if (options.raw) return std::make_unique<RawStandardInput>();
    // libsndfile reads the header from a pipe as it arrives; what it does
    // not recognise is no sound file (raw PCM has no header to recognise).
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
    if (file == nullptr) {
        *error = std::string("standard input: not a sound file libsndfile reads (") + sf_strerror(nullptr) + ")";
        if (!options.raw_option.empty())
            *error += "; raw 16 kHz 16-bit little-endian mono PCM needs " + options.raw_option;
        return nullptr;
    }
    return MakeInput(kStandardInputName, file, -1, info, true, PromisedFrames(STDIN_FILENO, info), error);
}

}  // namespace

int64_t AnnouncedWavFrames(const uint8_t* bytes, size_t size) {
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return -1;
    uint32_t block_align = 0;
    size_t at = 12;
    while (size - at >= 8) {
        const uint32_t chunk_size = Le32(bytes + at + 4);
        if (std::memcmp(bytes + at, "fmt ", 4) == 0 && chunk_size >= 14 && size - at - 8 >= 14)
            block_align = static_cast<uint32_t>(bytes[at + 8 + 12]) | static_cast<uint32_t>(bytes[at + 8 + 13]) << 8;
        if (std::memcmp(bytes + at, "data", 4) == 0) {
            if (block_align == 0 || chunk_size == 0 || chunk_size == 0xFFFFFFFFu) return -1;
            return chunk_size / block_align;
        }
        // Chunks are padded to an even size.
        const uint64_t next = static_cast<uint64_t>(at) + 8 + chunk_size + (chunk_size & 1);
        if (next >= size) return -1;
        at = static_cast<size_t>(next);
    }
    return -1;
}

std::unique_ptr<AudioInput> OpenAudioInput(const std::string& path, std::string* error,
                                           const AudioInputOptions& options) {
    if (path == kStandardInputName) return OpenStandardInput(error, options);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // libsndfile says "System error" for a missing file; the system's
        // own words name the cause better.
        *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (file == nullptr) {
        *error = path + ": not a sound file libsndfile reads (" + sf_strerror(nullptr) + ")";
        ::close(fd);
        return nullptr;
    }
    return MakeInput(path, file, fd, info, false, PromisedFrames(fd, info), error);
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
