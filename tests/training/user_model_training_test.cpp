// User model training: sml_create_user_model on enrollment recordings of one
// synthetic voice, against a base keyword model that really detects the
// keyword; and the pieces it is built from (mixture adaptation, the user
// level table).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "common/parameter_store.h"
#include "model/sound_model.h"
#include "sml/sml.h"
#include "tests/support/keyword_trainer.h"
#include "tests/support/model_builder.h"
#include "tests/training/enrollment_model.h"
#include "training/end_point_detector.h"
#include "training/mixture_adapter.h"
#include "training/recording_scan.h"
#include "training/user_model_training.h"
#include "training/user_level_table.h"

namespace kx {
namespace {

// The one user name these tests enrol under. The base model holds no users, so the first training
// gives this name user index 0.
constexpr const char* kUser = "KXUSER";

std::vector<int16_t> Enrollment(const kxtest::Voice& voice, uint32_t seed) {
    return kxtest::EnrollmentRecording(voice, seed);
}

// What one call of the library gives.
struct Enrolled {
    // Enroll overwrites this with the status of the size query and then, if that succeeded, with
    // the status of the creation.
    SmlStatus status = 99;
    std::vector<uint8_t> model;
    // Stays -1 when the size query fails and the creation is never called; a successful creation
    // reports 0 to 99.
    int16_t level = -1;
};

// One base model, one set of recordings and one training run serve the whole suite. Tests treat
// them as read-only: a test that changed them would alter the input of the tests that run after
// it. A test that needs a variation copies first.
class UserModelTraining : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // GoogleTest can run this setup more than once in a process, for instance with repeated
        // runs. The guard keeps the first set of objects instead of leaking them and training
        // again.
        if (base_ != nullptr) return;
        spec_ = new kxtest::ModelSpec(kxtest::EnrollmentModelSpec());
        base_ = new std::vector<uint8_t>(kxtest::BuildModel(*spec_));
        recordings_ = new std::vector<std::vector<int16_t>>();
        // Seeds 10 to 14 make five different utterances of the same voice. The voice comparison
        // test uses seeds 100 and up, so it never scores a recording that was trained on.
        for (uint32_t i = 0; i < 5; ++i) recordings_->push_back(Enrollment(kxtest::LowVoice(), 10 + i));
        // The status is not checked here. Each test that reads the result first asserts that it is
        // SML_STATUS_SUCCESS, otherwise it would parse an unusable model.
        enrolled_ = new Enrolled(Enroll(*base_, "tritone", kUser, *recordings_));
    }

    // Runs the two library calls in their required order: ask for the size, then create into a
    // buffer of exactly that size. The model and the audio come in by value, so the library gets
    // pointers into private copies that live until the return.
    static Enrolled Enroll(std::vector<uint8_t> blob, const char* keyword, const char* user,
                           std::vector<std::vector<int16_t>> audio, const EndPointParams* params = nullptr) {
        Enrolled out;
        const SmlModelBlob in{blob.data(), uint32_t(blob.size())};
        uint32_t size = 0;
        out.status = sml_get_user_model_size(&in, keyword, user, &size);
        if (out.status != SML_STATUS_SUCCESS) return out;
        std::vector<SmlRecording> records;
        for (auto& r : audio) records.push_back({r.data(), uint32_t(r.size())});
        // The addresses are taken in a second loop, once records has stopped growing. A push_back
        // can move the elements, and pointers collected during the first loop would then dangle.
        std::vector<const SmlRecording*> pointers;
        for (auto& r : records) pointers.push_back(&r);
        out.model.assign(size, 0xAB);
        SmlModelBlob result{out.model.data(), size};
        out.status = sml_create_user_model(&in, keyword, user, params, uint32_t(pointers.size()), pointers.data(),
                                           &result, &out.level);
        return out;
    }

    // The caller owns the returned model, and the tests wrap it in a unique_ptr. ASSERT macros
    // need a void function, so a failed parse is only recorded and the model is returned all the
    // same.
    static SoundModel* Parse(const std::vector<uint8_t>& blob) {
        auto* model = new SoundModel();
        EXPECT_EQ(model->Parse(blob.data(), uint32_t(blob.size())), SML_STATUS_SUCCESS);
        return model;
    }

    // The user level that `model` gives `user` on one recording.
    static int16_t UserLevel(SoundModel& model, const char* user, const std::vector<int16_t>& samples) {
        const SampleBuffer recording(samples.data(), uint32_t(samples.size()));
        int16_t level = -1;
        float score = 0.0f;
        int32_t end = 0;
        // A failed scan marks the test as failed but does not stop it, and the level is returned
        // as it stands.
        EXPECT_EQ(ScanRecording(kScanKeywordAndUser, model, recording, "tritone", user, &level, &score, &end),
                  SML_STATUS_SUCCESS);
        return level;
    }

    // The shared objects are plain pointers that are never deleted, so they last until the process
    // ends. The spec is kept beside the built model so that a test can change one property and
    // build a variant of it.
    static kxtest::ModelSpec* spec_;
    static std::vector<uint8_t>* base_;
    static std::vector<std::vector<int16_t>>* recordings_;
    static Enrolled* enrolled_;
};
kxtest::ModelSpec* UserModelTraining::spec_ = nullptr;
std::vector<uint8_t>* UserModelTraining::base_ = nullptr;
std::vector<std::vector<int16_t>>* UserModelTraining::recordings_ = nullptr;
Enrolled* UserModelTraining::enrolled_ = nullptr;

TEST_F(UserModelTraining, TrainsThePairAndReportsALevel) {
    ASSERT_EQ(enrolled_->status, SML_STATUS_SUCCESS);
    std::unique_ptr<SoundModel> trained(Parse(enrolled_->model));
    const int32_t k = trained->KeywordIndex("tritone");
    const int32_t u = trained->UserIndex(kUser);
    ASSERT_GE(k, 0);
    ASSERT_EQ(u, 0) << "the base model has no users";
    EXPECT_EQ(trained->PairTrained(k, u), 1);
    EXPECT_EQ(trained->PairCount(), 1);
    EXPECT_GE(enrolled_->level, 0);
    EXPECT_LE(enrolled_->level, 99);
}

// The pair's mixtures start as clones of the keyword's background mixture;
// the first moves to the user's data, the second a small step away from it.
// Constants and precisions stay as they were.
TEST_F(UserModelTraining, MovesThePairsMixturesAwayFromTheBackground) {
    ASSERT_EQ(enrolled_->status, SML_STATUS_SUCCESS);
    std::unique_ptr<SoundModel> before(Parse(*base_));
    // Adding the user and then the pair, with no training, yields the mixtures training starts
    // from. The user has to exist before a pair can name it.
    ASSERT_EQ(before->AddUser(kUser), SML_STATUS_SUCCESS);
    ASSERT_EQ(before->AddPair("tritone", kUser), SML_STATUS_SUCCESS);
    MixtureValues background, backgroundSecond;
    ASSERT_EQ(before->GetPairMixtures("tritone", kUser, &background, &backgroundSecond), SML_STATUS_SUCCESS);

    std::unique_ptr<SoundModel> trained(Parse(enrolled_->model));
    MixtureValues first, second;
    ASSERT_EQ(trained->GetPairMixtures("tritone", kUser, &first, &second), SML_STATUS_SUCCESS);
    // The lambda below walks the first mixture's means and reads the other at the same index, so
    // the lengths must agree.
    ASSERT_EQ(first.means.size(), background.means.size());

    // Average absolute change per mean value: two means that moved by 0.2 and by -0.4 give 0.3.
    // Absolute values keep opposite moves from cancelling out.
    auto meanShift = [](const MixtureValues& a, const MixtureValues& b) {
        double sum = 0.0;
        for (size_t i = 0; i < a.means.size(); ++i) sum += std::fabs(a.means[i] - b.means[i]);
        return sum / double(a.means.size());
    };
    const double firstShift = meanShift(first, background), secondShift = meanShift(second, backgroundSecond);
    EXPECT_GT(firstShift, 0.05) << "the user mixture takes the user's means";
    EXPECT_GT(secondShift, 0.0) << "the second mixture moves too";
    // The bound is relative: if the first mixture moved by 0.5 on average, the second must have
    // moved by less than 0.05.
    EXPECT_LT(secondShift, firstShift / 10) << "but only by a small step";
    // Exact comparison is right here, because adaptation copies these values without computing on
    // them.
    EXPECT_EQ(first.weights, background.weights);
    EXPECT_EQ(first.precisions, background.precisions);
    EXPECT_EQ(second.weights, backgroundSecond.weights);
    EXPECT_EQ(second.precisions, backgroundSecond.precisions);
}

// The pair's table row (100 thresholds) in real values.
std::vector<double> PairRow(const SoundModel& model, const char* keyword, const char* user) {
    // The row holds the stored integers merely widened to double; callers divide by 64 to get
    // scores. Rows lie one after another, 100 entries each, so the pair with ordinal 2 starts at
    // entry 200.
    const int32_t k = model.KeywordIndex(keyword);
    const int32_t pair = model.PairOrdinal(k, model.UserIndex(user));
    EXPECT_GE(pair, 0);
    // EXPECT does not end the function, so this return keeps a negative ordinal from becoming a
    // huge offset. The empty row then fails the caller's size assertion.
    if (pair < 0) return {};
    const int16_t* row = model.Handle()->view.v5.users.pair_thresholds + size_t(pair) * 100;
    return std::vector<double>(row, row + 100);
}

// Levels 0 .. 59 rise linearly from the user's start s to s + 2 sigma;
// levels 60 .. 99 run linearly from there to the lowest own training score,
// which level 99 holds. The start lies part of the way to the user's
// impostor centre, never stricter than the own recordings allow unless the
// keyword's mean user score already was.
TEST_F(UserModelTraining, ThresholdsFollowTheTwoSegmentTable) {
    ASSERT_EQ(enrolled_->status, SML_STATUS_SUCCESS);
    std::unique_ptr<SoundModel> trained(Parse(enrolled_->model));
    ASSERT_EQ(trained->UserLevelCount(), 100);
    std::vector<double> row = PairRow(*trained, "tritone", kUser);
    ASSERT_EQ(row.size(), 100u);
    // Thresholds are stored in steps of 1/64, so a stored 128 means a score of 2.0.
    for (double& t : row) t /= 64.0;

    UserScoreStats stats{};
    trained->UserScoreStatistics(trained->KeywordIndex("tritone"), &stats);
    // Q20 values carry 20 fraction bits, hence the division by 1048576, which is 2 to the power
    // 20.
    const double m = UserScoreStatsMeanQ20(stats) / 1048576.0;
    const double sigma = UserScoreStatsDeviationQ20(stats) / 1048576.0;
    const double start = row[0];
    // The knee between the two segments. With a start of 1.0 and a sigma of 0.5 it lies at 2.0,
    // and level 30 is halfway there at 1.5.
    const double b = start + 2.0 * sigma;
    // The start is read back from the table and is therefore rounded itself, as is every entry
    // compared with it. The tolerance is one stored step.
    for (int i = 0; i < 60; ++i) EXPECT_NEAR(row[i], start + (b - start) * i / 60.0, 1.0 / 64) << "level " << i;
    const double lowest = row[99];
    // The second segment spans 39 steps, from 60 to 99, so level 79 lies 19/39 of the way. The
    // extra 1e-9 absorbs floating point error when a difference is exactly one step.
    for (int i = 60; i < 99; ++i)
        EXPECT_NEAR(row[i], b + (lowest - b) * (i - 60) / 39.0, 1.0 / 64 + 1e-9) << "level " << i;
    // The lowest value an int16_t entry can hold is -32768, and divided by 64 that is -512, the
    // same number that marks a recording without a user score.
    EXPECT_GT(lowest, -512.0) << "the user's own recordings were scored";
    // With m = 1, sigma = 0.5 and a lowest score of 3, the start may be at most max(1, 2) = 2.
    // With a lowest score of 1.5 the second term drops to 0.5 and m = 1 is the limit.
    EXPECT_LE(start, std::max(m, lowest - 2.0 * sigma) + 1.0 / 64);
}

// With sml_user_score_centre_weight 0 the table starts from the keyword's
// mean user score, the same for every user; by default part of the way to
// the user's own impostor centre, which for this user lies elsewhere.
TEST_F(UserModelTraining, TheCentringCanBeSwitchedOff) {
    std::unique_ptr<SoundModel> base(Parse(*base_));
    BlockVector<SampleBuffer> recordings;
    for (const std::vector<int16_t>& r : *recordings_) recordings.PushBack(SampleBuffer(r.data(), uint32_t(r.size())));
    const EndPointParams params = LoadEndPointParams();
    // Overrides this single parameter. It is handed only to the first of the two trainings, which
    // otherwise get identical input.
    const ParameterStore off({{"sml_user_score_centre_weight", ParameterEntry::Float(0.0f)}});
    SoundModel shared, own;
    int16_t level = 0;
    // Default arguments can be left out only from the end, so passing the parameter store means
    // spelling out the search level before it.
    ASSERT_EQ(
        CreateUserModel(*base, "tritone", kUser, params, recordings, &shared, &level, kScanKeywordSensitivity, off),
        SML_STATUS_SUCCESS);
    ASSERT_EQ(CreateUserModel(*base, "tritone", kUser, params, recordings, &own, &level), SML_STATUS_SUCCESS);

    UserScoreStats stats{};
    // The mean comes from the untrained base model, since it belongs to the keyword and not to any
    // user.
    base->UserScoreStatistics(base->KeywordIndex("tritone"), &stats);
    const double m = UserScoreStatsMeanQ20(stats) / 1048576.0;
    const std::vector<double> sharedRow = PairRow(shared, "tritone", kUser);
    const std::vector<double> ownRow = PairRow(own, "tritone", kUser);
    ASSERT_EQ(sharedRow.size(), 100u);
    ASSERT_EQ(ownRow.size(), 100u);
    EXPECT_NEAR(sharedRow[0] / 64.0, m, 1.0 / 64);
    // Both entries are whole stored steps, so a difference above 0.1 means at least 7 of them:
    // 7/64 is about 0.109, while 6/64 is only 0.094.
    EXPECT_GT(std::fabs(ownRow[0] - sharedRow[0]) / 64.0, 0.1) << "the centre moved the start";
    // Centring affects where the table starts, while level 99 depends on the recordings alone. The
    // stored integers must therefore match exactly.
    EXPECT_EQ(ownRow[99], sharedRow[99]) << "the own lowest score is the same";
    EXPECT_EQ(own.WrittenSize(), shared.WrittenSize());
}

// Training scores its cut recordings with the keyword searched at the level
// it is given: at the default level every one is scored; at one level above
// the weakest recording's keyword, that recording gets no user score (-512,
// left out of the table).
TEST_F(UserModelTraining, TheTrainingsScansFollowTheGivenLevel) {
    std::unique_ptr<SoundModel> base(Parse(*base_));
    BlockVector<SampleBuffer> full, cut;
    for (const std::vector<int16_t>& r : *recordings_) full.PushBack(SampleBuffer(r.data(), uint32_t(r.size())));
    // The keyword levels are measured on the cut recordings, because those are what TrainUserModel
    // receives further down.
    ASSERT_EQ(CutTrainingRecordings(*base, "tritone", LoadEndPointParams(), full, &cut), SML_STATUS_SUCCESS);
    const SmlModelBlob blob{base_->data(), uint32_t(base_->size())};
    std::vector<int> highest;
    for (const SampleBuffer& r : cut) {
        std::vector<int16_t> samples(r.Samples(), r.Samples() + r.Count());
        const SmlRecording recording{samples.data(), uint32_t(samples.size())};
        // Stays -1 if no level finds the keyword. The computed level would then be 0, and the
        // assertion on 70 reports it.
        int found = -1;
        // Goes through every level without stopping at the first miss and keeps the last hit, so a
        // gap in between does not hide a higher level that works.
        for (uint32_t level = 0; level <= SML_HIGHEST_KEYWORD_LEVEL; ++level) {
            int32_t position = 0;
            if (sml_get_keyword_end_position_at_level(&blob, "tritone", &recording, level, &position) == 0)
                found = int(level);
        }
        highest.push_back(found);
    }
    // One above the weakest recording's highest level. For highest levels 90, 85, 97, 88 and 93
    // this gives 86, at which the second recording is no longer found.
    const int level = *std::min_element(highest.begin(), highest.end()) + 1;
    ASSERT_GE(level, 70) << "cut recordings the default search finds";
    // If even the weakest recording were found at level 99 the result would be 100, which is not a
    // level, and the test would have nothing to show.
    ASSERT_LE(level, 99);

    for (const int searched : {int(kScanKeywordSensitivity), level}) {
        // Fresh outputs for each pass, so scores from the first search cannot be counted in the
        // second.
        SoundModel trained;
        BlockVector<int16_t> levels;
        BlockVector<float> scores;
        std::optional<float> centre;
        ASSERT_EQ(TrainUserModel(*base, "tritone", kUser, cut, &trained, &levels, &scores, &centre, uint8_t(searched)),
                  SML_STATUS_SUCCESS);
        ASSERT_EQ(scores.Size(), cut.Size());
        EXPECT_TRUE(centre.has_value());
        for (size_t i = 0; i < scores.Size(); ++i) {
            if (searched == int(kScanKeywordSensitivity)) {
                EXPECT_GT(scores.At(i), -512.0f) << "recording " << i << " at the default level";
            } else if (highest[i] < searched) {
                // Holds for at least the weakest recording, as the searched level is its highest
                // plus one. Recordings still found at this level are left unchecked.
                EXPECT_EQ(scores.At(i), -512.0f) << "recording " << i << " at level " << searched;
            }
        }
    }
}

// Averages the user level over four new utterances per voice, because a single one may vary. The
// margin is ten levels: an own average of 60 requires the other voice to stay below 50.
TEST_F(UserModelTraining, TheTrainedUserScoresTheirOwnVoiceAboveAnother) {
    ASSERT_EQ(enrolled_->status, SML_STATUS_SUCCESS);
    std::unique_ptr<SoundModel> trained(Parse(enrolled_->model));
    double own = 0.0, other = 0.0;
    const int tries = 4;
    for (uint32_t i = 0; i < tries; ++i) {
        own += UserLevel(*trained, kUser, Enrollment(kxtest::LowVoice(), 100 + i));
        other += UserLevel(*trained, kUser, Enrollment(kxtest::HighVoice(), 100 + i));
    }
    EXPECT_GT(own / tries, other / tries + 10) << "own voice " << own / tries << ", other voice " << other / tries;
}

TEST_F(UserModelTraining, IsDeterministicAndLeavesTheCallersModelAlone) {
    ASSERT_EQ(enrolled_->status, SML_STATUS_SUCCESS);
    const std::vector<uint8_t> original = *base_;
    std::vector<uint8_t> blob = *base_;
    const Enrolled again = Enroll(blob, "tritone", kUser, *recordings_);
    ASSERT_EQ(again.status, SML_STATUS_SUCCESS);
    // Compares the whole blob, so any dependence on time, addresses or uninitialised memory in
    // what is written would show here.
    EXPECT_EQ(again.model, enrolled_->model) << "the same inputs give the same bytes";
    EXPECT_EQ(again.level, enrolled_->level);
    EXPECT_EQ(blob, original);
}

// Training a user who already has a pair trains that pair further: adding
// it reports "already trained", which creation accepts.
TEST_F(UserModelTraining, RetrainsAnExistingPair) {
    ASSERT_EQ(enrolled_->status, SML_STATUS_SUCCESS);
    // The input is now the trained model, which already contains the user and the pair.
    const Enrolled again = Enroll(enrolled_->model, "tritone", kUser, *recordings_);
    ASSERT_EQ(again.status, SML_STATUS_SUCCESS);
    std::unique_ptr<SoundModel> trained(Parse(again.model));
    EXPECT_EQ(trained->UserCount(), 1);
    EXPECT_EQ(trained->PairCount(), 1);
    // No second user or pair is added, so the model keeps its size and only its contents differ.
    EXPECT_EQ(again.model.size(), enrolled_->model.size());
    EXPECT_NE(again.model, enrolled_->model) << "the mixtures were adapted further";
}

// Every failure leaves the caller's output buffer and level untouched.
TEST_F(UserModelTraining, FailuresWriteNothing) {
    std::vector<std::vector<int16_t>> withSilence = *recordings_;
    // Only the third recording is silenced, and it keeps its length. One such recording is enough
    // to fail the whole creation, even with four good ones beside it.
    withSilence[2].assign(withSilence[2].size(), 0);
    std::vector<std::vector<int16_t>> withoutKeyword = *recordings_;
    EndPointParams strict = LoadEndPointParams();
    // Set so high that no segment of these recordings reaches it. Speech is present but none is
    // usable, which has a status of its own.
    strict.snrThresholds = 200.0f;
    kxtest::ModelSpec bound = *spec_;
    // Builds the same model with its first keyword bound to a user; such a keyword refuses
    // training data.
    bound.keywords[0].bound_to_user = true;

    struct Row {
        const char* name;
        std::vector<uint8_t> blob;
        const char* keyword;
        std::vector<std::vector<int16_t>> audio;
        // Points at strict in the enclosing scope, which outlives the loop over the rows.
        const EndPointParams* params;
        SmlStatus expected;
    };
    const Row rows[] = {
        {"a silent recording", *base_, "tritone", withSilence, nullptr, SML_STATUS_NO_SPEECH},
        {"no segment above the SNR threshold", *base_, "tritone", *recordings_, &strict, SML_STATUS_NO_USABLE_SPEECH},
        {"the keyword takes no user data", kxtest::BuildModel(bound), "tritone", *recordings_, nullptr,
         SML_STATUS_KEYWORD_TAKES_NO_USER_DATA},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> blob = row.blob;
        const SmlModelBlob in{blob.data(), uint32_t(blob.size())};
        uint32_t size = 0;
        // The size query answers 2 for the bound keyword; the buffer for the
        // creation is the model's own size then.
        if (sml_get_user_model_size(&in, row.keyword, kUser, &size) != SML_STATUS_SUCCESS) size = in.size;
        std::vector<SmlRecording> records;
        std::vector<std::vector<int16_t>> audio = row.audio;
        for (auto& r : audio) records.push_back({r.data(), uint32_t(r.size())});
        std::vector<const SmlRecording*> pointers;
        for (auto& r : records) pointers.push_back(&r);
        std::vector<uint8_t> out(size, 0xAB);
        SmlModelBlob result{out.data(), size};
        // A value a successful creation does not report, so any write to the level becomes
        // visible.
        int16_t level = -7;
        EXPECT_EQ(sml_create_user_model(&in, row.keyword, kUser, row.params, uint32_t(pointers.size()), pointers.data(),
                                        &result, &level),
                  row.expected)
            << row.name;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xAB; })) << row.name;
        EXPECT_EQ(level, -7) << row.name;
        // The call worked directly on blob, so this comparison catches a write through the input
        // pointer.
        EXPECT_EQ(blob, row.blob) << row.name;
    }
}

TEST_F(UserModelTraining, AnUnknownKeywordIsNotFound) {
    std::vector<uint8_t> blob = *base_;
    const SmlModelBlob in{blob.data(), uint32_t(blob.size())};
    std::vector<std::vector<int16_t>> audio = *recordings_;
    std::vector<SmlRecording> records;
    for (auto& r : audio) records.push_back({r.data(), uint32_t(r.size())});
    std::vector<const SmlRecording*> pointers;
    for (auto& r : records) pointers.push_back(&r);
    // Sized like the base model without asking the size query, so the expected status has to come
    // from the creation call itself.
    std::vector<uint8_t> out(blob.size(), 0xAB);
    SmlModelBlob result{out.data(), uint32_t(out.size())};
    int16_t level = -7;
    // The count 5 must match the number of shared recordings, since the library reads that many
    // pointers.
    EXPECT_EQ(sml_create_user_model(&in, "untrained", kUser, nullptr, 5, pointers.data(), &result, &level),
              SML_STATUS_KEYWORD_NOT_FOUND);
    EXPECT_EQ(level, -7);
}

// The output buffer must have exactly the size the size query reported.
TEST_F(UserModelTraining, RefusesAnOutputOfAnotherSize) {
    ASSERT_EQ(enrolled_->status, SML_STATUS_SUCCESS);
    std::vector<uint8_t> blob = *base_;
    const SmlModelBlob in{blob.data(), uint32_t(blob.size())};
    std::vector<std::vector<int16_t>> audio = *recordings_;
    std::vector<SmlRecording> records;
    for (auto& r : audio) records.push_back({r.data(), uint32_t(r.size())});
    std::vector<const SmlRecording*> pointers;
    for (auto& r : records) pointers.push_back(&r);
    // One byte too few and one too many: a larger buffer is refused just like a smaller one.
    for (int64_t delta : {-1, 1}) {
        // The sum is done in signed 64 bit so that adding -1 subtracts. For a model of 1000 bytes
        // the buffers get 999 and 1001.
        std::vector<uint8_t> out(size_t(int64_t(enrolled_->model.size()) + delta), 0xAB);
        SmlModelBlob result{out.data(), uint32_t(out.size())};
        int16_t level = -7;
        EXPECT_EQ(sml_create_user_model(&in, "tritone", kUser, nullptr, 5, pointers.data(), &result, &level),
                  SML_STATUS_FAILURE)
            << delta;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xAB; }));
        EXPECT_EQ(level, -7);
    }
}

// Each call spoils exactly one argument and keeps the others non-null, so a wrong status points at
// one check. The model is just 64 zero bytes and the audio silence, which suffices because the
// arguments are rejected first.
TEST(CreateUserModelArguments, AreCheckedBeforeAnyWork) {
    std::vector<uint8_t> bytes(64, 0), outBytes(64, 0);
    std::vector<int16_t> samples(1600, 0);
    // noData claims a length of 64 but has no bytes, which covers the case where the struct is
    // present and its data pointer is null.
    SmlModelBlob model{bytes.data(), 64}, out{outBytes.data(), 64}, noData{nullptr, 64};
    const SmlRecording recording{samples.data(), 1600};
    const SmlRecording* one[] = {&recording};
    // The null stands in second place, so a check of the first pointer alone would miss it.
    const SmlRecording* withNull[] = {&recording, nullptr};
    int16_t level = 0;
    EXPECT_EQ(sml_create_user_model(nullptr, "k", "u", nullptr, 1, one, &out, &level), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_create_user_model(&noData, "k", "u", nullptr, 1, one, &out, &level), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_create_user_model(&model, nullptr, "u", nullptr, 1, one, &out, &level), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_create_user_model(&model, "k", nullptr, nullptr, 1, one, &out, &level), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_create_user_model(&model, "k", "u", nullptr, 0, one, &out, &level), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_create_user_model(&model, "k", "u", nullptr, 1, nullptr, &out, &level), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_create_user_model(&model, "k", "u", nullptr, 2, withNull, &out, &level), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_create_user_model(&model, "k", "u", nullptr, 1, one, nullptr, &level), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_create_user_model(&model, "k", "u", nullptr, 1, one, &noData, &level), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_create_user_model(&model, "k", "u", nullptr, 1, one, &out, nullptr), SML_STATUS_BAD_ARGUMENT);
}

// ---- the pieces ---------------------------------------------------------------

// One component of two dimensions, unit precision.
MixtureValues TwoDimensional(uint32_t components) {
    // Component c has its mean at (10c, -10c), so components 0 and 1 sit at (0, 0) and (10, -10).
    // Weights and precisions are equal, leaving distance as the only thing that tells components
    // apart.
    MixtureValues m;
    m.component_count = components;
    m.feature_dim = 2;
    m.weights.assign(components, 0.0f);
    m.precisions.assign(components * 2, 1.0f);
    for (uint32_t c = 0; c < components; ++c) {
        m.means.push_back(float(10 * c));
        // The cast matters: -10 times an unsigned c would wrap around to a huge positive number
        // instead of giving -10 for c = 1.
        m.means.push_back(float(-10 * int(c)));
    }
    return m;
}

TEST(MixtureAdapter, MapUpdateWithoutRelevanceTakesThePosteriorWeightedMean) {
    MixtureAdapter adapter(0.0f);
    ASSERT_TRUE(adapter.Load(TwoDimensional(2)));
    // Frames near component 0 only: (1, 2) and (3, 4) in Q11.
    int16_t a[FEATURE_DIMENSION] = {2048, 4096}, b[FEATURE_DIMENSION] = {6144, 8192};
    adapter.Accumulate(a);
    adapter.Accumulate(b);
    // Frame (1, 2) has a squared distance of 5 to component 0 and of 225 to component 1, so
    // practically its whole posterior goes to component 0. The second frame behaves alike, which
    // makes the occupancy 2.
    EXPECT_NEAR(adapter.Stats(0).occupancy, 2.0f, 1e-6);
    EXPECT_NEAR(adapter.Stats(1).occupancy, 0.0f, 1e-6);
    // A step of 1 goes all the way to the new estimate: (1 + 3) / 2 = 2 and (2 + 4) / 2 = 3.
    adapter.Adapt(1.0f);
    const MixtureValues& m = adapter.Store();
    EXPECT_NEAR(m.means[0], 2.0f, 1e-5);
    EXPECT_NEAR(m.means[1], 3.0f, 1e-5);
    EXPECT_NEAR(m.means[2], 10.0f, 1e-3) << "a component without data keeps its mean";
    EXPECT_NEAR(m.means[3], -10.0f, 1e-3);
}

TEST(MixtureAdapter, RelevanceWeighsThePriorMeanAsFrames) {
    MixtureAdapter adapter(2.0f);
    ASSERT_TRUE(adapter.Load(TwoDimensional(1)));
    int16_t frame[FEATURE_DIMENSION] = {4096, 4096};  // (2, 2)
    adapter.Accumulate(frame);
    adapter.Accumulate(frame);
    adapter.Adapt(1.0f);
    // A relevance of 2 counts the old mean 0 as two frames beside the two real frames of value 2,
    // so the mean ends at 4 / 4 = 1 and not at 2.
    EXPECT_NEAR(adapter.Store().means[0], (2 * 0.0f + 4.0f) / 4.0f, 1e-6);
}

TEST(MixtureAdapter, ANegativeStepMovesAlongTheGradient) {
    MixtureAdapter adapter(0.0f);
    MixtureValues one = TwoDimensional(1);
    // Different precisions per dimension show that the gradient is scaled by them: the first mean
    // must move eight times as far as the second.
    one.precisions = {4.0f, 0.5f};
    ASSERT_TRUE(adapter.Load(one));
    int16_t frame[FEATURE_DIMENSION] = {2048, -2048};  // (1, -1)
    adapter.Accumulate(frame);
    adapter.Adapt(-0.001f);
    // The single component takes the frame with posterior 1. The means become -0.004 and 0.0005,
    // each pointing away from the frame at (1, -1).
    EXPECT_NEAR(adapter.Store().means[0], 0.0f - 0.001f * (1.0f * 4.0f), 1e-7);
    EXPECT_NEAR(adapter.Store().means[1], 0.0f - 0.001f * (-1.0f * 0.5f), 1e-7);
    EXPECT_EQ(adapter.Store().precisions, one.precisions);
}

TEST(MixtureAdapter, RefusesAMixtureTheFeaturesCannotFill) {
    MixtureAdapter adapter(0.0f);
    MixtureValues wide = TwoDimensional(1);
    // The vectors are resized to match the 40 dimensions, so the dimension itself is the only
    // reason to refuse.
    wide.feature_dim = 40;
    wide.means.assign(40, 0.0f);
    wide.precisions.assign(40, 1.0f);
    EXPECT_FALSE(adapter.Load(wide));
    MixtureValues ragged = TwoDimensional(2);
    // Two components of two dimensions need four means; three are left, and loading must reject
    // the mismatch.
    ragged.means.pop_back();
    EXPECT_FALSE(adapter.Load(ragged));
}

TEST(UserLevelTable, HasTheTwoSegmentShape) {
    // The knee is 1 + 2 * 0.5 = 2, reached at level 60; from there the table climbs to 5 at level
    // 99.
    const auto t = UserLevelTable({.mean = 1.0f,
                                   .deviation = 0.5f,
                                   .lowest = 5.0f,
                                   .firstPoint = 60,
                                   .secondPoint = 99,
                                   .sigmaCoefficient = 2.0f});
    EXPECT_FLOAT_EQ(t[0], 1.0f);
    EXPECT_FLOAT_EQ(t[30], 1.5f) << "halfway between m and m + 2 sigma";
    EXPECT_FLOAT_EQ(t[60], 2.0f);
    // Level 79 is 19 of 39 steps into the second segment, about 3.46.
    EXPECT_FLOAT_EQ(t[79], 2.0f + 3.0f * 19 / 39);
    EXPECT_FLOAT_EQ(t[99], 5.0f);
}

// Points outside the table stay inside it; an empty segment is skipped.
TEST(UserLevelTable, KeepsOddPointsInsideTheTable) {
    const auto high = UserLevelTable({1.0f, 0.5f, 5.0f, 150, 200, 2.0f});
    // The slope still follows the first point as given, 150, though the table ends long before it:
    // level 98 holds about 1.65.
    EXPECT_FLOAT_EQ(high[98], 1.0f + 1.0f * 98 / 150);
    // The last level takes the lowest score even when the second point lies beyond the table.
    EXPECT_FLOAT_EQ(high[99], 5.0f);
    const auto low = UserLevelTable({1.0f, 0.5f, 5.0f, -10, -5, 2.0f});
    // Neither segment covers level 0 when both points are negative, so it keeps its initial 0.
    EXPECT_FLOAT_EQ(low[0], 0.0f);
    EXPECT_FLOAT_EQ(low[99], 5.0f);
    const auto same = UserLevelTable({1.0f, 0.5f, 5.0f, 60, 60, 2.0f});
    // The first segment stops before its end point and the second has no length, so level 60 is
    // written by neither and no division by zero takes place.
    EXPECT_FLOAT_EQ(same[60], 0.0f);
}

TEST(UserLevelTable, LowestScoreIgnoresTheNoResultValue) {
    BlockVector<float> scores;
    EXPECT_EQ(LowestUserScore(scores), 1.0e20f);
    // Besides -512 itself, values below it are skipped too, so -600 does not win and the result is
    // 2.25.
    for (float s : {-512.0f, 3.5f, -600.0f, 2.25f, 7.0f}) scores.PushBack(s);
    EXPECT_EQ(LowestUserScore(scores), 2.25f);
    // A list with only unscored recordings gives the same result as an empty one.
    BlockVector<float> none;
    none.PushBack(-512.0f);
    EXPECT_EQ(LowestUserScore(none), 1.0e20f);
}

// With no usable training score the second segment heads for 1e20 and
// saturates when stored.
TEST_F(UserModelTraining, ATableWithoutTrainingScoresSaturates) {
    std::unique_ptr<SoundModel> model(Parse(*base_));
    ASSERT_EQ(model->AddUser(kUser), SML_STATUS_SUCCESS);
    ASSERT_EQ(model->AddPair("tritone", kUser), SML_STATUS_SUCCESS);
    BlockVector<float> scores;
    scores.PushBack(-512.0f);
    ASSERT_EQ(BuildUserLevelTable(*model, "tritone", kUser, scores), SML_STATUS_SUCCESS);
    const int32_t pair = model->PairOrdinal(model->KeywordIndex("tritone"), model->UserIndex(kUser));
    const int16_t* row = model->Handle()->view.v5.users.pair_thresholds + size_t(pair) * 100;
    // Level 60 is left out because it still holds the knee, zero steps along the second segment.
    // One step further the value is about 1e20 / 39, far above the largest storable score of
    // roughly 512.
    for (int i = 61; i < 100; ++i) EXPECT_EQ(row[i], 32767) << i;
    // An unknown user and an unknown keyword are each rejected, with the other name valid.
    EXPECT_EQ(BuildUserLevelTable(*model, "tritone", "nobody", scores), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(BuildUserLevelTable(*model, "other", kUser, scores), SML_STATUS_BAD_ARGUMENT);
}

}  // namespace
}  // namespace kx
