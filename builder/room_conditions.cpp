// Generated rooms, far talkers and speed changes for the builder's copies.
#include "builder/room_conditions.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "builder/noise_mixing.h"
#include "builder/seeded_random.h"

namespace kxbuild {
namespace {

constexpr double kRate = 16000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kSoundSpeed = 343.0;        // m/s
// Sixty decibels is a factor of 1000 in amplitude, so exp(-kSixtyDbInNepers * t / rt60) has fallen
// to 1/1000 at t = rt60.
constexpr double kSixtyDbInNepers = 6.9078;  // ln(1000)
constexpr size_t kTailKept = 4000;           // 0.25 s of the tail beyond the recording
constexpr int kReflections = 8;
constexpr size_t kOffsetStride = 15485863;  // a prime: floors start far apart in the noise

using Complex = std::complex<double>;

// In-place radix-2 FFT; `inverse` conjugates the twiddles (no 1/n).
void Fft(std::vector<Complex>& a, bool inverse) {
    // The length must be a power of two; Reverberate rounds its buffers up to one.
    const size_t n = a.size();
    // Puts the elements in bit-reversed order, with j as the reversed counter of i. For n = 8 this
    // swaps 1 with 4 and 3 with 6; the test i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Merges transforms of half the length into full ones, in place, until one transform covers
    // the whole array.
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = 2.0 * kPi / static_cast<double>(length) * (inverse ? 1.0 : -1.0);
        const Complex step(std::cos(angle), std::sin(angle));
        for (size_t start = 0; start < n; start += length) {
            Complex w(1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k) {
                const Complex u = a[start + k];
                const Complex v = a[start + k + length / 2] * w;
                a[start + k] = u + v;
                a[start + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

double Gauss(FitRandom& random) {  // Box-Muller
    // A uniform draw of zero would make the logarithm infinite; the lower bound caps the result at
    // about 37 deviations. Each call takes two draws from the generator.
    const double u = std::max(random.Uniform(), 1e-300);
    const double v = random.Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
}

double Between(FitRandom& random, double low, double high) { return low + (high - low) * random.Uniform(); }

int16_t Saturate(double value) { return static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L)); }

std::vector<int16_t> Scaled(const std::vector<double>& values, double gain) {
    std::vector<int16_t> out(values.size());
    for (size_t i = 0; i < values.size(); ++i) out[i] = Saturate(values[i] * gain);
    return out;
}

std::string Rounded(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

std::vector<double> RoomImpulseResponse(const Room& room, uint64_t seed) {
    FitRandom random(seed);
    // The clamp gives 800 to 32000 samples, so response[0] exists and the divisions by rt60 are
    // sound.
    const double rt60 = std::clamp(room.reverberation_s, 0.05, 2.0);
    const size_t length = static_cast<size_t>(rt60 * kRate);
    std::vector<double> response(length, 0.0);
    // The direct sound sits at index 0 with amplitude 1; the travel time from talker to microphone
    // is left out. Speech therefore keeps its position in the recording, and MakeRoomCopies relies
    // on that when it leaves the keyword span of a reverberant copy unmoved.
    response[0] = 1.0;
    // Early reflections: a box room's first images arrive within its mean
    // free path, each weaker with its extra distance and the walls' loss.
    const double side = std::cbrt(std::max(room.volume_m3, 1.0));
    const double distance = std::max(room.distance_m, 0.1);
    for (int r = 0; r < kReflections; ++r) {
        const double path = distance + Between(random, 0.2, 1.5) * side;
        // The delay counts from the direct sound. In a room of 27 m3 the side is 3 m, the extra
        // path 0.6 to 4.5 m and the delay 27 to 209 samples.
        const size_t delay = static_cast<size_t>((path - distance) / kSoundSpeed * kRate);
        // A delay of zero would alter the direct sound, and one past the end has no place in the
        // vector.
        if (delay == 0 || delay >= length) continue;
        const double wall_loss = std::exp(-kSixtyDbInNepers * (delay / kRate) / rt60);
        // Amplitude falls with distance relative to the direct path: a 2 m reflection of a talker
        // at 1 m arrives at half strength before the wall loss. The random sign stops the
        // reflections from all adding up in phase.
        response[delay] += (random.Uniform() < 0.5 ? -1.0 : 1.0) * wall_loss * distance / path;
    }
    // The tail: noise that decays by 60 dB over the reverberation time,
    // its highs a little softened, starting once the first reflections are in.
    const size_t tail_start = static_cast<size_t>(side / kSoundSpeed * kRate);
    std::vector<double> tail(length, 0.0);
    double smoothed = 0.0, tail_energy = 0.0;
    for (size_t n = tail_start; n < length; ++n) {
        smoothed = 0.6 * smoothed + 0.4 * Gauss(random);
        const double envelope = std::exp(-kSixtyDbInNepers * (static_cast<double>(n) / kRate) / rt60);
        // The tail fades in over 160 samples, 10 ms, instead of starting with a step.
        const double onset = std::min(1.0, static_cast<double>(n - tail_start + 1) / 160.0);
        tail[n] = smoothed * envelope * onset;
        tail_energy += tail[n] * tail[n];
    }
    // Reverberant against direct energy: (distance / critical distance)^2.
    const double critical = 0.057 * std::sqrt(std::max(room.volume_m3, 1.0) / rt60);
    const double ratio = (distance / critical) * (distance / critical);
    // The direct sound has energy 1, so the ratio is also the energy the tail must have; its
    // square root scales amplitudes. A tail that would start beyond the response has no energy and
    // gets gain 0.
    const double gain = tail_energy > 0.0 ? std::sqrt(ratio / tail_energy) : 0.0;
    for (size_t n = 0; n < length; ++n) response[n] += gain * tail[n];
    return response;
}

std::vector<int16_t> Reverberate(const std::vector<int16_t>& samples, const std::vector<double>& response) {
    if (samples.empty() || response.empty()) return samples;
    // The output is longer than the input by the tail, up to 4000 samples.
    const size_t out_length = samples.size() + std::min(kTailKept, response.size() - 1);
    // The buffers must hold the whole linear convolution, or its end would wrap round onto the
    // beginning. For 16000 samples and a response of 8000 that is 23999, rounded up to 32768.
    size_t n = 1;
    while (n < samples.size() + response.size() - 1) n <<= 1;
    std::vector<Complex> a(n), b(n);
    for (size_t i = 0; i < samples.size(); ++i) a[i] = samples[i];
    for (size_t i = 0; i < response.size(); ++i) b[i] = response[i];
    Fft(a, false);
    Fft(b, false);
    for (size_t i = 0; i < n; ++i) a[i] *= b[i];
    Fft(a, true);
    std::vector<double> wet(out_length);
    // The inverse transform leaves out the factor 1/n, so it is applied here.
    for (size_t i = 0; i < out_length; ++i) wet[i] = a[i].real() / static_cast<double>(n);
    // Back to the recording's own active level, so reverberation changes the
    // sound and not the loudness.
    const std::vector<int16_t> unscaled = Scaled(wet, 1.0);
    // Power is measured on a 16-bit copy, but the final scaling starts again from the unrounded
    // values, so peaks clipped in that copy are not lost.
    const double before = ActiveSpeechPower(samples), after = ActiveSpeechPower(unscaled);
    if (before <= 0.0 || after <= 0.0) return unscaled;
    double peak = 1.0;
    for (double v : wet) peak = std::max(peak, std::fabs(v));
    // The gain is capped so that the peak stays within 32000: a peak of 40000 allows at most 0.8.
    // Where the cap wins, the result is quieter than the original.
    const double gain = std::min(std::sqrt(before / after), 32000.0 / peak);
    return Scaled(wet, gain);
}

std::vector<int16_t> ChangeSpeed(const std::vector<int16_t>& samples, double factor) {
    factor = std::clamp(factor, 0.5, 2.0);
    if (samples.size() < 2) return samples;
    // A factor above 1 shortens the recording and raises its pitch too. With 16001 samples and
    // factor 1.25 the output has 12801, and its last position, 12800 * 1.25, falls on the last
    // input sample.
    const size_t length = static_cast<size_t>(static_cast<double>(samples.size() - 1) / factor) + 1;
    std::vector<int16_t> out(length);
    // Positions outside the recording repeat its edge sample, so the four-point formula also works
    // at both ends.
    const auto at = [&](long i) {
        return static_cast<double>(
            samples[static_cast<size_t>(std::clamp(i, 0L, static_cast<long>(samples.size()) - 1))]);
    };
    for (size_t j = 0; j < length; ++j) {
        // Catmull-Rom interpolation between the two nearest samples.
        const double x = static_cast<double>(j) * factor;
        const long i = static_cast<long>(std::floor(x));
        const double t = x - static_cast<double>(i);
        const double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
        const double value =
            p1 + 0.5 * t * (p2 - p0 + t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0)));
        // The curve can overshoot its samples: halfway between two at 32767 whose outer neighbours
        // are 0 it reaches about 36863, hence the saturation.
        out[j] = Saturate(value);
    }
    return out;
}

std::vector<int16_t> AtLevel(const std::vector<int16_t>& samples, double level_dbfs, const std::vector<int16_t>& floor,
                             double floor_dbfs, size_t offset) {
    const double power = ActiveSpeechPower(samples);
    // Silence has no level to scale from and comes back as it is, without the floor.
    if (power <= 0.0) return samples;
    const double full_scale = 32768.0 * 32768.0;
    // 0 dBFS here means a mean power of 32768 squared, so -20 dBFS is an RMS of about 3277; speech
    // with an active RMS of 6554 gets gain 0.5.
    const double gain = std::sqrt(full_scale * std::pow(10.0, level_dbfs / 10.0) / power);
    double floor_power = 0.0;
    // The floor's level is its plain mean over the whole noise recording, quiet parts included,
    // unlike the speech's.
    for (int16_t s : floor) floor_power += static_cast<double>(s) * s;
    floor_power = floor.empty() ? 0.0 : floor_power / static_cast<double>(floor.size());
    const double floor_gain =
        floor_power > 0.0 ? std::sqrt(full_scale * std::pow(10.0, floor_dbfs / 10.0) / floor_power) : 0.0;
    std::vector<int16_t> out(samples.size());
    size_t position = floor.empty() ? 0 : offset % floor.size();
    for (size_t i = 0; i < samples.size(); ++i) {
        double value = samples[i] * gain;
        if (!floor.empty()) {
            value += floor[position] * floor_gain;
            if (++position == floor.size()) position = 0;
        }
        out[i] = Saturate(value);
    }
    return out;
}

std::vector<RoomCopy> MakeRoomCopies(const std::vector<const Recording*>& recordings,
                                     const std::vector<std::pair<size_t, size_t>>& spans,
                                     const std::vector<Recording>& noises, const RoomMixing& mixing) {
    std::vector<RoomCopy> copies;
    if (mixing.copies_per_recording <= 0) return copies;
    const std::vector<std::string> kinds =
        mixing.with_speed ? std::vector<std::string>{"reverberant", "far", "speed", "reverberant far"}
                          : std::vector<std::string>{"reverberant", "far", "reverberant far"};
    // k counts copies over all recordings, so the kinds go on in turn: with speed changes and two
    // copies each, the first recording gets "reverberant" and "far", the second "speed" and
    // "reverberant far".
    size_t k = 0;
    for (size_t r = 0; r < recordings.size(); ++r) {
        for (int c = 0; c < mixing.copies_per_recording; ++c, ++k) {
            // Each copy has a generator of its own, seeded from k, so the number of draws one copy
            // takes does not affect the next. Within a copy the order of the draws is part of the
            // result.
            FitRandom random(mixing.seed * 0x100000001B3ull + k);
            RoomCopy copy;
            copy.source = r;
            copy.kind = kinds[k % kinds.size()];
            const std::vector<int16_t>& source = recordings[r]->samples;
            // A recording without a span counts as keyword from end to end.
            copy.keyword_begin = r < spans.size() ? spans[r].first : 0;
            copy.keyword_end = r < spans.size() ? spans[r].second : source.size();
            std::string what;
            std::vector<int16_t> samples = source;
            if (copy.kind == "speed") {
                const double factor = Between(random, 0.9, 1.1);
                samples = ChangeSpeed(source, factor);
                // Times shrink by the speed factor: sample 8000 moves to 7272 at factor 1.1. The
                // end needs the bound because rounding can put it past the output: 18000 samples
                // at 0.9 give 19999, while the end maps to 20000.
                copy.keyword_begin = static_cast<size_t>(static_cast<double>(copy.keyword_begin) / factor);
                copy.keyword_end =
                    std::min(samples.size(), static_cast<size_t>(static_cast<double>(copy.keyword_end) / factor));
                what = "speed x" + Rounded(factor, 3);
            }
            // "reverberant far" passes through this branch and the next. The room comes first, so
            // the level set afterwards is final and the noise floor is added without
            // reverberation.
            if (copy.kind.rfind("reverberant", 0) == 0) {
                Room room;
                room.reverberation_s = Between(random, 0.2, 0.9);
                room.volume_m3 = Between(random, 30.0, 150.0);
                room.distance_m = Between(random, 0.5, 4.0);
                samples = Reverberate(samples, RoomImpulseResponse(room, random.NextBits()));
                what = "room " + Rounded(room.reverberation_s, 2) + " s, " + Rounded(room.volume_m3, 0) + " m3, " +
                       Rounded(room.distance_m, 1) + " m";
            }
            if (copy.kind.find("far") != std::string::npos) {
                // The floor lies 30 to 40 dB below the talker, hence between -85 and -50 dBFS.
                const double level = Between(random, -45.0, -20.0);
                const double below = Between(random, 30.0, 40.0);
                static const std::vector<int16_t> kNoFloor;
                const std::vector<int16_t>& floor = noises.empty() ? kNoFloor : noises[k % noises.size()].samples;
                samples = AtLevel(samples, level, floor, level - below, kOffsetStride * k);
                what += (what.empty() ? "" : ", ") + std::string("talker at ") + Rounded(level, 0) + " dBFS";
            }
            copy.recording.name = recordings[r]->name + " (" + what + ")";
            copy.recording.samples = std::move(samples);
            copies.push_back(std::move(copy));
        }
    }
    return copies;
}

}  // namespace kxbuild
