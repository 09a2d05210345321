// The detector wrapper: initialisation and its messages on standard error,
// sensitivity overrides, and the calls around Process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/voice_wakeup_detector.h"
#include "tests/support/model_builder.h"
#include "tests/support/synthetic_audio.h"

namespace kxtest {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Two keywords whose states score a constant 100 over a background of 0
// (no frame drives them to a limit) and whose thresholds are never passed;
// a user trained for the second.
std::vector<uint8_t> TwoKeywordModel() {
    ModelSpec recipe{.keywords = {KeywordSpec{.name = "hello"}, KeywordSpec{.name = "computer"}},
                     .users = {"KXUSER"},
                     .pairs = {{.user = 0, .keyword = 1}}};
    for (KeywordSpec& k : recipe.keywords) {
        k.acoustic_states = {AcousticStateSpec{.rows = 1, .values = std::vector<int16_t>(79, 0)}};
        // Just the last of the 79 coefficients is nonzero. It acts as the constant term, which is
        // why the state scores 100 whatever the frame holds.
        k.acoustic_states[0].values[78] = 100;
        k.background_state = AcousticStateSpec{.rows = 1, .values = std::vector<int16_t>(79, 0)};
        k.thresholds.assign(100, 32767);
    }
    return BuildModel(recipe);
}

// The parameters hold a raw pointer into blob, so blob must outlive their use and must not be a
// temporary. Flags 15 leave user verification on; 13 clears the bit of value 2 and turns it off.
VoiceWakeupInitParams ParamsFor(const std::vector<uint8_t>& blob, uint8_t flags = 15) {
    VoiceWakeupInitParams p;
    p.model = blob.data();
    p.model_size = static_cast<uint32_t>(blob.size());
    p.flags = flags;
    return p;
}

struct InitOutcome {
    int status;
    std::string message;
};

// The capture wraps this one call, and the text is fetched after Initialize has returned. Fetching
// also ends the capture, so the next call can start its own.
InitOutcome InitializeCapturing(VoiceWakeupDetector& d, const VoiceWakeupInitParams& p) {
    CaptureStderr();
    const int status = d.Initialize(p);
    return {status, GetCapturedStderr()};
}

TEST(VoiceWakeupDetector, InitializesQuietlyAndSizesOneBuffer) {
    const std::vector<uint8_t> blob = TwoKeywordModel();
    VoiceWakeupDetector d;
    const InitOutcome r = InitializeCapturing(d, ParamsFor(blob));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.message, "");
    ASSERT_NE(d.engine(), nullptr);
    // Two keywords and one user make three levels.
    EXPECT_EQ(d.GetResult().level_count, 3);
    EXPECT_EQ(d.engine()->state, kDetectionSearching);
    // Default sensitivities: 69 for keywords and the user entry.
    EXPECT_EQ(d.engine()->search.threshold_index[0], 69);
    EXPECT_EQ(d.engine()->search.threshold_index[1], 69);
    EXPECT_EQ(d.engine()->verifier.threshold_index[0], 69);
}

TEST(VoiceWakeupDetector, FailuresWriteTheirMessageAndReturnTheirStatus) {
    const std::vector<uint8_t> good = TwoKeywordModel();

    std::vector<uint8_t> legacy = BuildLegacyModel({.version = 3});
    std::vector<uint8_t> garbage = good;
    PokeU32(garbage, 12 + 8, 0);  // section 2 offset below section 1: structural fault
    std::vector<uint8_t> unknown_version = good;
    PokeU32(unknown_version, 8, 7);

    // A model whose keyword rows are not 79 coefficients: the search cannot
    // size itself for it.
    ModelSpec short_rows;
    short_rows.row_length = 40;
    std::vector<uint8_t> unsized = BuildModel(short_rows);

    // Keyword-end window beyond the maximum wait on keyword 0 (mask 1).
    ModelSpec long_window;
    long_window.keywords[0].end = KeywordEndSpec{.window = 40, .level_index = 0, .peak_offset = 3, .max_wait = 30};
    std::vector<uint8_t> window = BuildModel(long_window);

    struct Case {
        const char* name;
        const std::vector<uint8_t>* blob;
        uint8_t flags;
        int status;
        const char* message;
    };
    // The status follows the stage that fails: 1 for decoding, 2 for sizing or allocating the
    // buffer, 3 for initialising, 4 for reinitialising. Status 1 comes with or without a message,
    // so the status alone does not tell those two rows apart. Flags 13 keep user verification out
    // of the rows about the search and the keyword end.
    const Case cases[] = {
        {"UndecodableGivesTheParserStatus", &garbage, 15, 1, ""},
        {"UnknownVersion", &unknown_version, 15, 1, "model decoding error: 1\n"},
        {"OlderVersion", &legacy, 15, 2, "dynamic memory allocation failed: 0\n"},
        {"BufferSizeUnknown", &unsized, 13, 2, "Cannot calculate VoiceWakeup buffer size\n"},
        {"WindowBeyondTheWait", &window, 13, 3, "Cannot initialize VoiceWakeup\n"},
        {"NeitherPartOn", &good, 0x0C, 4, "Cannot reinitialize VoiceWakeup\n"},
        {"FlagsZero", &good, 0, 3, "Cannot initialize VoiceWakeup\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceWakeupDetector d;
        const InitOutcome r = InitializeCapturing(d, ParamsFor(*c.blob, c.flags));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        // After a failure the detector must look like one that was not initialised: no engine, no
        // levels, and Process answering 1 even for a full block of samples.
        EXPECT_EQ(d.engine(), nullptr);
        EXPECT_EQ(d.GetResult().level_count, 0);
        const int16_t block[160] = {};
        EXPECT_EQ(d.Process(block, 160), 1);
    }
}

TEST(VoiceWakeupDetector, SensitivityOverridesByPhrase) {
    const std::vector<uint8_t> blob = TwoKeywordModel();
    struct Case {
        const char* name;
        std::vector<KeywordSensitivityOverride> overrides;
        int16_t hello, computer;
        const char* message;
    };
    // Values above 99 are cut to 99. Overrides are applied in order, so the second one for "hello"
    // replaces 10 by 20. A phrase that matches no keyword exactly, letter case included, is
    // reported and skipped without failing the initialisation: after "goodbye", "computer" still
    // gets 30.
    const Case cases[] = {
        {"Zero", {{"hello", 0}}, 0, 69, ""},
        {"NinetyNine", {{"computer", 99}}, 69, 99, ""},
        {"HundredBecomesNinetyNine", {{"hello", 100}}, 99, 69, ""},
        {"HundredFifty", {{"hello", 150}}, 99, 69, ""},
        {"TwoFiftyFive", {{"computer", 255}}, 69, 99, ""},
        {"LaterWins", {{"hello", 10}, {"hello", 20}}, 20, 69, ""},
        {"UnknownPhrase", {{"goodbye", 5}, {"computer", 30}}, 69, 30, "Invalid keyword spell goodbye\n"},
        {"CaseMatters", {{"Hello", 5}}, 69, 69, "Invalid keyword spell Hello\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceWakeupInitParams p = ParamsFor(blob);
        p.override_count = static_cast<uint32_t>(c.overrides.size());
        p.overrides = c.overrides.data();
        VoiceWakeupDetector d;
        const InitOutcome r = InitializeCapturing(d, p);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.message, c.message);
        ASSERT_NE(d.engine(), nullptr);
        EXPECT_EQ(d.engine()->search.threshold_index[0], c.hello);
        EXPECT_EQ(d.engine()->search.threshold_index[1], c.computer);
    }
}

TEST(VoiceWakeupDetector, UserSensitivityGoesToEveryEntry) {
    const std::vector<uint8_t> blob = TwoKeywordModel();
    VoiceWakeupInitParams p = ParamsFor(blob);
    p.user_sensitivity = 12;
    VoiceWakeupDetector d;
    ASSERT_EQ(d.Initialize(p), 0);
    // The value replaces the default of 69. The model has a single trained pair, so entry 0 is the
    // whole list.
    EXPECT_EQ(d.engine()->verifier.threshold_index[0], 12);
}

TEST(VoiceWakeupDetector, GettersAndFinishBeforeAnyDetection) {
    VoiceWakeupDetector empty;
    empty.SetStepsPerFrame(2);  // ignored before Initialize
    // -1 and -512 stand for "no detection yet". The same values come back below from an
    // initialised detector after 60 blocks, so they do not tell whether Initialize has run.
    EXPECT_EQ(empty.GetKeywordScore(), -1.0f);
    EXPECT_EQ(empty.GetUserScore(), -512.0f);
    EXPECT_EQ(empty.Finish().level_count, 0);
    EXPECT_EQ(empty.Process(nullptr, 0), 1);

    const std::vector<uint8_t> blob = TwoKeywordModel();
    VoiceWakeupDetector d;
    ASSERT_EQ(d.Initialize(ParamsFor(blob)), 0);
    const std::vector<int16_t> noise = MakeNoise(60 * 160, NoiseOptions{.seed = 2, .level_dbfs = -40});
    int completed = 0;
    // Process returns 0 when a call completes a frame, which 25 of the 60 blocks do. Passing a
    // null block afterwards drains 29 more, so 60 blocks yield 54 frames in total.
    for (int b = 0; b < 60; ++b) completed += d.Process(noise.data() + 160 * b, 160) == 0 ? 1 : 0;
    EXPECT_EQ(completed, 25);
    EXPECT_EQ(d.GetKeywordScore(), -1.0f);
    EXPECT_EQ(d.GetUserScore(), -512.0f);
    // Draining: 29 frames, then 1 for ever.
    int drained = 0;
    while (d.Process(nullptr, 0) == 0) ++drained;
    EXPECT_EQ(drained, 29);
    EXPECT_EQ(d.Process(nullptr, 0), 1);
    // Nothing selected: Finish leaves the result alone.
    const VoiceWakeupResult before = d.GetResult();
    // The level bytes are copied out before Finish runs, so the comparison holds even if both
    // results refer to the same storage.
    const std::vector<uint8_t> levels(before.levels, before.levels + before.level_count);
    const VoiceWakeupResult& after = d.Finish();
    // Finish hands back the detector's own result object rather than a new one, so the address
    // must match.
    EXPECT_EQ(&after, &d.GetResult());
    EXPECT_EQ(std::vector<uint8_t>(after.levels, after.levels + after.level_count), levels);
    EXPECT_EQ(d.GetUserScore(), -512.0f);
}

TEST(VoiceWakeupDetector, SetStepsPerFrameReachesTheEngineAndInitializeStartsAfresh) {
    const std::vector<uint8_t> blob = TwoKeywordModel();
    VoiceWakeupDetector d;
    ASSERT_EQ(d.Initialize(ParamsFor(blob)), 0);
    d.SetStepsPerFrame(3);
    EXPECT_EQ(d.engine()->steps_per_block, 3);
    // The second call reuses the same detector. The 3 set above falls back to 1, so a caller has
    // to set the steps again after each Initialize, and the new flags replace the old ones.
    ASSERT_EQ(d.Initialize(ParamsFor(blob, 13)), 0);
    EXPECT_EQ(d.engine()->steps_per_block, 1);
    EXPECT_EQ(d.engine()->verify_on, 0);
}

}  // namespace
}  // namespace kxtest
