/*
 * Decodes a sound file into 16 kHz 16-bit samples and offers two transforms on such samples:
 * scaling to an RMS level and adding noise with padding. Reading stays in floating point while the
 * channels are averaged and the rate is converted, and rounds to 16 bits once at the end. A file
 * that fails on the way raises AudioError with its path in front. The transforms return new
 * vectors and keep no state between calls, so equal arguments give equal samples.
 */
#include "tools/eval_users/recording_audio.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kxeval {

namespace {

struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

std::vector<float> ReadMono(const std::string& path, int* rate) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndFileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    // With no handle to ask, sf_strerror(nullptr) reports why the last open failed.
    if (!file) throw AudioError(path + ": " + sf_strerror(nullptr));
    // These bounds must hold before the sizes below are computed: they keep the frame count from
    // going negative, cap it at 2^28 and rule out a division by zero channels.
    if (info.channels < 1 || info.samplerate < 1000 || info.samplerate > 384000 || info.frames < 0 ||
        info.frames > sf_count_t{1} << 28)
        throw AudioError(path + ": unsupported format (" + std::to_string(info.channels) + " channels, " +
                         std::to_string(info.samplerate) + " Hz)");
    std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
    const sf_count_t read = sf_readf_float(file.get(), interleaved.data(), info.frames);
    if (read != info.frames)
        throw AudioError(path + ": short read (" + std::to_string(read) + " of " + std::to_string(info.frames) +
                         " frames)");
    std::vector<float> mono(size_t(info.frames));
    for (size_t f = 0; f < mono.size(); ++f) {
        float sum = 0.0f;
        for (int c = 0; c < info.channels; ++c) sum += interleaved[f * size_t(info.channels) + size_t(c)];
        // The mean keeps the mix within the range of its channels: 0.8 and 0.6 give 0.7, where the
        // sum 1.4 would clip later.
        mono[f] = sum / float(info.channels);
    }
    *rate = info.samplerate;
    return mono;
}

std::vector<float> Resample(const std::string& path, const std::vector<float>& in, int rate) {
    if (rate == kSampleRateHz || in.empty()) return in;
    const double ratio = double(kSampleRateHz) / double(rate);
    // Room for the expected length, rounded up, plus a margin of 16: 8000 samples at 8 kHz have
    // ratio 2 and get 16016 places. The unused tail is cut off below.
    std::vector<float> out(size_t(std::ceil(double(in.size()) * ratio)) + 16);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = long(in.size());
    data.data_out = out.data();
    data.output_frames = long(out.size());
    data.src_ratio = ratio;
    if (const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1); error != 0)
        throw AudioError(path + ": resampling from " + std::to_string(rate) + " Hz failed: " + src_strerror(error));
    out.resize(size_t(data.output_frames_gen));
    return out;
}

}  // namespace

std::vector<int16_t> ReadRecording16k(const std::string& path) {
    int rate = 0;
    const std::vector<float> mono = ReadMono(path, &rate);
    const std::vector<float> samples = Resample(path, mono, rate);
    std::vector<int16_t> out(samples.size());
    // Full scale is asymmetric: -1.0 becomes -32768, while 1.0 would become 32768 and is clamped
    // to 32767.
    for (size_t n = 0; n < samples.size(); ++n)
        out[n] = int16_t(std::clamp(std::lround(double(samples[n]) * 32768.0), -32768L, 32767L));
    if (out.empty()) throw AudioError(path + ": no samples");
    return out;
}

std::vector<int16_t> ScaleToRms(const std::vector<int16_t>& samples, double rms) {
    double energy = 0.0;
    for (const int16_t s : samples) energy += double(s) * double(s);
    // Also guards the division below, since an empty or all-zero input has no level to scale from.
    if (samples.empty() || energy == 0.0) return samples;
    // Samples 100 and -100 have an RMS of 100, so a target of 1000 gives a gain of 10.
    const double gain = rms / std::sqrt(energy / double(samples.size()));
    std::vector<int16_t> out(samples.size());
    for (size_t n = 0; n < samples.size(); ++n)
        out[n] = int16_t(std::clamp(std::lround(double(samples[n]) * gain), -32768L, 32767L));
    return out;
}

std::vector<int16_t> PadWithLowNoise(const std::vector<int16_t>& samples, uint32_t pad_samples, int amplitude,
                                     uint64_t seed) {
    std::vector<int16_t> out(samples.size() + 2 * size_t(pad_samples));
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    // Amplitude 3 gives a span of 7, so the remainder 0 to 6 becomes -3 to 3. A negative amplitude
    // counts as 0 and adds no noise.
    const int span = 2 * std::max(amplitude, 0) + 1;
    for (size_t n = 0; n < out.size(); ++n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;  // 64-bit LCG step
        // Takes the upper bits of the state, because the low bits of a generator modulo 2^64
        // repeat after short periods.
        const int noise = int((state >> 33) % uint64_t(span)) - std::max(amplitude, 0);
        // The first test must come first, as the unsigned subtraction would wrap inside the
        // leading pad. With 2 pad samples and 3 of signal, outputs 2 to 4 carry the signal and 0,
        // 1, 5 and 6 noise alone.
        const int signal = (n >= pad_samples && n - pad_samples < samples.size()) ? samples[n - pad_samples] : 0;
        out[n] = int16_t(std::clamp(signal + noise, -32768, 32767));
    }
    return out;
}

}  // namespace kxeval
