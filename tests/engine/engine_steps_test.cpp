// The engine's block assembly, warm-up, draining and statuses, driven
// directly so that every status is seen.
#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/engine_test_support.h"
#include "tests/support/model_builder.h"
#include "tests/support/synthetic_audio.h"

namespace kxtest {
namespace {

// Length is given in blocks of 160 samples, so Noise(60) is 9600 samples. The seed defaults to 3,
// which gives the tests the same input on each run.
std::vector<int16_t> Noise(size_t blocks, uint32_t seed = 3) {
    return MakeNoise(blocks * 160, NoiseOptions{.seed = seed, .level_dbfs = -30.0});
}

// Six blocks pass before the first vector, and the search needs thirty vectors before it can step.
// The thirtieth arrives with block index 35, so indices 0 to 34 report kEngineNotReady.
TEST(EngineSteps, FirstStepOnTheThirtySixthBlockAndTwentyNineFramesToDrain) {
    EngineUnderTest t(BuildModel({}), 13);
    ASSERT_EQ(t.init_status, kEngineOk);
    EXPECT_EQ(t.engine->state, kDetectionSearching);
    const std::vector<int16_t> audio = Noise(100);
    for (int b = 0; b < 35; ++b) ASSERT_EQ(t.Process(audio.data() + 160 * b, 160), kEngineNotReady) << "block " << b;
    for (int b = 35; b < 100; ++b) ASSERT_EQ(t.Process(audio.data() + 160 * b, 160), kEngineOk) << "block " << b;
    // One search step per block for indices 35 to 99, which is 100 - 35 = 65.
    EXPECT_EQ(t.engine->search.frame, 65);
    // 94 vectors were pushed (the last four front-end frames never come
    // out), 65 were searched: 29 remain.
    for (int n = 0; n < 29; ++n) ASSERT_EQ(t.Process(nullptr, 0), kEngineOk) << "drain " << n;
    EXPECT_EQ(t.engine->search.frame, 94);
    // The second failing call shows that an exhausted engine stays exhausted, which a caller that
    // drains in a loop until failure relies on.
    EXPECT_EQ(t.Process(nullptr, 0), kEngineFailed);
    EXPECT_EQ(t.Process(nullptr, 0), kEngineFailed);
}

// Three engines hear the same audio, cut differently. The one fed in whole blocks is the reference
// for the other two.
TEST(EngineSteps, PortionsAreAssembledIntoBlocks) {
    const std::vector<int16_t> audio = Noise(60);
    EngineUnderTest whole(BuildModel({}), 13);
    EngineUnderTest split(BuildModel({}), 13);
    EngineUnderTest oversized(BuildModel({}), 13);
    std::vector<int16_t> long_call(200, 0);
    for (int b = 0; b < 60; ++b) {
        const int16_t* block = audio.data() + 160 * b;
        // The reference status changes from kEngineNotReady to kEngineOk at index 35, so the
        // comparison covers both warm-up and searching.
        const int expected = whole.Process(block, 160);
        // 100 then 60 samples form the same block.
        ASSERT_EQ(split.Process(block, 100), kEngineNotReady);
        ASSERT_EQ(split.Process(block + 100, 60), expected) << b;
        // One call of 200 samples uses 160 and ignores the other 40.
        std::copy(block, block + 160, long_call.begin());
        // A loud filler instead of zeros makes a leak visible: if the 40 extra samples were
        // carried into the next block, the scores compared at the end would be expected to differ.
        std::fill(long_call.begin() + 160, long_call.end(), int16_t{12345});
        ASSERT_EQ(oversized.Process(long_call.data(), 200), expected) << b;
        // No samples are left pending after an oversized call, so the next call starts a fresh
        // block.
        EXPECT_EQ(oversized.engine->block_count, 0);
    }
    // Equal statuses only prove equal block counts. Equal scores after 60 blocks also show that
    // the samples were assembled in the right order.
    EXPECT_EQ(split.engine->live[0].score, whole.engine->live[0].score);
    EXPECT_EQ(oversized.engine->live[0].score, whole.engine->live[0].score);
    EXPECT_EQ(split.engine->search.frame, whole.engine->search.frame);
}

TEST(EngineSteps, StatusesForBadCallsAndSwitchedOffParts) {
    EngineUnderTest t(BuildModel({}), 13);
    ASSERT_EQ(t.init_status, kEngineOk);
    const int16_t samples[160] = {};
    // A null pointer is an error only together with a positive count. With count 0 it is the
    // request to drain, as in the call two lines below.
    EXPECT_EQ(t.Process(nullptr, 160), kEngineBadArgument);
    EXPECT_EQ(t.Process(samples, -1), kEngineBadArgument);
    EXPECT_EQ(t.Process(nullptr, 0), kEngineFailed);  // nothing to drain yet

    // Flags without either part: init succeeds, but nothing runs.
    EngineUnderTest idle(BuildModel({}), 0x0C);
    // 0x0C leaves both low bits clear. Bit 0 switches on keyword search (13 is 0x0D) and bit 1
    // user verification (15 is 0x0F).
    EXPECT_EQ(idle.init_status, kEngineOk);
    EXPECT_EQ(idle.Process(samples, 160), kEngineDisabled);
    EXPECT_EQ(VoiceWakeupReinit(idle.engine.get(), &idle.config), kEngineFailed);

    // Flags 0 are refused.
    EngineUnderTest none(BuildModel({}), 0);
    EXPECT_EQ(none.init_status, kEngineFailed);
}

TEST(EngineSteps, InitRefusesABufferOfAnotherSize) {
    EngineUnderTest t(BuildModel({}), 15);
    ASSERT_EQ(t.init_status, kEngineOk);
    VoiceWakeupEngine other{};
    // The four extra words keep the larger size and the shifted start used below inside the
    // allocation, and uint64_t elements give the 8-byte alignment that Init demands.
    std::vector<uint64_t> buffer(t.buffer_size / 8 + 4, 0);
    EXPECT_EQ(VoiceWakeupInit(&other, &t.config, buffer.data(), t.buffer_size + 8), kEngineFailed);
    EXPECT_EQ(VoiceWakeupInit(&other, &t.config, buffer.data(), t.buffer_size - 8), kEngineFailed);
    // The size is right here, but the start is 4 bytes past a multiple of 8, so alignment alone
    // causes the refusal.
    EXPECT_EQ(VoiceWakeupInit(&other, &t.config, reinterpret_cast<uint8_t*>(buffer.data()) + 4, t.buffer_size),
              kEngineFailed);
    // The same engine and buffer succeed once size and alignment are right, so the earlier
    // refusals leave nothing behind that blocks a later init.
    EXPECT_EQ(VoiceWakeupInit(&other, &t.config, buffer.data(), t.buffer_size), kEngineOk);
}

TEST(EngineSteps, BufferSizeIsTheSumOfTheBlocksInOrder) {
    // Keyword search and user verification each add their block only when
    // switched on; the rest is always reserved.
    const std::vector<uint8_t> blob = BuildModel({.users = {"a"}, .pairs = {{.user = 0, .keyword = 0}}});
    EngineUnderTest search(blob, 13);
    EngineUnderTest both(blob, 15);
    // 0x0E is 15 without bit 0: verification stays on while keyword search is off.
    EngineUnderTest verify(blob, 0x0E);
    ASSERT_EQ(search.init_status, kEngineOk);
    EngineLayout layout{};
    ASSERT_EQ(EngineLayoutCompute(&both.engine->model, 15, &layout), kEngineOk);
    EXPECT_EQ(layout.total, both.buffer_size);
    EXPECT_EQ(layout.front_end.offset, 0u);
    EXPECT_EQ(layout.front_end.size, 10840u);
    EXPECT_EQ(layout.search.offset, 10840u);
    EXPECT_EQ(layout.live_hypotheses.offset, layout.search.offset + layout.search.size);
    EXPECT_EQ(layout.verifier.offset, layout.snapshot_hypotheses.offset + layout.snapshot_hypotheses.size);
    EXPECT_EQ(layout.levels.offset + layout.levels.size, layout.total);
    // Only the verifier block disappears. The user hypotheses remain reserved even with
    // verification off, otherwise the difference would be larger.
    EXPECT_EQ(search.buffer_size, both.buffer_size - layout.verifier.size);
    EXPECT_EQ(verify.buffer_size, both.buffer_size - layout.search.size);
    // Offsets that are multiples of 8, on a base that is itself aligned to 8, keep the start of
    // each block aligned.
    for (const EngineBlock& b : {layout.front_end, layout.search, layout.live_hypotheses, layout.snapshot_hypotheses,
                                 layout.verifier, layout.user_hypotheses, layout.end_detector, layout.levels})
        EXPECT_EQ(b.offset % 8, 0u);
}

TEST(EngineSteps, ModelOfAnotherVersionOrUndecodableIsRefused) {
    // Starts at 1 so that the zero expected below can only come from the failing call itself.
    size_t size = 1;
    std::vector<uint8_t> legacy = BuildLegacyModel({});
    VoiceWakeupConfig config{
        13, 256, kEdgeHighThreshold, kEdgeLowThreshold, 0, nullptr, static_cast<uint32_t>(legacy.size()), legacy.data(),
        1};
    EXPECT_EQ(VoiceWakeupGetBufferSize(&config, &size), kEngineBadModel);
    EXPECT_EQ(size, 0u);
    std::vector<uint8_t> garbage(64, 0xA5);
    config.model = garbage.data();
    config.model_size = 64;
    EXPECT_EQ(VoiceWakeupGetBufferSize(&config, &size), kEngineBadModel);
}

TEST(EngineSteps, StepsPerBlockNeverDropsBelowOne) {
    EngineUnderTest t(BuildModel({}), 13);
    // A request for 0 is stored as 1, while 3 is stored unchanged.
    VoiceWakeupSetStepsPerBlock(t.engine.get(), 0);
    EXPECT_EQ(t.engine->steps_per_block, 1);
    VoiceWakeupSetStepsPerBlock(t.engine.get(), 3);
    EXPECT_EQ(t.engine->steps_per_block, 3);
    // Reinit keeps a value set from outside.
    VoiceWakeupReinit(t.engine.get(), &t.config);
    EXPECT_EQ(t.engine->steps_per_block, 3);
}

// Two keywords whose only state scores a constant against a background of
// 0, so both pass their thresholds from the first step on.
ModelSpec AlwaysDetectedModel() {
    ModelSpec recipe;
    recipe.keywords = {KeywordSpec{.name = "first"}, KeywordSpec{.name = "second"}};
    for (KeywordSpec& k : recipe.keywords) {
        AcousticStateSpec state;
        state.values.assign(79, 0);
        // The other 78 values are zero, so the audio has no influence on the score. The state
        // keeps a constant lead over the background, whose values are all zero.
        state.values[78] = 100;
        AcousticStateSpec background;
        background.values.assign(79, 0);
        k.acoustic_states = {state};
        k.background_state = background;
        k.search_states = {SearchStateSpec{.acoustic_state = 0, .span_low = 1, .span_high = 5, .entry = true}};
        k.range_low = 1;
        k.range_high = 30;
        // The max_wait of 20 is what bounds the waiting state in the end-detection test below.
        k.end = KeywordEndSpec{.window = 10, .level_index = 0, .peak_offset = 3, .extra_offset = 0, .max_wait = 20};
        k.thresholds.resize(100);
        // Thresholds climb from -32000 at index 0 to -22100 at index 99. Passing all of them gives
        // level 99, the value the detected-state test expects.
        for (int i = 0; i < 100; ++i) k.thresholds[i] = static_cast<int16_t>(-32000 + 100 * i);
    }
    return recipe;
}

// Feeds all 120 blocks, also after a decision, and appends a state only when it differs from the
// last one recorded.
void FeedUntilDecided(EngineUnderTest& t, std::vector<int16_t>* states) {
    const std::vector<int16_t> audio = Noise(120, 5);
    for (int b = 0; b < 120; ++b) {
        // Skipping the warm-up blocks keeps the initial kDetectionSearching out of the list, since
        // the very first search step already leaves that state.
        if (t.Process(audio.data() + 160 * b, 160) != kEngineOk) continue;
        if (states->empty() || states->back() != t.engine->state) states->push_back(t.engine->state);
    }
}

TEST(EngineSteps, DetectedStateKeepsOnlyTheSelectedKeywordsLevel) {
    // End detection off: searching goes straight to detected.
    EngineUnderTest t(BuildModel(AlwaysDetectedModel()), 13, /*end_mask=*/0);
    ASSERT_EQ(t.init_status, kEngineOk);
    std::vector<int16_t> states;
    FeedUntilDecided(t, &states);
    EXPECT_EQ(states, (std::vector<int16_t>{kDetectionDetected}));
    // Both keywords reach the same level; the lower index is selected.
    EXPECT_EQ(t.engine->selected_keyword, 0);
    // The second keyword was detected too, so its level of 0 below is the effect of the selection
    // and not of a missed threshold.
    EXPECT_EQ(t.engine->snapshot[1].detected, 1);
    EXPECT_EQ(t.engine->levels[0], 99);
    EXPECT_EQ(t.engine->levels[1], 0);
    EXPECT_EQ(t.engine->result_end_offset, 0);
}

TEST(EngineSteps, EndThatNeverPeaksIsGivenUpAfterTheWait) {
    // A constant score never puts its maximum at the peak offset: the end
    // detector gives up after its 20 frames, with offset -1.
    EngineUnderTest t(BuildModel(AlwaysDetectedModel()), 13, /*end_mask=*/1);
    ASSERT_EQ(t.init_status, kEngineOk);
    std::vector<int16_t> states;
    int waited = 0;
    const std::vector<int16_t> audio = Noise(120, 5);
    for (int b = 0; b < 120; ++b) {
        if (t.Process(audio.data() + 160 * b, 160) != kEngineOk) continue;
        // Counts blocks in the waiting state: the first step falls on index 35, so waiting covers
        // indices 35 to 54 and index 55 reports the detection.
        if (t.engine->state == kDetectionWaitingForEnd) ++waited;
        if (states.empty() || states.back() != t.engine->state) states.push_back(t.engine->state);
        if (t.engine->state == kDetectionDetected && t.engine->end.found) {
            EXPECT_EQ(t.engine->result_end_offset, -1);
        }
    }
    EXPECT_EQ(states, (std::vector<int16_t>{kDetectionWaitingForEnd, kDetectionDetected}));
    // The step that selects the keyword, then 19 end-detector steps; the
    // 20th gives up.
    EXPECT_EQ(waited, 20);
    // Re-initialisation starts searching again.
    EXPECT_EQ(VoiceWakeupReinit(t.engine.get(), &t.config), kEngineOk);
    EXPECT_EQ(t.engine->state, kDetectionSearching);
    // -1 means no keyword is selected; index 0 is a valid selection and could not serve for that.
    EXPECT_EQ(t.engine->selected_keyword, -1);
}

}  // namespace
}  // namespace kxtest
