// The synthetic audio the trainer and the engine tests are built on: that it
// is deterministic, that its segments, voices, levels and offsets are what
// the options say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <set>
#include <vector>

#include "tests/support/synthetic_audio.h"

namespace kxtest {
namespace {

// Amplitude ratio to decibels, hence the factor 20: a ratio of 10 gives 20 dB, and an RMS divided
// by 32767 gives the level relative to full scale. A ratio of zero gives minus infinity, which
// fails the comparisons below.
double Db(double ratio) { return 20.0 * std::log10(ratio); }

// Magnitude spectrum (Hann window) of `count` samples from `start`, in bins of 16000 / count Hz.
std::vector<double> Spectrum(const std::vector<int16_t>& samples, size_t start, size_t count) {
    // Real input has a mirrored upper half, so the lower half is enough: 1024 samples give 512
    // bins of 15.625 Hz. The caller must keep start + count within the samples.
    std::vector<double> magnitude(count / 2, 0.0);
    for (size_t k = 0; k < count / 2; ++k) {
        std::complex<double> sum = 0.0;
        for (size_t n = 0; n < count; ++n) {
            // The window fades to zero at the edges, so a tone that falls between two bins leaks
            // little into distant ones and the peak stays clear.
            const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / count);
            sum += window * samples[start + n] * std::polar(1.0, -2.0 * std::numbers::pi * k * n / count);
        }
        // Not scaled by the window or the length. Callers use only the position of the peak or a
        // ratio of sums, where a common factor cancels.
        magnitude[k] = std::abs(sum);
    }
    return magnitude;
}

// Fundamental by autocorrelation over 60-500 Hz.
double Fundamental(const std::vector<int16_t>& samples, size_t start, size_t count) {
    double best = -1.0;
    int best_lag = 0;
    // Integer division turns the pitch limits into lags: at 16 kHz, 32 to 266 samples. The window
    // has to be well over the longest lag; 800 samples still leave 534 products there.
    for (int lag = kSampleRateHz / 500; lag <= kSampleRateHz / 60; ++lag) {
        double sum = 0.0, energy = 0.0;
        for (size_t n = start; n + lag < start + count; ++n) {
            sum += static_cast<double>(samples[n]) * samples[n + lag];
            energy += static_cast<double>(samples[n + lag]) * samples[n + lag];
        }
        // Dividing by the root of the delayed part's energy still leaves a steady sound's score
        // growing with the root of the number of products. A period therefore beats its double: in
        // 800 samples, lag 100 has 700 products and lag 200 only 600. The added 1.0 keeps silence
        // from dividing by zero.
        const double score = sum / std::sqrt(energy + 1.0);
        if (score > best) {
            best = score;
            best_lag = lag;
        }
    }
    // Lags are whole samples, so the result comes in steps: lag 100 is 160 Hz and lag 101 about
    // 158.4 Hz. Tolerances in the callers must be wider than such a step.
    return static_cast<double>(kSampleRateHz) / best_lag;
}

double Centroid(const std::vector<double>& magnitude, double bin_hz, double up_to_hz) {
    double weighted = 0.0, total = 0.0;
    // Bin 0 is skipped, so a constant offset has no weight. The upper limit is exclusive: with
    // 15.625 Hz bins and 4000 Hz, the last bin used is 255.
    for (size_t k = 1; k < magnitude.size() && k * bin_hz < up_to_hz; ++k) {
        weighted += k * bin_hz * magnitude[k];
        total += magnitude[k];
    }
    return weighted / total;
}

// Sample range of segment `i` in an utterance rendered without variation.
std::pair<size_t, size_t> SegmentRange(const SyntheticKeyword& keyword, size_t i) {
    size_t begin = 0;
    // At 16 samples per millisecond, 150 ms is 2400 samples. Each duration is rounded by itself
    // before it is added, and segments are taken to follow each other without gaps.
    for (size_t j = 0; j < i; ++j) begin += static_cast<size_t>(std::llround(keyword.segments[j].duration_ms * 16.0));
    return {begin, begin + static_cast<size_t>(std::llround(keyword.segments[i].duration_ms * 16.0))};
}

TEST(SyntheticAudio, SameSeedSameAudioOtherSeedOtherAudio) {
    const SyntheticKeyword a = MakeSyntheticKeyword({.seed = 5});
    const SyntheticKeyword b = MakeSyntheticKeyword({.seed = 5});
    const SyntheticKeyword c = MakeSyntheticKeyword({.seed = 6});
    // The two keywords are built separately, so this covers the keyword's construction as well as
    // its rendering.
    EXPECT_EQ(RenderKeyword(a, {.seed = 3}), RenderKeyword(b, {.seed = 3}));
    EXPECT_NE(RenderKeyword(a, {.seed = 3}), RenderKeyword(a, {.seed = 4}));
    EXPECT_NE(RenderKeyword(a, {.seed = 3}), RenderKeyword(c, {.seed = 3}));
    const StreamOptions options{.seed = 9, .other_sounds = true};
    EXPECT_EQ(MakeKeywordStream(a, options).samples, MakeKeywordStream(a, options).samples);
    EXPECT_EQ(MakeNoise(1000, {.seed = 1}), MakeNoise(1000, {.seed = 1}));
    EXPECT_NE(MakeNoise(1000, {.seed = 1}), MakeNoise(1000, {.seed = 2}));
}

TEST(SyntheticAudio, KeywordsHaveThreeDistinctSegmentsOfTheAskedLength) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        for (SegmentKind kind : {SegmentKind::kVowel, SegmentKind::kTone}) {
            const SyntheticKeyword keyword = MakeSyntheticKeyword({.seed = seed, .kind = kind});
            ASSERT_EQ(keyword.segments.size(), 3u);
            for (size_t i = 0; i < 3; ++i) {
                const SoundSegment& s = keyword.segments[i];
                EXPECT_GE(s.duration_ms, 150.0);
                EXPECT_LE(s.duration_ms, 250.0);
                for (size_t j = 0; j < i; ++j) {
                    if (kind == SegmentKind::kVowel) {
                        EXPECT_NE(s.vowel, keyword.segments[j].vowel) << "seed " << seed;
                    } else {
                        // The absolute logarithm treats a step up and a step down alike. 0.58
                        // octaves is a ratio of about 1.495, so next to 200 Hz a tone must lie
                        // near 299 Hz or above, or near 134 Hz or below.
                        EXPECT_GE(std::fabs(std::log2(s.pitch_hz / keyword.segments[j].pitch_hz)), 0.58)
                            << "seed " << seed;
                    }
                }
            }
        }
    }
}

TEST(SyntheticAudio, ReversedKeepsTheSegmentsInReverseOrder) {
    const SyntheticKeyword keyword = MakeSyntheticKeyword({.seed = 2});
    const SyntheticKeyword reversed = Reversed(keyword);
    ASSERT_EQ(reversed.segments.size(), keyword.segments.size());
    for (size_t i = 0; i < keyword.segments.size(); ++i) {
        // The index 2 - i relies on three segments: first and last swap, and the middle one is
        // compared with itself.
        EXPECT_EQ(reversed.segments[i].vowel, keyword.segments[2 - i].vowel);
        EXPECT_EQ(reversed.segments[i].duration_ms, keyword.segments[2 - i].duration_ms);
    }
    EXPECT_DOUBLE_EQ(reversed.DurationMs(), keyword.DurationMs());
}

TEST(SyntheticAudio, ToneSegmentsSoundAtTheirFrequency) {
    const SyntheticKeyword keyword = MakeSyntheticKeyword({.seed = 4, .kind = SegmentKind::kTone});
    // Without variation the audio keeps the nominal durations, which SegmentRange needs to find
    // the segments.
    const std::vector<int16_t> audio = RenderKeyword(keyword, {.variation = 0.0});
    for (size_t i = 0; i < 3; ++i) {
        const auto [begin, end] = SegmentRange(keyword, i);
        const size_t count = 1024;
        // Centres the window in the segment. Even 150 ms is 2400 samples, which leaves 688 on each
        // side, so neighbouring tones stay out.
        const std::vector<double> magnitude = Spectrum(audio, (begin + end - count) / 2, count);
        const size_t peak =
            static_cast<size_t>(std::max_element(magnitude.begin(), magnitude.end()) - magnitude.begin());
        EXPECT_NEAR(peak * 16000.0 / count, keyword.segments[i].pitch_hz, 16000.0 / count) << "segment " << i;
    }
}

// The two voices differ from the default in pitch and in formants, in the
// direction their settings say.
TEST(SyntheticAudio, VoicesShiftPitchAndFormants) {
    const SyntheticKeyword keyword = MakeSyntheticKeyword({.seed = 1});
    // The order matters: the centroid has to rise from each voice to the next.
    const Voice voices[] = {LowVoice(), DefaultVoice(), HighVoice()};
    for (size_t i = 0; i < 3; ++i) {
        const auto [begin, end] = SegmentRange(keyword, i);
        const SoundSegment& segment = keyword.segments[i];
        double previous_centroid = 0.0;
        for (const Voice& voice : voices) {
            const std::vector<int16_t> audio = RenderKeyword(keyword, {.voice = voice, .variation = 0.0});
            const size_t middle = (begin + end) / 2;
            // The pitch is measured at the middle of the segment, where half of the glide has
            // taken place: 200 Hz with a glide of 0.1 and a scale of 1 is expected at 210 Hz.
            const double expected = segment.pitch_hz * voice.pitch_scale * (1.0 + segment.pitch_glide * 0.5);
            EXPECT_NEAR(Fundamental(audio, middle - 400, 800), expected, 0.04 * expected) << "segment " << i;
            const double centroid = Centroid(Spectrum(audio, middle - 512, 1024), 16000.0 / 1024, 4000.0);
            EXPECT_GT(centroid, previous_centroid) << "segment " << i << " pitch scale " << voice.pitch_scale;
            previous_centroid = centroid;
        }
    }
}

TEST(SyntheticAudio, NoiseHasTheAskedLevel) {
    for (NoiseColour colour : {NoiseColour::kWhite, NoiseColour::kPink, NoiseColour::kBrown}) {
        const std::vector<int16_t> noise = MakeNoise(32000, {.seed = 7, .level_dbfs = -30.0, .colour = colour});
        // -30 dB relative to 32767 is an RMS of about 1036.
        EXPECT_NEAR(Db(RmsOf(noise.data(), noise.size()) / 32767.0), -30.0, 0.05);
    }
}

TEST(SyntheticAudio, KeywordStreamPlacesTheKeywordAtTheAskedOffsetAndSnr) {
    const SyntheticKeyword keyword = MakeSyntheticKeyword({.seed = 3});
    for (double snr : {5.0, 10.0, 20.0}) {
        // The stream and the clean copy are rendered from the same options, so they hold the same
        // waveform and can be subtracted sample by sample below.
        const UtteranceOptions utterance{.seed = 77};
        const SyntheticStream stream = MakeKeywordStream(
            keyword, {.seed = 1, .utterance = utterance, .snr_db = snr, .keyword_at_ms = 2000.0, .total_ms = 4000.0});
        const std::vector<int16_t> clean = RenderKeyword(keyword, utterance);
        EXPECT_EQ(stream.samples.size(), 64000u);
        EXPECT_EQ(stream.keyword_begin, 32000u);
        EXPECT_EQ(stream.keyword_end, 32000u + clean.size());
        // A frame step is 160 samples, or 10 ms, and the division rounds down.
        EXPECT_EQ(stream.KeywordEndFrame(), static_cast<int32_t>(stream.keyword_end / 160));
        const double noise_rms = RmsOf(stream.samples.data(), stream.keyword_begin);
        EXPECT_NEAR(Db(RmsOf(clean.data(), clean.size()) / noise_rms), snr, 0.5) << "snr " << snr;
        // The keyword itself is in the stream: what remains is the noise.
        std::vector<int16_t> residual(clean.size());
        for (size_t i = 0; i < clean.size(); ++i)
            residual[i] = static_cast<int16_t>(stream.samples[stream.keyword_begin + i] - clean[i]);
        // A keyword shifted or scaled in the stream would not cancel. At 20 dB its amplitude is
        // ten times that of the noise, so what was left of it would soon exceed the 1.5 dB
        // allowed.
        EXPECT_NEAR(Db(RmsOf(residual.data(), residual.size()) / noise_rms), 0.0, 1.5);
    }
}

TEST(SyntheticAudio, OtherWordsAvoidTheKeywordsVowels) {
    const SyntheticKeyword keyword = MakeSyntheticKeyword({.seed = 1});
    std::set<int> keyword_vowels;
    for (const SoundSegment& s : keyword.segments) keyword_vowels.insert(s.vowel);
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        const SyntheticKeyword other = MakeSyntheticKeyword({.seed = seed, .unlike = &keyword});
        for (const SoundSegment& s : other.segments) EXPECT_EQ(keyword_vowels.count(s.vowel), 0u) << "seed " << seed;
    }
    for (OtherSoundKind kind :
         {OtherSoundKind::kOtherWord, OtherSoundKind::kChirp, OtherSoundKind::kNoiseBurst, OtherSoundKind::kClicks}) {
        const std::vector<int16_t> sound = MakeOtherSound(kind, 3, -20.0, &keyword);
        // 4800 to 11200 samples is 300 to 700 ms.
        EXPECT_GE(sound.size(), 4800u);
        EXPECT_LE(sound.size(), 11200u);
        EXPECT_NEAR(Db(RmsOf(sound.data(), sound.size()) / 32767.0), -20.0, 0.1);
    }
}

TEST(SyntheticAudio, StreamsWithOtherSoundsKeepTheKeywordClear) {
    const SyntheticKeyword keyword = MakeSyntheticKeyword({.seed = 1});
    // Both streams use seed 4 and the same timing, so other_sounds is the only option that
    // differs; the exact comparison below depends on that.
    const SyntheticStream quiet = MakeKeywordStream(keyword, {.seed = 4, .keyword_at_ms = 2500.0, .total_ms = 6000.0});
    const SyntheticStream busy =
        MakeKeywordStream(keyword, {.seed = 4, .other_sounds = true, .keyword_at_ms = 2500.0, .total_ms = 6000.0});
    // Other sounds add energy before and after, never within 300 ms of the keyword.
    const size_t guard = 4800;
    EXPECT_GT(RmsOf(busy.samples.data(), busy.keyword_begin - guard),
              2.0 * RmsOf(quiet.samples.data(), quiet.keyword_begin - guard));
    // Exact equality, not a level: from 300 ms before the keyword to 300 ms after it, not one
    // sample may differ. The range is read from both streams, so they need the same length.
    EXPECT_TRUE(std::equal(busy.samples.begin() + static_cast<long>(busy.keyword_begin - guard),
                           busy.samples.begin() + static_cast<long>(busy.keyword_end + guard),
                           quiet.samples.begin() + static_cast<long>(quiet.keyword_begin - guard)));
    const SyntheticStream noise = MakeNoiseStream(3000.0, {.seed = 4});
    EXPECT_EQ(noise.samples.size(), 48000u);
    // An end of zero is how a stream without a keyword shows itself.
    EXPECT_EQ(noise.keyword_end, 0u);
}

}  // namespace
}  // namespace kxtest
