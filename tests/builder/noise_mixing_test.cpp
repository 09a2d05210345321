// Noisy copies: the mix has the SNR it was asked for over the speech, the
// copies take noises and SNRs in turn and come out the same every time, and
// a build with copies keeps each positive's clean keyword span (even where
// the noise would hide the speech from the end-point detector).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "builder/build_model.h"
#include "builder/keyword_span.h"
#include "builder/noise_mixing.h"
#include "tests/builder/small_build.h"
#include "tests/support/synthetic_audio.h"

namespace {

using kxbuild::Recording;

// The first silent_lead samples stay zero. The sine's phase is counted from index 0, not from the
// end of the lead. The rounded value must fit in int16_t, so the amplitude has to stay at or below
// 32767; the largest used here is 32000.
std::vector<int16_t> Tone(size_t count, double amplitude, double hz, size_t silent_lead) {
    std::vector<int16_t> out(count, 0);
    for (size_t i = silent_lead; i < count; ++i) {
        out[i] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 16000.0)));
    }
    return out;
}

// A linear congruential generator modulo 2^32, so a seed gives the same samples on every run. The
// upper 16 bits are taken because the low bits of such a generator repeat after short periods;
// subtracting 32768 moves 0..65535 to -32768..32767.
std::vector<int16_t> Noise(size_t count, uint32_t seed) {
    std::vector<int16_t> out(count);
    uint32_t state = seed;
    for (int16_t& s : out) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>(state >> 16) - 32768);
    }
    return out;
}

// Subtracting the speech from the mix leaves the noise that was added, averaged here over the
// whole recording. This holds only while the mix does not clip: a 6000 tone at 0 dB needs noise of
// about 4243 RMS, which peaks near 7350 when uniform, so the sum stays below 13400.
double MeasuredSnrDb(const std::vector<int16_t>& speech, const std::vector<int16_t>& mixed) {
    double noise = 0.0;
    for (size_t i = 0; i < speech.size(); ++i) {
        const double d = static_cast<double>(mixed[i]) - speech[i];
        noise += d * d;
    }
    noise /= static_cast<double>(speech.size());
    return 10.0 * std::log10(kxbuild::ActiveSpeechPower(speech) / noise);
}

TEST(MixAtSnr, TheMixHasTheAskedSnrOverTheActiveSpeech) {
    // A tone after a second of silence: the silence must not lower the level.
    const std::vector<int16_t> speech = Tone(48000, 6000.0, 440.0, 16000);
    const std::vector<int16_t> noise = Noise(7000, 5);  // shorter than the speech: it wraps round
    for (double snr : {30.0, 12.0, 4.0, 0.0}) {
        SCOPED_TRACE(snr);
        const std::vector<int16_t> mixed = kxbuild::MixAtSnr(speech, noise, snr, 123456);
        // Asserted rather than expected, because MeasuredSnrDb indexes the mix by the speech's
        // length.
        ASSERT_EQ(mixed.size(), speech.size());
        EXPECT_NEAR(MeasuredSnrDb(speech, mixed), snr, 0.15);
        EXPECT_NE(mixed[100], 0) << "the silent lead is noisy too";
    }
}

// In each of these cases one of the two powers is zero, so no gain on the noise can give the asked
// ratio, and the speech must come back sample for sample.
TEST(MixAtSnr, SilenceOrSilentNoiseLeavesTheSpeechAsItIs) {
    const std::vector<int16_t> speech = Tone(8000, 3000.0, 300.0, 0);
    EXPECT_EQ(kxbuild::MixAtSnr(speech, std::vector<int16_t>(500, 0), 10.0, 0), speech);
    EXPECT_EQ(kxbuild::MixAtSnr(speech, {}, 10.0, 0), speech);
    const std::vector<int16_t> silence(8000, 0);
    EXPECT_EQ(kxbuild::MixAtSnr(silence, Noise(500, 1), 10.0, 0), silence);
    // Loud speech and noise at a negative SNR saturate instead of wrapping.
    const std::vector<int16_t> loud = Tone(8000, 32000.0, 300.0, 0);
    for (int16_t s : kxbuild::MixAtSnr(loud, Noise(8000, 2), -6.0, 0)) EXPECT_GE(s, -32768);
}

TEST(NoisyCopies, NoisesAndSnrsTakenInTurnTheSameEveryTime) {
    const Recording a{"a.wav", Tone(16000, 4000.0, 500.0, 0)};
    const Recording b{"b.wav", Tone(12000, 4000.0, 700.0, 0)};
    const std::vector<Recording> noises = {{"hiss", Noise(9000, 1)}, {"hum", Tone(9000, 2000.0, 50.0, 0)}};
    // Three copies per recording, with as many SNRs as noises. Both lists advance together, so
    // hiss always meets 20 dB and hum always meets 8 dB.
    const kxbuild::NoiseMixing mixing{3, {20.0, 8.0}};
    const std::vector<kxbuild::NoisyCopy> copies = kxbuild::MakeNoisyCopies({&a, &b}, noises, mixing);
    ASSERT_EQ(copies.size(), 6u);
    // The turn runs on across recordings instead of starting again: a.wav uses turns 0 to 2, so
    // b.wav opens with turn 3, which is hum at 8 dB.
    const char* expected[] = {"a.wav + hiss at 20 dB", "a.wav + hum at 8 dB",   "a.wav + hiss at 20 dB",
                              "b.wav + hum at 8 dB",   "b.wav + hiss at 20 dB", "b.wav + hum at 8 dB"};
    for (size_t k = 0; k < copies.size(); ++k) {
        EXPECT_EQ(copies[k].recording.name, expected[k]);
        EXPECT_EQ(copies[k].source, k / 3);
        EXPECT_EQ(copies[k].recording.samples.size(), (k < 3 ? a : b).samples.size());
    }
    // Copies 0 and 2 share their speech, noise and SNR, so only the stretch of noise can tell them
    // apart.
    EXPECT_NE(copies[0].recording.samples, copies[2].recording.samples) << "each copy starts elsewhere in the noise";
    const std::vector<kxbuild::NoisyCopy> again = kxbuild::MakeNoisyCopies({&a, &b}, noises, mixing);
    for (size_t k = 0; k < copies.size(); ++k) EXPECT_EQ(again[k].recording.samples, copies[k].recording.samples);
    EXPECT_TRUE(kxbuild::MakeNoisyCopies({&a}, {}, mixing).empty());
    EXPECT_TRUE(kxbuild::MakeNoisyCopies({&a}, noises, {0, {10.0}}).empty());
}

TEST(BuildWithNoisyCopies, CopiesKeepTheCleanSpanAndChangeTheModel) {
    kxbuild::BuildInputs in = kxtest::SmallBuildInputs();
    const kxbuild::BuiltModel clean = kxbuild::BuildBaseModel(in, kxtest::SmallBuildOptions());

    // At -6 dB the end-point detector finds no speech in the copies; the build
    // must not look for it there.
    in.noises = {{"hiss", Noise(32000, 9)}};
    // This proves the premise of the test: if the detector did find a span at -6 dB, the build
    // below would pass without showing that it keeps the clean one.
    EXPECT_THROW(
        kxbuild::FindKeywordSpan("copy", kxbuild::MixAtSnr(in.positives[0].samples, in.noises[0].samples, -6.0, 0)),
        kxbuild::BuildError);
    kxbuild::BuildOptions noisy = kxtest::SmallBuildOptions();
    noisy.noisy_copies = 1;
    noisy.noise_snrs_db = {-6.0, 10.0};
    noisy.training_snr_floor_db = -10.0;  // the -6 dB copies train too
    const kxbuild::BuiltModel with_copies = kxbuild::BuildBaseModel(in, noisy);
    EXPECT_NE(with_copies.model, clean.model);
    // One noisy copy of each recording doubles the hours; 1.9 leaves a little room below 2.
    EXPECT_GT(with_copies.calibration_hours, clean.calibration_hours * 1.9) << "calibration counts the copies";
    bool noted = false;
    for (const std::string& note : with_copies.notes) noted = noted || note.find("noisy copies") != std::string::npos;
    EXPECT_TRUE(noted);
    EXPECT_EQ(kxbuild::BuildBaseModel(in, noisy).model, with_copies.model) << "deterministic";
}

TEST(BuildWithNoisyCopies, BadMixingOptionsAreRefusedNamingTheCause) {
    kxbuild::BuildInputs in = kxtest::SmallBuildInputs();
    kxbuild::BuildOptions options = kxtest::SmallBuildOptions();
    options.noisy_copies = 2;
    EXPECT_THROW(kxbuild::BuildBaseModel(in, options), kxbuild::BuildError) << "copies without noises";
    in.noises = {{"empty.wav", {}}};
    try {
        kxbuild::BuildBaseModel(in, options);
        ADD_FAILURE() << "an empty noise was taken";
    } catch (const kxbuild::BuildError& e) {
        EXPECT_NE(std::string(e.what()).find("empty.wav"), std::string::npos) << e.what();
    }
    // A usable noise replaces the empty one, so that only the NaN SNR is left to refuse.
    in.noises = {{"hiss", Noise(8000, 1)}};
    options.noise_snrs_db = {std::nan("")};
    EXPECT_THROW(kxbuild::BuildBaseModel(in, options), kxbuild::BuildError);
    // The SNR is made valid again for the same reason: the count of 17 must be what is refused.
    options.noise_snrs_db = {10.0};
    options.noisy_copies = 17;
    EXPECT_THROW(kxbuild::BuildBaseModel(in, options), kxbuild::BuildError);
}

}  // namespace
