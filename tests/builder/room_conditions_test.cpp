// Room conditions: generated rooms decay at the reverberation time they were
// asked for and grow more reverberant with distance, the fast convolution is
// the convolution, speed changes shift the pitch and the keyword span alike,
// far talkers land at their level over their floor, and the copies come
// out in turn and the same every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "builder/build_model.h"
#include "builder/keyword_training.h"
#include "builder/noise_mixing.h"
#include "builder/room_conditions.h"
#include "builder/threshold_calibration.h"
#include "tests/builder/small_build.h"
#include "tests/support/synthetic_audio.h"

namespace {

using kxbuild::Recording;

// Unlike a tone with a silent lead, this one fills the whole recording, so its mean power is its
// active power. An amplitude A gives A * A / 2, apart from rounding.
std::vector<int16_t> Tone(size_t count, double amplitude, double hz) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 16000.0)));
    }
    return out;
}

// The upper 16 bits of the generator's state are reduced modulo amplitude, which gives 0 to 7999
// by default. The seed fixes the whole sequence, and the determinism checks below rely on that.
std::vector<int16_t> Noise(size_t count, uint32_t seed, int amplitude = 8000) {
    std::vector<int16_t> out(count);
    uint32_t state = seed;
    for (int16_t& s : out) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>(state >> 16) % amplitude);
    }
    return out;
}

// Mean power of the half-open range [from, to) in dB against a full scale of 32768. A sine of
// amplitude 12000 comes to about -11.7 dB: -8.7 for its peak and -3 for the sine's mean square.
// The range must not be empty, and all-zero samples give minus infinity.
double PowerDb(const std::vector<int16_t>& samples, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from) / (32768.0 * 32768.0));
}

// The time the backward-integrated energy takes from -5 to -25 dB, times 3:
// the usual estimate of a measured response's reverberation time.
double MeasuredReverberationSeconds(const std::vector<double>& response) {
    // One extra element holds the zero energy after the end, so the backward sum can read n + 1 at
    // the last sample.
    std::vector<double> remaining(response.size() + 1, 0.0);
    for (size_t n = response.size(); n-- > 0;) remaining[n] = remaining[n + 1] + response[n] * response[n];
    // Zero doubles as "not reached yet". That works because the level at n = 0 is 0 dB by
    // definition, so neither mark can fall there.
    size_t at5 = 0, at25 = 0;
    for (size_t n = 0; n < response.size(); ++n) {
        const double db = 10.0 * std::log10(remaining[n] / remaining[0]);
        if (at5 == 0 && db <= -5.0) at5 = n;
        if (at25 == 0 && db <= -25.0) at25 = n;
    }
    // The marks are 20 dB apart and the reverberation time is defined over 60 dB. At 0.5 s the
    // energy falls 60 dB in 8000 samples, so the marks lie about 2667 apart, and 3 * 2667 / 16000
    // gives 0.5 again.
    return 3.0 * static_cast<double>(at25 - at5) / 16000.0;
}

// Sample 0 alone counts as the direct path and everything after it as the room, so the response
// must begin with a nonzero direct sample.
double ReverberantToDirect(const std::vector<double>& response) {
    double tail = 0.0;
    for (size_t n = 1; n < response.size(); ++n) tail += response[n] * response[n];
    return tail / (response[0] * response[0]);
}

TEST(RoomImpulseResponse, DecaysAtTheAskedTimeAndGrowsMoreReverberantWithDistance) {
    for (double rt60 : {0.2, 0.5, 0.9}) {
        SCOPED_TRACE(rt60);
        const std::vector<double> response = kxbuild::RoomImpulseResponse({rt60, 60.0, 2.0}, 11);
        EXPECT_EQ(response.size(), static_cast<size_t>(rt60 * 16000.0));
        EXPECT_NEAR(response[0], 1.0, 0.05) << "the direct path comes first";
        EXPECT_NEAR(MeasuredReverberationSeconds(response), rt60, 0.2 * rt60);
    }
    // Starting at zero makes the first distance ask only for some reverberation; each later one is
    // held against the distance before it.
    double previous = 0.0;
    for (double distance : {0.5, 1.0, 2.0, 4.0}) {
        const double ratio = ReverberantToDirect(kxbuild::RoomImpulseResponse({0.5, 60.0, distance}, 11));
        // Direct energy falls with the square of the distance while the reverberant energy in a
        // room stays about the same, so doubling the distance should raise the ratio about four
        // times. Asking for more than twice leaves room for the random tail.
        EXPECT_GT(ratio, previous * 2.0) << distance << " m";
        previous = ratio;
    }
    // The seed is the only source of chance: the same seed repeats the response exactly, and
    // another seed gives another tail.
    EXPECT_EQ(kxbuild::RoomImpulseResponse({0.5, 60.0, 2.0}, 11), kxbuild::RoomImpulseResponse({0.5, 60.0, 2.0}, 11));
    EXPECT_NE(kxbuild::RoomImpulseResponse({0.5, 60.0, 2.0}, 11), kxbuild::RoomImpulseResponse({0.5, 60.0, 2.0}, 12));
}

TEST(Reverberate, IsTheConvolutionAtTheRecordingsOwnLevel) {
    const std::vector<int16_t> speech = Noise(3000, 4);
    // A made-up decaying cosine instead of a generated room, so this test does not depend on
    // RoomImpulseResponse. The result is 3000 + 700 - 1 = 3699 samples long.
    std::vector<double> response(700, 0.0);
    for (size_t n = 0; n < response.size(); ++n)
        response[n] = std::exp(-static_cast<double>(n) / 120.0) * std::cos(0.3 * n);
    const std::vector<int16_t> wet = kxbuild::Reverberate(speech, response);
    ASSERT_EQ(wet.size(), speech.size() + response.size() - 1) << "a short tail is kept whole";
    // The plain double loop is the reference for the fast method: slow, but plainly the definition
    // of convolution.
    std::vector<double> direct(wet.size(), 0.0);
    for (size_t i = 0; i < speech.size(); ++i) {
        for (size_t k = 0; k < response.size(); ++k) direct[i + k] += speech[i] * response[k];
    }
    // Up to the one gain that restores the active level.
    double cross = 0.0, energy = 0.0;
    for (size_t i = 0; i < wet.size(); ++i) {
        cross += wet[i] * direct[i];
        energy += direct[i] * direct[i];
    }
    // The least-squares gain between the two signals. Comparing after this scaling checks the
    // shape of the convolution alone; the level is checked separately below.
    const double gain = cross / energy;
    // A step of 37 tests about 100 samples spread over speech and tail. The tolerance of one
    // sample value leaves room for rounding to int16_t.
    for (size_t i = 0; i < wet.size(); i += 37) EXPECT_NEAR(wet[i], gain * direct[i], 1.0) << i;
    EXPECT_NEAR(10.0 * std::log10(kxbuild::ActiveSpeechPower(wet) / kxbuild::ActiveSpeechPower(speech)), 0.0, 0.2);

    // This response is 14400 samples long, yet the result may grow by only 4000. The 699-sample
    // tail above is under that limit, which is why it was kept whole.
    const std::vector<double> long_tail = kxbuild::RoomImpulseResponse({0.9, 100.0, 3.0}, 5);
    EXPECT_EQ(kxbuild::Reverberate(speech, long_tail).size(), speech.size() + 4000u) << "0.25 s of a long tail";
    // A single 1 is the identity of convolution, so the samples must be equal exactly, not just
    // close.
    EXPECT_EQ(kxbuild::Reverberate(speech, {1.0}), speech);
    EXPECT_TRUE(kxbuild::Reverberate({}, long_tail).empty());
}

// Zero counts as positive, so a wave that passes through an exact zero sample is counted once for
// that crossing, not twice. Empty or one-sample input gives 0.
int ZeroCrossings(const std::vector<int16_t>& samples) {
    int count = 0;
    for (size_t i = 1; i < samples.size(); ++i) count += (samples[i - 1] < 0) != (samples[i] < 0);
    return count;
}

TEST(ChangeSpeed, RaisesThePitchAndShortensTheRecordingTogether) {
    const std::vector<int16_t> tone = Tone(16000, 10000.0, 1000.0);
    for (double factor : {0.9, 1.1}) {
        SCOPED_TRACE(factor);
        const std::vector<int16_t> changed = kxbuild::ChangeSpeed(tone, factor);
        // At 1.1 the 16000 samples become about 14545, and at 0.9 about 17778. The number of
        // crossings stays near 2000, so the rate per second rises or falls with the factor.
        EXPECT_NEAR(static_cast<double>(changed.size()), 16000.0 / factor, 2.0);
        // Crossings per second of the result: 2000 x factor.
        EXPECT_NEAR(ZeroCrossings(changed) * 16000.0 / static_cast<double>(changed.size()), 2000.0 * factor, 8.0);
        EXPECT_NEAR(PowerDb(changed, 0, changed.size()), PowerDb(tone, 0, tone.size()), 0.3);
    }
    EXPECT_EQ(kxbuild::ChangeSpeed(tone, 1.0), tone);
}

TEST(AtLevel, PutsTheTalkerAtItsLevelOverItsFloor) {
    // One second of tone sits between half a second of silence on each side, so the talker and the
    // floor can be measured in separate ranges.
    std::vector<int16_t> speech(32000, 0);
    const std::vector<int16_t> voiced = Tone(16000, 12000.0, 300.0);
    std::copy(voiced.begin(), voiced.end(), speech.begin() + 8000);
    // The floor is shorter than the speech and has to be repeated to cover it.
    const std::vector<int16_t> floor = Noise(5000, 9);
    const std::vector<int16_t> far = kxbuild::AtLevel(speech, -40.0, floor, -75.0, 123);
    // The floor lies 35 dB under the tone and adds only about 0.03 % to its power, so this range
    // measures the talker alone.
    EXPECT_NEAR(PowerDb(far, 8000, 24000), -40.0, 0.3);
    // At -75 dB the floor has an RMS of only about 6 sample values. The 8000 samples measured are
    // not a whole number of turns of the 5000-sample floor, so the tolerance is wider here.
    EXPECT_NEAR(PowerDb(far, 0, 8000), -75.0, 1.5) << "the floor fills the silence";
    const std::vector<int16_t> alone = kxbuild::AtLevel(speech, -20.0, {}, -60.0, 0);
    EXPECT_NEAR(PowerDb(alone, 8000, 24000), -20.0, 0.3);
    EXPECT_EQ(alone[100], 0);
    const std::vector<int16_t> silence(1000, 0);
    // With no speech there is no level to set, and the recording comes back unchanged, without
    // even the floor.
    EXPECT_EQ(kxbuild::AtLevel(silence, -30.0, floor, -60.0, 0), silence);
}

TEST(RoomCopies, KindsInTurnSpansMovedTheSameEveryTime) {
    const Recording a{"a.wav", Tone(24000, 6000.0, 400.0)};
    const Recording b{"b.wav", Tone(20000, 6000.0, 600.0)};
    const std::vector<Recording> noises = {{"hiss", Noise(9000, 1)}};
    const kxbuild::RoomMixing mixing{.copies_per_recording = 3, .with_speed = true, .seed = 7};
    const std::vector<kxbuild::RoomCopy> copies =
        kxbuild::MakeRoomCopies({&a, &b}, {{4000, 12000}, {3000, 9000}}, noises, mixing);
    ASSERT_EQ(copies.size(), 6u);
    // The four kinds turn across recordings, not within each: a.wav takes the first three, so
    // b.wav starts with the fourth and then goes round again.
    const char* kinds[] = {"reverberant", "far", "speed", "reverberant far", "reverberant", "far"};
    for (size_t k = 0; k < copies.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(copies[k].kind, kinds[k]);
        EXPECT_EQ(copies[k].source, k / 3);
        // rfind with position 0 can match only at the start, which makes this a test for the
        // prefix.
        EXPECT_EQ(copies[k].recording.name.rfind(k < 3 ? "a.wav (" : "b.wav (", 0), 0u) << copies[k].recording.name;
    }
    // The speed copy's span moves with its samples; the others keep theirs.
    const kxbuild::RoomCopy& speed = copies[2];
    // The copy does not report its speed, so the factor is worked back from the two lengths. At
    // 1.1, for example, the span 4000 to 12000 would move to about 3636 to 10909. The tolerances
    // here and on the span allow for rounding to whole samples.
    const double factor = static_cast<double>(a.samples.size()) / static_cast<double>(speed.recording.samples.size());
    EXPECT_GE(factor, 0.9 - 1e-3);
    EXPECT_LE(factor, 1.1 + 1e-3);
    EXPECT_NEAR(static_cast<double>(speed.keyword_begin), 4000.0 / factor, 2.0);
    EXPECT_NEAR(static_cast<double>(speed.keyword_end), 12000.0 / factor, 2.0);
    EXPECT_EQ(copies[0].keyword_begin, 4000u);
    EXPECT_EQ(copies[4].keyword_end, 9000u);
    // The tone fills all of a.wav, so the mean over the whole copy is the talker's level.
    const double far_db = PowerDb(copies[1].recording.samples, 0, copies[1].recording.samples.size());
    EXPECT_GE(far_db, -45.5);
    EXPECT_LE(far_db, -19.5);
    const std::vector<kxbuild::RoomCopy> again =
        kxbuild::MakeRoomCopies({&a, &b}, {{4000, 12000}, {3000, 9000}}, noises, mixing);
    for (size_t k = 0; k < copies.size(); ++k) EXPECT_EQ(again[k].recording.samples, copies[k].recording.samples);
    EXPECT_NE(copies[0].recording.samples, copies[4].recording.samples);

    // Negatives: no speed changes, and no spans.
    const std::vector<kxbuild::RoomCopy> negatives = kxbuild::MakeRoomCopies({&a}, {}, noises, {3, false, 7});
    ASSERT_EQ(negatives.size(), 3u);
    EXPECT_EQ(negatives[2].kind, "reverberant far");
    // When no spans are passed, the keyword end falls back to the end of the source recording.
    EXPECT_EQ(negatives[0].keyword_end, a.samples.size());
    EXPECT_TRUE(kxbuild::MakeRoomCopies({&a}, {}, noises, {0, true, 7}).empty());
}

TEST(LevelsByCondition, EachPositiveAtTheHighestLevelItsScoreIsAbove) {
    std::vector<int16_t> thresholds(100);
    for (int level = 0; level < 100; ++level)
        thresholds[static_cast<size_t>(level)] = static_cast<int16_t>(100 * level);
    // The threshold of level n is 100 * n and a score must be above it: 6950 reaches 69, 6900 only
    // 68, 50 reaches 0, and 9999 reaches 99. A score of -1 is not above even level 0 and gives -1.
    // Groups keep the order in which their conditions first appear, and the levels in each are
    // sorted upwards.
    const auto groups = kxbuild::LevelsByCondition({6950.0, 6900.0, 50.0, -1.0, 9999.0},
                                                   {"clean", "noise tv", "clean", "noise tv", "far"}, thresholds);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].first, "clean");
    EXPECT_EQ(groups[0].second, (std::vector<int>{0, 69}));
    EXPECT_EQ(groups[1].first, "noise tv");
    EXPECT_EQ(groups[1].second, (std::vector<int>{-1, 68})) << "a score on a threshold does not fire";
    EXPECT_EQ(groups[2].second, (std::vector<int>{99}));
}

kxbuild::BuildInputs SmallInputs() {
    kxbuild::BuildInputs in = kxtest::SmallBuildInputs();
    // The names carry a folder and an extension on purpose: the conditions below must read "noise
    // hiss" and "noise hum".
    in.noises = {{"noises/hiss.wav", Noise(32000, 9)}, {"noises/hum.wav", Tone(20000, 3000.0, 50.0)}};
    return in;
}

kxbuild::BuildOptions SmallOptions() {
    kxbuild::BuildOptions options = kxtest::SmallBuildOptions();
    options.noisy_copies = 1;
    // The 3 dB entry is the one that a training floor of 6 dB shuts out; the floor tests below
    // depend on where these three values lie.
    options.noise_snrs_db = {12.0, 3.0, 20.0};
    options.rooms = true;
    options.room_copies = 2;
    return options;
}

// What the shipped recipe builds: room conditions, the training floor and
// hard negatives are each off until asked for.
TEST(BuildInRooms, RoomConditionsAreOffUnlessAskedFor) {
    const kxbuild::BuildInputs in = SmallInputs();
    kxbuild::BuildOptions plain = SmallOptions();
    plain.rooms = false;
    plain.room_copies = 16;  // no copies without rooms, however many are set
    // Set to a large count for the same reason, so that a copy made by mistake would show in the
    // hours.
    plain.negative_room_copies = 16;
    const kxbuild::BuiltModel built = kxbuild::BuildBaseModel(in, plain);
    EXPECT_TRUE(built.condition_levels.empty());
    EXPECT_EQ(built.config.find("by condition"), std::string::npos) << built.config;
    for (const std::string& note : built.notes) EXPECT_EQ(note.find("room copies"), std::string::npos) << note;
    // The calibration holds the held-out negatives and their noisy copies alone.
    double seconds = 0.0;
    // Every fifth negative, starting with index 4, is held out of training. The factor 2 below is
    // each of them and its one noisy copy.
    for (size_t i = 4; i < in.negatives.size(); i += 5) seconds += static_cast<double>(in.negatives[i].samples.size());
    EXPECT_NEAR(built.calibration_hours, 2.0 * seconds / 16000.0 / 3600.0, 1e-9);
    // Enrollment's level: the highest up to 60 where at most 5 % of every
    // calibration keyword, noisy copies included, falls short.
    int level = 0;
    // Each level that qualifies overwrites the one before it, so the highest wins, and 0 remains
    // if none qualifies.
    for (int l = 0; l <= 60; ++l)
        if (built.calibration[static_cast<size_t>(l)].miss_rate <= 0.05) level = l;
    EXPECT_EQ(built.user_recording_level, level);
    // Every noisy copy trains (the 3 dB ones too) and the model is trained once.
    kxbuild::BuildOptions asked = plain;
    // A floor of -10 dB admits all of the SNRs in use, and a share of 0 mines no hard negatives.
    // Equal models show that the untouched options behave just like these explicit values.
    asked.training_snr_floor_db = -10.0;
    asked.hard_negative_share = 0.0;
    EXPECT_EQ(kxbuild::BuildBaseModel(in, asked).model, built.model);
    asked.training_snr_floor_db = 6.0;
    EXPECT_NE(kxbuild::BuildBaseModel(in, asked).model, built.model) << "the floor, asked for, holds without rooms";
    // Rooms need noises: the far talker's floor is one.
    kxbuild::BuildInputs quiet = in;
    quiet.noises.clear();
    kxbuild::BuildOptions rooms = SmallOptions();
    // Without noisy copies, rooms are all that still needs a noise, so the refusal must come from
    // them.
    rooms.noisy_copies = 0;
    EXPECT_THROW(kxbuild::BuildBaseModel(quiet, rooms), kxbuild::BuildError);
}

TEST(BuildInRooms, CalibrationLevelsComeByConditionAndReachTheConfig) {
    const kxbuild::BuildInputs in = SmallInputs();
    const kxbuild::BuiltModel built = kxbuild::BuildBaseModel(in, SmallOptions());
    // Three of the 15 positives are held out: 3 clean, 6 room copies (in
    // turn: reverberant, far, speed, ...), 9 noisy copies of all of them.
    std::vector<std::pair<std::string, size_t>> counts;
    for (const auto& [condition, levels] : built.condition_levels) {
        counts.emplace_back(condition, levels.size());
        EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end())) << condition;
        for (int level : levels) {
            EXPECT_GE(level, -1);
            EXPECT_LE(level, 99);
        }
    }
    // The six room copies go round the four kinds: reverberant, far, speed, reverberant far,
    // reverberant, far. The nine noisy copies alternate between the two noises from hiss on, which
    // gives 5 and 4.
    const std::vector<std::pair<std::string, size_t>> expected = {
        {"clean", 3},           {"reverberant", 2}, {"far", 2},      {"speed", 1},
        {"reverberant far", 1}, {"noise hiss", 5},  {"noise hum", 4}};
    EXPECT_EQ(counts, expected);
    EXPECT_NE(built.config.find("//   reverberant 2: "), std::string::npos) << built.config;
    EXPECT_NE(built.config.find("//   noise hum 4: "), std::string::npos) << built.config;
    // Enrollment's level comes from the clean keywords alone: the highest
    // up to 60 that none of these three misses.
    const std::vector<int>& clean = built.condition_levels.front().second;
    EXPECT_EQ(built.user_recording_level, std::clamp(clean.front(), 0, 60));
    // The calibration counts the negatives' room copies (and their noisy copies) too.
    kxbuild::BuildOptions no_rooms = SmallOptions();
    // By default each negative gets one room copy, and each of those two recordings one noisy
    // copy: four times the audio against two times without rooms. The expected ratio is therefore
    // about 2, checked against 1.9.
    no_rooms.negative_room_copies = 0;
    EXPECT_GT(built.calibration_hours, 1.9 * kxbuild::BuildBaseModel(in, no_rooms).calibration_hours);
    bool noted = false;
    for (const std::string& note : built.notes) noted = noted || note.find("room copies") != std::string::npos;
    EXPECT_TRUE(noted);
    EXPECT_EQ(kxbuild::BuildBaseModel(in, SmallOptions()).model, built.model) << "deterministic";
}

TEST(BuildInRooms, CopiesBelowTheFloorCalibrateButDoNotTrain) {
    const kxbuild::BuildInputs in = SmallInputs();
    kxbuild::BuildOptions options = SmallOptions();
    options.training_snr_floor_db = -10.0;
    const kxbuild::BuiltModel all = kxbuild::BuildBaseModel(in, options);
    options.training_snr_floor_db = 6.0;
    const kxbuild::BuiltModel floored = kxbuild::BuildBaseModel(in, options);
    EXPECT_NE(all.model, floored.model) << "the 3 dB copies trained the first";
    EXPECT_DOUBLE_EQ(all.calibration_hours, floored.calibration_hours) << "and calibrate both";
    options.training_snr_floor_db = 2.0;
    EXPECT_EQ(kxbuild::BuildBaseModel(in, options).model, all.model) << "no copy lies between 2 and 3 dB";
    options.training_snr_floor_db = 12.0;
    // No SNR in use lies between 6 and 12 dB, so both floors must select the same copies, provided
    // that a copy exactly at the floor is let in.
    EXPECT_EQ(kxbuild::BuildBaseModel(in, options).model, floored.model) << "copies at the floor itself train";
    // The floor looks at the training copies' own SNRs: all at 3 dB, none trains.
    options.training_snr_floor_db = 6.0;
    options.training_noise_snrs_db = {3.0};
    kxbuild::BuildOptions no_copies = SmallOptions();
    // Only the noisy copies are switched off for training; the room copies stay, as they do in the
    // build they are compared with.
    no_copies.training_noisy_copies = 0;
    no_copies.training_negative_noisy_copies = 0;
    EXPECT_EQ(kxbuild::BuildBaseModel(in, options).model, kxbuild::BuildBaseModel(in, no_copies).model);
}

TEST(KeywordTraining, TheUserBackgroundLeavesTheCopiesOut) {
    const kxbuild::BuildInputs in = SmallInputs();
    kxbuild::KeywordTrainingSet clean;
    for (const Recording& r : in.positives) {
        // The label is the half second from sample 8000, cut short where the recording ends.
        // Recordings must hold more than 8000 samples for the span not to be empty or reversed.
        clean.positives.push_back({r.samples, 8000, std::min<size_t>(r.samples.size(), 8000 + 8000)});
    }
    for (const Recording& r : in.negatives) clean.negatives.push_back(r.samples);
    kxbuild::KeywordTrainingSet with_copies = clean;
    for (const kxbuild::LabelledRecording& p : clean.positives) {
        with_copies.positives.push_back(
            {kxbuild::MixAtSnr(p.samples, in.noises[0].samples, 6.0, 0), p.keyword_begin, p.keyword_end});
    }
    kxbuild::TrainerSettings settings;  // no alignment: every positive keeps its labelled span
    settings.background_components = 2;
    settings.user_components = 2;
    const kxbuild::TrainedModel alone = kxbuild::TrainKeyword(clean, settings);
    const kxbuild::TrainedModel seen = kxbuild::TrainKeyword(with_copies, settings);
    EXPECT_NE(seen.stored_user_background.means, alone.stored_user_background.means) << "the copies' frames count";
    // This is the index of the first copy. The copies were appended after the clean positives, so
    // everything from here on is left out of the user background, and the order of the two groups
    // matters.
    with_copies.copies_from = clean.positives.size();
    const kxbuild::TrainedModel left_out = kxbuild::TrainKeyword(with_copies, settings);
    // Exact equality is possible because the clean positives and their order are the same in both
    // sets.
    EXPECT_EQ(left_out.stored_user_background.means, alone.stored_user_background.means);
    EXPECT_EQ(left_out.stored_user_background.consts, alone.stored_user_background.consts);
}

TEST(BuildInRooms, HardNegativesTrainTheBackgroundAgain) {
    const kxbuild::BuildInputs in = SmallInputs();
    kxbuild::BuildOptions options = SmallOptions();
    const kxbuild::BuiltModel once = kxbuild::BuildBaseModel(in, options);
    // The share is the only option changed between the two builds, so a different model can only
    // come from the hard negatives.
    options.hard_negative_share = 0.3;
    const kxbuild::BuiltModel twice = kxbuild::BuildBaseModel(in, options);
    EXPECT_NE(twice.model, once.model);
    EXPECT_EQ(kxbuild::BuildBaseModel(in, options).model, twice.model) << "deterministic";
}

// More copies of the training sets (or other noises and SNRs) train another
// model and leave the calibration as it is, so recipes are measured alike.
TEST(BuildInRooms, TrainingCopiesAreCountedApartFromTheCalibrations) {
    const kxbuild::BuildInputs in = SmallInputs();
    const kxbuild::BuiltModel usual = kxbuild::BuildBaseModel(in, SmallOptions());
    // Group sizes are compared instead of the levels themselves, because the levels depend on the
    // trained model while the sizes show only what was calibrated.
    const auto counts = [](const kxbuild::BuiltModel& built) {
        std::vector<std::pair<std::string, size_t>> out;
        for (const auto& [condition, levels] : built.condition_levels) out.emplace_back(condition, levels.size());
        return out;
    };
    // Returns the note that starts with this prefix, or an empty string when the build wrote none.
    const auto note = [](const kxbuild::BuiltModel& built) {
        for (const std::string& n : built.notes)
            if (n.rfind("training copies: ", 0) == 0) return n;
        return std::string();
    };
    EXPECT_EQ(note(usual), "") << "the training copies are the calibration's";

    // 12 training positives and 8 negatives: 4 room copies of each positive,
    // 3 noisy copies of each of the 60, none of the negatives' rooms, 2 noisy
    // copies of each negative.
    kxbuild::BuildOptions more = SmallOptions();
    more.training_room_copies = 4;
    more.training_noisy_copies = 3;
    more.training_negative_room_copies = 0;
    more.training_negative_noisy_copies = 2;
    const kxbuild::BuiltModel trained_more = kxbuild::BuildBaseModel(in, more);
    // The noisy copies are made of the room copies too: 12 * 4 = 48 in rooms, then (12 + 48) * 3 =
    // 180 noisy. The negatives have no rooms, so 8 * 2 = 16.
    EXPECT_EQ(note(trained_more),
              "training copies: 48 room and 180 noisy of positives, 0 room and 16 noisy of "
              "negatives, with 2 noises");
    EXPECT_NE(trained_more.model, usual.model);
    EXPECT_DOUBLE_EQ(trained_more.calibration_hours, usual.calibration_hours);
    EXPECT_EQ(counts(trained_more), counts(usual));

    // Each count (and the SNRs) given as the calibration's builds the usual model.
    kxbuild::BuildOptions same = SmallOptions();
    same.training_room_copies = same.room_copies;
    same.training_negative_room_copies = same.negative_room_copies;
    same.training_noisy_copies = same.noisy_copies;
    // There is one calibration count of noisy copies for positives and negatives alike, so both
    // training counts are set from it.
    same.training_negative_noisy_copies = same.noisy_copies;
    same.training_noise_snrs_db = same.noise_snrs_db;
    EXPECT_EQ(kxbuild::BuildBaseModel(in, same).model, usual.model);

    // Other SNRs, other noises: another model, the same calibration (its
    // noisy keywords still named after --noises).
    kxbuild::BuildOptions louder = SmallOptions();
    louder.training_noise_snrs_db = {20.0};
    const kxbuild::BuiltModel at20 = kxbuild::BuildBaseModel(in, louder);
    EXPECT_NE(at20.model, usual.model);
    EXPECT_EQ(counts(at20), counts(usual));
    kxbuild::BuildInputs hum_only = in;
    // The training noises replace the others for training only; in.noises stays in place and still
    // supplies the calibration copies.
    hum_only.training_noises = {in.noises[1]};
    const kxbuild::BuiltModel hummed = kxbuild::BuildBaseModel(hum_only, SmallOptions());
    EXPECT_NE(hummed.model, usual.model);
    EXPECT_EQ(counts(hummed), counts(usual));
    EXPECT_DOUBLE_EQ(hummed.calibration_hours, usual.calibration_hours);
    // Here the counts are the usual ones: 12 * 2 = 24 in rooms and (12 + 24) * 1 = 36 noisy, then
    // 8 * 1 = 8 and (8 + 8) * 1 = 16 for the negatives.
    EXPECT_EQ(note(hummed),
              "training copies: 24 room and 36 noisy of positives, 8 room and 16 noisy of negatives, "
              "with 1 noise");
}

TEST(BuildInRooms, BadRoomOptionsAreRefused) {
    const kxbuild::BuildInputs in = SmallInputs();
    // Spoils one option in a fresh set and tells whether the build was refused with a message
    // about the build options. A BuildError with another cause counts as not refused, so each case
    // must fail for the right reason.
    const auto refused = [&](const std::function<void(kxbuild::BuildOptions&)>& spoil) {
        kxbuild::BuildOptions options = SmallOptions();
        spoil(options);
        try {
            kxbuild::BuildBaseModel(in, options);
        } catch (const kxbuild::BuildError& e) {
            return std::string(e.what()).find("build options") != std::string::npos;
        }
        return false;
    };
    // 17 is the first count over the limit; 16 is accepted further down.
    EXPECT_TRUE(refused([](kxbuild::BuildOptions& o) { o.room_copies = 17; }));
    EXPECT_TRUE(refused([](kxbuild::BuildOptions& o) { o.negative_room_copies = -1; }));
    EXPECT_TRUE(refused([](kxbuild::BuildOptions& o) { o.hard_negative_share = 1.5; }));
    // NaN compares false with every bound, so a plain check for too small or too large would let
    // it through. It needs its own case for each floating-point option.
    EXPECT_TRUE(refused([](kxbuild::BuildOptions& o) { o.hard_negative_share = std::nan(""); }));
    EXPECT_TRUE(refused([](kxbuild::BuildOptions& o) { o.training_snr_floor_db = std::nan(""); }));
    EXPECT_FALSE(refused([](kxbuild::BuildOptions& o) { o.room_copies = 16; }));
    EXPECT_TRUE(refused([](kxbuild::BuildOptions& o) { o.training_room_copies = 17; }));
    EXPECT_TRUE(refused([](kxbuild::BuildOptions& o) { o.training_negative_room_copies = -2; }));
    EXPECT_TRUE(refused([](kxbuild::BuildOptions& o) { o.training_noisy_copies = 17; }));
    EXPECT_TRUE(refused([](kxbuild::BuildOptions& o) { o.training_negative_noisy_copies = -2; }));
    EXPECT_TRUE(refused([](kxbuild::BuildOptions& o) { o.training_noise_snrs_db = {std::nan("")}; }));
    EXPECT_TRUE(refused([](kxbuild::BuildOptions& o) { o.training_noise_snrs_db = {61.0}; }));
    EXPECT_FALSE(refused([](kxbuild::BuildOptions& o) { o.training_noisy_copies = 16; }));
    // Training copies need noises (and calibration noises beside training ones).
    kxbuild::BuildInputs quiet = kxtest::SmallBuildInputs();
    kxbuild::BuildOptions copies = kxtest::SmallBuildOptions();
    copies.training_noisy_copies = 1;
    EXPECT_THROW(kxbuild::BuildBaseModel(quiet, copies), kxbuild::BuildError);
    // Training noises alone do not stand in for the calibration's: the build is refused while
    // in.noises is empty, even with the plain options.
    quiet.training_noises = SmallInputs().noises;
    EXPECT_THROW(kxbuild::BuildBaseModel(quiet, kxtest::SmallBuildOptions()), kxbuild::BuildError);
}

}  // namespace
