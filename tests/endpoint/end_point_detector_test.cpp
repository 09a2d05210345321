#include "training/end_point_detector.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "frame_runs.h"

namespace {

using endpoint_test::ExactStore;
using endpoint_test::FrameRun;
using endpoint_test::FrameRuns;
using endpoint_test::Noise;
using endpoint_test::Silence;
using endpoint_test::Speech;
using endpoint_test::SpeechFrameSnr;
using kx::EndPointBatchStatus;
using kx::EndPointDetector;
using kx::EndPointSegmentStatus;

struct FoundSegment {
    int32_t begin;
    int32_t end;
    float averageSnr;
};

std::vector<FoundSegment> Segments(EndPointDetector& detector) {
    std::vector<FoundSegment> found;
    FoundSegment s{};
    while (detector.NextSegment(&s.begin, &s.end, &s.averageSnr) == EndPointSegmentStatus::Segment) {
        found.push_back(s);
    }
    return found;
}

std::vector<FoundSegment> Detect(const std::vector<int16_t>& samples, const EndPointParams& params,
                                 const kx::ParameterStore& store = ExactStore()) {
    EndPointDetector detector(store);
    detector.Configure(params);
    EXPECT_EQ(detector.RunBatch(samples.data(), static_cast<uint32_t>(samples.size()), 160), EndPointBatchStatus::Done);
    detector.Finish();
    return Segments(detector);
}

// ---------------------------------------------------------------------------
// Runs, gaps and average SNRs, on frames of exactly known energy. Frame
// numbers count from 1: a run of speech frames with indices [i, j) starts at
// number i + 1 and, when noise follows, leaves at number j + 1.

struct ExpectedSegment {
    int32_t begin;
    int32_t end;
    // The average SNR is (speechFrames * s + offset) / speechFrames, with s
    // the SNR of one speech frame.
    int speechFrames;
    double offset;
};

struct RunCase {
    const char* name;
    std::vector<FrameRun> runs;
    std::vector<ExpectedSegment> expected;
};

std::vector<int16_t> Compose(const std::vector<FrameRun>& runs) {
    std::vector<int16_t> samples;
    for (const FrameRun& run : runs) {
        const std::vector<int16_t> part = FrameRuns({run}, 0);
        samples.insert(samples.end(), part.begin(), part.end());
    }
    samples.push_back(0);  // so that the last frame is read too
    return samples;
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class EndPointRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(EndPointRuns, SegmentsAndAverageSnrs) {
    const RunCase& c = GetParam();
    const std::vector<FoundSegment> found = Detect(Compose(c.runs), kx::LoadEndPointParams());
    ASSERT_EQ(found.size(), c.expected.size());
    const double s = SpeechFrameSnr();
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE("segment " + std::to_string(i));
        EXPECT_EQ(found[i].begin, c.expected[i].begin);
        EXPECT_EQ(found[i].end, c.expected[i].end);
        const double frames = c.expected[i].speechFrames;
        EXPECT_NEAR(found[i].averageSnr, (frames * s + c.expected[i].offset) / frames, 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(Defaults, EndPointRuns,
                         ::testing::Values(
                             // The first run's SNR sum starts at -30, later ones at 0.
                             RunCase{
                                 "FifteenFrameRunIsKept", {Noise(100), Speech(15), Noise(100)}, {{101, 116, 15, -30}}},
                             RunCase{"FourteenFrameRunIsDropped", {Noise(100), Speech(14), Noise(100)}, {}},
                             RunCase{"RunFortyNineFramesAfterASegmentExtendsIt",
                                     {Noise(100), Speech(20), Noise(49), Speech(20), Noise(100)},
                                     {{101, 190, 40, -30}}},
                             RunCase{"RunFiftyFramesAfterASegmentStartsAnother",
                                     {Noise(100), Speech(20), Noise(50), Speech(20), Noise(100)},
                                     {{101, 121, 20, -30}, {171, 191, 20, 0}}},
                             // A dropped run's frames stay in the sums of the next segment.
                             RunCase{"DroppedRunCountsInTheNextAverage",
                                     {Noise(100), Speech(10), Noise(100), Speech(20), Noise(100)},
                                     {{211, 231, 30, -30}}},
                             // Open at the end: kept however short, ending at the last frame
                             // number, which the widening lowers to frameCount - 1.
                             RunCase{"OpenRunAtTheEndIsKeptEvenIfShort", {Noise(100), Speech(5)}, {{101, 104, 5, -30}}},
                             RunCase{"OpenRunWithinTheGapExtendsTheLastSegment",
                                     {Noise(100), Speech(20), Noise(10), Speech(5)},
                                     {{101, 134, 25, -30}}},
                             RunCase{"OpenRunAfterTheGapIsASegmentOfItsOwn",
                                     {Noise(100), Speech(20), Noise(60), Speech(5)},
                                     {{101, 121, 20, -30}, {181, 184, 5, 0}}}),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Frames read and the noise level learnt by the first pass.

TEST(EndPointDetector, FramesReadForRecordingLengths) {
    struct Row {
        uint32_t samples;
        int32_t frames;
    };
    // A frame is read only while its start is below count - 160, so an exact
    // multiple of 160 loses its last frame.
    const Row rows[] = {{0, 0}, {1, 0}, {159, 0}, {160, 0}, {161, 1}, {320, 1}, {321, 2}, {16000, 99}, {16001, 100}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.samples);
        const std::vector<int16_t> loud(row.samples + 1, 20000);
        EndPointDetector detector(ExactStore());
        detector.Configure(kx::LoadEndPointParams());
        ASSERT_EQ(detector.RunBatch(loud.data(), row.samples, 160), EndPointBatchStatus::Done);
        EXPECT_EQ(detector.FrameCount(), row.frames);
        detector.Finish();
        if (row.frames == 0) {
            EXPECT_TRUE(Segments(detector).empty()) << "no frame, no segment";
        }
    }
}

float InitialNoise(const std::vector<int16_t>& samples, const kx::ParameterStore& store = ExactStore()) {
    EndPointDetector detector(store);
    detector.Configure(kx::LoadEndPointParams());
    detector.RunBatch(samples.data(), static_cast<uint32_t>(samples.size()), 160);
    return detector.InitialNoise();
}

TEST(EndPointDetector, InitialNoiseIsTheMeanOfTheLowestQualifyingEnergies) {
    // 205 frames: a list of floor(0.05 * 205) = 10 lowest energies. Silent
    // frames sit at the floor (10) and do not qualify; the six frames of
    // energy 400 come last, which does not matter.
    const std::vector<int16_t> samples = FrameRuns({Silence(5), {194, 30}, {6, 20}});
    EXPECT_EQ(InitialNoise(samples), (6 * 400.0f + 4 * 900.0f) / 10);
}

TEST(EndPointDetector, TooFewQualifyingFramesOverflowTheInitialNoise) {
    const std::vector<int16_t> samples = FrameRuns({Silence(200), {5, 30}});
    EXPECT_TRUE(std::isinf(InitialNoise(samples)));
}

TEST(EndPointDetector, ShortRecordingStartsFromTheFloor) {
    // 19 frames: floor(0.05 * 19) = 0 lowest energies.
    EXPECT_EQ(InitialNoise(FrameRuns({Noise(19)})), 10.0f);
}

TEST(EndPointDetector, DigitalSilenceFindsNoSpeech) {
    const std::vector<int16_t> silence(3 * 16000, 0);
    for (const kx::ParameterStore* store : {&kx::GetParameterStore(), &ExactStore()}) {
        EXPECT_TRUE(std::isinf(InitialNoise(silence, *store)));
        EXPECT_TRUE(Detect(silence, kx::LoadEndPointParams(), *store).empty());
    }
}

TEST(EndPointDetector, PreEmphasisSaturatesFullScaleInput) {
    // Full scale of alternating sign pre-emphasises to about +-64552, which
    // the 16-bit samples hold as +-32767/-32768.
    static const float identity[] = {1.0f};
    const kx::ParameterStore identityFir{
        {"end_point_detection_fir", kx::ParameterEntry::FloatArray(identity, 1)},
    };
    std::vector<int16_t> samples(100 * 160 + 1);
    for (size_t n = 0; n < samples.size(); ++n) {
        samples[n] = n % 2 == 0 ? 32767 : -32768;
    }
    // Per frame: p[0] = 32767, then 80 samples of -32768 and 79 of 32767.
    const double expected = (80.0 * 32768 * 32768 + 80.0 * 32767 * 32767) / 160;
    EXPECT_NEAR(InitialNoise(samples, identityFir), expected, expected * 1e-5);
}

// Every frame is 159 zeros and one sample of 1000 at its end.
std::vector<int16_t> ClickAtEveryFrameEnd(int frames) {
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 160 + 1, 0);
    for (int f = 0; f < frames; ++f) {
        samples[static_cast<size_t>(f) * 160 + 159] = 1000;
    }
    return samples;
}

TEST(EndPointDetector, FirReachesIntoThePreviousFrame) {
    // A one-sample delay: y[n] = s[n - 1], so each frame's click shows in the
    // next frame's first output, from the history, and nowhere else.
    static const float delay[] = {0.0f, 1.0f};
    const kx::ParameterStore store{
        {"end_point_detection_pre_emphasis", kx::ParameterEntry::Float(0.0f)},
        {"end_point_detection_fir_num_fir_filter_tab", kx::ParameterEntry::Int(2)},
        {"end_point_detection_fir", kx::ParameterEntry::FloatArray(delay, 2)},
    };
    EXPECT_EQ(InitialNoise(ClickAtEveryFrameEnd(200), store), 1000.0f * 1000.0f / 160);
}

TEST(EndPointDetector, PreEmphasisStaysWithinTheFrame) {
    // Were the previous frame's click subtracted from the next frame's first
    // sample, that sample would add (0.5 * 1000)^2 to the frame's energy.
    static const float identity[] = {1.0f};
    const kx::ParameterStore store{
        {"end_point_detection_pre_emphasis", kx::ParameterEntry::Float(0.5f)},
        {"end_point_detection_fir_num_fir_filter_tab", kx::ParameterEntry::Int(1)},
        {"end_point_detection_fir", kx::ParameterEntry::FloatArray(identity, 1)},
    };
    EXPECT_EQ(InitialNoise(ClickAtEveryFrameEnd(200), store), 1000.0f * 1000.0f / 160);
}

// ---------------------------------------------------------------------------
// Life cycle and widening.

TEST(EndPointDetector, LifeCycle) {
    const std::vector<int16_t> samples = FrameRuns({Noise(100), Speech(20), Noise(100)});
    const uint32_t count = static_cast<uint32_t>(samples.size());
    EndPointDetector detector(kx::GetParameterStore());
    int32_t begin = 0;
    int32_t end = 0;
    float snr = 0.0f;
    EXPECT_EQ(detector.NextSegment(&begin, &end, &snr), EndPointSegmentStatus::NoMore) << "nothing run yet";

    detector.Configure(kx::LoadEndPointParams());
    ASSERT_EQ(detector.RunBatch(samples.data(), count, 160), EndPointBatchStatus::Done);
    detector.Finish();
    const std::vector<FoundSegment> first = Segments(detector);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(detector.NextSegment(&begin, &end, &snr), EndPointSegmentStatus::NoMore) << "stays drained";

    EXPECT_EQ(detector.RunBatch(samples.data(), count, 160), EndPointBatchStatus::Refused) << "finished";

    detector.Configure(kx::LoadEndPointParams());  // clears finished and the FIR history
    ASSERT_EQ(detector.RunBatch(samples.data(), count, 160), EndPointBatchStatus::Done);
    detector.Finish();
    const std::vector<FoundSegment> again = Segments(detector);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].begin, first[0].begin);
    EXPECT_EQ(again[0].end, first[0].end);
    EXPECT_EQ(again[0].averageSnr, first[0].averageSnr);
}

TEST(EndPointDetector, HeadAndTailWidenWithinTheFramesRead) {
    struct Row {
        const char* what;
        int32_t head;
        int32_t tail;
        int32_t begin;
        int32_t end;
    };
    // Raw segment {101, 121}; 220 frames read.
    const Row rows[] = {
        {"none", 0, 0, 101, 121},
        {"a few frames", 5, 7, 96, 128},
        {"head before frame 0", 1000, 0, 0, 121},
        {"tail past the last frame", 0, 100000, 101, 219},
        {"extreme head", INT_MIN, 0, 219, 121},
        {"extreme tail", 0, INT_MIN, 101, 0},
        {"both at the other extreme", INT_MAX, INT_MAX, 0, 219},
    };
    const std::vector<int16_t> samples = FrameRuns({Noise(100), Speech(20), Noise(100)});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EndPointParams params = kx::LoadEndPointParams();
        params.numFramesInHead = row.head;
        params.numFramesInTail = row.tail;
        const std::vector<FoundSegment> found = Detect(samples, params);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].begin, row.begin);
        EXPECT_EQ(found[0].end, row.end);
    }
}

// Callers hand the record in from outside: no field value may crash the
// detector or put a segment outside the frames read.
TEST(EndPointDetector, AnyTuningRecordIsSafe) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float floatValues[] = {nan, inf, -inf, 0.0f, -1.0f, 1e30f, 2.0f};
    const int32_t intValues[] = {INT_MIN, -1, 0, 1, INT_MAX};
    float EndPointParams::*floatFields[] = {
        &EndPointParams::minSnrOnset,    &EndPointParams::minSnrLeave,           &EndPointParams::snrFloor,
        &EndPointParams::snrThresholds,  &EndPointParams::forgettingFactorNoise, &EndPointParams::minEnergyFrameRatio,
        &EndPointParams::minNoiseEnergy,
    };
    int32_t EndPointParams::*intFields[] = {
        &EndPointParams::numFrameTransientFrame, &EndPointParams::numMinFramesInPhrase,
        &EndPointParams::numMaxFrameInSpeechGap, &EndPointParams::numFramesInHead,
        &EndPointParams::numFramesInTail,        &EndPointParams::numMaxFrames,
    };
    const std::vector<int16_t> samples =
        FrameRuns({Silence(20), Noise(60), Speech(30), Noise(20), Speech(10), Noise(80), Speech(3)});

    std::vector<EndPointParams> records;
    for (auto field : floatFields) {
        for (float v : floatValues) {
            EndPointParams p = kx::LoadEndPointParams();
            p.*field = v;
            records.push_back(p);
        }
    }
    for (auto field : intFields) {
        for (int32_t v : intValues) {
            EndPointParams p = kx::LoadEndPointParams();
            p.*field = v;
            records.push_back(p);
        }
    }
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        for (const kx::ParameterStore* store : {&kx::GetParameterStore(), &ExactStore()}) {
            EndPointDetector detector(*store);
            detector.Configure(records[i]);
            ASSERT_EQ(detector.RunBatch(samples.data(), static_cast<uint32_t>(samples.size()), 160),
                      EndPointBatchStatus::Done);
            detector.Finish();
            for (const FoundSegment& s : Segments(detector)) {
                EXPECT_GE(s.begin, 0);
                EXPECT_LT(s.begin, detector.FrameCount());
                EXPECT_GE(s.end, 0);
                EXPECT_LT(s.end, detector.FrameCount());
            }
        }
    }
}

}  // namespace
