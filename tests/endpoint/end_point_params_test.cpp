/*
 * Pins down the end-point tuning record in two ways: its binary layout at compile time and its
 * loading at run time. The static assertions stop the build if a field moves, while the tests call
 * the loader once without a store and once with a store that sets each tunable field. The reserved
 * bytes belong to the layout but have no stored name, so only the defaults test looks at them.
 */
#include "training/end_point_params.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "common/parameter_store.h"
#include "training/end_point_detector.h"

namespace {

// The record crosses the library interface by pointer: every offset counts.
static_assert(sizeof(EndPointParams) == 56);
// The offsets rise in steps of 4 from 0 to 52, and 52 + 4 gives the asserted size of 56, so there
// is no padding between fields or at the end. Inserting, reordering or resizing a field breaks at
// least one of these lines.
static_assert(offsetof(EndPointParams, minSnrOnset) == 0);
static_assert(offsetof(EndPointParams, minSnrLeave) == 4);
static_assert(offsetof(EndPointParams, snrFloor) == 8);
static_assert(offsetof(EndPointParams, snrThresholds) == 12);
static_assert(offsetof(EndPointParams, forgettingFactorNoise) == 16);
static_assert(offsetof(EndPointParams, numFrameTransientFrame) == 20);
static_assert(offsetof(EndPointParams, minEnergyFrameRatio) == 24);
static_assert(offsetof(EndPointParams, minNoiseEnergy) == 28);
static_assert(offsetof(EndPointParams, numMinFramesInPhrase) == 32);
// Holds bytes 36 to 39, which keeps the next field at 40.
static_assert(offsetof(EndPointParams, reserved) == 36);
static_assert(offsetof(EndPointParams, numMaxFrameInSpeechGap) == 40);
static_assert(offsetof(EndPointParams, numFramesInHead) == 44);
static_assert(offsetof(EndPointParams, numFramesInTail) == 48);
static_assert(offsetof(EndPointParams, numMaxFrames) == 52);

// The floats are compared exactly, so a default must be the very float that the literal denotes,
// even for 0.03 and 0.05, which binary cannot represent exactly.
TEST(EndPointParams, DefaultsFromTheEmptyStore) {
    const EndPointParams p = kx::LoadEndPointParams();
    EXPECT_EQ(p.minSnrOnset, 6.0f);
    EXPECT_EQ(p.minSnrLeave, 3.0f);
    EXPECT_EQ(p.snrFloor, -30.0f);
    EXPECT_EQ(p.snrThresholds, 12.0f);
    EXPECT_EQ(p.forgettingFactorNoise, 0.03f);
    EXPECT_EQ(p.numFrameTransientFrame, 10);
    EXPECT_EQ(p.minEnergyFrameRatio, 0.05f);
    EXPECT_EQ(p.minNoiseEnergy, 10.0f);
    EXPECT_EQ(p.numMinFramesInPhrase, 15);
    EXPECT_EQ(p.numMaxFrameInSpeechGap, 50);
    EXPECT_EQ(p.numFramesInHead, 0);
    EXPECT_EQ(p.numFramesInTail, 0);
    EXPECT_EQ(p.numMaxFrames, 10000);
    for (uint8_t b : p.reserved) {
        EXPECT_EQ(b, 0);
    }
}

TEST(EndPointParams, EveryFieldIsReadUnderItsStoredName) {
    const kx::ParameterStore store{
        {"end_point_detection_param_for_batch_minSnrOnset", kx::ParameterEntry::Float(1.0f)},
        {"end_point_detection_param_for_batch_minSnrLeave", kx::ParameterEntry::Float(2.0f)},
        {"end_point_detection_param_for_batch_snrFloor", kx::ParameterEntry::Float(3.0f)},
        {"end_point_detection_param_for_batch_snrThresholds", kx::ParameterEntry::Float(4.0f)},
        {"end_point_detection_param_for_batch_forgettingFactorNoise", kx::ParameterEntry::Float(5.0f)},
        {"end_point_detection_param_for_batch_numFrameTransientFrame", kx::ParameterEntry::Int(6)},
        {"end_point_detection_param_for_batch_minEnergyFrameRatio", kx::ParameterEntry::Float(7.0f)},
        {"end_point_detection_param_for_batch_minNoiseEnergy", kx::ParameterEntry::Float(8.0f)},
        {"end_point_detection_param_for_batch_numMinFramesInPhrase", kx::ParameterEntry::Int(9)},
        {"end_point_detection_param_for_batch_numMaxFrameInSpeechGap", kx::ParameterEntry::Int(10)},
        {"end_point_detection_param_for_batch_numFramesInHead", kx::ParameterEntry::Int(11)},
        {"end_point_detection_param_for_batch_numFramesInTail", kx::ParameterEntry::Int(12)},
        {"end_point_detection_param_for_batch_numMaxFrames", kx::ParameterEntry::Int(13)},
    };
    // The stored values run from 1 to 13 without repeats, so two swapped names show up as two
    // wrong fields. A ratio of 7 coming back unchanged also shows that loading does not clamp.
    const EndPointParams p = kx::LoadEndPointParams(store);
    EXPECT_EQ(p.minSnrOnset, 1.0f);
    EXPECT_EQ(p.minSnrLeave, 2.0f);
    EXPECT_EQ(p.snrFloor, 3.0f);
    EXPECT_EQ(p.snrThresholds, 4.0f);
    EXPECT_EQ(p.forgettingFactorNoise, 5.0f);
    EXPECT_EQ(p.numFrameTransientFrame, 6);
    EXPECT_EQ(p.minEnergyFrameRatio, 7.0f);
    EXPECT_EQ(p.minNoiseEnergy, 8.0f);
    EXPECT_EQ(p.numMinFramesInPhrase, 9);
    EXPECT_EQ(p.numMaxFrameInSpeechGap, 10);
    EXPECT_EQ(p.numFramesInHead, 11);
    EXPECT_EQ(p.numFramesInTail, 12);
    EXPECT_EQ(p.numMaxFrames, 13);
}

}  // namespace
