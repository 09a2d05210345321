// Speech plus noise at a signal-to-noise ratio measured over the speech.
#include "builder/noise_mixing.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kxbuild {
namespace {

constexpr size_t kFrameSamples = 320;  // 20 ms at 16 kHz
// Frames more than this far below the loudest one count as pauses.
constexpr double kActiveRangeDb = 35.0;
constexpr size_t kOffsetStride = 104729;  // a prime: copies start far apart in the noise

double MeanPower(const int16_t* samples, size_t count) {
    if (count == 0) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return sum / static_cast<double>(count);
}

// Whole values print without decimals: 10.0 becomes "10", while 2.5 becomes "2.500000".
std::string SnrText(double snr_db) {
    const long rounded = std::lround(snr_db);
    return std::fabs(snr_db - static_cast<double>(rounded)) < 1e-9 ? std::to_string(rounded) : std::to_string(snr_db);
}

}  // namespace

// Averages only the frames near the loudest level, so that pauses do not lower the result. Samples
// after the last whole frame are ignored: 1000 samples give 3 frames and leave out 40.
double ActiveSpeechPower(const std::vector<int16_t>& samples) {
    std::vector<double> powers;
    for (size_t start = 0; start + kFrameSamples <= samples.size(); start += kFrameSamples) {
        powers.push_back(MeanPower(samples.data() + start, kFrameSamples));
    }
    // A recording shorter than one frame is measured whole.
    if (powers.empty() && !samples.empty()) powers.push_back(MeanPower(samples.data(), samples.size()));
    if (powers.empty()) return 0.0;
    const double loudest = *std::max_element(powers.begin(), powers.end());
    if (loudest <= 0.0) return 0.0;
    // 35 dB is a power factor of about 0.000316, so a loudest frame of 1000000 puts the floor near
    // 316. The loudest frame passes its own floor, which keeps the divisor below at 1 or more.
    const double floor = loudest * std::pow(10.0, -kActiveRangeDb / 10.0);
    double sum = 0.0;
    size_t active = 0;
    for (double p : powers) {
        if (p >= floor) {
            sum += p;
            ++active;
        }
    }
    return sum / static_cast<double>(active);
}

std::vector<int16_t> MixAtSnr(const std::vector<int16_t>& speech, const std::vector<int16_t>& noise, double snr_db,
                              size_t offset) {
    if (speech.empty() || noise.empty()) return speech;
    std::vector<int16_t> segment(speech.size());
    // The noise is read in a loop from here, so noise shorter than the speech repeats.
    size_t position = offset % noise.size();
    for (int16_t& s : segment) {
        s = noise[position];
        if (++position == noise.size()) position = 0;
    }
    const double signal = ActiveSpeechPower(speech);
    // Measured over the stretch actually used, pauses included, since the noise may vary along its
    // length.
    const double power = MeanPower(segment.data(), segment.size());
    if (signal <= 0.0 || power <= 0.0) return speech;
    // Powers are compared, hence the square root for an amplitude gain. Speech at 4000000, noise
    // at 10000 and 20 dB give 4000000 / (10000 * 100) = 4, so a gain of 2.
    const double gain = std::sqrt(signal / (power * std::pow(10.0, snr_db / 10.0)));
    std::vector<int16_t> out(speech.size());
    for (size_t i = 0; i < speech.size(); ++i) {
        const long v = static_cast<long>(speech[i]) + std::lround(segment[i] * gain);
        // Sums beyond 16 bits are clipped instead of wrapping round: 30000 + 5000 becomes 32767.
        out[i] = static_cast<int16_t>(std::clamp<long>(v, -32768, 32767));
    }
    return out;
}

std::vector<NoisyCopy> MakeNoisyCopies(const std::vector<const Recording*>& recordings,
                                       const std::vector<Recording>& noises, const NoiseMixing& mixing) {
    std::vector<NoisyCopy> copies;
    if (mixing.copies_per_recording <= 0 || noises.empty() || mixing.snrs_db.empty()) return copies;
    copies.reserve(recordings.size() * static_cast<size_t>(mixing.copies_per_recording));
    // Runs on across recordings and picks noise, ratio and offset together. With 2 noises and 3
    // ratios, six copies in a row cover all six combinations.
    size_t k = 0;
    for (size_t r = 0; r < recordings.size(); ++r) {
        for (int c = 0; c < mixing.copies_per_recording; ++c, ++k) {
            const Recording& noise = noises[k % noises.size()];
            const double snr = mixing.snrs_db[k % mixing.snrs_db.size()];
            NoisyCopy copy;
            copy.source = r;
            copy.recording.name = recordings[r]->name + " + " + noise.name + " at " + SnrText(snr) + " dB";
            copy.recording.samples = MixAtSnr(recordings[r]->samples, noise.samples, snr, kOffsetStride * k);
            copies.push_back(std::move(copy));
        }
    }
    return copies;
}

}  // namespace kxbuild
