/*
 * Checks that speech segments cut from a recording hold exactly the samples of the detected
 * frames, widened by the padding and limited to the recording. Synthetic runs of known energy give
 * bounds that can be worked out by hand, while real words, bare or surrounded by silence and
 * noise, test detection on natural speech. For the bare recordings the detector is run directly
 * first, and its raw frame numbers are then widened in the test to predict what extraction must
 * return. Some of the real words come from a shared data directory that may be absent.
 */
#include "training/speech_segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "frame_runs.h"
#include "training/end_point_detector.h"
#include "wav_file.h"

namespace {

using endpoint_test::ExactStore;
using endpoint_test::FrameRun;
using endpoint_test::FrameRuns;
using endpoint_test::Noise;
using endpoint_test::Speech;
using endpoint_test::SpeechFrameSnr;
using kx::ExtractSpeechSegments;
using kx::SampleBuffer;
using kx::SpeechSegment;

// Samples per frame, which is 10 ms at the 16000 Hz that ReadRecording expects. It has to agree
// with the literal 160 passed to RunBatch.
constexpr int kFrame = 160;

std::vector<int16_t> Contents(const SampleBuffer& buffer) {
    return std::vector<int16_t>(buffer.Samples(), buffer.Samples() + buffer.Count());
}

// The end frame is exclusive: frames [101, 121) are samples 16160 to 19359. Bounds must be in
// order and inside the recording, since they become iterators unchecked.
std::vector<int16_t> Slice(const std::vector<int16_t>& samples, int64_t firstFrame, int64_t endFrame) {
    return std::vector<int16_t>(samples.begin() + firstFrame * kFrame, samples.begin() + endFrame * kFrame);
}

// ---------------------------------------------------------------------------
// Padding on frames of known energy (raw segment bounds as in the detector
// tests: a 20-frame run after 100 noise frames is segment {101, 121}).

struct PaddingCase {
    const char* name;
    std::vector<int16_t> samples;
    // In frames, added at both ends. A negative value narrows the segment instead.
    int32_t padding;
    int64_t firstFrame;  // the segment is frames [firstFrame, endFrame)
    int64_t endFrame;
};

void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.name; }

class SpeechSegmentPadding : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(SpeechSegmentPadding, SegmentIsTheWidenedSliceOfTheRecording) {
    const PaddingCase& c = GetParam();
    const SampleBuffer recording(c.samples.data(), static_cast<uint32_t>(c.samples.size()));
    const kx::BlockVector<SpeechSegment> segments =
        ExtractSpeechSegments(recording, kx::LoadEndPointParams(), c.padding, ExactStore());
    ASSERT_EQ(segments.Size(), 1u);
    const SpeechSegment& segment = segments.At(0);
    // Bounds that cross still produce a segment, but one without samples. Slice cannot take such
    // bounds, so this case is checked apart.
    if (c.endFrame <= c.firstFrame) {
        EXPECT_TRUE(segment.samples.Empty());
    } else {
        EXPECT_EQ(Contents(segment.samples), Slice(c.samples, c.firstFrame, c.endFrame));
    }
    // The first segment's SNR sum starts at -30 and covers 20 speech frames, so the average is (20
    // * s - 30) / 20 = s - 1.5. The same value is expected for each padding, because widening adds
    // samples but no frames to the average.
    EXPECT_NEAR(segment.averageSnr, SpeechFrameSnr() - 30.0 / 20, 1e-3);
}

// The expected bounds are the raw ones moved by the padding and then limited. With 30 frames,
// {101, 121} becomes 71 and 151. After only 10 noise frames the raw segment is {11, 31}, so the
// start 11 - 30 is raised to 0 and the end is 61. With -15 the bounds cross at 116 and 106.
INSTANTIATE_TEST_SUITE_P(
    Frames, SpeechSegmentPadding,
    ::testing::Values(
        PaddingCase{"NoPadding", FrameRuns({Noise(100), Speech(20), Noise(100)}), 0, 101, 121},
        PaddingCase{"ThirtyFramesOnEachSide", FrameRuns({Noise(100), Speech(20), Noise(100)}), 30, 71, 151},
        PaddingCase{"NeverBeforeSampleZero", FrameRuns({Noise(10), Speech(20), Noise(100)}), 30, 0, 61},
        // 120 whole frames; the open run ends at frame 119, and the padded
        // end is lowered to the last whole frame, which is left out.
        PaddingCase{"NeverPastTheLastWholeFrame", FrameRuns({Noise(100), Speech(20)}), 30, 71, 119},
        PaddingCase{"PaddingThatJustReachesTheLastWholeFrame", FrameRuns({Noise(100), Speech(20)}), 1, 100, 119},
        // An exact multiple of 160 samples: 130 whole frames, 129 read.
        PaddingCase{"ExactMultipleOfTheFrame", FrameRuns({Noise(100), Speech(20), Noise(10)}, 0), 30, 71, 129},
        PaddingCase{"PaddingLongerThanTheRecording", FrameRuns({Noise(100), Speech(20), Noise(100)}), 1000, 0, 219},
        PaddingCase{"NegativePaddingLeavesNoSamples", FrameRuns({Noise(100), Speech(20), Noise(100)}), -15, 116, 106}),
    [](const ::testing::TestParamInfo<PaddingCase>& info) { return std::string(info.param.name); });

TEST(SpeechSegments, SegmentsOwnTheirSamples) {
    // The 60 noise frames between the runs exceed the default gap of 50, so the runs stay two
    // segments.
    const std::vector<int16_t> samples = FrameRuns({Noise(100), Speech(20), Noise(60), Speech(20), Noise(100)});
    const SampleBuffer recording(samples.data(), static_cast<uint32_t>(samples.size()));
    const kx::BlockVector<SpeechSegment> segments =
        ExtractSpeechSegments(recording, kx::LoadEndPointParams(), kx::kSpeechSegmentPaddingFrames, ExactStore());
    ASSERT_EQ(segments.Size(), 2u);
    // A count of 1 means that no segment keeps a share of the recording's buffer. The pointer
    // check below confirms that each segment's samples start outside it.
    EXPECT_EQ(recording.ShareCount(), 1u);
    for (const SpeechSegment& segment : segments) {
        EXPECT_EQ(segment.samples.ShareCount(), 1u);
        const int16_t* p = segment.samples.Samples();
        EXPECT_TRUE(p < recording.Samples() || p >= recording.Samples() + recording.Count());
    }
    EXPECT_NEAR(segments.At(0).averageSnr, SpeechFrameSnr() - 1.5, 1e-3);
    // Only the first segment's sum starts at -30. The second starts at 0, so its average is the
    // plain SNR of a speech frame.
    EXPECT_NEAR(segments.At(1).averageSnr, SpeechFrameSnr(), 1e-3);
}

TEST(SpeechSegments, NothingInSilenceOrInOneFrame) {
    const std::vector<int16_t> silence(3 * 16000, 0);
    // Exactly 160 samples with none after them. The detector reads a frame only when more samples
    // follow, so even this loud one is never read.
    const std::vector<int16_t> oneFrame = FrameRuns({Speech(1)}, 0);
    for (const std::vector<int16_t>* samples : {&silence, &oneFrame}) {
        const SampleBuffer recording(samples->data(), static_cast<uint32_t>(samples->size()));
        EXPECT_TRUE(ExtractSpeechSegments(recording, kx::LoadEndPointParams(), 30).Empty());
    }
    EXPECT_TRUE(ExtractSpeechSegments(SampleBuffer(), kx::LoadEndPointParams(), 30).Empty());
}

// ---------------------------------------------------------------------------
// Real recordings: single words spoken by people, padded with digital
// silence, noise, or both.

std::vector<int16_t> ReadRecording(const std::string& path) {
    // The checks here are non-fatal because GoogleTest's fatal assertions need a function
    // returning void. After a failed read the caller goes on with whatever samples are there,
    // possibly none.
    endpoint_test::WavFile wav;
    std::string error;
    EXPECT_TRUE(endpoint_test::ReadMonoWav(path, &wav, &error)) << error;
    EXPECT_EQ(wav.sampleRate, 16000) << path;
    return wav.samples;
}

struct Padding {
    const char* name;
    int silenceSamples;  // digital silence at both ends
    double noiseGain;    // the noise recording's level under the word and 1 s on each side
};

void PrintTo(const Padding& p, std::ostream* os) { *os << p.name; }

// A padded recording with the frame ranges a detection is judged by: segments must stay within the
// word range, and one of them must overlap the core range.
struct PaddedWord {
    std::vector<int16_t> samples;
    int64_t wordFirstFrame;  // the recording of the word: frames [first, end)
    int64_t wordEndFrame;
    int64_t coreFirstFrame;  // frames of the word within 10 dB of its loudest
    int64_t coreLastFrame;
};

// Lays out silence, one second, the word, one second and silence again, then mixes noise into
// everything between the two silences. With 8000 samples of silence the word starts at sample
// 24000, frame 150. The silence must be a multiple of 160 samples and the word at least one whole
// frame long, or the energy loop below would index before the word or leave no maximum to take.
PaddedWord PadWord(const std::vector<int16_t>& word, const Padding& padding, const std::vector<int16_t>& noise) {
    PaddedWord padded;
    std::vector<int16_t>& out = padded.samples;
    out.assign(static_cast<size_t>(padding.silenceSamples), 0);
    const size_t noiseFirst = out.size();
    out.resize(out.size() + 16000, 0);
    const size_t wordFirst = out.size();
    out.insert(out.end(), word.begin(), word.end());
    const size_t wordEnd = out.size();
    out.resize(out.size() + 16000, 0);
    const size_t noiseEnd = out.size();
    out.resize(out.size() + static_cast<size_t>(padding.silenceSamples), 0);
    // A gain of 0 ends the loop at once. Noise shorter than the stretch is repeated from its
    // start, so it must not be empty.
    for (size_t i = noiseFirst; i < noiseEnd && padding.noiseGain > 0; ++i) {
        const double mixed = out[i] + padding.noiseGain * noise[(i - noiseFirst) % noise.size()];
        // Clamping comes before the cast because converting a double outside the range of int16_t
        // is undefined.
        out[i] = static_cast<int16_t>(std::clamp(mixed, -32768.0, 32767.0));
    }

    padded.wordFirstFrame = static_cast<int64_t>(wordFirst / kFrame);
    padded.wordEndFrame = static_cast<int64_t>(wordEnd / kFrame);
    std::vector<double> energies;
    for (size_t f = wordFirst / kFrame; (f + 1) * kFrame <= wordEnd; ++f) {
        double e = 0;
        for (int n = 0; n < kFrame; ++n) {
            // Energy is taken from the clean word, not from the mix, so the core frames are the
            // same for each kind of padding.
            e += double(word[f * kFrame + n - wordFirst]) * word[f * kFrame + n - wordFirst];
        }
        energies.push_back(e);
    }
    const double loudest = *std::max_element(energies.begin(), energies.end());
    // These are energies, so a tenth of the loudest is 10 dB below it.
    const auto first = std::find_if(energies.begin(), energies.end(), [&](double e) { return e >= loudest / 10; });
    const auto last = std::find_if(energies.rbegin(), energies.rend(), [&](double e) { return e >= loudest / 10; });
    padded.coreFirstFrame = padded.wordFirstFrame + (first - energies.begin());
    // Turns a reverse iterator back into an index. With 5 energies and the last loud one at index
    // 3, rend() - last is 4, and taking 1 off gives 3.
    padded.coreLastFrame = padded.wordFirstFrame + (energies.rend() - last) - 1;
    return padded;
}

// The words: two committed voice fixtures, and the first recordings of every
// wake phrase of the shared data when it is there.
std::vector<std::string> WordRecordings(bool* sharedFound) {
    std::vector<std::string> paths = {endpoint_test::FixtureDir() + "/front_center_16k.wav",
                                      endpoint_test::FixtureDir() + "/side_left_16k.wav"};
    const std::string shared = endpoint_test::SharedDataDir();
    *sharedFound = !shared.empty();
    if (shared.empty()) {
        return paths;
    }
    for (const char* phrase : {"alexa", "computer", "jarvis", "smart_mirror", "snowboy", "view_glass"}) {
        std::vector<std::string> files;
        // This iterator throws if the directory is missing, so once the shared data is found, each
        // phrase listed above needs its folder.
        for (const auto& entry : std::filesystem::directory_iterator(shared + "/wake-words/" + phrase)) {
            if (entry.path().extension() == ".wav") {
                files.push_back(entry.path().string());
            }
        }
        // Directory order is unspecified. Sorting before the cut makes each run pick the same
        // files.
        std::sort(files.begin(), files.end());
        // The minimum matters because resize would otherwise fill a folder of fewer than 8
        // recordings up with empty paths.
        files.resize(std::min<size_t>(files.size(), 8));
        paths.insert(paths.end(), files.begin(), files.end());
    }
    return paths;
}

class SpokenWord : public ::testing::TestWithParam<Padding> {};

TEST_P(SpokenWord, DetectorFindsTheWordAndNothingInThePadding) {
    const Padding& padding = GetParam();
    bool sharedFound = false;
    const std::vector<std::string> words = WordRecordings(&sharedFound);
    const std::vector<int16_t> noise = ReadRecording(endpoint_test::FixtureDir() + "/alsa_noise_16k.wav");
    // PadWord takes an index modulo the noise length, so an empty recording has to stop the test
    // here.
    ASSERT_FALSE(noise.empty());
    const EndPointParams params = kx::LoadEndPointParams();

    for (const std::string& path : words) {
        SCOPED_TRACE(path);
        const PaddedWord padded = PadWord(ReadRecording(path), padding, noise);
        // A new detector for each word, so that no noise estimate or filter history carries over
        // from the previous one.
        kx::EndPointDetector detector;
        detector.Configure(params);
        ASSERT_EQ(detector.RunBatch(padded.samples.data(), static_cast<uint32_t>(padded.samples.size()), 160),
                  kx::EndPointBatchStatus::Done);
        detector.Finish();

        bool wordFound = false;
        // The loop drains all segments. Each one is held to the word's range, but a single segment
        // that is loud enough and touches the core is all it takes to count the word as found.
        int32_t begin = 0;
        int32_t end = 0;
        float snr = 0.0f;
        while (detector.NextSegment(&begin, &end, &snr) == kx::EndPointSegmentStatus::Segment) {
            // Nothing in the padding: every segment lies on the recording of
            // the word (a frame of slack for the FIR's reach).
            EXPECT_GE(begin, padded.wordFirstFrame - 1) << "segment {" << begin << ", " << end << "}";
            EXPECT_LE(end, padded.wordEndFrame + 1) << "segment {" << begin << ", " << end << "}";
            // The word: a segment loud enough for verification to scan,
            // overlapping the loudest part of the word.
            if (snr > params.snrThresholds && begin <= padded.coreLastFrame && end >= padded.coreFirstFrame) {
                wordFound = true;
            }
        }
        EXPECT_TRUE(wordFound) << "no segment above " << params.snrThresholds << " dB on frames "
                               << padded.coreFirstFrame << " .. " << padded.coreLastFrame;
    }
    // Skipping comes after the loop, so the committed fixtures have been checked by then and their
    // failures are already recorded.
    if (!sharedFound) {
        GTEST_SKIP() << "shared recordings not found under " << KX_SHARED_DIR
                     << "/data; checked only the committed fixtures";
    }
}

// The three rows cover an abrupt edge between silence and the recording, noise from the first
// sample to the last, and 50 frames of silence before faint noise sets in.
INSTANTIATE_TEST_SUITE_P(Recordings, SpokenWord,
                         ::testing::Values(Padding{"DigitalSilence", 16000, 0.0},
                                           Padding{"NoiseUnderEverything", 0, 0.1},
                                           Padding{"SilenceThenFaintNoise", 8000, 0.03}),
                         [](const ::testing::TestParamInfo<Padding>& info) { return std::string(info.param.name); });

// The padding widens every segment of a real recording by the same number
// of frames at both ends, within the recording; on a word that starts and
// ends close to the recording's edges, both limits apply.
TEST(SpeechSegments, PaddingOfRealRecordingsWidensBothEnds) {
    for (const char* name : {"front_center_16k.wav", "side_left_16k.wav"}) {
        SCOPED_TRACE(name);
        const std::vector<int16_t> word = ReadRecording(endpoint_test::FixtureDir() + "/" + name);
        const SampleBuffer recording(word.data(), static_cast<uint32_t>(word.size()));
        const EndPointParams params = kx::LoadEndPointParams();
        const int64_t wholeFrames = static_cast<int64_t>(word.size()) / kFrame;

        kx::EndPointDetector detector;
        detector.Configure(params);
        detector.RunBatch(word.data(), static_cast<uint32_t>(word.size()), 160);
        detector.Finish();
        std::vector<std::pair<int32_t, int32_t>> raw;
        int32_t begin = 0;
        int32_t end = 0;
        float snr = 0.0f;
        while (detector.NextSegment(&begin, &end, &snr) == kx::EndPointSegmentStatus::Segment) {
            raw.emplace_back(begin, end);
        }
        ASSERT_FALSE(raw.empty());
        // Together with the next check this makes the fixture fit the test: a start below 30 makes
        // the widened start negative, and an end within 30 frames of the last makes the widened
        // end overshoot, so both limits really come into play.
        ASSERT_LT(raw.front().first, 30) << "the word should start within the first 30 frames";
        ASSERT_GE(raw.back().second + 30, wholeFrames) << "the word should end within the last 30 frames";

        for (int32_t padding : {0, 30}) {
            SCOPED_TRACE(padding);
            const kx::BlockVector<SpeechSegment> segments = ExtractSpeechSegments(recording, params, padding);
            ASSERT_EQ(segments.Size(), raw.size());
            for (size_t i = 0; i < raw.size(); ++i) {
                // Repeats the limits independently of the extraction code: the start is not below
                // frame 0, and the exclusive end is not above wholeFrames - 1, even with no
                // padding.
                const int64_t first = std::max<int64_t>(0, raw[i].first - padding);
                const int64_t last = std::min<int64_t>(raw[i].second + padding, wholeFrames - 1);
                EXPECT_EQ(Contents(segments.At(i).samples), Slice(word, first, last)) << "segment " << i;
            }
        }
        const kx::BlockVector<SpeechSegment> padded = ExtractSpeechSegments(recording, params, 30);
        EXPECT_EQ(Contents(padded.At(0).samples).front(), word.front()) << "starts at sample 0";
        const SampleBuffer& lastSegment = padded.At(padded.Size() - 1).samples;
        // The exclusive end is frame wholeFrames - 1, so the last sample kept is the one just
        // before that frame. With 100 whole frames that is index 99 * 160 - 1 = 15839.
        EXPECT_EQ(lastSegment.Samples()[lastSegment.Count() - 1], word[(wholeFrames - 1) * kFrame - 1])
            << "ends before the last whole frame";
    }
}

TEST(SpeechSegments, RealRecordingOfOneFrameYieldsNothing) {
    const std::vector<int16_t> word = ReadRecording(endpoint_test::FixtureDir() + "/front_center_16k.wav");
    // The loudest 160 samples of the word.
    size_t loudest = 0;
    // Below any possible energy, so the first frame is taken even if it is silent.
    double best = -1;
    for (size_t f = 0; (f + 1) * kFrame <= word.size(); ++f) {
        double e = 0;
        for (int n = 0; n < kFrame; ++n) {
            e += double(word[f * kFrame + n]) * word[f * kFrame + n];
        }
        if (e > best) {
            best = e;
            loudest = f;
        }
    }
    // Exactly one frame, and the loudest, so the empty result comes from the recording's length
    // and not from a lack of speech energy.
    const SampleBuffer frame(word.data() + loudest * kFrame, kFrame);
    EXPECT_TRUE(ExtractSpeechSegments(frame, kx::LoadEndPointParams(), 30).Empty());
}

}  // namespace
