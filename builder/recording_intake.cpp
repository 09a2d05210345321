/*
 * Sorts a build's recordings into those it can use and those it cannot, giving a reason in words
 * for the latter instead of throwing. TakeInRecordings walks a table of roles, prepares and checks
 * the recordings of a role in parallel, then moves the good ones into the matching list in input
 * order. Short positives are padded first, and the search for the keyword runs on the padded
 * samples, since those are what the build goes on to use. KeywordFeatureFrames supplies the frame
 * count that decides whether a keyword is long enough for the chain of states.
 */
#include "builder/recording_intake.h"

#include <algorithm>
#include <cstdio>

#include "builder/features.h"
#include "builder/keyword_span.h"
#include "builder/parallel_for.h"

namespace kxbuild {
namespace {

constexpr size_t kSampleRate = 16000;
constexpr size_t kPadBelowSamples = kSampleRate;        // positives shorter than a second are padded
constexpr size_t kPadSamples = kSampleRate / 2;         // 0.5 s before and after: the end-point detector settles
constexpr int kPadAmplitude = 2;                        // about -80 dBFS: quieter than any room
constexpr size_t kShortestPositive = kSampleRate / 10;  // no phrase fits in less than 0.1 s
constexpr size_t kShortestNegative = 480;               // one analysis frame
constexpr int kFewestStates = 6;                        // the fewest the builder's own rule picks
// The front end holds back a few frames at the end; near the end the count is measured.
constexpr int kFramesNearTheEnd = 10;

std::string SecondsText(size_t samples) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g s", static_cast<double>(samples) / kSampleRate);
    return text;
}

// Deterministic quiet noise, so padded recordings are the same on every run.
std::vector<int16_t> Padded(const std::vector<int16_t>& samples) {
    std::vector<int16_t> out;
    // Padding adds a full second: a clip of 4800 samples (0.3 s) becomes 20800.
    out.reserve(samples.size() + 2 * kPadSamples);
    uint32_t state = 0x2545F491u;
    auto quiet = [&state] {
        // The generator restarts from the same state on each call and its top three bits are
        // folded into -2 .. 2, so equal input gives equal output.
        state = state * 1664525u + 1013904223u;
        return static_cast<int16_t>(static_cast<int>(state >> 29) % (2 * kPadAmplitude + 1) - kPadAmplitude);
    };
    for (size_t i = 0; i < kPadSamples; ++i) out.push_back(quiet());
    out.insert(out.end(), samples.begin(), samples.end());
    for (size_t i = 0; i < kPadSamples; ++i) out.push_back(quiet());
    return out;
}

// Why a positive cannot be used; empty when it can. `given` is the
// recording as read, `recording` the one the build sees (padded when short).
std::string PositiveProblem(const Recording& given, const Recording& recording, int needed_frames) {
    if (given.samples.empty()) return "the recording holds no audio";
    // The length is tested on the recording as read: a clip of 0.05 s would be 1.05 s long after
    // padding and pass.
    if (given.samples.size() < kShortestPositive) {
        return "too short (" + SecondsText(given.samples.size()) + "; a recording of the phrase needs at least " +
               SecondsText(kShortestPositive) + ")";
    }
    KeywordSpan span;
    // A BuildError becomes the reason for this one recording; another exception type would end the
    // whole intake through ParallelFor.
    try {
        span = FindKeywordSpan(recording.name, recording.samples);
    } catch (const BuildError& error) {
        // The report carries the recording's name in a field of its own, so a leading "name: " is
        // cut from the message.
        std::string reason = error.what();
        const std::string prefix = recording.name + ": ";
        if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
        return reason;
    }
    const int frames = KeywordFeatureFrames(recording.samples, span.begin, span.end).size();
    if (frames < needed_frames) {
        return "a keyword shorter than one frame per state: the speech found lasts " + std::to_string(frames) +
               " frames of 10 ms, the model has " + std::to_string(needed_frames) + " states";
    }
    return {};
}

std::string NegativeProblem(const Recording& recording) {
    if (recording.samples.empty()) return "the recording holds no audio";
    if (recording.samples.size() < kShortestNegative) {
        return "too short (" + SecondsText(recording.samples.size()) + "; less than one 30 ms analysis frame)";
    }
    return {};
}

}  // namespace

FrameSpan KeywordFeatureFrames(const std::vector<int16_t>& samples, size_t begin, size_t end) {
    FrameSpan frames = FramesCentredIn(begin, end);
    // The frame count that follows from the span's position is taken as it is while the span ends
    // well before the recording does. Within ten frames of the end the features are computed and
    // counted instead, which costs a front-end run. The outer max keeps the end from falling
    // before the first frame, so the size is zero at worst and never negative.
    if (static_cast<size_t>(frames.end + kFramesNearTheEnd) * kFrameStepSamples >= samples.size()) {
        const int available = static_cast<int>(NormalisedFeatures(samples, 0).size());
        frames.end = std::max(frames.first, std::min(frames.end, available));
    }
    return frames;
}

RecordingIntake TakeInRecordings(const BuildInputs& inputs, const BuildOptions& options) {
    RecordingIntake intake;
    intake.usable.phrase = inputs.phrase;
    intake.usable.locale = inputs.locale;
    intake.usable.noises = inputs.noises;
    intake.usable.training_noises = inputs.training_noises;
    // With no state count set in the options, the fewest states the builder would pick is the
    // limit.
    const int needed_frames = options.states > 0 ? options.states : kFewestStates;

    struct Role {
        RecordingRole role;
        const std::vector<Recording>* given;
        std::vector<Recording>* usable;
        bool positive;
    };
    const Role roles[] = {
        {RecordingRole::Positive, &inputs.positives, &intake.usable.positives, true},
        {RecordingRole::Negative, &inputs.negatives, &intake.usable.negatives, false},
        {RecordingRole::CalibrationPositive, &inputs.calibration_positives, &intake.usable.calibration_positives, true},
        {RecordingRole::CalibrationNegative, &inputs.calibration_negatives, &intake.usable.calibration_negatives,
         false},
        {RecordingRole::CalibrationBackground, &inputs.calibration_background, &intake.usable.calibration_background,
         false},
    };
    for (const Role& role : roles) {
        const std::vector<Recording>& given = *role.given;
        std::vector<Recording> prepared(given.size());
        std::vector<std::string> problems(given.size());
        // Job i writes only slot i of the two vectors, which were sized beforehand, so the threads
        // need no lock.
        ParallelFor(given.size(), options.threads, [&](size_t i) {
            prepared[i].name = given[i].name;
            // An empty positive stays unpadded.
            const bool pad = role.positive && !given[i].samples.empty() && given[i].samples.size() < kPadBelowSamples;
            prepared[i].samples = pad ? Padded(given[i].samples) : given[i].samples;
            problems[i] =
                role.positive ? PositiveProblem(given[i], prepared[i], needed_frames) : NegativeProblem(prepared[i]);
        });
        // This pass is serial, so both result lists keep the input order whatever the thread
        // count.
        for (size_t i = 0; i < given.size(); ++i) {
            if (!problems[i].empty()) {
                // The index stored is the position in the input list, not in the shortened usable
                // list.
                intake.unusable.push_back(UnusableRecording{role.role, i, given[i].name, problems[i]});
                continue;
            }
            if (role.positive && given[i].samples.size() < kPadBelowSamples) ++intake.padded;
            role.usable->push_back(std::move(prepared[i]));
        }
    }
    return intake;
}

// Runs the complete intake and drops the usable part, so its answer agrees with what a build would
// reject, at the same cost.
std::vector<UnusableRecording> FindUnusableRecordings(const BuildInputs& inputs, const BuildOptions& options) {
    return TakeInRecordings(inputs, options).unusable;
}

std::string RecordingRoleName(RecordingRole role) {
    switch (role) {
    case RecordingRole::Positive: return "positive";
    case RecordingRole::Negative: return "negative";
    case RecordingRole::CalibrationPositive: return "calibration positive";
    case RecordingRole::CalibrationNegative: return "calibration negative";
    case RecordingRole::CalibrationBackground: return "calibration background";
    }
    return "recording";
}

}  // namespace kxbuild
