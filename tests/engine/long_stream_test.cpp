// The engine after hours and days without a reset, reached in seconds: an
// engine whose search scores have sunk to where hours of a quiet background
// take them, or whose frame counters stand just below their limits, must
// find the keywords that follow exactly as an engine started moments ago.
// (bench/soak runs the same over 48 hours of audio.)
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "engine/fixed_point.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/keyword_trainer.h"

namespace kxtest {
namespace {

// What the library sees after a block, and the search's own view.
struct Trace {
    int status;
    int16_t state;
    int16_t score;
    int16_t duration;
    uint8_t detected;
    bool operator==(const Trace&) const = default;
    friend void PrintTo(const Trace& t, std::ostream* os) {
        *os << "{status " << t.status << ", state " << t.state << ", score " << t.score << ", duration " << t.duration
            << ", detected " << int(t.detected) << "}";
    }
};

// 25 s of noise, then three keywords 10 s apart (each in its own stretch of
// noise, different voices).
struct LongStream {
    std::vector<int16_t> samples;
    std::vector<int> keyword_end_blocks;
};

LongStream MakeLongStream(const SyntheticKeyword& keyword) {
    LongStream s;
    StreamOptions quiet;
    quiet.seed = 41;
    s.samples = MakeNoiseStream(25000.0, quiet).samples;
    const Voice voices[] = {DefaultVoice(), LowVoice(), HighVoice()};
    for (uint32_t n = 0; n < 3; ++n) {
        StreamOptions o;
        o.seed = 42 + n;
        o.keyword_at_ms = 5000.0;
        o.total_ms = 10000.0;
        o.utterance.voice = voices[n];
        const SyntheticStream part = MakeKeywordStream(keyword, o);
        s.keyword_end_blocks.push_back(static_cast<int>((s.samples.size() + part.keyword_end) / 160));
        s.samples.insert(s.samples.end(), part.samples.begin(), part.samples.end());
    }
    return s;
}

// Every slot of the state score rings and of the keywords' background rings
// moved by the same amount (saturating, as the renormalisation moves them):
// the rings as hours of falling background scores leave them, since every
// decision reads differences only.
void SinkScores(KeywordSearch* s, int32_t offset) {
    for (uint32_t n = 0; n < s->state_ring_storage; ++n)
        s->state_score_ring[n] = fx::L_add(s->state_score_ring[n], offset);
    for (size_t n = 0; n < size_t{s->background_count} * uint32_t(s->max_duration); ++n)
        s->background_ring[n] = fx::L_add(s->background_ring[n], offset);
}

int32_t BestStateScore(const KeywordSearch* s) {
    int32_t best = fx::MIN_32;
    for (uint32_t i = 0; i < s->state_count; ++i)
        for (uint32_t j = 0; j < s->state_ring_length[i]; ++j)
            best = fx::max32(best, s->state_score_ring[s->state_ring_offset[i] + j]);
    return best;
}

// The normaliser's and the search's frame counters set just below
// 2^31 - 1, keeping the frames pending in the normaliser.
void AgeCounters(VoiceWakeupEngine* e, int32_t frames_left) {
    FeatureNormalizer& n = e->normaliser;
    const uint32_t pending = static_cast<uint32_t>(n.frames_written) - static_cast<uint32_t>(n.frames_read);
    n.frames_written = fx::MAX_32 - frames_left;
    n.frames_read = static_cast<int32_t>(static_cast<uint32_t>(n.frames_written) - pending);
    e->search.frame = fx::MAX_32 - frames_left;
}

class LongStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TrainOptions options;
        options.voices = {DefaultVoice(), LowVoice(), HighVoice()};
        model_ = new TrainedModel(TrainKeywordModel(options));
        stream_ = new LongStream(MakeLongStream(options.keyword));
    }
    static void TearDownTestSuite() {
        delete model_;
        delete stream_;
    }

    static TrainedModel* model_;
    static LongStream* stream_;
};

TrainedModel* LongStreamTest::model_ = nullptr;
LongStream* LongStreamTest::stream_ = nullptr;

TEST_F(LongStreamTest, AnAgedEngineFindsTheKeywordsAsAFreshOneDoes) {
    // Aged 4 s into the stream (after warm-up, 26 s before the first
    // keyword). The search's best path then sits 2^18 above the no-path
    // value, -2^30: where a background falling by more than the 32768 that
    // a renormalisation could once lift per period left it after some six
    // hours, seconds before its paths were lost. Counters: 100 frames
    // before the normaliser's count used to stop the engine for good.
    constexpr int kAgeAtBlock = 400;
    constexpr int32_t kAboveNoPath = 1 << 18;
    struct Case {
        const char* name;
        bool sink_scores;
        bool age_counters;
    };
    const Case cases[] = {
        {"ScoresSunkTowardsTheNoPathValue", true, false},
        {"CountersJustBelowTheirLimit", false, true},
        {"Both", true, true},
    };
    const std::vector<int16_t>& audio = stream_->samples;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineUnderTest fresh(model_->blob, 13);
        EngineUnderTest aged(model_->blob, 13);
        ASSERT_EQ(fresh.init_status, kEngineOk);
        ASSERT_EQ(aged.init_status, kEngineOk);
        int first_detected_block = -1;
        int first_difference = -1;
        std::vector<bool> found(stream_->keyword_end_blocks.size(), false);
        std::vector<bool> aged_found = found;
        for (int b = 0; b * 160 + 160 <= static_cast<int>(audio.size()); ++b) {
            if (b == kAgeAtBlock) {
                if (c.sink_scores)
                    SinkScores(&aged.engine->search, -1073741824 + kAboveNoPath - BestStateScore(&aged.engine->search));
                if (c.age_counters) AgeCounters(aged.engine.get(), 100);
            }
            const int16_t* block = audio.data() + 160 * b;
            const int status = fresh.Process(block, 160);
            const Trace want{status, fresh.engine->state, fresh.engine->live[0].score, fresh.engine->live[0].duration,
                             fresh.engine->summary_detected};
            const int aged_status = aged.Process(block, 160);
            const Trace got{aged_status, aged.engine->state, aged.engine->live[0].score, aged.engine->live[0].duration,
                            aged.engine->summary_detected};
            if (got != want && first_difference < 0) {
                first_difference = b;
                EXPECT_EQ(got, want) << "block " << b << ", the first that differs";
            }
            for (size_t k = 0; k < found.size(); ++k) {
                const int end = stream_->keyword_end_blocks[k] + kEngineDelayBlocks;
                if (b > end - 100 && b <= end + 50) {
                    found[k] = found[k] || want.detected;
                    aged_found[k] = aged_found[k] || got.detected;
                }
            }
            if (want.state != kDetectionSearching && first_detected_block < 0) first_detected_block = b;
        }
        // The fresh engine finds all three keywords (the search marks each
        // while it is heard) and its state leaves searching at the first.
        EXPECT_EQ(found, std::vector<bool>(found.size(), true));
        EXPECT_EQ(aged_found, found);
        EXPECT_EQ(first_difference, -1);
        EXPECT_GT(first_detected_block, stream_->keyword_end_blocks[0] - 100);
        EXPECT_LE(first_detected_block, stream_->keyword_end_blocks[0] + kEngineDelayBlocks);
        // The aged one went through its limits: the search's frame count
        // stops at 2^31 - 1, the normaliser's run on.
        if (c.age_counters) {
            EXPECT_EQ(aged.engine->search.frame, fx::MAX_32);
            EXPECT_LT(aged.engine->normaliser.frames_written, 0);  // past 2^31 - 1, modulo 2^32
        }
    }
}

}  // namespace
}  // namespace kxtest
