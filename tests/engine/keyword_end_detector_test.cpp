// Keyword-end and speech-edge detection, against hand-written score and
// energy tracks.
#include <gtest/gtest.h>

#include <vector>

#include "engine/search/keyword_end_detector.h"
#include "engine/speech_edge_detector.h"

namespace {

// A one- or two-keyword engine model carrying only what the end detector
// reads: threshold tables and end records.
struct EndModel {
    std::vector<int16_t> thresholds = std::vector<int16_t>(200, 0);
    std::vector<KeywordEndRecord> records;
    EngineModel model{};

    explicit EndModel(std::vector<KeywordEndRecord> r) : records(std::move(r)) {
        model.keyword_count = static_cast<uint16_t>(records.size());
        model.keyword_level_count = 100;
        for (int i = 0; i < 100; ++i) thresholds[i] = static_cast<int16_t>(i * 10);  // keyword 0: level i at 10 * i
        model.keyword_thresholds = thresholds.data();
        model.end_records = records.data();
    }
};

struct EndDetectorFixture {
    EndModel m;
    std::vector<uint64_t> buffer;
    KeywordEndDetector detector{};

    explicit EndDetectorFixture(std::vector<KeywordEndRecord> records, uint32_t mask = 1) : m(std::move(records)) {
        size_t size = 0;
        EXPECT_EQ(KeywordEndDetectorGetBufferSize(&m.model, &size), kEngineOk);
        buffer.assign(size / 8 + 1, 0);
        init_status = KeywordEndDetectorInit(&detector, mask, &m.model, buffer.data(), size);
    }
    int init_status = -1;
};

// Feeds a score track (duration = frame index + 1) until the detector
// declares the end; returns the frame index at which it did, or -1.
int FeedUntilFound(KeywordEndDetector* d, const std::vector<int16_t>& track) {
    for (size_t i = 0; i < track.size(); ++i) {
        const int status = KeywordEndDetectorStep(d, 0, track[i], static_cast<int16_t>(i + 1));
        if (status == kEndFound) return static_cast<int>(i);
        EXPECT_EQ(status, kEndKeepWaiting) << "frame " << i;
    }
    return -1;
}

TEST(KeywordEndDetector, PeakSixFramesBackInAWindowOfTenEndsTheKeyword) {
    // Window 10, peak offset 3: the end is declared when the maximum of the
    // last 10 scores sits 6 frames back; offset 6 + extra.
    struct Case {
        const char* name;
        int16_t extra;
        int16_t expected_offset;
    };
    for (const Case& c : {Case{"NoExtra", 0, 6}, Case{"ExtraTwo", 2, 8}, Case{"NegativeBeyondZero", -9, 0},
                          Case{"CappedByWait", 100, 50}}) {
        SCOPED_TRACE(c.name);
        EndDetectorFixture f({KeywordEndRecord{10, 50, 3, c.extra, 50}});
        ASSERT_EQ(f.init_status, kEngineOk);
        // Rises to a peak of 900 at frame 4, then falls.
        std::vector<int16_t> track = {100, 300, 500, 700, 900, 800, 700, 600, 500, 400, 300, 200, 100};
        const int found = FeedUntilFound(&f.detector, track);
        EXPECT_EQ(found, 10);  // frame 4 is then 6 frames old
        EXPECT_EQ(f.detector.outputs.found, 1);
        EXPECT_EQ(f.detector.outputs.score, 900);
        EXPECT_EQ(f.detector.outputs.length, 5);
        EXPECT_EQ(f.detector.outputs.offset, c.expected_offset);
    }
}

TEST(KeywordEndDetector, PeakMustRiseAboveTheLevelThreshold) {
    // The peak of 900 against the threshold of the record's level. Like the
    // search's threshold the rule is strict: a peak exactly at the threshold
    // does not end the keyword, and the detector waits until the maximum
    // wait runs out (frame 19, offset -1). A level index at or beyond the
    // table's 100 levels takes its top level (990), never a threshold past
    // the keyword's table (here the zeros after it).
    struct Case {
        const char* name;
        uint8_t level_index;
        int found_at;
        int16_t offset;
    };
    for (const Case& c : {Case{"Below", 95, 19, -1}, Case{"Exactly", 90, 19, -1}, Case{"JustAbove", 89, 10, 6},
                          Case{"IndexAtTheLevelCount", 100, 19, -1}, Case{"IndexBeyondTheTable", 150, 19, -1}}) {
        SCOPED_TRACE(c.name);
        EndDetectorFixture f({KeywordEndRecord{10, c.level_index, 3, 0, 20}});
        ASSERT_EQ(f.init_status, kEngineOk);
        std::vector<int16_t> track = {100, 300, 500, 700, 900, 800, 700, 600, 500, 400, 300,
                                      200, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
        EXPECT_EQ(FeedUntilFound(&f.detector, track), c.found_at);
        EXPECT_EQ(f.detector.outputs.offset, c.offset);
    }
}

TEST(KeywordEndDetector, RisingTrackGivesUpAfterTheWaitWithTheFirstEntry) {
    EndDetectorFixture f({KeywordEndRecord{10, 0, 3, 0, 30}});
    std::vector<int16_t> track;
    for (int i = 0; i < 40; ++i) track.push_back(static_cast<int16_t>(100 + 10 * i));
    EXPECT_EQ(FeedUntilFound(&f.detector, track), 29);
    EXPECT_EQ(f.detector.outputs.found, 1);
    EXPECT_EQ(f.detector.outputs.offset, -1);
    EXPECT_EQ(f.detector.outputs.score, 100);
    EXPECT_EQ(f.detector.outputs.length, 1);
}

TEST(KeywordEndDetector, TheLongestMaximumWaitStillEnds) {
    // A rising track never peaks in place; with the longest maximum wait a
    // 16-bit record can hold the detector still gives up, at frame 65535,
    // and keeps giving up if it is stepped on (its count stops there).
    EndDetectorFixture f({KeywordEndRecord{10, 0, 3, 0, 65535}});
    ASSERT_EQ(f.init_status, kEngineOk);
    std::vector<int16_t> track;
    for (int i = 0; i < 65535; ++i) track.push_back(static_cast<int16_t>(i / 2));  // rises every second frame
    EXPECT_EQ(FeedUntilFound(&f.detector, track), 65534);
    EXPECT_EQ(f.detector.outputs.offset, -1);
    EXPECT_EQ(f.detector.outputs.score, 0);
    EXPECT_EQ(f.detector.outputs.length, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(KeywordEndDetectorStep(&f.detector, 0, 100, 10), kEndFound);
    EXPECT_EQ(f.detector.frames_waited, 65535);
}

TEST(KeywordEndDetector, KeywordWithoutEndDetectionReportsNothing) {
    EndDetectorFixture f({KeywordEndRecord{10, 0, 3, 0, 30}, KeywordEndRecord{10, 0, 3, 0, 30}}, 0x1);
    EXPECT_EQ(KeywordEndDetectorStep(&f.detector, 1, 500, 10), kEndDetectionOff);
    EXPECT_EQ(KeywordEndDetectorStep(&f.detector, -1, 500, 10), kEndDetectionOff);
    EXPECT_EQ(f.detector.outputs.found, 0);
    EXPECT_EQ(f.detector.entries_stored, 0);
}

TEST(KeywordEndDetector, WindowBeyondTheMaximumWaitIsRefusedAtInit) {
    // The history holds the maximum wait; a longer window would outgrow it.
    EndDetectorFixture refused({KeywordEndRecord{31, 0, 3, 0, 30}});
    EXPECT_EQ(refused.init_status, kEngineFailed);
    EndDetectorFixture equal({KeywordEndRecord{30, 0, 3, 0, 30}});
    EXPECT_EQ(equal.init_status, kEngineOk);
    // A keyword without end detection is not held to it.
    EndDetectorFixture unused({KeywordEndRecord{10, 0, 3, 0, 30}, KeywordEndRecord{31, 0, 3, 0, 30}}, 0x1);
    EXPECT_EQ(unused.init_status, kEngineOk);
}

TEST(KeywordEndDetector, ResetStartsTheWaitAgain) {
    EndDetectorFixture f({KeywordEndRecord{10, 0, 3, 0, 12}});
    std::vector<int16_t> rising(20, 0);
    for (int i = 0; i < 20; ++i) rising[i] = static_cast<int16_t>(i * 10);
    EXPECT_EQ(FeedUntilFound(&f.detector, rising), 11);
    KeywordEndDetectorReset(&f.detector);
    EXPECT_EQ(FeedUntilFound(&f.detector, rising), 11);
}

// ---- speech edge -------------------------------------------------------------

constexpr int16_t kHigh = 1250;  // from the wrapper's 40960000 >> 15
constexpr int16_t kLow = -2761;  // from -90472448 >> 15

std::vector<int16_t> StepTrack(int quiet, int loud, int after, int16_t low_level, int16_t high_level) {
    std::vector<int16_t> e;
    e.insert(e.end(), quiet, low_level);
    e.insert(e.end(), loud, high_level);
    e.insert(e.end(), after, low_level);
    return e;
}

std::vector<int16_t> StatesOf(SpeechEdgeDetector* d, const std::vector<int16_t>& energy) {
    std::vector<int16_t> states;
    for (int16_t v : energy) {
        int16_t s = 0;
        const int status = SpeechEdgeDetectorStep(d, v, &s);
        states.push_back(status == kEngineOk ? s : int16_t{0});
    }
    return states;
}

TEST(SpeechEdgeDetector, RiseFallAndFiftyQuietFramesEndTheSpeech) {
    SpeechEdgeDetector d;
    SpeechEdgeDetectorInit(&d, kHigh, kLow);
    const std::vector<int16_t> states = StatesOf(&d, StepTrack(40, 60, 120, 100, 3000));
    // Nothing for the first 24 values, then quiet.
    for (int i = 0; i < 24; ++i) ASSERT_EQ(states[i], 0) << i;
    EXPECT_EQ(states[24], kSpeechQuiet);
    // The states are visited in order 1, 2, 4, 5, 3 and 3 stays.
    std::vector<int16_t> visited;
    for (int16_t s : states)
        if (s != 0 && (visited.empty() || visited.back() != s)) visited.push_back(s);
    EXPECT_EQ(visited,
              (std::vector<int16_t>{kSpeechQuiet, kSpeechActive, kSpeechFalling, kSpeechSettling, kSpeechEnded}));
    // State 3 comes exactly 50 settling frames after settling began.
    int settling_from = -1;
    int ended_at = -1;
    for (size_t i = 0; i < states.size(); ++i) {
        if (states[i] == kSpeechSettling && settling_from < 0) settling_from = static_cast<int>(i);
        if (states[i] == kSpeechEnded && ended_at < 0) ended_at = static_cast<int>(i);
    }
    EXPECT_EQ(ended_at - settling_from, 50);
}

TEST(SpeechEdgeDetector, NewRiseWhileSettlingReturnsToSpeech) {
    SpeechEdgeDetector d;
    SpeechEdgeDetectorInit(&d, kHigh, kLow);
    std::vector<int16_t> energy = StepTrack(40, 60, 40, 100, 3000);  // settling, not yet ended
    const std::vector<int16_t> more = StepTrack(0, 60, 30, 100, 3000);
    energy.insert(energy.end(), more.begin(), more.end());
    const std::vector<int16_t> states = StatesOf(&d, energy);
    bool settled_then_spoke = false;
    for (size_t i = 1; i < states.size(); ++i) {
        EXPECT_NE(states[i], kSpeechEnded) << i;
        if (states[i - 1] == kSpeechSettling && states[i] == kSpeechActive) settled_then_spoke = true;
    }
    EXPECT_TRUE(settled_then_spoke);
}

TEST(SpeechEdgeDetector, FlatEnergyStaysQuietAndResetClearsTheHistory) {
    SpeechEdgeDetector d;
    SpeechEdgeDetectorInit(&d, kHigh, kLow);
    for (int16_t s : StatesOf(&d, std::vector<int16_t>(200, 3000))) EXPECT_TRUE(s == 0 || s == kSpeechQuiet);
    SpeechEdgeDetectorReset(&d);
    int16_t state = 0;
    EXPECT_EQ(SpeechEdgeDetectorStep(&d, 100, &state), kEngineNotReady);
    EXPECT_EQ(d.state, kSpeechQuiet);
}

}  // namespace
