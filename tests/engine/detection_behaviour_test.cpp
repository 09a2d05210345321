// Detection behaviour on real keyword models: models trained from synthetic
// audio by the test-support trainer, run through the VoiceWakeupDetector as
// the library runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/engine/engine_test_support.h"
#include "tests/support/keyword_trainer.h"

namespace kxtest {
namespace {

// One trained keyword model (three vowel-like segments) and, for the user
// tests, one with two trained pairs from two voices.
class DetectionBehaviourTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TrainOptions plain;
        plain.voices = {DefaultVoice(), LowVoice(), HighVoice()};
        keyword_model_ = new TrainedModel(TrainKeywordModel(plain));
        TrainOptions users = plain;
        users.users = {{"low", LowVoice()}, {"high", HighVoice()}};
        user_model_ = new TrainedModel(TrainKeywordModel(users));
    }
    static void TearDownTestSuite() {
        delete keyword_model_;
        delete user_model_;
    }

    static VoiceWakeupInitParams Params(const TrainedModel& m, uint8_t flags = 13) {
        VoiceWakeupInitParams p;
        p.model = m.blob.data();
        p.model_size = static_cast<uint32_t>(m.blob.size());
        p.flags = flags;
        return p;
    }

    static SyntheticStream KeywordStream(uint32_t seed, Voice voice = DefaultVoice(), bool reversed = false) {
        StreamOptions o;
        o.seed = seed;
        o.other_sounds = true;
        o.keyword_at_ms = 2500;
        o.total_ms = 5000;
        o.utterance.voice = voice;
        const SyntheticKeyword kw = TrainOptions{}.keyword;
        return MakeKeywordStream(reversed ? Reversed(kw) : kw, o);
    }

    static TrainedModel* keyword_model_;
    static TrainedModel* user_model_;
};

TrainedModel* DetectionBehaviourTest::keyword_model_ = nullptr;
TrainedModel* DetectionBehaviourTest::user_model_ = nullptr;

constexpr uint32_t kStreamSeeds[] = {11, 12, 13, 14, 15, 16};

TEST_F(DetectionBehaviourTest, DetectsTheKeywordInALongStreamWhereItEnds) {
    for (uint32_t seed : kStreamSeeds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const SyntheticStream s = KeywordStream(seed);
        const StreamRun run = RunStream(Params(*keyword_model_), s.samples);
        // Searching, waiting for the keyword's end, detected.
        EXPECT_EQ(run.states, (std::vector<int16_t>{kDetectionSearching, kDetectionWaitingForEnd, kDetectionDetected}));
        // Found while the keyword is being heard (search frames lag the
        // audio by 35 blocks), not in the sounds around it.
        const int begin_frame = static_cast<int>(s.keyword_begin / 160);
        EXPECT_GT(run.first_found_block - kEngineDelayBlocks, begin_frame);
        EXPECT_LE(run.first_found_block - kEngineDelayBlocks, s.KeywordEndFrame());
        // The end offset points back to where the sequence ended: the peak
        // sits window - peak offset - 1 = 6 frames back, and the frame it
        // names (whose analysis window starts 160 samples per frame in)
        // lies within 3 frames of the keyword's last frame.
        EXPECT_EQ(run.end_offset, 6);
        const int end_frame = run.end_block - kEngineDelayBlocks - run.end_offset;
        EXPECT_NEAR(end_frame + 1, s.KeywordEndFrame(), 3);
        // A confidence level at or above the default sensitivity, kept in
        // the detected state.
        EXPECT_GE(run.best_keyword_level, 69);
        ASSERT_EQ(run.final_levels.size(), 1u);
        EXPECT_GE(run.final_levels[0], 69);
    }
}

TEST_F(DetectionBehaviourTest, ReversedSequenceNoiseAndOtherSoundsDoNotFire) {
    for (uint32_t seed : kStreamSeeds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        StreamOptions noise;
        noise.seed = seed;
        noise.other_sounds = (seed % 2) == 0;
        const std::vector<std::vector<int16_t>> streams = {
            KeywordStream(seed, DefaultVoice(), /*reversed=*/true).samples,
            MakeNoiseStream(5000, noise).samples,
        };
        for (const std::vector<int16_t>& samples : streams) {
            const StreamRun run = RunStream(Params(*keyword_model_), samples);
            EXPECT_EQ(run.states, (std::vector<int16_t>{kDetectionSearching}));
            EXPECT_LT(run.best_keyword_level, 69);
        }
    }
}

TEST_F(DetectionBehaviourTest, EngineScoresFollowTheTrainersReferenceSearch) {
    // The trainer's own search (64-bit integers and doubles, no rings) over
    // the same normalised frames: scores agree within the rounding of the
    // normalised division, durations exactly.
    const SyntheticStream s = KeywordStream(11);
    const std::vector<ReferenceHypothesis> reference = keyword_model_->ReferenceTrack(s.samples);
    const StreamRun run = RunStream(Params(*keyword_model_), s.samples);
    int compared = 0;
    int with_path = 0;
    for (const BlockRecord& b : run.blocks) {
        const int frame = b.block - kEngineDelayBlocks;
        if (frame < 0 || b.status != 0) continue;
        if (frame >= static_cast<int>(reference.size())) break;
        ++compared;
        if (reference[frame].score <= -32768.0) {
            EXPECT_EQ(b.score, -32768) << "frame " << frame;
            continue;
        }
        EXPECT_NEAR(b.score, reference[frame].score, 2.0) << "frame " << frame;
        EXPECT_EQ(b.duration, reference[frame].duration) << "frame " << frame;
        ++with_path;
    }
    EXPECT_GT(compared, 400) << "reference frames " << reference.size();
    EXPECT_GT(with_path, 20);
}

// The two trained voices of the user model and their pairs' entries.
struct PairSpeaker {
    const char* name;
    Voice voice;
    int16_t entry;
};
std::vector<PairSpeaker> PairSpeakers() { return {{"low", LowVoice(), 0}, {"high", HighVoice(), 1}}; }

// Of the two decided entries the speaker's own accepts, clearly ahead of the other, which refuses.
void ExpectOnlyTheOwnPairAccepts(const StreamRun& run, int16_t entry) {
    ASSERT_EQ(run.decided_users.size(), 2u);
    const UserHypothesis& own = run.decided_users[entry];
    const UserHypothesis& other = run.decided_users[1 - entry];
    EXPECT_EQ(own.accepted, 1);
    EXPECT_EQ(other.accepted, 0);
    EXPECT_GT(own.score, other.score + 200);
}

TEST_F(DetectionBehaviourTest, TwoVoicesEachAcceptedByTheirOwnPairOnly) {
    // Pairs "low" (entry 0) and "high" (entry 1). A sensitivity of 40 puts
    // both pairs' thresholds above their impostors' mean score.
    VoiceWakeupInitParams params = Params(*user_model_, 15);
    params.user_sensitivity = 40;
    for (const PairSpeaker& speaker : PairSpeakers()) {
        for (uint32_t seed : {30u, 31u, 32u, 33u, 35u}) {
            SCOPED_TRACE(testing::Message() << speaker.name << " seed " << seed);
            const StreamRun run = RunStream(params, KeywordStream(seed, speaker.voice).samples);
            ASSERT_EQ(run.states,
                      (std::vector<int16_t>{kDetectionSearching, kDetectionWaitingForEnd, kDetectionDetected}));
            EXPECT_EQ(run.selected_entry, speaker.entry);
            ExpectOnlyTheOwnPairAccepts(run, speaker.entry);
            // Detected: only the keyword's and the accepted entry's levels remain.
            ASSERT_EQ(run.decided_levels.size(), 3u);
            EXPECT_GT(run.decided_levels[0], 0);
            EXPECT_GT(run.decided_levels[1 + speaker.entry], 0);
            EXPECT_EQ(run.decided_levels[2 - speaker.entry], 0);
        }
    }
}

TEST_F(DetectionBehaviourTest, EndGivenUpStillVerifiesTheUserOnTheKeyword) {
    // An end threshold no score reaches: the end detector gives up after its
    // longest wait (offset -1). The user decision must still score the
    // keyword's span, which ended when the wait began, not the frames of
    // the wait (the quiet after the keyword), where no pair tells the voices
    // apart: each voice is accepted by its own pair only, as with a found end.
    ModelSpec recipe = user_model_->recipe;
    recipe.keywords[0].end.level_index = 99;
    recipe.keywords[0].thresholds[99] = 32767;
    const std::vector<uint8_t> blob = BuildModel(recipe);
    VoiceWakeupInitParams params;
    params.model = blob.data();
    params.model_size = static_cast<uint32_t>(blob.size());
    params.flags = 15;
    params.user_sensitivity = 40;
    for (const PairSpeaker& speaker : PairSpeakers()) {
        for (uint32_t seed : {30u, 31u, 32u}) {
            SCOPED_TRACE(testing::Message() << speaker.name << " seed " << seed);
            const StreamRun run = RunStream(params, KeywordStream(seed, speaker.voice).samples);
            ASSERT_EQ(run.states,
                      (std::vector<int16_t>{kDetectionSearching, kDetectionWaitingForEnd, kDetectionDetected}));
            EXPECT_EQ(run.end_offset, -1);
            EXPECT_EQ(run.selected_entry, speaker.entry);
            ExpectOnlyTheOwnPairAccepts(run, speaker.entry);
            // The span is the one the search had when the wait began: a
            // detector without end detection decides on it (one frame
            // earlier) as it selects the keyword, and both entries' scores
            // agree with that decision's within a quarter of a unit (Q6).
            VoiceWakeupInitParams without_end = params;
            without_end.end_detection_mask = 0;
            const StreamRun at_selection = RunStream(without_end, KeywordStream(seed, speaker.voice).samples);
            ASSERT_EQ(at_selection.decided_users.size(), 2u);
            for (size_t entry = 0; entry < 2; ++entry)
                EXPECT_NEAR(run.decided_users[entry].score, at_selection.decided_users[entry].score, 16) << entry;
        }
    }
}

TEST_F(DetectionBehaviourTest, KeywordOfAnUntrainedVoiceIsRejected) {
    // The two-pair model without the low voice's pair: the low voice's
    // keyword is found, the remaining entry (high) is scored and refused,
    // and the levels keep every value.
    ModelSpec recipe = user_model_->recipe;
    ASSERT_EQ(recipe.pairs.size(), 2u);
    recipe.pairs.erase(recipe.pairs.begin());
    const std::vector<uint8_t> blob = BuildModel(recipe);
    VoiceWakeupInitParams params;
    params.model = blob.data();
    params.model_size = static_cast<uint32_t>(blob.size());
    params.flags = 15;
    params.user_sensitivity = 40;
    for (uint32_t seed : {30u, 31u, 32u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const StreamRun run = RunStream(params, KeywordStream(seed, LowVoice()).samples);
        EXPECT_EQ(run.states, (std::vector<int16_t>{kDetectionSearching, kDetectionWaitingForEnd, kDetectionRejected}));
        EXPECT_EQ(run.selected_entry, -1);
        ASSERT_EQ(run.decided_users.size(), 1u);
        EXPECT_EQ(run.decided_users[0].accepted, 0);
        ASSERT_EQ(run.decided_levels.size(), 2u);
        EXPECT_GT(run.decided_levels[0], 0);
    }
}

TEST_F(DetectionBehaviourTest, SpeechThatEndsWithoutTheKeywordIsRejected) {
    // Another word in quiet noise: the speech edge rises, falls and settles,
    // and the search gives up on the utterance. The model has no hold-off.
    ASSERT_EQ(keyword_model_->recipe.keywords[0].param_b, -32768);
    for (uint32_t seed : {40u, 41u, 42u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::vector<int16_t> audio = MakeNoise(5 * 16000, NoiseOptions{.seed = seed, .level_dbfs = -50});
        const std::vector<int16_t> word = MakeOtherSound(OtherSoundKind::kOtherWord, seed, -18);
        MixInto(audio, word, 16000);
        const int word_end_block = static_cast<int>((16000 + word.size()) / 160);
        const StreamRun run = RunStream(Params(*keyword_model_), audio);
        EXPECT_EQ(run.states, (std::vector<int16_t>{kDetectionSearching, kDetectionRejected}));
        int rejected_at = -1;
        for (const BlockRecord& b : run.blocks)
            if (rejected_at < 0 && b.state == kDetectionRejected) rejected_at = b.block;
        // Only after 50 quiet frames have followed the word.
        EXPECT_GT(rejected_at, word_end_block + 50);
    }
}

TEST_F(DetectionBehaviourTest, KeywordsOnHoldRejectTheUtterance) {
    // A hold-off that any frame satisfies: every keyword goes on hold once
    // more frames than the longest keyword have been searched.
    ModelSpec recipe = keyword_model_->recipe;
    recipe.keywords[0].param_b = 32767;
    recipe.keywords[0].param_c = -32768;
    recipe.keywords[0].param_d = 20;
    const std::vector<uint8_t> blob = BuildModel(recipe);
    VoiceWakeupInitParams params;
    params.model = blob.data();
    params.model_size = static_cast<uint32_t>(blob.size());
    const StreamRun run = RunStream(params, MakeNoise(3 * 16000, NoiseOptions{.seed = 40}));
    EXPECT_EQ(run.states, (std::vector<int16_t>{kDetectionSearching, kDetectionRejected}));
    int rejected_at = -1;
    for (const BlockRecord& b : run.blocks)
        if (rejected_at < 0 && b.state == kDetectionRejected) rejected_at = b.block;
    EXPECT_EQ(rejected_at - kEngineDelayBlocks, keyword_model_->range_high + 1);
}

}  // namespace
}  // namespace kxtest
