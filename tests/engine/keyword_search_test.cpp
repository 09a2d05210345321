// The keyword search on hand-made models whose mixture scores are set by the
// test: a row with 2048 at coefficient 39 + d scores exactly feature d, a row
// with c at coefficient 78 scores c on every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/fixed_point.h"
#include "engine/search/keyword_search.h"
#include "engine/search/mixture_scoring.h"
#include "model/sound_model_handle.h"
#include "tests/support/model_builder.h"

namespace kxtest {
namespace {

using Features = std::array<int16_t, 39>;

// A row that scores feature `d` (d < 39) exactly.
AcousticStateSpec FeatureState(int d) {
    AcousticStateSpec s;
    s.values.assign(79, 0);
    s.values[39 + d] = 2048; /* (x * 2048) * 2048 >> 22 = x */
    return s;
}

// A row that scores `c` on every frame.
AcousticStateSpec ConstantState(int16_t c) {
    AcousticStateSpec s;
    s.values.assign(79, 0);
    s.values[78] = c; /* 2^22 * c >> 22 = c */
    return s;
}

Features Frame(int16_t x0, int16_t x1 = 0) {
    Features f{};
    f[0] = x0;
    f[1] = x1;
    return f;
}

// A keyword search over a model built from `recipe`.
struct SearchFixture {
    std::vector<uint8_t> blob;
    SoundModelHandle handle{};
    EngineModel model{};
    std::vector<uint64_t> buffer;
    size_t size = 0;
    KeywordSearch search{};
    int status = -1;

    explicit SearchFixture(const ModelSpec& recipe, uint8_t sensitivity = 69) : blob(BuildModel(recipe)) {
        handle.format_version = 5;
        if (SoundModelDecode(&handle, blob.data(), static_cast<uint32_t>(blob.size())) != ModelStatus::Ok) return;
        EngineModelFromView(&model, handle.view.v5);
        status = KeywordSearchGetBufferSize(&model, &size);
        if (status != kEngineOk) return;
        buffer.assign(size / 8 + 1, 0);
        std::vector<uint8_t> sensitivities(model.keyword_count, sensitivity);
        status = KeywordSearchInit(&search, &model, sensitivities.data(), buffer.data(), size);
    }

    int Step(const Features& f, int reuse = 0) { return KeywordSearchStep(&search, f.data(), reuse); }

    // Score and start slot of state i for the frame just searched.
    int32_t LastScore(uint32_t i) const {
        return search.state_score_ring[search.state_ring_offset[i] + PreviousSlot(i)];
    }
    int16_t LastLength(uint32_t i) const {
        return search.state_start_ring[search.state_ring_offset[i] + PreviousSlot(i)];
    }
    uint32_t PreviousSlot(uint32_t i) const {
        const uint32_t len = search.state_ring_length[i];
        return (search.state_position[i] + len - 1) % len;
    }
};

// One keyword whose final state (record 1) is an entry state on feature 0
// with durations [low, high]; its only predecessor (record 0) never holds a
// path, so the final state's paths start from the background and last at
// most `high` frames. The background scores feature 1; thresholds are flat.
constexpr uint32_t kFinal = 1;

ModelSpec OneStateModel(int8_t low, uint8_t high, int16_t threshold = -32000) {
    ModelSpec recipe;
    KeywordSpec& k = recipe.keywords[0];
    k.acoustic_states = {FeatureState(0), ConstantState(-1000)};
    k.background_state = FeatureState(1);
    k.search_states = {
        SearchStateSpec{.acoustic_state = 1, .span_low = 1, .span_high = 1},
        SearchStateSpec{.acoustic_state = 0, .span_low = low, .span_high = high, .entry = true, .predecessors = {0}},
    };
    k.final_states = {1};
    k.range_low = 1;
    k.range_high = 20;
    k.thresholds.assign(100, threshold);
    recipe.score_coef_a = 1 << 30;  // 0.5
    recipe.score_coef_b = 1 << 28;  // 1.0
    recipe.score_renorm_interval = 999;
    return recipe;
}

// The component value as the format defines it: the exact 64-bit sum of the
// 80 coefficients against y[d] = x^2, y[39 + d] = 2048 x, y[78] = 2^22.
int64_t DefinedComponentValue(const Features& x, const std::array<int16_t, 80>& w) {
    int64_t sum = 0;
    for (int d = 0; d < 39; ++d) {
        sum += int64_t{x[d]} * x[d] * w[d];
        sum += int64_t{x[d]} * 2048 * w[39 + d];
    }
    return sum + int64_t{4194304} * w[78];
}

TEST(MixtureScoring, ComponentValueIsTheExactSumAtTheExtremes) {
    // All features and coefficients at -32768 or 32767 (where a 32-bit pair
    // sum or a 53-bit double would first break), then random ones; the
    // padding coefficient is set too and must not count.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-32768, 32767);
    for (int trial = 0; trial < 400; ++trial) {
        Features x{};
        std::array<int16_t, 80> w{};
        for (int d = 0; d < 39; ++d)
            x[d] = static_cast<int16_t>(trial < 8 ? (trial & 1 ? 32767 : -32768) : value(random));
        for (int k = 0; k < 80; ++k)
            w[k] = static_cast<int16_t>(trial < 8 ? (trial & 2 ? 32767 : -32768) : value(random));
        if (trial >= 4 && trial < 8)
            for (int k = 39; k < 78; ++k)
                w[k] = static_cast<int16_t>(trial & 1 ? -32768 : 32767);  // linear terms against the quadratic ones
        KeywordFeaturePack pack{};
        PackFeatures(x.data(), &pack);
        std::array<int16_t, 80> packed{};
        int64_t constant = 0;
        PackComponentRow(w.data(), packed.data(), &constant);
        ASSERT_EQ(ComponentValue(&pack, packed.data(), constant), DefinedComponentValue(x, w)) << "trial " << trial;
    }
}

TEST(MixtureScoring, VectorKernelEqualsThePortableLoop) {
    // The kernel the processor selects (eight-lane multiply-adds where
    // available) against the plain loop and the defined sum, on row counts
    // around the four-row blocks and on the largest magnitudes.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> value(-32768, 32767);
    for (int trial = 0; trial < 300; ++trial) {
        Features x{};
        for (int d = 0; d < 39; ++d) x[d] = static_cast<int16_t>(trial % 10 == 0 ? -32768 : value(random));
        KeywordFeaturePack pack{};
        PackFeatures(x.data(), &pack);
        const uint32_t rows = 1 + trial % 11;
        std::vector<int16_t> table(rows * 80, 0);
        std::vector<int64_t> constants(rows, 0), defined(rows, 0);
        for (uint32_t r = 0; r < rows; ++r) {
            std::array<int16_t, 80> w{};
            for (int k = 0; k < 80; ++k) w[k] = static_cast<int16_t>(trial % 10 == 0 ? -32768 : value(random));
            PackComponentRow(w.data(), table.data() + r * 80, &constants[r]);
            defined[r] = DefinedComponentValue(x, w);
        }
        std::vector<int64_t> portable(rows, 0), selected(rows, 0);
        ComponentValues(&pack, table.data(), constants.data(), rows, portable.data(), true);
        ComponentValues(&pack, table.data(), constants.data(), rows, selected.data(), false);
        ASSERT_EQ(portable, defined) << "trial " << trial;
        ASSERT_EQ(selected, defined) << "trial " << trial;
    }
}

TEST(KeywordSearch, RingLengthsCoverTheSuccessorsLookBack) {
    ModelSpec recipe;
    KeywordSpec& k = recipe.keywords[0];
    k.acoustic_states = {FeatureState(0), FeatureState(2), FeatureState(3)};
    k.background_state = FeatureState(1);
    k.search_states = {
        SearchStateSpec{.acoustic_state = 0, .span_low = 1, .span_high = 4, .entry = true},
        SearchStateSpec{.acoustic_state = 1, .span_low = 2, .span_high = 6, .predecessors = {0}},
        SearchStateSpec{.acoustic_state = 2, .span_low = 1, .span_high = 3, .predecessors = {1}},
    };
    SearchFixture f(recipe);
    ASSERT_EQ(f.status, kEngineOk);
    // State 0 precedes itself (no predecessor of its own) and state 1.
    EXPECT_EQ(f.search.state_ring_length[0], 7);
    EXPECT_EQ(f.search.state_ring_length[1], 4);
    EXPECT_EQ(f.search.state_ring_length[2], 1);
    // Mixture rings hold cumulative scores: one more than the longest
    // maximum duration among their states.
    EXPECT_EQ(f.search.mixture_ring_length[0], 5);
    EXPECT_EQ(f.search.mixture_ring_length[1], 7);
    EXPECT_EQ(f.search.mixture_ring_length[2], 4);
    EXPECT_EQ(f.search.mixture_ring_length[3], 1);  // the background, used by no state
    // Rings wrap: after many frames every position stays inside its ring.
    for (int t = 0; t < 50; ++t) ASSERT_EQ(f.Step(Frame(10, 0)), kEngineOk);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_LT(f.search.state_position[i], f.search.state_ring_length[i]);
    EXPECT_EQ(f.search.background_position, 50 % 200);
}

TEST(KeywordSearch, NoHypothesisBeforeTheShortestKeywordCanEnd) {
    ModelSpec recipe = OneStateModel(1, 10);
    recipe.keywords[0].range_low = 5;
    SearchFixture f(recipe);
    ASSERT_EQ(f.status, kEngineOk);
    for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(f.Step(Frame(100)), kEngineOk);
        EXPECT_EQ(f.search.hypotheses[0].score, -32768) << "frame " << t;
        EXPECT_EQ(f.search.detected, 0);
    }
    ASSERT_EQ(f.Step(Frame(100)), kEngineOk);
    EXPECT_GT(f.search.hypotheses[0].score, -32768);
    EXPECT_EQ(f.search.detected, 1);
}

TEST(KeywordSearch, StateRecordsNoPathUntilItsMinimumDurationFits) {
    SearchFixture f(OneStateModel(3, 5));
    ASSERT_EQ(f.status, kEngineOk);
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(f.Step(Frame(100)), kEngineOk);
        EXPECT_EQ(f.LastScore(kFinal), -1073741824) << "frame " << t;
        EXPECT_EQ(f.LastLength(kFinal), 0);
    }
    ASSERT_EQ(f.Step(Frame(100)), kEngineOk);
    EXPECT_EQ(f.LastScore(kFinal), 300);  // three frames of 100 from the background (0)
    EXPECT_EQ(f.LastLength(kFinal), 3);
}

TEST(KeywordSearch, PathGrowsToItsMaximumDurationAndScoresPerFrame) {
    SearchFixture f(OneStateModel(1, 4));
    ASSERT_EQ(f.status, kEngineOk);
    for (int t = 0; t < 10; ++t) ASSERT_EQ(f.Step(Frame(100, 20)), kEngineOk);
    // Every frame scores 100 against a background of 20: the best path
    // starts from the background at the longest duration.
    EXPECT_EQ(f.LastLength(kFinal), 4);
    const KeywordHypothesis& h = f.search.hypotheses[0];
    EXPECT_EQ(h.duration, 4);
    EXPECT_EQ(h.clipped_duration, 4);
    EXPECT_EQ(h.background_span_score, 80);
    // 0.5 x (400 - 80) / 4 frames, 2048 per unit: 40 x 2048 in Q11.
    EXPECT_NEAR(h.score, fx::saturate(40 * 2048), 2);
}

TEST(KeywordSearch, TiesKeepTheShorterDurationAndTheBackgroundEntry) {
    // Every candidate scores the same: the shortest duration wins.
    SearchFixture f(OneStateModel(2, 5));
    ASSERT_EQ(f.status, kEngineOk);
    for (int t = 0; t < 8; ++t) ASSERT_EQ(f.Step(Frame(0, 0)), kEngineOk);
    EXPECT_EQ(f.LastLength(kFinal), 2);

    // Two states, the second both an entry and a successor of the first:
    // with equal candidates the background entry (length d) wins over the
    // predecessor (length d + the predecessor's length).
    ModelSpec recipe;
    KeywordSpec& k = recipe.keywords[0];
    k.acoustic_states = {ConstantState(0)};
    k.background_state = ConstantState(0);
    k.search_states = {
        SearchStateSpec{.acoustic_state = 0, .span_low = 1, .span_high = 2, .entry = true},
        SearchStateSpec{.acoustic_state = 0, .span_low = 1, .span_high = 2, .entry = true, .predecessors = {0}},
    };
    k.thresholds.assign(100, -32000);
    SearchFixture g(recipe);
    ASSERT_EQ(g.status, kEngineOk);
    for (int t = 0; t < 6; ++t) ASSERT_EQ(g.Step(Frame(0)), kEngineOk);
    EXPECT_EQ(g.LastLength(1), 1);
}

TEST(KeywordSearch, ThresholdIndexFollowsTheSensitivity) {
    struct Row {
        uint8_t sensitivity;
        int16_t index;
    };
    for (Row r : {Row{0, 0}, Row{1, 1}, Row{69, 69}, Row{99, 99}, Row{100, 99}, Row{255, 99}}) {
        SearchFixture f(OneStateModel(1, 4), r.sensitivity);
        ASSERT_EQ(f.status, kEngineOk);
        EXPECT_EQ(f.search.threshold_index[0], r.index) << int(r.sensitivity);
    }
}

TEST(KeywordSearch, ThresholdIsStrictAndTooShortPathsAreNotDetected) {
    // A constant path of 4 frames at 100 over a background of 0 scores
    // about 50 x 2048 = 102400, saturated to 32767.
    for (int16_t threshold : {int16_t{32766}, int16_t{32767}}) {
        ModelSpec recipe = OneStateModel(1, 4, threshold);
        SearchFixture f(recipe);
        ASSERT_EQ(f.status, kEngineOk);
        for (int t = 0; t < 6; ++t) ASSERT_EQ(f.Step(Frame(100)), kEngineOk);
        EXPECT_EQ(f.search.hypotheses[0].score, 32767);
        EXPECT_EQ(f.search.hypotheses[0].detected, threshold < 32767 ? 1 : 0) << threshold;
    }
    // Passing the threshold is not enough when the path is shorter than the
    // keyword's minimum duration.
    ModelSpec recipe = OneStateModel(1, 4);
    recipe.keywords[0].range_low = 5;
    SearchFixture f(recipe);
    for (int t = 0; t < 20; ++t) {
        ASSERT_EQ(f.Step(Frame(100)), kEngineOk);
        EXPECT_EQ(f.search.hypotheses[0].detected, 0);
    }
    EXPECT_GT(f.search.hypotheses[0].score, -32000);
}

TEST(KeywordSearch, MixtureScoreAtALimitFailsTheStepWithoutAdvancing) {
    SearchFixture f(OneStateModel(1, 4));
    ASSERT_EQ(f.status, kEngineOk);
    for (int t = 0; t < 3; ++t) ASSERT_EQ(f.Step(Frame(100)), kEngineOk);
    const uint16_t position = f.search.state_position[kFinal];
    for (int16_t limit : {int16_t{32767}, int16_t{-32768}}) {
        EXPECT_EQ(f.Step(Frame(limit)), kEngineFailed) << limit;
        EXPECT_EQ(f.Step(Frame(0, limit)), kEngineFailed) << "background " << limit;
        EXPECT_EQ(f.search.frame, 3);
        EXPECT_EQ(f.search.state_position[kFinal], position);
    }
    EXPECT_EQ(f.Step(Frame(100)), kEngineOk);
    EXPECT_EQ(f.search.frame, 4);
}

TEST(KeywordSearch, ReuseKeepsThePreviousStepsMixtureScores) {
    SearchFixture f(OneStateModel(1, 1));
    ASSERT_EQ(f.status, kEngineOk);
    ASSERT_EQ(f.Step(Frame(100)), kEngineOk);
    ASSERT_EQ(f.Step(Frame(300), 1), kEngineOk);  // scores of the frame before
    EXPECT_EQ(f.LastScore(kFinal) - f.search.background_ring[0], 100);
    ASSERT_EQ(f.Step(Frame(300), 0), kEngineOk);
    EXPECT_EQ(f.LastScore(kFinal) - f.search.background_ring[1], 300);
}

TEST(KeywordSearch, RenormalisationBringsTheBestScoreToZero) {
    ModelSpec recipe = OneStateModel(1, 4);
    recipe.score_renorm_interval = 4;  // every 5 frames
    SearchFixture f(recipe);
    ASSERT_EQ(f.status, kEngineOk);
    std::vector<int16_t> before;
    for (int t = 0; t < 5; ++t) ASSERT_EQ(f.Step(Frame(static_cast<int16_t>(1000 + 100 * t), 50)), kEngineOk);
    // Renormalised right after the fifth frame.
    int32_t best = INT32_MIN;
    for (uint32_t i = 0; i < f.search.state_count; ++i)
        for (uint32_t j = 0; j < f.search.state_ring_length[i]; ++j) {
            const uint32_t slot = f.search.state_ring_offset[i] + j;
            best = std::max(best, f.search.state_score_ring[slot]);
            // The second copy of the ring follows the first.
            EXPECT_EQ(f.search.state_score_ring[slot + f.search.state_ring_length[i]], f.search.state_score_ring[slot]);
        }
    EXPECT_EQ(best, 0);
    // Decisions use differences only: the next hypotheses equal those of an
    // identical search that never renormalises.
    ModelSpec plain = OneStateModel(1, 4);
    SearchFixture g(plain);
    for (int t = 0; t < 5; ++t) ASSERT_EQ(g.Step(Frame(static_cast<int16_t>(1000 + 100 * t), 50)), kEngineOk);
    for (int t = 0; t < 12; ++t) {
        const Features x = Frame(static_cast<int16_t>(500 - 90 * t), static_cast<int16_t>(30 * t));
        ASSERT_EQ(f.Step(x), kEngineOk);
        ASSERT_EQ(g.Step(x), kEngineOk);
        EXPECT_EQ(f.search.hypotheses[0].score, g.search.hypotheses[0].score) << t;
        EXPECT_EQ(f.search.hypotheses[0].duration, g.search.hypotheses[0].duration) << t;
    }
}

TEST(KeywordSearch, RenormalisationOfScoresAllFarBelowRaisesThemBy32768) {
    // Four frames at -10000 each: every path is -40000, below -32768.
    ModelSpec recipe = OneStateModel(4, 4);
    recipe.keywords[0].acoustic_states = {ConstantState(-10000), ConstantState(-1000)};
    recipe.keywords[0].background_state = ConstantState(0);
    recipe.score_renorm_interval = 5;  // every 6 frames
    SearchFixture f(recipe);
    ASSERT_EQ(f.status, kEngineOk);
    for (int t = 0; t < 5; ++t) ASSERT_EQ(f.Step(Frame(0)), kEngineOk);
    EXPECT_EQ(f.LastScore(kFinal), -40000);
    ASSERT_EQ(f.Step(Frame(0)), kEngineOk);  // sixth frame: renormalised after it
    EXPECT_EQ(f.LastScore(kFinal), -40000 + 32768);
}

TEST(KeywordSearch, RenormalisationLiftsFarBelowScoresByWholeStepsInOneGo) {
    // Every slot is set to the case's best score or 7 below it; after one
    // renormalisation the best is 0 when it was at least -32768, and
    // otherwise back within -32768..-1, raised by a multiple of 32768. The
    // background rings move by the same amount.
    struct Case {
        const char* name;
        int32_t best;
        int32_t after;
    };
    const Case cases[] = {
        {"JustBelowZero", -100, 0},
        {"AtTheStep", -32768, 0},
        {"OneStepBelow", -40000, -7232},
        {"ExactlyOneStepNeeded", -65536, -32768},
        {"TwoSteps", -65537, -1},
        {"Millions", -5000000, -5000000 + 152 * 32768},
        {"JustAboveNoPath", -1073741823, -1073741823 + 32767 * 32768},
        {"NoPathAnywhere", -1073741824, -1073741824 + 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelSpec recipe = OneStateModel(1, 4);
        SearchFixture f(recipe);
        ASSERT_EQ(f.status, kEngineOk);
        for (int t = 0; t < 10; ++t) ASSERT_EQ(f.Step(Frame(100, 50)), kEngineOk);
        for (uint32_t i = 0; i < f.search.state_count; ++i)
            for (uint32_t j = 0; j < 2u * f.search.state_ring_length[i]; ++j)
                f.search.state_score_ring[f.search.state_ring_offset[i] + j] = j == 1 ? c.best : c.best - 7;
        const int32_t background = f.search.background_ring[3];
        KeywordSearchRenormalise(&f.search);
        int32_t best = INT32_MIN;
        for (uint32_t i = 0; i < f.search.state_count; ++i)
            for (uint32_t j = 0; j < f.search.state_ring_length[i]; ++j)
                best = std::max(best, f.search.state_score_ring[f.search.state_ring_offset[i] + j]);
        EXPECT_EQ(best, c.after);
        EXPECT_EQ(int64_t{f.search.background_ring[3]} - background, int64_t{c.after} - c.best);
    }
}

TEST(KeywordSearch, ScoresFallingFasterThanTheRenormalisationStepKeepTheirPaths) {
    // Every frame scores -30000 against a background of -30000: with a
    // renormalisation every 5 frames the scores fall by 150000 between two,
    // far more than one step of 32768. They must not sink towards the
    // no-path value: for 60000 frames (ten minutes of audio; a floor of
    // -32768 on the renormalisation let them reach it after about 46000)
    // the hypotheses are those of a search renormalising every frame, which
    // keeps up with a step of 32768 anyway. (Record 0, which only ever
    // follows itself, scores below the background, so that the path it
    // grows from the no-path value stays out of the way.)
    auto falling = [](uint16_t renorm_interval) {
        ModelSpec recipe = OneStateModel(1, 4);
        recipe.keywords[0].acoustic_states = {ConstantState(-30000), ConstantState(-32000)};
        recipe.keywords[0].background_state = ConstantState(-30000);
        recipe.score_renorm_interval = renorm_interval;
        return recipe;
    };
    SearchFixture slow(falling(4));
    SearchFixture every_frame(falling(0));
    ASSERT_EQ(slow.status, kEngineOk);
    ASSERT_EQ(every_frame.status, kEngineOk);
    int32_t lowest = 0;
    for (int t = 0; t < 60000; ++t) {
        ASSERT_EQ(slow.Step(Frame(0)), kEngineOk);
        ASSERT_EQ(every_frame.Step(Frame(0)), kEngineOk);
        const KeywordHypothesis& a = slow.search.hypotheses[0];
        const KeywordHypothesis& b = every_frame.search.hypotheses[0];
        ASSERT_EQ(a.score, b.score) << "frame " << t;
        ASSERT_EQ(a.duration, b.duration) << "frame " << t;
        ASSERT_EQ(a.background_span_score, b.background_span_score) << "frame " << t;
        lowest = std::min(lowest, slow.LastScore(kFinal));
    }
    EXPECT_EQ(slow.search.hypotheses[0].duration, 1);
    // Between two renormalisations the best falls at most 5 x 30000 below
    // -32768.
    EXPECT_GE(lowest, -32768 - 150000);
}

TEST(KeywordSearch, HoldOffNeedsACeilingAndPutsEveryKeywordOnHold) {
    ModelSpec off = OneStateModel(1, 4);
    off.keywords[0].range_high = 10;
    SearchFixture f(off);  // ceiling -32768: never on hold
    ASSERT_EQ(f.status, kEngineOk);
    for (int t = 0; t < 40; ++t) {
        ASSERT_EQ(f.Step(Frame(-10, 20)), kEngineOk);
        EXPECT_EQ(KeywordSearchAllOnHold(&f.search), 0);
    }

    ModelSpec on = off;
    on.keywords[0].param_b = 32767;   // any score is below the ceiling
    on.keywords[0].param_c = -32768;  // any margin passes
    on.keywords[0].param_d = 5;       // frames on hold
    SearchFixture g(on);
    ASSERT_EQ(g.status, kEngineOk);
    int first_hold = -1;
    for (int t = 0; t < 40 && first_hold < 0; ++t) {
        ASSERT_EQ(g.Step(Frame(-10, 20)), kEngineOk);
        if (KeywordSearchAllOnHold(&g.search)) first_hold = t;
    }
    // Only once more frames than the longest keyword have been searched.
    EXPECT_EQ(first_hold, 11);
    EXPECT_EQ(g.search.holdoff[0], 5);
}

TEST(KeywordSearch, AHoldEndsAfterItsLengthSoOneKeywordHeldAloneRejectsNothing) {
    // Two keywords on feature 0. The second is on hold on every frame (any
    // score is below its ceiling of 32767); the first only while its best
    // path is negative (ceiling 0), which happens once: one frame of -40 in
    // a stream of +10 makes every path of up to four frames ending there
    // negative. Its hold then lasts exactly its length of 5 frames, and
    // once it has run out the second keyword, held alone, no longer puts
    // the search all on hold (which would reject the utterance).
    ModelSpec recipe = OneStateModel(1, 4);
    KeywordSpec& first = recipe.keywords[0];
    first.name = "first";
    first.param_b = 0;       // held while its score is below 0
    first.param_c = -32768;  // any margin passes
    first.param_d = 5;
    KeywordSpec second = first;
    second.name = "second";
    second.param_b = 32767;
    second.param_d = 7;
    recipe.keywords.push_back(second);
    SearchFixture f(recipe);
    ASSERT_EQ(f.status, kEngineOk);

    std::vector<int> held;  // frames after which the first keyword is on hold
    for (int t = 0; t < 60; ++t) {
        ASSERT_EQ(f.Step(Frame(t == 30 ? -40 : 10)), kEngineOk);
        if (t > 20) {
            ASSERT_EQ(f.search.holdoff[1], 7) << "frame " << t;  // renewed on every frame
        }
        EXPECT_EQ(KeywordSearchAllOnHold(&f.search), f.search.holdoff[0] > 0 ? 1 : 0) << "frame " << t;
        if (f.search.holdoff[0] > 0) held.push_back(t);
    }
    EXPECT_EQ(held, (std::vector<int>{30, 31, 32, 33, 34}));
}

TEST(KeywordSearch, SegmentLookUpStaysInsideTheStatesRing) {
    // A two-state keyword (after a record that never holds a path) with a
    // segment check on its first state. That state's ring holds 1 + 3
    // frames: a segment that ends 4 or more frames back is not looked up
    // (its score is -32768) and checks nothing.
    ModelSpec recipe;
    KeywordSpec& k = recipe.keywords[0];
    k.acoustic_states = {FeatureState(0), FeatureState(2), ConstantState(-1000)};
    k.background_state = FeatureState(1);
    k.search_states = {
        SearchStateSpec{.acoustic_state = 2, .span_low = 1, .span_high = 1},
        SearchStateSpec{.acoustic_state = 0, .span_low = 1, .span_high = 3, .entry = true, .predecessors = {0}},
        SearchStateSpec{.acoustic_state = 1, .span_low = 1, .span_high = 3, .predecessors = {1}},
    };
    k.final_states = {2};
    k.thresholds.assign(100, -32000);
    k.segment_checks = {SegmentCheckSpec{.search_state = 1, .position_ratio = 1, .low_ratio = 32767}};
    recipe.keyword_param = 1;  // b = D frames back
    SearchFixture f(recipe);
    ASSERT_EQ(f.status, kEngineOk);
    ASSERT_EQ(f.search.state_ring_length[1], 4);
    for (int t = 0; t < 12; ++t) ASSERT_EQ(f.Step(Frame(200, 0)), kEngineOk);
    // D is 4 (three frames of 200, one of 0): b = 4, beyond the ring.
    EXPECT_EQ(f.search.hypotheses[0].duration, 4);
    EXPECT_EQ(f.search.segment_score[0], -32768);
    EXPECT_EQ(f.search.hypotheses[0].detected, 1);

    // With b = D / 2 = 2 the slot lies inside the ring; the low ratio of
    // 4.0 then rejects the keyword, whose score is about the segment's.
    recipe.keyword_param = 2;
    SearchFixture g(recipe);
    ASSERT_EQ(g.status, kEngineOk);
    for (int t = 0; t < 12; ++t) ASSERT_EQ(g.Step(Frame(200, 0)), kEngineOk);
    EXPECT_GT(g.search.segment_score[0], 0);
    EXPECT_EQ(g.search.hypotheses[0].detected, 0);
    EXPECT_EQ(g.search.hypotheses[0].score, -32768);
}

TEST(KeywordSearch, SegmentStartDeviationUpToTheAllowedValuePasses) {
    // The keyword of the test above: its path is three frames of state 1
    // and one of state 2 (D = 4). The segment on state 1 is looked up
    // b = D / 2 = 2 frames back, where state 1's path (three frames) starts
    // one frame before the keyword's: a start deviation of 1. The check
    // rejects only a deviation above the allowed one.
    struct Case {
        const char* name;
        int16_t max_start_deviation;
        uint8_t detected;
    };
    for (const Case& c : {Case{"Below", 0, 0}, Case{"Exactly", 1, 1}, Case{"Above", 2, 1}, Case{"Off", -32768, 1}}) {
        SCOPED_TRACE(c.name);
        ModelSpec recipe;
        KeywordSpec& k = recipe.keywords[0];
        k.acoustic_states = {FeatureState(0), FeatureState(2), ConstantState(-1000)};
        k.background_state = FeatureState(1);
        k.search_states = {
            SearchStateSpec{.acoustic_state = 2, .span_low = 1, .span_high = 1},
            SearchStateSpec{.acoustic_state = 0, .span_low = 1, .span_high = 3, .entry = true, .predecessors = {0}},
            SearchStateSpec{.acoustic_state = 1, .span_low = 1, .span_high = 3, .predecessors = {1}},
        };
        k.final_states = {2};
        k.thresholds.assign(100, -32000);
        k.segment_checks = {
            SegmentCheckSpec{.search_state = 1, .position_ratio = 1, .max_start_deviation = c.max_start_deviation}};
        recipe.keyword_param = 2;
        SearchFixture f(recipe);
        ASSERT_EQ(f.status, kEngineOk);
        for (int t = 0; t < 12; ++t) ASSERT_EQ(f.Step(Frame(200, 0)), kEngineOk);
        EXPECT_EQ(f.search.segment_score[0], 32767);
        EXPECT_EQ(f.search.hypotheses[0].detected, c.detected);
        EXPECT_EQ(f.search.detected, c.detected);
        EXPECT_EQ(f.search.hypotheses[0].score, c.detected ? 32767 : -32768);
    }
}

TEST(KeywordSearch, UnsafeIndicesAreRefusedAtInit) {
    // The decoder accepts an index equal to its count and does not follow
    // duration-score offsets or predecessor indices; the search follows them
    // every frame and refuses a model in which one leaves its table.
    struct Case {
        const char* name;
        void (*spoil)(std::vector<StateRecord>& records, EngineModel& m);
    };
    const Case cases[] = {
        {"MixtureEqualToCount",
         [](std::vector<StateRecord>& r, EngineModel& m) { r[1].state_index = m.mixture_count; }},
        {"DurationScoresPastTheTable",
         [](std::vector<StateRecord>& r, EngineModel& m) { r[1].param_index = static_cast<uint16_t>(m.param_total); }},
        {"PredecessorEqualToCount",
         [](std::vector<StateRecord>& r, EngineModel& m) { r[1].link = static_cast<int16_t>(m.state_record_total); }},
        {"PredecessorListPastTheTable",
         [](std::vector<StateRecord>& r, EngineModel& m) {
             r[1].link = static_cast<int16_t>(-static_cast<int32_t>(m.link_total) - 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchFixture f(OneStateModel(1, 4));
        ASSERT_EQ(f.status, kEngineOk);
        EngineModel m = f.model;
        std::vector<StateRecord> records(f.model.state_records, f.model.state_records + m.state_record_total);
        c.spoil(records, m);
        m.state_records = records.data();
        size_t size = 0;
        EXPECT_EQ(KeywordSearchGetBufferSize(&m, &size), kEngineFailed);
        KeywordSearch s{};
        const uint8_t sensitivity = 69;
        EXPECT_EQ(KeywordSearchInit(&s, &m, &sensitivity, f.buffer.data(), f.size), kEngineFailed);
    }
    // A final state or a background mixture equal to its count.
    SearchFixture f(OneStateModel(1, 4));
    EngineModel m = f.model;
    const uint16_t final_state = static_cast<uint16_t>(m.state_record_total);
    m.state_indices = &final_state;
    size_t size = 0;
    EXPECT_EQ(KeywordSearchGetBufferSize(&m, &size), kEngineFailed);
    m = f.model;
    const uint16_t background = m.mixture_count;
    m.extra_states = &background;
    EXPECT_EQ(KeywordSearchGetBufferSize(&m, &size), kEngineFailed);
}

}  // namespace
}  // namespace kxtest
