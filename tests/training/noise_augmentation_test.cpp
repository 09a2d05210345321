// Noise augmentation: which copies each set makes, in which order, and how
// one mixture is formed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/parameter_store.h"
#include "training/noise_augmentation.h"
#include "training/noise_waveforms.h"

namespace kx {
namespace {

// A voiced-sounding test tone: 200 Hz with a harmonic, at about -20 dBFS.
SampleBuffer Tone(uint32_t count, double amplitude = 3000.0) {
    // The wave peaks at about 1.3 times the amplitude, where the two sines add up best: 3000
    // reaches about 3900. An amplitude above roughly 25000 would leave the int16_t range in the
    // cast below.
    std::vector<int16_t> s(count);
    for (uint32_t i = 0; i < count; ++i) {
        const double t = i / 16000.0;
        s[i] = int16_t(amplitude * (std::sin(2 * M_PI * 200 * t) + 0.5 * std::sin(2 * M_PI * 400 * t)));
    }
    return SampleBuffer(s.data(), count);
}

// The counts are compared first, so the loop may index both buffers by a's count. Two empty
// buffers count as the same.
bool SameSamples(const SampleBuffer& a, const SampleBuffer& b) {
    if (a.Count() != b.Count()) return false;
    for (uint32_t i = 0; i < a.Count(); ++i)
        if (a.Samples()[i] != b.Samples()[i]) return false;
    return true;
}

// Works in double because two full-scale squares already overflow a 32-bit sum. The caller must
// pass n above zero, or the division gives NaN.
double MeanPower(const int16_t* s, uint32_t n) {
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
    return sum / n;
}

TEST(AugmentRecordings, TrainingSetGivesEightNoisyAndEightCleanCopiesPerRecordingInTableOrder) {
    BlockVector<SampleBuffer> recordings;
    recordings.PushBack(Tone(32000));
    // Another length and level than the first recording, so a copy filed under the wrong recording
    // cannot compare equal.
    recordings.PushBack(Tone(24000, 1000.0));
    BlockVector<SampleBuffer> noisy;
    ASSERT_EQ(AugmentRecordings(kTrainingNoiseSet, recordings, &noisy), AugmentStatus::Ok);
    ASSERT_EQ(noisy.Size(), 32u);
    const NoiseWaveformId order[] = {NoiseWaveformId::W1, NoiseWaveformId::W2, NoiseWaveformId::W3,
                                     NoiseWaveformId::W4};
    for (size_t r = 0; r < 2; ++r) {
        for (size_t w = 0; w < 4; ++w) {
            for (size_t l = 0; l < 2; ++l) {
                // Each recording owns 16 consecutive slots: two levels for each of four noises,
                // then the clean copies. For r = 1, w = 2, l = 1 the index is 16 + 4 + 1 = 21, the
                // second recording with W3 at 24 dB.
                const SampleBuffer expected =
                    MixNoise(recordings.At(r), BuiltInNoiseWaveform(order[w]), l == 0 ? 12.0f : 24.0f);
                EXPECT_TRUE(SameSamples(noisy.At(r * 16 + w * 2 + l), expected))
                    << "recording " << r << ", W" << w + 1 << " at " << (l == 0 ? 12 : 24) << " dB";
            }
        }
        for (size_t c = 8; c < 16; ++c)
            EXPECT_TRUE(SameSamples(noisy.At(r * 16 + c), recordings.At(r))) << "recording " << r << ", clean " << c;
    }
}

TEST(AugmentRecordings, EvaluationSetGivesAnEmptyCopyWhereTheNoiseIsTooShort) {
    BlockVector<SampleBuffer> recordings;
    recordings.PushBack(Tone(88000));  // 5.5 s: longer than W1, shorter than W3
    BlockVector<SampleBuffer> noisy;
    ASSERT_EQ(AugmentRecordings(kEvaluationNoiseSet, recordings, &noisy), AugmentStatus::Ok);
    ASSERT_EQ(noisy.Size(), 2u);
    // The slot is kept, not dropped, so index 1 still means W3 even though W1 gave nothing. W1 has
    // 80000 samples against the 88000 needed; W3 has 106976.
    EXPECT_TRUE(noisy.At(0).Empty()) << "W1 (5 s) cannot cover 5.5 s";
    EXPECT_TRUE(SameSamples(noisy.At(1), MixNoise(recordings.At(0), BuiltInNoiseWaveform(NoiseWaveformId::W3), 5.0f)));
}

TEST(AugmentRecordings, CleanCopiesFollowTheNoisyOnesAsIndependentBuffers) {
    // Overrides the number of clean copies: the eight noisy ones stay, so the result has 8 + 2 =
    // 10 entries.
    const ParameterStore store({{"num_clean_repeat_pdk", ParameterEntry::Int(2)}});
    BlockVector<SampleBuffer> recordings;
    recordings.PushBack(Tone(16000));
    BlockVector<SampleBuffer> noisy;
    ASSERT_EQ(AugmentRecordings(kTrainingNoiseSet, recordings, &noisy, store), AugmentStatus::Ok);
    ASSERT_EQ(noisy.Size(), 10u);
    for (size_t i = 8; i < 10; ++i) {
        EXPECT_TRUE(SameSamples(noisy.At(i), recordings.At(0)));
        // Compares the addresses, not the samples: equal content in a different place shows that
        // the copy does not share the recording's storage.
        EXPECT_NE(noisy.At(i).Samples(), recordings.At(0).Samples()) << "a deep copy";
    }
    // The evaluation set never adds clean copies.
    ASSERT_EQ(AugmentRecordings(kEvaluationNoiseSet, recordings, &noisy, store), AugmentStatus::Ok);
    // The vector still held ten copies from the call before, so a size of 2 also shows that the
    // result is replaced and not appended to.
    EXPECT_EQ(noisy.Size(), 2u);
}

TEST(AugmentRecordings, UnknownSelectorFailsWithAnEmptyResult) {
    BlockVector<SampleBuffer> recordings;
    recordings.PushBack(Tone(16000));
    for (int32_t selector : {1, 2, 4, -1}) {
        BlockVector<SampleBuffer> noisy;
        // Put in beforehand so that the check for emptiness shows the failing call clearing old
        // content, not merely adding nothing.
        noisy.PushBack(Tone(10));
        EXPECT_EQ(AugmentRecordings(selector, recordings, &noisy), AugmentStatus::UnknownSet) << selector;
        EXPECT_TRUE(noisy.Empty());
    }
}

TEST(MixNoise, PutsTheNoiseAtTheRequestedDistanceBelowTheRecording) {
    const SampleBuffer recording = Tone(32000, 2000.0);
    const NoiseWaveform& w2 = BuiltInNoiseWaveform(NoiseWaveformId::W2);
    for (float snr : {0.0f, 12.0f, 24.0f}) {
        const SampleBuffer mixed = MixNoise(recording, w2, snr);
        ASSERT_EQ(mixed.Count(), recording.Count());
        std::vector<int16_t> added(mixed.Count());
        // Subtracting the recording leaves only the added noise. This holds as long as no mixed
        // sample was clamped, which is why the tone is a quiet one.
        for (uint32_t i = 0; i < mixed.Count(); ++i) added[i] = int16_t(mixed.Samples()[i] - recording.Samples()[i]);
        // The noise's power is measured over the whole waveform but only its
        // first 2 s are added, and truncation shifts small values: allow 0.5 dB.
        const double measured = 10 * std::log10(MeanPower(recording.Samples(), recording.Count()) /
                                                MeanPower(added.data(), uint32_t(added.size())));
        EXPECT_NEAR(measured, snr, 0.5) << snr << " dB";
    }
}

TEST(MixNoise, TakesTheNoiseFromItsFirstSampleAndTruncates) {
    const int16_t samples[] = {1000, -1000, 0, 7};
    const SampleBuffer recording(samples, 4);
    const NoiseWaveform& w1 = BuiltInNoiseWaveform(NoiseWaveformId::W1);
    const SampleBuffer mixed = MixNoise(recording, w1, 6.0f);
    // The mean power of the four samples, 2000049 / 4, is about 57 dB. The whole recording counts,
    // the zero sample included.
    const double pr = 10 * std::log10((1000.0 * 1000 * 2 + 49) / 4);
    // The noise must land 6 dB below the recording, here at about 51 dB. The difference from its
    // own level is a power ratio in dB, so dividing by 20 turns it into a factor for amplitudes:
    // 20 dB too low gives a gain of 10.
    const double gain = std::pow(10.0, (pr - 6.0 - 10 * std::log10(w1.meanPower)) / 20);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(mixed.Samples()[i], int16_t(std::trunc(samples[i] + gain * w1.samples[i]))) << i;
}

TEST(MixNoise, ClampsAFullScaleRecordingInsteadOfWrapping) {
    std::vector<int16_t> s(16000);
    // A square wave of 40 samples high and 40 low. Each sample already sits on a limit, so noise
    // of the same sign that adds at least one step must be clamped.
    for (size_t i = 0; i < s.size(); ++i) s[i] = (i / 40) % 2 ? int16_t(-32768) : int16_t(32767);
    const SampleBuffer recording(s.data(), uint32_t(s.size()));
    const NoiseWaveform& w4 = BuiltInNoiseWaveform(NoiseWaveformId::W4);
    const SampleBuffer mixed = MixNoise(recording, w4, 12.0f);
    const double gain = std::pow(
        10.0, (10 * std::log10(MeanPower(s.data(), uint32_t(s.size()))) - 12.0 - 10 * std::log10(w4.meanPower)) / 20);
    int clampedHigh = 0, clampedLow = 0;
    for (uint32_t i = 0; i < mixed.Count(); ++i) {
        // Truncation comes before the range check, so 32767.6 becomes 32767 and is not counted as
        // clamped.
        const double exact = std::trunc(s[i] + gain * w4.samples[i]);
        const int16_t expected = int16_t(exact > 32767 ? 32767 : (exact < -32768 ? -32768 : exact));
        ASSERT_EQ(mixed.Samples()[i], expected) << "sample " << i;
        clampedHigh += exact > 32767;
        clampedLow += exact < -32768;
    }
    EXPECT_GT(clampedHigh, 1000) << "the test must reach the clamp";
    EXPECT_GT(clampedLow, 1000);
}

TEST(MixNoise, SilenceStaysSilentAndAnEmptyRecordingGivesAnEmptyBuffer) {
    const std::vector<int16_t> zeros(1600, 0);
    const SampleBuffer silent(zeros.data(), uint32_t(zeros.size()));
    // Silence has a mean power of 0, whose logarithm is minus infinity. In the gain formula used
    // above that makes the gain 0, so no noise may be added however high the requested ratio.
    const SampleBuffer mixed = MixNoise(silent, BuiltInNoiseWaveform(NoiseWaveformId::W1), 12.0f);
    EXPECT_TRUE(SameSamples(mixed, silent));
    EXPECT_TRUE(MixNoise(SampleBuffer(), BuiltInNoiseWaveform(NoiseWaveformId::W1), 12.0f).Empty());
}

}  // namespace
}  // namespace kx
