// The calibration background: audio without the phrase that the builder
// scores as it is (never copied into noisy or room versions) and counts in
// the false-alarm rates beside the calibration negatives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder/build_model.h"
#include "tests/builder/small_build.h"
#include "tests/support/synthetic_audio.h"

namespace {

using kxbuild::Recording;

class CalibrationBackground : public testing::Test {
protected:
    static kxbuild::BuildInputs Inputs() {
        kxbuild::BuildInputs in = kxtest::SmallBuildInputs();
        for (size_t i = 0; i < in.positives.size(); i += 5) in.calibration_positives.push_back(in.positives[i]);
        for (size_t i = 0; i < in.negatives.size(); i += 3) in.calibration_negatives.push_back(in.negatives[i]);
        kxtest::StreamOptions noise{.seed = 8100};
        in.noises.push_back(Recording{"hiss.wav", kxtest::MakeNoiseStream(3000.0, noise).samples});
        return in;
    }
    static kxbuild::BuildOptions Options() {
        kxbuild::BuildOptions options = kxtest::SmallBuildOptions();
        options.noisy_copies = 2;
        return options;
    }
    static double Hours(const std::vector<Recording>& recordings) {
        double samples = 0.0;
        for (const Recording& r : recordings) samples += static_cast<double>(r.samples.size());
        return samples / 16000.0 / 3600.0;
    }
};

TEST_F(CalibrationBackground, CountsAsItIsAndItsPeaksSetTheLevels) {
    const kxbuild::BuildInputs plain = Inputs();
    const kxbuild::BuiltModel without = kxbuild::BuildBaseModel(plain, Options());
    EXPECT_EQ(without.calibration_background_hours, 0.0);
    // The calibration negatives are scored with their two noisy copies.
    EXPECT_NEAR(without.calibration_hours, 3.0 * Hours(plain.calibration_negatives), 1e-9);

    // Quiet audio: the hours grow by its length alone (no copies of it), and
    // its peaks join the negatives'.
    kxbuild::BuildInputs quiet = Inputs();
    for (uint32_t i = 0; i < 6; ++i) {
        kxtest::StreamOptions stream{.seed = 8200 + i};
        quiet.calibration_background.push_back(
            Recording{"quiet" + std::to_string(i) + ".wav", kxtest::MakeNoiseStream(30000.0, stream).samples});
    }
    const kxbuild::BuiltModel with_quiet = kxbuild::BuildBaseModel(quiet, Options());
    EXPECT_NEAR(with_quiet.calibration_background_hours, Hours(quiet.calibration_background), 1e-12);
    EXPECT_NEAR(with_quiet.calibration_hours, without.calibration_hours + Hours(quiet.calibration_background), 1e-9);
    EXPECT_GT(with_quiet.calibration[0].false_alarms, without.calibration[0].false_alarms);

    // Background that holds the keyword: its peaks are false alarms, so the
    // same level asks for a higher score.
    kxbuild::BuildInputs loud = Inputs();
    const kxtest::SyntheticKeyword keyword = kxtest::MakeSyntheticKeyword({.seed = 3});
    for (uint32_t i = 0; i < 6; ++i) {
        kxtest::StreamOptions stream{.seed = 8300 + i};
        loud.calibration_background.push_back(
            Recording{"talk" + std::to_string(i) + ".wav", kxtest::MakeKeywordStream(keyword, stream).samples});
    }
    const kxbuild::BuiltModel with_keywords = kxbuild::BuildBaseModel(loud, Options());
    for (int level : {54, 69, 84})
        EXPECT_GT(with_keywords.calibration[level].threshold, without.calibration[level].threshold) << level;
    // Training does not see the background: the model differs only in its
    // threshold table, so the configs' user statistics agree.
    EXPECT_EQ(with_keywords.user_score_mean, without.user_score_mean);
    EXPECT_EQ(with_keywords.user_score_deviation, without.user_score_deviation);
}

TEST_F(CalibrationBackground, AnEmptyBackgroundRecordingIsNamedLikeAnyOther) {
    kxbuild::BuildInputs in = Inputs();
    in.calibration_background.push_back(Recording{"empty.wav", {}});
    const std::vector<kxbuild::UnusableRecording> unusable = kxbuild::FindUnusableRecordings(in, Options());
    ASSERT_EQ(unusable.size(), 1u);
    EXPECT_EQ(unusable[0].role, kxbuild::RecordingRole::CalibrationBackground);
    EXPECT_EQ(kxbuild::RecordingRoleName(unusable[0].role), "calibration background");
    try {
        kxbuild::BuildBaseModel(in, Options());
        FAIL() << "an empty background recording was accepted";
    } catch (const kxbuild::BuildError& error) {
        EXPECT_NE(std::string(error.what()).find("calibration background empty.wav"), std::string::npos)
            << error.what();
    }
}

}  // namespace
