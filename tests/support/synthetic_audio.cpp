/*
 * Builds repeatable test audio: keywords made of vowels or tones, noises and distractor sounds,
 * and whole streams with a keyword placed among them. A keyword is first drawn as a list of
 * segments, then rendered in double precision, scaled to a target RMS and rounded to saturated
 * 16-bit samples. Stream builders start from noise and mix the other sounds and the utterance on
 * top. Randomness comes from SeededRandom objects seeded from the options or arguments, so equal
 * inputs give equal samples within a build. Each draw advances its generator, so adding, removing
 * or reordering draws changes what follows.
 */
#include "tests/support/synthetic_audio.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kxtest {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Stays below half the sample rate so that harmonics do not alias. A 200 Hz pitch gets 7600 / 200
// = 38 of them.
constexpr double kNyquistGuardHz = 7600.0;  // highest harmonic rendered
constexpr double kFadeMs = 12.0;            // ramps at the ends of other sounds

// Vowel formant sets (Hz), chosen far apart: a, e, i, o, u, er.
struct VowelShape {
    double f1, f2, f3;
};
constexpr VowelShape kVowels[] = {
    {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410}, {300, 870, 2240}, {490, 1350, 1690},
};
constexpr int kVowelCount = static_cast<int>(sizeof(kVowels) / sizeof(kVowels[0]));

// Levels are RMS relative to 32767, so -20 dBFS gives an RMS of 3276.7.
double DbfsToAmplitude(double dbfs) { return 32767.0 * std::pow(10.0, dbfs / 20.0); }

// Clamps before the cast, because converting an out-of-range double to int16_t is undefined.
int16_t Saturate16(double value) {
    const double rounded = std::nearbyint(value);
    if (rounded > 32767.0) return 32767;
    if (rounded < -32768.0) return -32768;
    return static_cast<int16_t>(rounded);
}

std::vector<int16_t> ToPcm(const std::vector<double>& signal) {
    std::vector<int16_t> out(signal.size());
    std::transform(signal.begin(), signal.end(), out.begin(), Saturate16);
    return out;
}

double RmsOfDouble(const std::vector<double>& signal) {
    if (signal.empty()) return 0.0;
    double energy = 0.0;
    for (double v : signal) energy += v * v;
    return std::sqrt(energy / static_cast<double>(signal.size()));
}

// Sets the RMS, not the peak, so loud peaks may still be clipped later in ToPcm. A silent signal
// is left as it is, which avoids dividing by zero.
void ScaleToRms(std::vector<double>& signal, double target_rms) {
    const double rms = RmsOfDouble(signal);
    if (rms <= 0.0) return;
    const double gain = target_rms / rms;
    for (double& v : signal) v *= gain;
}

// Negative times count as zero, since a negative value must not reach the unsigned conversion.
size_t MsToSamples(double ms) { return static_cast<size_t>(std::llround(std::max(0.0, ms) * kSampleRateHz / 1000.0)); }

// Magnitude of a second-order resonance at `hz`, 1 at 0 Hz.
double ResonanceGain(double hz, const Formant& formant) {
    // A formant at 0 Hz or below counts as absent and leaves the gain unchanged.
    if (formant.hz <= 0.0) return 1.0;
    const double f2 = formant.hz * formant.hz;
    const double a = f2 - hz * hz;
    const double b = formant.bandwidth_hz * hz;
    // At the formant itself a is 0 and the gain is formant.hz / bandwidth_hz: 730 Hz with a
    // bandwidth of 80 Hz gives about 9.1.
    return f2 / std::sqrt(a * a + b * b);
}

double HarmonicAmplitude(double hz, double pitch_hz, const SoundSegment& segment, const Voice& voice) {
    // Doubling a frequency is 6.0206 dB in amplitude, so this exponent changes the level by
    // tilt_db_per_octave per octave. With -9, the second harmonic gets 2^(-1.495), about 0.355 of
    // the first.
    double gain = std::pow(hz / pitch_hz, voice.tilt_db_per_octave / 6.0206);
    for (const Formant& formant : segment.formants) gain *= ResonanceGain(hz, formant);
    return gain;
}

// A noise signal of unit-ish level in the given colour.
std::vector<double> ColouredNoise(size_t count, NoiseColour colour, SeededRandom& random) {
    std::vector<double> out(count);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, brown = 0;
    for (size_t i = 0; i < count; ++i) {
        const double white = random.Gaussian();
        switch (colour) {
        case NoiseColour::kWhite: out[i] = white; break;
        case NoiseColour::kPink:  // Kellet's economy filter bank
            b0 = 0.99886 * b0 + white * 0.0555179;
            b1 = 0.99332 * b1 + white * 0.0750759;
            b2 = 0.96900 * b2 + white * 0.1538520;
            b3 = 0.86650 * b3 + white * 0.3104856;
            b4 = 0.55000 * b4 + white * 0.5329522;
            b5 = -0.7616 * b5 - white * 0.0168980;
            out[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362;
            // Set after the output is formed, so that b6 contributes the previous sample's white
            // noise; moving it up would change the spectrum.
            b6 = white * 0.115926;
            break;
        case NoiseColour::kBrown:  // leaky integrator keeps it from drifting
            brown = 0.995 * brown + 0.1 * white;
            out[i] = brown;
            break;
        }
    }
    return out;
}

// vowel must be an index into kVowels. It is also stored in the segment, where
// MakeSyntheticKeyword looks to avoid repeating a vowel.
SoundSegment MakeVowelSegment(int vowel, double pitch_hz, double duration_ms, SeededRandom& random) {
    SoundSegment segment;
    segment.kind = SegmentKind::kVowel;
    segment.pitch_hz = pitch_hz;
    segment.pitch_glide = random.Uniform(-0.12, 0.12);
    const VowelShape& shape = kVowels[vowel];
    segment.formants = {Formant{shape.f1, 80.0}, Formant{shape.f2, 100.0}, Formant{shape.f3, 140.0}};
    segment.duration_ms = duration_ms;
    segment.vowel = vowel;
    return segment;
}

// Each step can be undone, so distinct inputs give distinct outputs.
uint64_t MixBits(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Clipped(double value, double limit) { return std::clamp(value, -limit, limit); }

// The sound's parameters at one instant.
struct VoiceState {
    double pitch_hz = 0.0;
    std::array<Formant, 3> formants{};
    double gain = 1.0;
};

// Linear mix: w = 0 gives a and w = 1 gives b.
VoiceState Blend(const VoiceState& a, const VoiceState& b, double w) {
    VoiceState out;
    out.pitch_hz = a.pitch_hz + (b.pitch_hz - a.pitch_hz) * w;
    for (size_t j = 0; j < a.formants.size(); ++j) {
        out.formants[j].hz = a.formants[j].hz + (b.formants[j].hz - a.formants[j].hz) * w;
        out.formants[j].bandwidth_hz =
            a.formants[j].bandwidth_hz + (b.formants[j].bandwidth_hz - a.formants[j].bandwidth_hz) * w;
    }
    out.gain = a.gain + (b.gain - a.gain) * w;
    return out;
}

// progress runs from 0 at the segment's start to 1 at its end. A glide of 0.12 takes a 200 Hz
// pitch to 224 Hz.
VoiceState SegmentStateAt(const SoundSegment& segment, double gain, double progress) {
    VoiceState state;
    state.pitch_hz = segment.pitch_hz * (1.0 + segment.pitch_glide * progress);
    state.formants = segment.formants;
    state.gain = gain;
    return state;
}

// One utterance as a continuous sound: pitch, formants and level glide from
// one segment into the next over `kGlideMs` around each boundary (as
// coarticulated speech does, with no gap between the sounds), with a little
// vibrato and shimmer so that no stretch is perfectly steady.
std::vector<double> RenderUtterance(const SyntheticKeyword& keyword, const UtteranceOptions& options) {
    // Both seeds enter, so a keyword has many different takes, each of which can be rendered again
    // exactly.
    SeededRandom random(0xA5A5000000ull + options.seed * 7919ull + keyword.seed);
    // At 0 the pitch, duration, formant and level changes, vibrato and shimmer vanish, but their
    // numbers are still drawn. The starting phase and the breath noise still depend on the seed.
    const double v = options.variation;
    const double pitch_jitter = 1.0 + 0.03 * v * Clipped(random.Gaussian(), 2.0);
    std::vector<SoundSegment> segments = keyword.segments;
    std::vector<double> gains;
    std::vector<size_t> starts;
    size_t total = 0;
    for (SoundSegment& segment : segments) {
        // Clipping at two deviations bounds the change: at a variation of 1 a segment stays within
        // 14 percent of its length.
        segment.duration_ms *= 1.0 + 0.07 * v * Clipped(random.Gaussian(), 2.0);
        if (segment.kind == SegmentKind::kVowel) {
            segment.pitch_hz *= options.voice.pitch_scale * pitch_jitter;
            for (Formant& formant : segment.formants) {
                formant.hz *= options.voice.formant_scale * (1.0 + 0.02 * v * Clipped(random.Gaussian(), 2.0));
                formant.bandwidth_hz *= options.voice.formant_scale;
            }
        } else {
            // Tones ignore the voice's pitch and formant scales, so a tone keyword keeps its
            // pitches in different voices.
            segment.pitch_hz *= 1.0 + 0.01 * v * Clipped(random.Gaussian(), 2.0);
        }
        // A level offset of up to 1 dB either way at a variation of 1.
        gains.push_back(std::pow(10.0, v * random.Uniform(-1.0, 1.0) / 20.0));
        starts.push_back(total);
        total += MsToSamples(segment.duration_ms);
    }
    std::vector<double> out(total, 0.0);
    // Also catches a keyword without segments, which the front() call below could not take.
    if (total == 0) return out;

    // The first segment decides for the whole utterance, so a keyword must not mix tones and
    // vowels. MakeSyntheticKeyword gives its segments one kind.
    const bool tones = segments.front().kind == SegmentKind::kTone;
    const double half_glide = (tones ? 10.0 : 25.0) * kSampleRateHz / 1000.0;  // samples
    const double vibrato_hz = random.Uniform(4.5, 6.5);
    const double vibrato_depth = 0.012 * v;
    double vibrato_phase = random.Uniform(0.0, kTwoPi);
    double phase = random.Uniform(0.0, kTwoPi);
    double shimmer = 0.0;
    std::vector<double> amplitudes;
    size_t segment = 0;
    for (size_t i = 0; i < total; ++i) {
        while (segment + 1 < segments.size() && i >= starts[segment + 1]) ++segment;
        const size_t begin = starts[segment];
        const size_t end = segment + 1 < segments.size() ? starts[segment + 1] : total;
        // i lies inside [begin, end) because the loop above steps over empty segments, so the
        // divisor is not zero.
        const double progress = static_cast<double>(i - begin) / static_cast<double>(end - begin);
        VoiceState state = SegmentStateAt(segments[segment], gains[segment], progress);
        // Glide towards the neighbour across the nearest boundary.
        const double to_end = static_cast<double>(end - i);
        const double from_start = static_cast<double>(i - begin);
        if (segment + 1 < segments.size() && to_end < half_glide) {
            // The weight rises from 0 at the edge of the glide to 0.5 at the boundary. The other
            // side starts at 0.5 and falls back, so both meet at the same half-and-half mix
            // without a jump. For vowels, 12.5 ms before the boundary gives 0.25.
            const double w = 0.5 * (1.0 - to_end / half_glide);
            state = Blend(state, SegmentStateAt(segments[segment + 1], gains[segment + 1], 0.0), w);
        } else if (segment > 0 && from_start < half_glide) {
            const double w = 0.5 * (1.0 - from_start / half_glide);
            state = Blend(state, SegmentStateAt(segments[segment - 1], gains[segment - 1], 1.0), w);
        }
        vibrato_phase += kTwoPi * vibrato_hz / kSampleRateHz;
        const double pitch = state.pitch_hz * (1.0 + vibrato_depth * std::sin(vibrato_phase));
        // The phase is accumulated rather than computed from time and pitch, so a changing pitch
        // bends the wave without clicks. Taking off a full turn does not affect sin(k * phase),
        // since k is whole.
        phase += kTwoPi * pitch / kSampleRateHz;
        if (phase > kTwoPi) phase -= kTwoPi;
        shimmer = 0.999 * shimmer + 0.002 * v * random.Gaussian();  // slow level wander, about ±0.5 dB

        double value = 0.0;
        if (tones) {
            value = std::sin(phase);
        } else {
            // Harmonic amplitudes are refreshed every 80 samples (5 ms),
            // scaled so that the sound keeps the state's level.
            const int harmonics = std::max(1, static_cast<int>(kNyquistGuardHz / pitch));
            // Vibrato and glides can change the harmonic count between refreshes. Without the size
            // test the sum below could read past the end of amplitudes.
            if (i % 80 == 0 || static_cast<int>(amplitudes.size()) != harmonics) {
                amplitudes.resize(static_cast<size_t>(harmonics));
                SoundSegment shape = segments[segment];
                shape.formants = state.formants;
                double energy = 0.0;
                for (int k = 1; k <= harmonics; ++k) {
                    const double a = HarmonicAmplitude(k * pitch, pitch, shape, options.voice);
                    amplitudes[static_cast<size_t>(k - 1)] = a;
                    // A sine of amplitude a has a mean square of a * a / 2, so dividing by the
                    // root of this sum gives the vowel an RMS near 1 before breath noise.
                    energy += 0.5 * a * a;
                }
                const double scale = energy > 0.0 ? 1.0 / std::sqrt(energy) : 0.0;
                for (double& a : amplitudes) a *= scale;
            }
            for (int k = 1; k <= harmonics; ++k) value += amplitudes[static_cast<size_t>(k - 1)] * std::sin(k * phase);
            // Added after normalising, so breathiness is relative to a level of 1: 0.02 lies about
            // 34 dB below the harmonics.
            value += options.voice.breathiness * random.Gaussian();
        }
        out[i] = value * state.gain * (1.0 + shimmer);
    }
    // Onset and release ramps.
    const size_t onset = std::min(total / 4, MsToSamples(20.0));
    // Like the onset, limited to a quarter of the sound, so the two ramps cannot overlap in a
    // short utterance.
    const size_t release = std::min(total / 4, MsToSamples(30.0));
    for (size_t i = 0; i < onset; ++i)
        out[i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(onset));
    for (size_t i = 0; i < release; ++i) {
        out[total - 1 - i] *=
            0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(release));
    }
    // Comes last, so that the requested level holds for the finished utterance, ramps and level
    // changes included.
    ScaleToRms(out, DbfsToAmplitude(options.level_dbfs));
    return out;
}

// Places other sounds into [begin, end) of `stream`, 300–600 ms apart.
void FillWithOtherSounds(std::vector<int16_t>& stream, size_t begin, size_t end, double level_dbfs,
                         const SyntheticKeyword* unlike, SeededRandom& random) {
    size_t position = begin + MsToSamples(random.Uniform(150.0, 400.0));
    while (position < end) {
        // MakeOtherSound handles four kinds; a new one is not picked until this modulus grows.
        const auto kind = static_cast<OtherSoundKind>(random.NextBits() % 4);
        const uint32_t seed = static_cast<uint32_t>(random.NextBits());
        std::vector<int16_t> sound = MakeOtherSound(kind, seed, level_dbfs + random.Uniform(-4.0, 2.0), unlike);
        // A sound that does not fit ends the filling rather than being cut, so nothing spills past
        // end into the gap before a keyword.
        if (position + sound.size() > end) break;
        MixInto(stream, sound, position);
        position += sound.size() + MsToSamples(random.Uniform(300.0, 600.0));
    }
}

}  // namespace

// The seed is mixed first, so that neighbouring seeds give unrelated streams.
SeededRandom::SeededRandom(uint64_t seed) : state_(MixBits(seed ^ 0x632BE59BD9B4E019ull)) {}

// The step is odd, so the state passes through all 2^64 values before it repeats.
uint64_t SeededRandom::NextBits() {
    state_ += 0x9E3779B97F4A7C15ull;
    return MixBits(state_);
}

// Keeps the top 53 bits, as many as a double holds exactly, so the result is a multiple of 2^-53
// from 0 up to but not including 1.
double SeededRandom::Uniform() { return static_cast<double>(NextBits() >> 11) * 0x1.0p-53; }

double SeededRandom::Uniform(double low, double high) { return low + (high - low) * Uniform(); }

double SeededRandom::Gaussian() {
    // Box–Muller; the first uniform is kept away from zero.
    const double u1 = 1.0 - Uniform();
    const double u2 = Uniform();
    // The matching sine value is not kept, so a call takes exactly two draws and leaves no hidden
    // state besides state_.
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
}

Voice DefaultVoice() { return Voice{}; }
// The scales multiply the keyword's own values: a 150 Hz vowel comes out at 108 Hz in this voice
// and at 217.5 Hz in HighVoice, before any variation.
Voice LowVoice() {
    return Voice{.pitch_scale = 0.72, .formant_scale = 0.86, .tilt_db_per_octave = -9.0, .breathiness = 0.02};
}
Voice HighVoice() {
    return Voice{.pitch_scale = 1.45, .formant_scale = 1.16, .tilt_db_per_octave = -4.0, .breathiness = 0.04};
}

double SyntheticKeyword::DurationMs() const {
    double total = 0.0;
    for (const SoundSegment& segment : segments) total += segment.duration_ms;
    return total;
}

SyntheticKeyword MakeSyntheticKeyword(const SyntheticKeywordOptions& options) {
    SeededRandom random(options.seed);
    SyntheticKeyword keyword;
    keyword.seed = options.seed;
    int previous_vowel = -1;
    // One base pitch for the whole keyword, from which each vowel departs by -10 to +15 percent.
    // It is drawn for tones as well, though they do not use it.
    const double pitch = random.Uniform(120.0, 200.0);
    for (int i = 0; i < options.segment_count; ++i) {
        const double duration = random.Uniform(options.min_segment_ms, options.max_segment_ms);
        if (options.kind == SegmentKind::kVowel) {
            // Every vowel at most once, so that the reversed keyword differs
            // from it; none of the vowels of `unlike`.
            std::vector<int> allowed;
            for (int v = 0; v < kVowelCount; ++v) {
                bool used = false;
                for (const SoundSegment& earlier : keyword.segments) used = used || earlier.vowel == v;
                if (options.unlike != nullptr) {
                    for (const SoundSegment& other : options.unlike->segments) used = used || other.vowel == v;
                }
                if (!used) allowed.push_back(v);
            }
            // Reached when the six vowels are used up. If unlike holds three of them, three
            // remain, and a fourth segment takes the one after the previous vowel even if it
            // repeats or occurs in unlike.
            if (allowed.empty()) allowed.push_back((previous_vowel + 1) % kVowelCount);
            const int vowel = allowed[random.NextBits() % allowed.size()];
            previous_vowel = vowel;
            keyword.segments.push_back(MakeVowelSegment(vowel, pitch * random.Uniform(0.9, 1.15), duration, random));
        } else {
            // Tones between 300 Hz and 3 kHz, each at least a fifth from the others.
            double tone = 0.0;
            // A fifth is about 0.58 octaves, so after a 300 Hz tone the next must lie above
            // roughly 448 Hz. The limit on attempts guarantees an end: with no room left, the last
            // tone drawn is taken although it is close. unlike plays no part for tones.
            for (int attempt = 0; attempt < 200; ++attempt) {
                tone = 300.0 * std::pow(2.0, random.Uniform(0.0, 3.3));
                bool close = false;
                for (const SoundSegment& earlier : keyword.segments) {
                    close = close || std::fabs(std::log2(tone / earlier.pitch_hz)) < 0.58;
                }
                if (!close) break;
            }
            SoundSegment segment;
            segment.kind = SegmentKind::kTone;
            segment.pitch_hz = tone;
            segment.duration_ms = duration;
            keyword.segments.push_back(segment);
        }
    }
    return keyword;
}

// Reverses the order of the segments, not the sound: each keeps its own pitch glide. The seed is
// kept too, so equal options draw from the same random sequence.
SyntheticKeyword Reversed(const SyntheticKeyword& keyword) {
    SyntheticKeyword reversed = keyword;
    std::reverse(reversed.segments.begin(), reversed.segments.end());
    return reversed;
}

std::vector<int16_t> RenderKeyword(const SyntheticKeyword& keyword, const UtteranceOptions& options) {
    return ToPcm(RenderUtterance(keyword, options));
}

std::vector<int16_t> MakeNoise(size_t sample_count, const NoiseOptions& options) {
    SeededRandom random(0x5EED0000ull + options.seed);
    std::vector<double> noise = ColouredNoise(sample_count, options.colour, random);
    // Scaling the finished noise makes the colours equally strong in RMS, whatever the gain of
    // their filters.
    ScaleToRms(noise, DbfsToAmplitude(options.level_dbfs));
    return ToPcm(noise);
}

std::vector<int16_t> MakeOtherSound(OtherSoundKind kind, uint32_t seed, double level_dbfs,
                                    const SyntheticKeyword* unlike) {
    SeededRandom random(0x07E40000ull + seed);
    // Drawn for all kinds, but kOtherWord replaces the buffer, and its length then comes from the
    // word's segments.
    const size_t count = MsToSamples(random.Uniform(300.0, 700.0));
    std::vector<double> out(count, 0.0);
    switch (kind) {
    case OtherSoundKind::kOtherWord: {
        SyntheticKeyword word = MakeSyntheticKeyword(
            {.seed = seed ^ 0x0B5E55EDu, .min_segment_ms = 100.0, .max_segment_ms = 220.0, .unlike = unlike});
        const Voice voices[] = {DefaultVoice(), LowVoice(), HighVoice()};
        UtteranceOptions utterance{.seed = seed, .voice = voices[seed % 3]};
        out = RenderUtterance(word, utterance);
        break;
    }
    case OtherSoundKind::kChirp: {
        const double from = random.Uniform(200.0, 3500.0);
        const double to = random.Uniform(200.0, 3500.0);
        double phase = 0.0;
        for (size_t i = 0; i < count; ++i) {
            const double progress = static_cast<double>(i) / static_cast<double>(count);
            phase += kTwoPi * (from + (to - from) * progress) / kSampleRateHz;
            // The overtone reaches at most 2 * 3500 = 7000 Hz, below half of a 16 kHz sample rate.
            out[i] = std::sin(phase) + 0.3 * std::sin(2.0 * phase);
        }
        break;
    }
    case OtherSoundKind::kNoiseBurst: {
        // White noise through a two-pole band-pass at a random centre.
        const double centre = random.Uniform(300.0, 5000.0);
        const double r = 0.97;
        // c and r * r place a pair of poles at radius r and at the angle of the centre frequency.
        // r must stay below 1 or the output grows without bound; nearer to 1 the band is narrower.
        const double c = 2.0 * r * std::cos(kTwoPi * centre / kSampleRateHz);
        double y1 = 0.0, y2 = 0.0;
        for (size_t i = 0; i < count; ++i) {
            const double y = random.Gaussian() + c * y1 - r * r * y2;
            y2 = y1;
            y1 = y;
            out[i] = y;
        }
        break;
    }
    case OtherSoundKind::kClicks: {
        const double ring_hz = random.Uniform(800.0, 4000.0);
        size_t next = 0;
        while (next < count) {
            // A click is cut after 400 samples (25 ms), when its envelope has fallen to exp(-7.5),
            // about 0.0006. The next one starts at least 50 ms after it, so clicks do not overlap.
            for (size_t i = next; i < std::min(count, next + 400); ++i) {
                const double t = static_cast<double>(i - next) / kSampleRateHz;
                out[i] += std::exp(-t * 300.0) * std::sin(kTwoPi * ring_hz * t);
            }
            next += MsToSamples(random.Uniform(50.0, 120.0));
        }
        break;
    }
    }
    // Uses out.size() rather than count, because a word has its own length; half of it is the most
    // that keeps the ramps apart.
    const size_t fade = std::min(out.size() / 2, MsToSamples(kFadeMs));
    for (size_t i = 0; i < fade; ++i) {
        const double ramp = static_cast<double>(i) / static_cast<double>(fade);
        out[i] *= ramp;
        out[out.size() - 1 - i] *= ramp;
    }
    ScaleToRms(out, DbfsToAmplitude(level_dbfs));
    return ToPcm(out);
}

// Whatever runs past the end of target is dropped. Sums saturate instead of wrapping: 30000 + 5000
// gives 32767.
void MixInto(std::vector<int16_t>& target, const std::vector<int16_t>& addition, size_t offset) {
    for (size_t i = 0; i < addition.size() && offset + i < target.size(); ++i) {
        target[offset + i] = Saturate16(static_cast<double>(target[offset + i]) + addition[i]);
    }
}

double RmsOf(const int16_t* samples, size_t count) {
    if (count == 0) return 0.0;
    double energy = 0.0;
    for (size_t i = 0; i < count; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(energy / static_cast<double>(count));
}

SyntheticStream MakeKeywordStream(const SyntheticKeyword& keyword, const StreamOptions& options) {
    SeededRandom random(0x57AE0000ull + options.seed);
    UtteranceOptions utterance = options.utterance;
    // Seed 0 asks for a random take, and the set low bit keeps the drawn seed from being 0. A
    // given seed skips this draw, so the noise after it changes as well.
    if (utterance.seed == 0) utterance.seed = static_cast<uint32_t>(random.NextBits() | 1u);
    const std::vector<int16_t> spoken = RenderKeyword(keyword, utterance);

    SyntheticStream stream;
    const bool placed = options.keyword_at_ms >= 0.0;
    // A keyword_at_ms of 0 or more fixes the position and overrides lead_ms.
    stream.keyword_begin = MsToSamples(placed ? options.keyword_at_ms : options.lead_ms);
    stream.keyword_end = stream.keyword_begin + spoken.size();
    size_t total = stream.keyword_end + MsToSamples(options.trail_ms);
    // The keyword is not cut off by a short total: 1000 ms of speech placed at 500 ms with
    // total_ms = 1200 gives a stream of 1500 ms.
    if (placed && options.total_ms > 0.0) total = std::max(MsToSamples(options.total_ms), stream.keyword_end);

    const double keyword_rms = RmsOf(spoken.data(), spoken.size());
    // Derived from the level measured in the rendered samples. A keyword at -20 dBFS with snr_db =
    // 10 gets noise at -30 dBFS; the floor of 1 keeps a silent keyword from taking the logarithm
    // of 0.
    const double noise_dbfs = 20.0 * std::log10(std::max(keyword_rms, 1.0) / 32767.0) - options.snr_db;
    stream.samples = MakeNoise(
        total, {.seed = static_cast<uint32_t>(random.NextBits()), .level_dbfs = noise_dbfs, .colour = options.noise});
    // By default the other words avoid the keyword's own vowels, so they do not resemble it by
    // chance.
    const SyntheticKeyword* unlike = options.unlike != nullptr ? options.unlike : &keyword;
    if (options.other_sounds) {
        const size_t guard = MsToSamples(300.0);
        const size_t settle = MsToSamples(400.0);
        // The first 400 ms stay free of other sounds, as do 300 ms on either side of the keyword.
        // The test also keeps the subtraction below from wrapping: a keyword at 600 ms gets
        // nothing before it.
        if (stream.keyword_begin > settle + guard) {
            FillWithOtherSounds(stream.samples, settle, stream.keyword_begin - guard, utterance.level_dbfs, unlike,
                                random);
        }
        FillWithOtherSounds(stream.samples, stream.keyword_end + guard, total, utterance.level_dbfs, unlike, random);
    }
    MixInto(stream.samples, spoken, stream.keyword_begin);
    return stream;
}

SyntheticStream MakeNoiseStream(double total_ms, const StreamOptions& options) {
    SeededRandom random(0x57AE0000ull + options.seed);
    SyntheticStream stream;
    const size_t total = MsToSamples(total_ms);
    // Noise at the level it would have under a keyword of the utterance level.
    const double noise_dbfs = options.utterance.level_dbfs - options.snr_db;
    stream.samples = MakeNoise(
        total, {.seed = static_cast<uint32_t>(random.NextBits()), .level_dbfs = noise_dbfs, .colour = options.noise});
    if (options.other_sounds) {
        // With no keyword to fall back on, a null unlike leaves the other words free to use any
        // vowel.
        FillWithOtherSounds(stream.samples, MsToSamples(400.0), total, options.utterance.level_dbfs, options.unlike,
                            random);
    }
    return stream;
}

}  // namespace kxtest
