// VoiceWakeupDetector::Rearm: after a decision the detector goes back to
// searching on the same stream exactly as a detector started afresh at that
// point would, so a scanner that re-arms it reports every keyword of a
// long stream.
#include <gtest/gtest.h>

#include <vector>

#include "engine/voice_wakeup_detector.h"
#include "tests/tools/tools_fixture.h"

namespace kxtools {
namespace {

// Samples per Process call, 10 ms at 16 kHz.
constexpr int32_t kBlock = 160;

// Every refreshed result from `from_block` on: block, state and levels.
struct Step {
    size_t block;
    int16_t state;
    std::vector<uint8_t> levels;
    bool operator==(const Step&) const = default;
};

// The params only point into model, so the vector has to outlive them and must not be resized
// meanwhile.
VoiceWakeupInitParams ParamsFor(const std::vector<uint8_t>& model) {
    VoiceWakeupInitParams params;
    params.model = model.data();
    params.model_size = static_cast<uint32_t>(model.size());
    return params;
}

// Feeds the blocks from from_block up to but not including to_block. A block for which Process
// returns other than 0 gives no step; the levels are copied, so a step keeps its values when the
// detector moves on.
std::vector<Step> RunFrom(VoiceWakeupDetector& detector, const std::vector<int16_t>& samples, size_t from_block,
                          size_t to_block) {
    std::vector<Step> steps;
    for (size_t b = from_block; b < to_block; ++b) {
        if (detector.Process(samples.data() + b * kBlock, kBlock) != 0) continue;
        const VoiceWakeupResult& result = detector.GetResult();
        steps.push_back(
            {b, detector.engine()->state, std::vector<uint8_t>(result.levels, result.levels + result.level_count)});
    }
    return steps;
}

TEST(DetectorRearm, IsRefusedBeforeInitialize) {
    VoiceWakeupDetector detector;
    EXPECT_EQ(detector.Rearm(), kDetectorReinitFailed);
}

TEST(DetectorRearm, SearchesOnAsADetectorStartedAtThatPoint) {
    const std::vector<uint8_t>& model = TritoneModel();
    const MultiStream stream = KeywordPieces({TritoneKeyword()}, {3101, 3102});
    // An incomplete block at the end is left out.
    const size_t blocks = stream.samples.size() / kBlock;

    VoiceWakeupDetector rearmed;
    ASSERT_EQ(rearmed.Initialize(ParamsFor(model)), kDetectorOk);
    // The value blocks means not yet decided; a real decision is smaller, and finding it ends the
    // loop.
    size_t decided = blocks;
    for (size_t b = 0; b < blocks && decided == blocks; ++b)
        if (rearmed.Process(stream.samples.data() + b * kBlock, kBlock) == 0 &&
            rearmed.engine()->state == kDetectionDetected)
            decided = b;
    ASSERT_LT(decided, blocks / 2) << "the first keyword is detected in the first piece";

    ASSERT_EQ(rearmed.Rearm(), kDetectorOk);
    EXPECT_EQ(rearmed.engine()->state, kDetectionSearching);
    EXPECT_EQ(rearmed.engine()->selected_keyword, -1);
    const VoiceWakeupResult& cleared = rearmed.GetResult();
    for (uint16_t i = 0; i < cleared.level_count; ++i) EXPECT_EQ(cleared.levels[i], 0) << "level " << i;
    EXPECT_EQ(cleared.keyword_end_offset, 0);

    VoiceWakeupDetector fresh;
    ASSERT_EQ(fresh.Initialize(ParamsFor(model)), kDetectorOk);
    // Both start at the block after the decision, but only rearmed has heard the ones before it.
    // Equal steps therefore show that nothing of that earlier audio or of the decision still
    // counts.
    const std::vector<Step> after_rearm = RunFrom(rearmed, stream.samples, decided + 1, blocks);
    const std::vector<Step> from_fresh = RunFrom(fresh, stream.samples, decided + 1, blocks);
    EXPECT_EQ(after_rearm, from_fresh);
    bool second = false;
    // Two equal runs without a detection would also pass the comparison, so the second keyword has
    // to turn up.
    for (const Step& step : after_rearm) second = second || step.state == kDetectionDetected;
    EXPECT_TRUE(second) << "the second keyword is detected after re-arming";
}

}  // namespace
}  // namespace kxtools
