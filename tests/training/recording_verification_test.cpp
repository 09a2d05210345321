// Keyword end position and recording verification with a model that really
// detects its keyword (the test-support trainer's synthetic keyword).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/sound_model.h"
#include "sml/sml.h"
#include "tests/support/keyword_trainer.h"
#include "training/end_point_detector.h"
#include "training/recording_scan.h"
#include "training/speech_segments.h"

namespace kx {
namespace {

using kxtest::SyntheticStream;

// Blocks between a block's audio and the search step that reads its frame:
// six front-end calls before the first vector and the normaliser's 30 frames.
constexpr int kEngineDelayBlocks = 35;

// Training is done once and the tests share the resulting model, so a test that needs a damaged or
// changed one must work on a copy. The reopened namespace further down uses this same fixture.
class TrainedKeywordTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The null check keeps the existing model if the suite is set up again in the same
        // process, for instance when tests are repeated.
        if (model_ == nullptr)
            model_ = new kxtest::TrainedModel(kxtest::TrainKeywordModel({.keyword = Keyword(), .name = "tritone"}));
    }
    // The seed is fixed, so the streams say the same keyword the model was trained on.
    static kxtest::SyntheticKeyword Keyword() { return kxtest::MakeSyntheticKeyword({.seed = 1}); }

    // Held-out audio: seeds the trainer never uses.
    static SyntheticStream Clear(uint32_t seed) {
        // The offset is 1048576, so Clear(5) uses seed 1048581. Tests pass small numbers and still
        // stay outside the trainer's range.
        return kxtest::MakeKeywordStream(Keyword(), {.seed = (1u << 20) + seed, .snr_db = 25.0});
    }
    static SmlModelBlob Blob() { return {model_->blob.data(), uint32_t(model_->blob.size())}; }
    // Only a view: the vector must outlive it and must not grow afterwards, since a reallocation
    // would leave the pointer dangling. The count is in samples, not bytes.
    static SmlRecording Recording(std::vector<int16_t>& samples) { return {samples.data(), uint32_t(samples.size())}; }

    static kxtest::TrainedModel* model_;
};
kxtest::TrainedModel* TrainedKeywordTest::model_ = nullptr;

TEST_F(TrainedKeywordTest, AClearRecordingVerifiesAboveTheDetectorSensitivity) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SyntheticStream stream = Clear(seed);
        const SmlModelBlob blob = Blob();
        const SmlRecording recording = Recording(stream.samples);
        int16_t level = -1;
        ASSERT_EQ(sml_verify_user_recording(&blob, "tritone", nullptr, &recording, &level), SML_STATUS_SUCCESS)
            << "seed " << seed;
        // Strictly above 69, the sensitivity of the default search: a take that only just reaches
        // it does not pass here.
        EXPECT_GT(level, 69) << "seed " << seed;
        EXPECT_LE(level, 99);
    }
}

TEST_F(TrainedKeywordTest, TheKeywordEndPositionLiesAtTheKeywordsEnd) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SyntheticStream stream = Clear(seed);
        const SmlModelBlob blob = Blob();
        const SmlRecording recording = Recording(stream.samples);
        int32_t position = -1;
        ASSERT_EQ(sml_get_keyword_end_position(&blob, "tritone", &recording, &position), SML_STATUS_SUCCESS)
            << "seed " << seed;
        // Positions are whole blocks of 160 samples, so the result is never finer than 10 ms.
        EXPECT_EQ(position % 160, 0);
        // The end frame counts the blocks fed, and the engine's search runs
        // kEngineDelayBlocks behind them (the front end's warm-up and the
        // normaliser's delay): the position lies that far after the keyword.
        const double late = double(position) - double(stream.keyword_end);
        // The expected lag is 35 * 160 = 5600 samples, with 8 blocks or 1280 samples of tolerance:
        // anything from 4320 to 6880 samples after the keyword's end passes.
        EXPECT_NEAR(late, 160.0 * kEngineDelayBlocks, 160.0 * 8) << "seed " << seed;
    }
}

TEST_F(TrainedKeywordTest, NoiseAloneHasNoUsableSpeech) {
    const SmlModelBlob blob = Blob();
    for (uint32_t seed : {1u, 2u}) {
        for (bool others : {false, true}) {
            SyntheticStream noise =
                kxtest::MakeNoiseStream(2500.0, {.seed = (1u << 20) + seed, .other_sounds = others});
            const SmlRecording recording = Recording(noise.samples);
            // No level is negative, so -7 still standing after the call shows that nothing was
            // written.
            int16_t level = -7;
            const SmlStatus status = sml_verify_user_recording(&blob, "tritone", nullptr, &recording, &level);
            if (others) {
                // Other sounds are speech-like: they may form segments, but the
                // keyword is not in them.
                if (status == SML_STATUS_SUCCESS) {
                    EXPECT_LT(level, 69) << "seed " << seed;
                } else {
                    // Two refusals are possible: no segment was found at all, or segments were
                    // found but none had enough SNR to be scanned.
                    EXPECT_TRUE(status == SML_STATUS_NO_SPEECH || status == SML_STATUS_NO_USABLE_SPEECH) << status;
                }
            } else {
                EXPECT_TRUE(status == SML_STATUS_NO_SPEECH || status == SML_STATUS_NO_USABLE_SPEECH)
                    << "seed " << seed << ": status " << status;
                EXPECT_EQ(level, -7) << "the level is written only on success";
            }
        }
    }
}

TEST_F(TrainedKeywordTest, AnUnknownPhraseIsNotFound) {
    SyntheticStream stream = Clear(4);
    const SmlModelBlob blob = Blob();
    const SmlRecording recording = Recording(stream.samples);
    int16_t level = -7;
    int32_t position = -7;
    // The model, the audio and the arguments are all good, so only the name can cause the refusal.
    // The lookup is case-sensitive: "Tritone" does not match "tritone".
    EXPECT_EQ(sml_verify_user_recording(&blob, "Tritone", nullptr, &recording, &level), SML_STATUS_KEYWORD_NOT_FOUND);
    EXPECT_EQ(sml_get_keyword_end_position(&blob, "unknown", &recording, &position), SML_STATUS_KEYWORD_NOT_FOUND);
    EXPECT_EQ(level, -7);
    EXPECT_EQ(position, -7);
}

TEST_F(TrainedKeywordTest, TheReversedKeywordIsNotAcceptedAsTheKeyword) {
    const kxtest::SyntheticKeyword reversed = kxtest::Reversed(Keyword());
    SyntheticStream stream = kxtest::MakeKeywordStream(reversed, {.seed = (1u << 20) + 9, .snr_db = 25.0});
    const SmlModelBlob blob = Blob();
    const SmlRecording recording = Recording(stream.samples);
    int32_t position = -7;
    // The phrase exists in the model, so here the status means that the search did not detect it.
    // The same code is also given for a phrase the model does not hold.
    EXPECT_EQ(sml_get_keyword_end_position(&blob, "tritone", &recording, &position), SML_STATUS_KEYWORD_NOT_FOUND);
    // 100 lies above the highest level, so a success that failed to write the level would fail the
    // comparison below. A status other than success is also accepted, since it refuses the
    // recording too.
    int16_t level = 100;
    if (sml_verify_user_recording(&blob, "tritone", nullptr, &recording, &level) == SML_STATUS_SUCCESS) {
        EXPECT_LT(level, 69);
    }
}

// A take with the keyword followed by other speech: the verification reports
// the best segment's level, the keyword's, not the level of the segment that
// comes last (which would refuse a good enrollment take).
TEST_F(TrainedKeywordTest, OtherSpeechAfterTheKeywordKeepsTheKeywordsLevel) {
    const kxtest::SyntheticKeyword keyword = Keyword();
    SyntheticStream take = Clear(10);
    // Taken before the tail is appended: it marks the boundary between the keyword's take and the
    // added speech, and both the mixing position and the cut below depend on it.
    const size_t keyword_part = take.samples.size();
    // Three seconds of the take's noise (25 dB below the keyword's -16 dBFS),
    // with another word 1.5 s into them.
    const std::vector<int16_t> tail = kxtest::MakeNoise(16000 * 3, {.seed = 77, .level_dbfs = -16.0 - 25.0});
    take.samples.insert(take.samples.end(), tail.begin(), tail.end());
    const std::vector<int16_t> other = kxtest::MakeOtherSound(kxtest::OtherSoundKind::kOtherWord, 5, -16.0, &keyword);
    kxtest::MixInto(take.samples, other, keyword_part + 24000);
    // A copy, made after the mixing so that it holds the tail's noise together with the other
    // word. It stays valid on its own as a second recording.
    std::vector<int16_t> other_alone(take.samples.begin() + std::ptrdiff_t(keyword_part), take.samples.end());

    const SmlModelBlob blob = Blob();
    const EndPointParams params = LoadEndPointParams();
    // Counts the segments in the first `samples` samples whose average SNR is strictly above the
    // threshold, the ones a verification would scan. Called with the full take and with the
    // keyword part, it shows what the tail adds.
    auto scanned_segments = [&](size_t samples) {
        int n = 0;
        const SampleBuffer part(take.samples.data(), uint32_t(samples));
        for (const SpeechSegment& s : ExtractSpeechSegments(part, params, kSpeechSegmentPaddingFrames))
            n += s.averageSnr > params.snrThresholds ? 1 : 0;
        return n;
    };
    // Without this the test could pass for the wrong reason: if the other word merged with the
    // keyword's segment or fell below the threshold, there would be no later segment whose level
    // could replace the keyword's.
    ASSERT_GT(scanned_segments(take.samples.size()), scanned_segments(keyword_part))
        << "the other word makes a segment of its own";

    const SmlRecording after = Recording(other_alone);
    int16_t level = -1;
    // Establishes the level that reporting the last segment would give. As it is below 69, the
    // final check can tell the best segment from the last one.
    ASSERT_EQ(sml_verify_user_recording(&blob, "tritone", nullptr, &after, &level), SML_STATUS_SUCCESS);
    ASSERT_LT(level, 69) << "the other word alone is not the keyword";
    // The view is made only now, after the inserts, because they may have moved the samples.
    const SmlRecording recording = Recording(take.samples);
    level = -1;
    ASSERT_EQ(sml_verify_user_recording(&blob, "tritone", nullptr, &recording, &level), SML_STATUS_SUCCESS);
    EXPECT_GT(level, 69);
}

// A silent recording ends the verification before the model is parsed: even
// a model that cannot be parsed gives 14. With speech, the parse failure shows.
TEST_F(TrainedKeywordTest, SegmentationComesBeforeTheModelIsParsed) {
    // A copy, because the other tests use the shared model.
    std::vector<uint8_t> broken = model_->blob;
    // Flipping all eight bits changes the byte whatever its value is.
    broken[0] ^= 0xFF;  // header magic
    const SmlModelBlob blob{broken.data(), uint32_t(broken.size())};
    std::vector<int16_t> silence(32000, 0);
    const SmlRecording quiet = Recording(silence);
    int16_t level = 0;
    EXPECT_EQ(sml_verify_user_recording(&blob, "tritone", nullptr, &quiet, &level), SML_STATUS_NO_SPEECH);
    SyntheticStream stream = Clear(5);
    const SmlRecording speech = Recording(stream.samples);
    // The same broken bytes as before; only the audio differs. So the earlier status came from the
    // silence and not from the model.
    EXPECT_EQ(sml_verify_user_recording(&blob, "tritone", nullptr, &speech, &level), SML_STATUS_FAILURE);
    int32_t position = 0;
    EXPECT_EQ(sml_get_keyword_end_position(&blob, "tritone", &speech, &position), SML_STATUS_FAILURE);
}

// The segment threshold is the caller's snrThresholds: above every segment's
// SNR nothing is scanned.
TEST_F(TrainedKeywordTest, TheCallersSnrThresholdSelectsTheSegments) {
    SyntheticStream stream = Clear(6);
    const SmlModelBlob blob = Blob();
    const SmlRecording recording = Recording(stream.samples);
    // Starts from the loaded parameters so that the threshold is the only thing that differs from
    // the default run.
    EndPointParams params = LoadEndPointParams();
    params.snrThresholds = 200.0f;
    int16_t level = -7;
    EXPECT_EQ(sml_verify_user_recording(&blob, "tritone", &params, &recording, &level), SML_STATUS_NO_USABLE_SPEECH);
    // Low enough for every segment to pass. The same recording now verifies, which shows that the
    // threshold alone caused the refusal above.
    params.snrThresholds = -100.0f;
    EXPECT_EQ(sml_verify_user_recording(&blob, "tritone", &params, &recording, &level), SML_STATUS_SUCCESS);
    EXPECT_GT(level, 69);
}

TEST_F(TrainedKeywordTest, ScanRecordingReportsTheKeywordAndRefusesBadArguments) {
    SoundModel model;
    ASSERT_EQ(model.Parse(model_->blob.data(), uint32_t(model_->blob.size())), SML_STATUS_SUCCESS);
    SyntheticStream stream = Clear(7);
    const SampleBuffer recording(stream.samples.data(), uint32_t(stream.samples.size()));
    int16_t level = 0;
    float score = 0.0f;
    int32_t end = 0;
    // A keyword scan needs no user, so the null user name is accepted here.
    ASSERT_EQ(ScanRecording(kScanKeyword, model, recording, "tritone", nullptr, &level, &score, &end),
              SML_STATUS_SUCCESS);
    EXPECT_GT(level, 69);
    EXPECT_GT(score, 0.0f);
    // The end is counted in blocks, while the vector holds samples, hence the division. It must
    // come before the recording's last whole block has been fed.
    EXPECT_LT(end, int32_t(stream.samples.size() / 160));

    // Each refused call from here on changes one argument of the successful call above, so the
    // status can be traced to that argument.
    EXPECT_EQ(ScanRecording(2, model, recording, "tritone", nullptr, &level, &score, &end), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(ScanRecording(-1, model, recording, "tritone", nullptr, &level, &score, &end), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(ScanRecording(kScanKeyword, model, recording, nullptr, nullptr, &level, &score, &end),
              SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(ScanRecording(kScanKeyword, model, recording, "tritone", nullptr, nullptr, &score, &end),
              SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(ScanRecording(kScanKeyword, model, recording, "tritone", nullptr, &level, nullptr, &end),
              SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(ScanRecording(kScanKeywordAndUser, model, recording, "tritone", "nobody", &level, &score, &end),
              SML_STATUS_USER_NOT_FOUND);
    ASSERT_EQ(model.AddUser("ann"), SML_STATUS_SUCCESS);
    EXPECT_EQ(ScanRecording(kScanKeywordAndUser, model, recording, "tritone", "ann", &level, &score, &end),
              kScanPairNotTrained)
        << "the user exists but is not trained for the keyword";
    // Pins the numeric value too, so that renumbering the status shows up here and not only in
    // callers that compare numbers.
    EXPECT_EQ(kScanPairNotTrained, 7u);
}

// Fewer than 160 samples are never fed: only the drain runs, the end frame
// stays 0 and nothing is detected.
TEST_F(TrainedKeywordTest, ARecordingShorterThanAFrameFeedsNothing) {
    SoundModel model;
    ASSERT_EQ(model.Parse(model_->blob.data(), uint32_t(model_->blob.size())), SML_STATUS_SUCCESS);
    SyntheticStream stream = Clear(8);
    // One sample short of a block of 160, the longest recording that still feeds nothing.
    const SampleBuffer tiny(stream.samples.data(), 159);
    int16_t level = -1;
    float score = 0.0f;
    int32_t end = -1;
    // Finding nothing is still a successful scan: the outputs are written, and the level goes from
    // -1 to 0.
    ASSERT_EQ(ScanRecording(kScanKeyword, model, tiny, "tritone", nullptr, &level, &score, &end), SML_STATUS_SUCCESS);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(level, 0);
    std::vector<int16_t> samples(stream.samples.begin(), stream.samples.begin() + 159);
    const SmlModelBlob blob = Blob();
    const SmlRecording recording = Recording(samples);
    int32_t position = -1;
    // The same outcome seen through the public call, which turns a scan without a detection into
    // an error status.
    EXPECT_EQ(sml_get_keyword_end_position(&blob, "tritone", &recording, &position), SML_STATUS_KEYWORD_NOT_FOUND);
}

TEST(RecordingArguments, AreCheckedBeforeAnyWork) {
    std::vector<uint8_t> bytes(64, 0);
    std::vector<int16_t> samples(1600, 0);
    const SmlModelBlob model{bytes.data(), uint32_t(bytes.size())};
    // A pointer without a size and a size without a pointer are tried separately, so checking only
    // one half of the pair is not enough to pass.
    const SmlModelBlob noData{nullptr, 64};
    const SmlModelBlob noSize{bytes.data(), 0};
    const SmlRecording recording{samples.data(), uint32_t(samples.size())};
    const SmlRecording noSamples{nullptr, 1600};
    const SmlRecording noCount{samples.data(), 0};
    int16_t level = 0;
    int32_t position = 0;
    struct Row {
        const char* name;
        const SmlModelBlob* model;
        const char* keyword;
        const SmlRecording* recording;
        // A flag and not a pointer, because the two functions under test write outputs of
        // different types.
        bool out;
    };
    const Row rows[] = {
        {"no model", nullptr, "k", &recording, true},
        {"model without data", &noData, "k", &recording, true},
        {"model without size", &noSize, "k", &recording, true},
        {"no keyword", &model, nullptr, &recording, true},
        {"no recording", &model, "k", nullptr, true},
        {"recording without samples", &model, "k", &noSamples, true},
        {"empty recording", &model, "k", &noCount, true},
        {"no output", &model, "k", &recording, false},
    };
    // Each row spoils one argument and leaves the others well formed, so every check is exercised
    // by itself and in both functions.
    for (const Row& row : rows) {
        EXPECT_EQ(sml_verify_user_recording(row.model, row.keyword, nullptr, row.recording, row.out ? &level : nullptr),
                  SML_STATUS_BAD_ARGUMENT)
            << row.name;
        EXPECT_EQ(sml_get_keyword_end_position(row.model, row.keyword, row.recording, row.out ? &position : nullptr),
                  SML_STATUS_BAD_ARGUMENT)
            << row.name;
    }
}

}  // namespace
}  // namespace kx
namespace kx {
namespace {

// The highest level the keyword search finds the keyword at, or -1.
int HighestLevelFound(const SmlModelBlob& blob, const SmlRecording& recording) {
    // Goes down from the highest level, so the first success is the answer, with no assumption
    // about the levels below it. Any other status counts as not found, so a call that fails for
    // another reason also leads toward -1.
    for (int level = SML_HIGHEST_KEYWORD_LEVEL; level >= 0; --level) {
        int32_t position = -1;
        if (sml_get_keyword_end_position_at_level(&blob, "tritone", &recording, uint32_t(level), &position) ==
            SML_STATUS_SUCCESS)
            return level;
    }
    return -1;
}

// The end position search follows the level it is given, not the parameter
// store's sensitivity 69: a keyword said in noise whose level stays below 69
// is found at the level it reaches and refused one above.
TEST_F(TrainedKeywordTest, TheEndPositionSearchFollowsTheGivenLevel) {
    const SmlModelBlob blob = Blob();
    int checked = 0;
    // Whether a noisy take falls below 69 depends on its seed, so up to 12 seeds are tried until
    // two suitable takes have been checked.
    for (uint32_t seed = 1; seed <= 12 && checked < 2; ++seed) {
        SyntheticStream stream = kxtest::MakeKeywordStream(Keyword(), {.seed = (1u << 20) + seed, .snr_db = 8.0});
        const SmlRecording recording = Recording(stream.samples);
        int32_t position = -1;
        if (sml_get_keyword_end_position(&blob, "tritone", &recording, &position) != SML_STATUS_KEYWORD_NOT_FOUND)
            continue;
        const int highest = HighestLevelFound(blob, recording);
        // Also drops the -1 of a keyword found at no level. A highest level of 40 or more gives
        // the loop at the end at least six lower levels to try: 0, 7, 14, 21, 28 and 35.
        if (highest < 40) continue;
        ++checked;
        EXPECT_LT(highest, 69) << "seed " << seed << ": the default search refused it";
        position = -1;
        ASSERT_EQ(sml_get_keyword_end_position_at_level(&blob, "tritone", &recording, uint32_t(highest), &position),
                  SML_STATUS_SUCCESS);
        // Only a coarse bound: the end must not come before the keyword has begun.
        EXPECT_GT(position, int32_t(stream.keyword_begin)) << "seed " << seed;
        EXPECT_EQ(position % 160, 0);
        int32_t untouched = -5;
        EXPECT_EQ(
            sml_get_keyword_end_position_at_level(&blob, "tritone", &recording, uint32_t(highest + 1), &untouched),
            SML_STATUS_KEYWORD_NOT_FOUND)
            << "seed " << seed;
        EXPECT_EQ(untouched, -5) << "the position is written only on success";
        // Checks that a lower level does not lose the keyword: whatever is found at the highest
        // level must be found at the sampled levels below it too.
        for (int level = 0; level < highest; level += 7) {
            EXPECT_EQ(sml_get_keyword_end_position_at_level(&blob, "tritone", &recording, uint32_t(level), &position),
                      SML_STATUS_SUCCESS)
                << "seed " << seed << " level " << level;
        }
    }
    // Keeps the test from passing without having checked anything, should the seeds stop giving
    // suitable takes.
    EXPECT_EQ(checked, 2) << "keywords in noise that the default search refuses but a lower level finds";
}

// The verification's scans search at the level given: searched at a level
// the keyword reaches, the confidence is at least that level (the keyword was
// found there), also above the confidence the default search (the engine's
// 69) reports; one level above the highest such level it is below it.
TEST_F(TrainedKeywordTest, TheLevelReachesTheVerificationsScan) {
    const SmlModelBlob blob = Blob();
    SyntheticStream stream = Clear(5);
    const SmlRecording recording = Recording(stream.samples);
    int16_t atDefault = -1;
    ASSERT_EQ(sml_verify_user_recording(&blob, "tritone", nullptr, &recording, &atDefault), SML_STATUS_SUCCESS);
    EXPECT_GE(atDefault, 69);
    int highestFound = -1;
    for (int level = 0; level <= SML_HIGHEST_KEYWORD_LEVEL; ++level) {
        int16_t confidence = -1;
        // Success is expected at every level, even where the keyword is not found: the
        // verification reports that through a low confidence and not through its status.
        ASSERT_EQ(
            sml_verify_user_recording_at_level(&blob, "tritone", nullptr, &recording, uint32_t(level), &confidence),
            SML_STATUS_SUCCESS)
            << "level " << level;
        // There is no early exit, so the last level that meets the condition stays: if 80 holds,
        // 81 fails and 82 holds, the result is 82.
        if (confidence >= level) highestFound = level;
        if (level == 69) {
            EXPECT_EQ(confidence, atDefault) << "69 is the default search";
        }
    }
    ASSERT_GE(highestFound, 69);
    // Also keeps the call below within range: highestFound + 1 is then at most 99 and not refused
    // as a bad argument.
    ASSERT_LT(highestFound, SML_HIGHEST_KEYWORD_LEVEL) << "a clear keyword that does not reach level 99 is needed";
    EXPECT_GT(highestFound, atDefault) << "searched higher, the keyword is found above the default search's level";
    int16_t above = -1;
    ASSERT_EQ(
        sml_verify_user_recording_at_level(&blob, "tritone", nullptr, &recording, uint32_t(highestFound + 1), &above),
        SML_STATUS_SUCCESS);
    EXPECT_LT(above, highestFound + 1);
}

TEST_F(TrainedKeywordTest, ALevelAbove99IsABadArgument) {
    const SmlModelBlob blob = Blob();
    SyntheticStream stream = Clear(1);
    SmlRecording recording = Recording(stream.samples);
    int32_t position = -1;
    int16_t level = -1;
    // 100 is the first value past the highest level, with every other argument valid.
    EXPECT_EQ(sml_get_keyword_end_position_at_level(&blob, "tritone", &recording, 100, &position),
              SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_verify_user_recording_at_level(&blob, "tritone", nullptr, &recording, 100, &level),
              SML_STATUS_BAD_ARGUMENT);
    // 99 itself is allowed, so this refusal comes from the missing output alone.
    EXPECT_EQ(sml_get_keyword_end_position_at_level(&blob, "tritone", &recording, 99, nullptr),
              SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(position, -1);
    EXPECT_EQ(level, -1);
}

}  // namespace
}  // namespace kx
