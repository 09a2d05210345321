// A first check of a trained model in the engine: the VoiceWakeupDetector,
// run as the library runs it, finds the keyword in a held-out stream where
// it ends, and stays quiet on noise alone. (The engine's own tests cover its
// behaviour in full.)
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/voice_wakeup_detector.h"
#include "engine/voice_wakeup_engine.h"
#include "tests/support/keyword_trainer.h"

namespace kxtest {
namespace {

// Blocks between a block's audio and the search step that reads its frame:
// six front-end calls before the first vector and the normaliser's 30 frames.
constexpr int kStepDelayBlocks = 35;

struct DetectorRun {
    int detected_block = -1;      // the call at which the state became "detected"
    int32_t end_offset = 0;       // keyword end offset reported then
    uint8_t best_level = 0;       // keyword level, highest over the stream
    int16_t selected_entry = -1;  // user entry selected at the call that decided
    std::vector<int16_t> states;  // detection states in the order they appeared
};

DetectorRun RunDetector(const TrainedModel& model, const std::vector<int16_t>& samples, uint8_t flags = 13) {
    DetectorRun run;
    VoiceWakeupDetector detector;
    VoiceWakeupInitParams params;
    params.model = model.blob.data();
    params.model_size = static_cast<uint32_t>(model.blob.size());
    params.flags = flags;
    EXPECT_EQ(detector.Initialize(params), kDetectorOk);
    if (detector.engine() == nullptr) return run;
    auto observe = [&](int block) {
        const VoiceWakeupResult& result = detector.GetResult();
        run.best_level = std::max(run.best_level, result.levels[0]);
        const int16_t state = detector.engine()->state;
        if (run.states.empty() || run.states.back() != state) {
            if (state == kDetectionDetected || state == kDetectionRejected)
                run.selected_entry = detector.engine()->selected_entry;
            run.states.push_back(state);
        }
        if (state == kDetectionDetected && run.detected_block < 0) {
            run.detected_block = block;
            run.end_offset = result.keyword_end_offset;
        }
    };
    int block = 0;
    for (size_t start = 0; start + 160 <= samples.size(); start += 160, ++block) {
        if (detector.Process(samples.data() + start, 160) == 0) observe(block);
    }
    while (detector.Process(nullptr, 0) == 0) observe(block++);
    detector.Finish();
    return run;
}

class TrainedModelDetectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        model_ = new TrainedModel(TrainKeywordModel({.keyword = Keyword()}));
        user_model_ = new TrainedModel(
            TrainKeywordModel({.keyword = Keyword(), .users = {{"low", LowVoice()}, {"high", HighVoice()}}}));
    }
    static void TearDownTestSuite() {
        delete model_;
        delete user_model_;
        model_ = user_model_ = nullptr;
    }
    static SyntheticKeyword Keyword() { return MakeSyntheticKeyword({.seed = 1}); }
    static TrainedModel* model_;
    static TrainedModel* user_model_;
};

TrainedModel* TrainedModelDetectionTest::model_ = nullptr;
TrainedModel* TrainedModelDetectionTest::user_model_ = nullptr;

TEST_F(TrainedModelDetectionTest, FindsTheKeywordInAStreamWhereItEnds) {
    for (uint32_t seed = 2000; seed < 2006; ++seed) {
        const SyntheticStream stream = MakeKeywordStream(
            Keyword(), {.seed = seed, .other_sounds = true, .keyword_at_ms = 2500.0, .total_ms = 5000.0});
        const DetectorRun run = RunDetector(*model_, stream.samples);
        ASSERT_GE(run.detected_block, 0) << "seed " << seed;
        EXPECT_GE(run.best_level, 69) << "seed " << seed;
        // Where the engine says the keyword ended, against the last frame centred in it.
        EXPECT_NEAR(run.detected_block - kStepDelayBlocks - run.end_offset, LastKeywordFrame(stream), 4)
            << "seed " << seed;
        EXPECT_EQ(run.states.front(), kDetectionSearching);
        EXPECT_EQ(run.states.back(), kDetectionDetected);
    }
}

TEST_F(TrainedModelDetectionTest, StaysQuietOnNoiseAlone) {
    for (uint32_t seed = 2100; seed < 2106; ++seed) {
        const SyntheticStream noise = MakeNoiseStream(5000.0, {.seed = seed});
        const DetectorRun run = RunDetector(*model_, noise.samples);
        EXPECT_EQ(run.detected_block, -1) << "seed " << seed;
        EXPECT_LT(run.best_level, 69) << "seed " << seed;
        for (int16_t state : run.states) EXPECT_NE(state, kDetectionWaitingForEnd) << "seed " << seed;
    }
}

// With user verification on, the trained pairs pick their own voice and
// the default voice, enrolled by nobody, is rejected.
TEST_F(TrainedModelDetectionTest, PairsPickTheirOwnVoice) {
    const Voice voices[] = {LowVoice(), HighVoice(), DefaultVoice()};
    for (uint32_t seed = 2200; seed < 2204; ++seed) {
        for (int16_t v = 0; v < 3; ++v) {
            const SyntheticStream stream = MakeKeywordStream(
                Keyword(),
                {.seed = seed, .utterance = {.voice = voices[v]}, .keyword_at_ms = 2500.0, .total_ms = 5000.0});
            const DetectorRun run = RunDetector(*user_model_, stream.samples, 15);
            if (v < 2) {
                EXPECT_EQ(run.states.back(), kDetectionDetected) << "voice " << v << ", seed " << seed;
                EXPECT_EQ(run.selected_entry, v) << "voice " << v << ", seed " << seed;
            } else {
                EXPECT_EQ(run.states.back(), kDetectionRejected) << "default voice, seed " << seed;
            }
        }
    }
}

}  // namespace
}  // namespace kxtest
