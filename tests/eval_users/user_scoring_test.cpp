// The evaluation's enrollment and scoring against the library: a synthetic
// voice enrolled into a base model that really detects its keyword, scored
// on its own held-out recordings and on another voice's. The scorer must
// report the level the library's keyword-and-user scan reports, and a user
// score wherever the engine decided.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "model/sound_model.h"
#include "tests/support/keyword_trainer.h"
#include "tests/support/model_builder.h"
#include "tests/support/synthetic_audio.h"
#include "tests/training/enrollment_model.h"
#include "tools/eval_users/user_match_evaluation.h"
#include "tools/eval_users/user_scoring.h"
#include "training/recording_scan.h"

namespace {

using kxeval::EnrollUser;
using kxeval::UserScorer;

// Enrolls one synthetic voice into the base model and holds the evaluation code to the library's
// own answers. The base model and the enrollment are static, built before the first test and
// shared by the whole suite, so the tests only read them. Tests that build a scorer on the
// enrolled model assert the enrollment status first, because a failed enrollment leaves nothing
// meaningful to score. User levels are compared with a direct library scan of the same samples.
// One test passes the base model to the complete evaluation instead, which enrolls its speakers
// itself.
class EvaluationScoring : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The pointers outlive a run of the suite, so a repeated set-up, as with --gtest_repeat,
        // keeps the existing models instead of training and leaking new ones.
        if (base_ != nullptr) return;
        base_ = new std::vector<uint8_t>(kxtest::BuildModel(kxtest::EnrollmentModelSpec()));
        std::vector<std::vector<int16_t>> enroll;
        // Seeds 10 to 14 are for enrollment; the tests score seeds from 30 up, so no recording is
        // both enrolled and scored.
        for (uint32_t seed = 10; seed < 15; ++seed)
            enroll.push_back(kxtest::EnrollmentRecording(kxtest::LowVoice(), seed));
        enrolled_ = new kxeval::Enrollment(EnrollUser(*base_, "tritone", enroll));
    }

    static int16_t LibraryUserLevel(const std::vector<int16_t>& samples) {
        SoundModel model;
        // EXPECT is needed here because the ASSERT macros only work in functions that return void.
        // After a failure the function still returns a level, which is -1 if nothing wrote to it.
        EXPECT_EQ(model.Parse(enrolled_->model.data(), uint32_t(enrolled_->model.size())), SML_STATUS_SUCCESS);
        const kx::SampleBuffer recording(samples.data(), uint32_t(samples.size()));
        int16_t level = -1;
        float score = 0.0f;
        int32_t end = 0;
        EXPECT_EQ(kx::ScanRecording(kx::kScanKeywordAndUser, model, recording, "tritone", kxeval::kEnrolledUser, &level,
                                    &score, &end),
                  SML_STATUS_SUCCESS);
        return level;
    }

    static std::vector<uint8_t>* base_;
    static kxeval::Enrollment* enrolled_;
};
std::vector<uint8_t>* EvaluationScoring::base_ = nullptr;
kxeval::Enrollment* EvaluationScoring::enrolled_ = nullptr;

TEST_F(EvaluationScoring, LevelsAreTheLibraryScansAndDecisionsCarryAScore) {
    ASSERT_EQ(enrolled_->status, SML_STATUS_SUCCESS);
    const UserScorer scorer(enrolled_->model, "tritone");
    struct Row {
        const char* who;
        kxtest::Voice voice;
        uint32_t seed;
    };
    const Row rows[] = {{"enrolled voice", kxtest::LowVoice(), 30},
                        {"enrolled voice", kxtest::LowVoice(), 31},
                        {"other voice", kxtest::HighVoice(), 40},
                        {"other voice", kxtest::HighVoice(), 41}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.who) + ", seed " + std::to_string(row.seed));
        const std::vector<int16_t> samples = kxtest::EnrollmentRecording(row.voice, row.seed);
        const kxeval::UserTrial trial = scorer.Score(samples);
        EXPECT_EQ(trial.user_level, LibraryUserLevel(samples));
        EXPECT_TRUE(trial.user_score.has_value()) << "the keyword is said clearly: the engine must decide";
        EXPECT_GT(trial.keyword_level, 0);
    }
}

TEST_F(EvaluationScoring, TheEnrolledVoiceOutscoresAnotherVoice) {
    ASSERT_EQ(enrolled_->status, SML_STATUS_SUCCESS);
    std::vector<kxeval::SpeakerRecordings> speakers(2);
    speakers[0].speaker = "low";
    speakers[1].speaker = "high";
    for (uint32_t seed = 10; seed < 15; ++seed) {
        speakers[0].enroll.push_back({"low", kxtest::EnrollmentRecording(kxtest::LowVoice(), seed)});
        speakers[1].enroll.push_back({"high", kxtest::EnrollmentRecording(kxtest::HighVoice(), seed)});
    }
    for (uint32_t seed = 50; seed < 54; ++seed) {
        speakers[0].test.push_back({"low", kxtest::EnrollmentRecording(kxtest::LowVoice(), seed)});
        speakers[1].test.push_back({"high", kxtest::EnrollmentRecording(kxtest::HighVoice(), seed)});
    }
    // Each speaker's impostor trials are the other speaker's test recordings: 4 genuine and 4
    // impostor trials for each of two speakers, hence the totals of 8 below.
    const kxeval::EvaluationResult result = kxeval::EvaluateUserMatch("synthetic", *base_, speakers, {}, 2, {});
    ASSERT_EQ(result.speakers.size(), 2u);
    for (const kxeval::SpeakerResult& s : result.speakers) {
        SCOPED_TRACE(s.speaker);
        ASSERT_EQ(s.enrollment_status, 0u);
        EXPECT_EQ(s.genuine.size(), 4u);
        EXPECT_EQ(s.impostor.size(), 4u);
        for (const kxeval::Trial& t : s.genuine) EXPECT_EQ(t.spoken_by, s.speaker);
        ASSERT_TRUE(s.rates.detected.has_value());
        // A rate of exactly 0 needs a threshold that all detected genuine scores reach and no
        // detected impostor score does, so this checks full separation of the two voices, not just
        // a better average.
        EXPECT_EQ(s.rates.detected->rate, 0.0);
    }
    EXPECT_EQ(result.genuine_counts.trials, 8u);
    EXPECT_EQ(result.impostor_counts.trials, 8u);
}

TEST_F(EvaluationScoring, NoKeywordMeansNoUserScore) {
    ASSERT_EQ(enrolled_->status, SML_STATUS_SUCCESS);
    const UserScorer scorer(enrolled_->model, "tritone");
    const std::vector<int16_t> hum = kxtest::MakeNoise(32000, {.seed = 7, .level_dbfs = -40.0});
    const kxeval::UserTrial trial = scorer.Score(hum);
    EXPECT_FALSE(trial.user_score.has_value());
    // The level is compared with the library's rather than with a fixed number, so only the
    // missing score is specific to this case.
    EXPECT_EQ(trial.user_level, LibraryUserLevel(hum));
}

TEST_F(EvaluationScoring, AModelWithoutTheEnrolledUserIsRefused) {
    // The base model has no enrolled user at all; the second refusal below has the user but asks
    // for a keyword name the model was not enrolled with.
    EXPECT_THROW(UserScorer(*base_, "tritone"), std::runtime_error);
    ASSERT_EQ(enrolled_->status, SML_STATUS_SUCCESS);
    EXPECT_THROW(UserScorer(enrolled_->model, "other"), std::runtime_error);
}

}  // namespace
