/*
 * Finds the stretch of a recording that holds the keyword. The end-point detector proposes speech
 * segments, nearby ones are merged, and the run with the largest SNR-weighted length is kept. Its
 * quiet ends are then trimmed by frame energy, and a span that is still too long is cut to its
 * loudest window. Recordings without usable speech raise BuildError with the recording's name.
 */
#include "builder/keyword_span.h"

#include <algorithm>
#include <cmath>

#include "builder/build_model.h"
#include "training/end_point_detector.h"

namespace kxbuild {
namespace {

constexpr int kFrame = 160;
// 25 frames of 10 ms, so pauses up to 250 ms are bridged.
constexpr int kMergeGapFrames = 25;        // speech runs this close are one utterance
constexpr double kTrimBelowPeakDb = 30.0;  // frames this far below the loudest are not the phrase
constexpr int kCutFrames = 110;            // what a long span is cut to

struct Run {
    int first = 0;  // frame indices, end exclusive
    int end = 0;
    double weight = 0.0;  // SNR x frames: how much of the recording's speech it holds
};

}  // namespace

KeywordSpan FindKeywordSpan(const std::string& name, const std::vector<int16_t>& samples) {
    const int frames = static_cast<int>(samples.size() / kFrame);
    if (frames < 2) throw BuildError(name + ": no speech found (the recording is shorter than 20 ms)");
    const EndPointParams params = kx::LoadEndPointParams();
    kx::EndPointDetector detector;
    detector.Configure(params);
    detector.RunBatch(samples.data(), static_cast<uint32_t>(samples.size()), kFrame);
    detector.Finish();
    std::vector<Run> runs;
    int32_t begin = 0, end = 0;
    float snr = 0.0f;
    std::vector<Run> all;
    while (detector.NextSegment(&begin, &end, &snr) == kx::EndPointSegmentStatus::Segment) {
        // Frame numbers count from 1.
        Run run{std::max(0, begin - 1), std::min(frames, static_cast<int>(end)), 0.0};
        // A segment numbered 11 to 30 becomes first 10, end 30. Clamping to the whole frames
        // available can leave nothing, and such a run is skipped.
        if (run.end <= run.first) continue;
        run.weight = std::max(0.0f, snr) * (run.end - run.first);
        all.push_back(run);
        if (snr > params.snrThresholds) runs.push_back(run);
    }
    // When no segment clears the SNR threshold, the weaker ones are used before giving up.
    if (runs.empty()) runs = all;
    if (runs.empty()) throw BuildError(name + ": no speech found by the end-point detector");
    // Merging looks at the last merged run alone, so the runs must be in order of their start.
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    std::vector<Run> merged;
    for (const Run& run : runs) {
        if (!merged.empty() && run.first - merged.back().end <= kMergeGapFrames) {
            // The maximum matters when a later run ends inside the earlier one. Runs 10-40 and
            // 60-90 have a gap of 20 and become 10-90; a run starting at 116 would stay separate.
            merged.back().end = std::max(merged.back().end, run.end);
            merged.back().weight += run.weight;
        } else {
            merged.push_back(run);
        }
    }
    const Run chosen =
        *std::max_element(merged.begin(), merged.end(), [](const Run& a, const Run& b) { return a.weight < b.weight; });

    // Energy per frame inside the run; the phrase is what lies within
    // kTrimBelowPeakDb of its loudest frame.
    std::vector<double> energy;
    for (int f = chosen.first; f < chosen.end; ++f) {
        double sum = 1.0;
        for (int i = 0; i < kFrame; ++i) {
            const double x = samples[static_cast<size_t>(f * kFrame + i)];
            sum += x * x;
        }
        energy.push_back(sum);
    }
    const double peak = *std::max_element(energy.begin(), energy.end());
    // These are power values, so 30 dB is a factor of 1000. Trimming works inward from both ends,
    // and quiet frames between louder ones stay.
    const double floor = peak * std::pow(10.0, -kTrimBelowPeakDb / 10.0);
    int first = 0, last = static_cast<int>(energy.size()) - 1;
    while (first < last && energy[static_cast<size_t>(first)] < floor) ++first;
    while (last > first && energy[static_cast<size_t>(last)] < floor) --last;
    KeywordSpan span;
    if (last - first + 1 > kLongestKeywordFrames) {
        // The loudest kCutFrames window.
        double window = 0.0, best = -1.0;
        int best_first = first;
        for (int f = first; f <= last; ++f) {
            window += energy[static_cast<size_t>(f)];
            // Keeps a running sum of the last 110 frames. The first full window ends at first +
            // 109 and beats the initial -1; later ones must be strictly louder, so ties keep the
            // earliest.
            if (f - first >= kCutFrames) window -= energy[static_cast<size_t>(f - kCutFrames)];
            if (f - first + 1 >= kCutFrames && window > best) {
                best = window;
                best_first = f - kCutFrames + 1;
            }
        }
        first = best_first;
        last = best_first + kCutFrames - 1;
        span.trimmed_long = true;
    }
    // Indices into energy are relative to chosen.first. With chosen.first 10, first 2 and last 51,
    // the span is samples 1920 to 9920, end exclusive, which is 50 frames.
    span.begin = static_cast<size_t>(chosen.first + first) * kFrame;
    span.end = static_cast<size_t>(chosen.first + last + 1) * kFrame;
    return span;
}

}  // namespace kxbuild
