#include "training/end_point_detector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "common/contract.h"
#include "common/parameter_defaults.h"

namespace kx {

namespace {

// SNR and SNR sum that a reset starts from. The first run's sum starts here
// rather than at 0, which lowers the first segment's average SNR by
// 30 dB / its speech frames.
constexpr float kResetSnr = -30.0f;

// Outputs of the FIR computed together.
constexpr uint32_t kFirBlock = 16;

// Value of an unfilled entry of the lowest-energies list.
constexpr float kUnfilledEnergy = FLT_MAX;

// Float to 16 bits: truncation toward zero, saturated to the 16-bit range
// (a full-scale input of alternating sign pre-emphasises to about +-64500);
// NaN becomes 0.
int16_t TruncateToSample(float v) {
    if (!(v == v)) {
        return 0;
    }
    if (v >= 32767.0f) {
        return 32767;
    }
    if (v <= -32768.0f) {
        return -32768;
    }
    return static_cast<int16_t>(v);
}

// Number of whole frames a pass reads: frames start at 0, F, 2F, ... while
// the start is below count - F, so a recording whose length is an exact
// multiple of F loses its last frame.
uint32_t FramesInPass(uint32_t count, uint32_t frameLength) {
    return count > frameLength ? (count - 1) / frameLength : 0;
}

// floor(ratio * count / frameLength) in single precision, kept within 0 ..
// frames (a longer list than frames could never fill beyond frames entries,
// so the cap does not change the mean it yields).
int32_t LowestListSize(float ratio, uint32_t count, uint32_t frameLength, uint32_t frames) {
    const float size = std::floor(ratio * static_cast<float>(count) / static_cast<float>(frameLength));
    if (!(size >= 1.0f)) {
        return 0;  // also NaN
    }
    if (size >= static_cast<float>(frames)) {
        return static_cast<int32_t>(frames);
    }
    return static_cast<int32_t>(size);
}

}  // namespace

EndPointParams LoadEndPointParams(const ParameterStore& store) {
    EndPointParams p;
    std::memset(&p, 0, sizeof p);
    p.minSnrOnset = GetFloatParam(store, param::end_point_detection_param_for_batch_minSnrOnset);
    p.minSnrLeave = GetFloatParam(store, param::end_point_detection_param_for_batch_minSnrLeave);
    p.snrFloor = GetFloatParam(store, param::end_point_detection_param_for_batch_snrFloor);
    p.snrThresholds = GetFloatParam(store, param::end_point_detection_param_for_batch_snrThresholds);
    p.forgettingFactorNoise = GetFloatParam(store, param::end_point_detection_param_for_batch_forgettingFactorNoise);
    p.numFrameTransientFrame = GetIntParam(store, param::end_point_detection_param_for_batch_numFrameTransientFrame);
    p.minEnergyFrameRatio = GetFloatParam(store, param::end_point_detection_param_for_batch_minEnergyFrameRatio);
    p.minNoiseEnergy = GetFloatParam(store, param::end_point_detection_param_for_batch_minNoiseEnergy);
    p.numMinFramesInPhrase = GetIntParam(store, param::end_point_detection_param_for_batch_numMinFramesInPhrase);
    p.numMaxFrameInSpeechGap = GetIntParam(store, param::end_point_detection_param_for_batch_numMaxFrameInSpeechGap);
    p.numFramesInHead = GetIntParam(store, param::end_point_detection_param_for_batch_numFramesInHead);
    p.numFramesInTail = GetIntParam(store, param::end_point_detection_param_for_batch_numFramesInTail);
    p.numMaxFrames = GetIntParam(store, param::end_point_detection_param_for_batch_numMaxFrames);
    return p;
}

EndPointDetector::EndPointDetector(const ParameterStore& store)
    : store_(store), alpha_(GetFloatParam(store, param::end_point_detection_pre_emphasis)) {
    std::memset(&params_, 0, sizeof params_);
}

void EndPointDetector::Configure(const EndPointParams& params) {
    params_ = params;

    // The FIR: as many taps as both the tap count and the tap array give.
    const int32_t wanted = GetIntParam(store_, param::end_point_detection_fir_num_fir_filter_tab);
    const ParameterArray<float> taps = GetFloatArrayParam(store_, param::end_point_detection_fir);
    int32_t tapCount = 0;
    if (wanted > 0 && taps.count > 0 && taps.data != nullptr) {
        tapCount = std::min(wanted, taps.count);
    }
    taps_.Assign(taps.data, taps.data + tapCount);
    history_.Resize(0);
    history_.Resize(static_cast<size_t>(tapCount));

    floor_ = params.minNoiseEnergy;
    FullReset();
}

void EndPointDetector::Reset() {
    state_ = kNoise;
    prevState_ = kNoise;
    frameCount_ = 0;
    energy_ = 0.0f;
    noise_ = 0.0f;
    snr_ = kResetSnr;
    speechFrames_ = 0;
    snrSum_ = kResetSnr;
    prevSnrSum_ = 0.0f;
    prevSpeechFrames_ = 0;
    onset_ = -1;
    leave_ = -1;
    lastEnd_ = -1;
    lastBegin_ = -1;
    segments_.Resize(0);
    nextSegment_ = 0;
    finished_ = false;
    ready_ = false;
}

void EndPointDetector::FullReset() {
    Reset();
    initialNoise_ = 0.0f;
    secondPass_ = false;
}

// Once per noise frame: first-order recursive average, kept above the floor.
void EndPointDetector::UpdateNoise(float e) {
    const float kept = noise_ * (1.0f - params_.forgettingFactorNoise);
    const float added = params_.forgettingFactorNoise * e;
    noise_ = std::max(kept + added, floor_);
}

// Once per frame: pre-emphasis within the frame, the FIR over the frame and
// the end of the previous one, and the mean energy of the filtered frame.
float EndPointDetector::FilteredFrameEnergy(const int16_t* x) {
    const uint32_t frameLength = frameLength_;
    const size_t tapCount = taps_.Size();

    // signal = the history (the last L pre-emphasised samples seen) followed
    // by this frame's pre-emphasised samples; pre-emphasis does not reach
    // across frames.
    float* signal = signal_.Data();
    float* p = signal + tapCount;
    p[0] = static_cast<float>(x[0]);
    for (uint32_t n = 1; n < frameLength; ++n) {
        const float predicted = alpha_ * static_cast<float>(x[n - 1]);
        p[n] = static_cast<float>(TruncateToSample(static_cast<float>(x[n]) - predicted));
    }

    float sum = 0.0f;
    if (tapCount == 0) {
        for (uint32_t n = 0; n < frameLength; ++n) {
            const float square = p[n] * p[n];
            sum += square;
        }
        return std::max(sum / static_cast<float>(frameLength), floor_);
    }

    // y[n] = sum over l of h[l] * s[n - l], summed in the order of l for every
    // n. Blocks of kFirBlock outputs run over n in the inner loop, which keeps
    // that order and lets the compiler compute a block's outputs in parallel.
    const float* h = taps_.Data();
    uint32_t n0 = 0;
    for (; n0 + kFirBlock <= frameLength; n0 += kFirBlock) {
        float y[kFirBlock] = {};
        for (size_t l = 0; l < tapCount; ++l) {
            const float tap = h[l];
            const float* s = p + n0 - l;
            for (uint32_t j = 0; j < kFirBlock; ++j) {
                const float product = tap * s[j];
                y[j] += product;
            }
        }
        for (uint32_t j = 0; j < kFirBlock; ++j) {
            const float square = y[j] * y[j];
            sum += square;
        }
    }
    for (uint32_t n = n0; n < frameLength; ++n) {
        float y = 0.0f;
        for (size_t l = 0; l < tapCount; ++l) {
            const float product = h[l] * p[static_cast<ptrdiff_t>(n) - static_cast<ptrdiff_t>(l)];
            y += product;
        }
        const float square = y * y;
        sum += square;
    }
    // The last L samples become the next frame's history.
    std::memmove(signal, signal + frameLength, tapCount * sizeof(float));
    return std::max(sum / static_cast<float>(frameLength), floor_);
}

void EndPointDetector::ProcessFrame(const int16_t* x) {
    energy_ = FilteredFrameEnergy(x);
    ++frameCount_;
    prevState_ = state_;

    if (!secondPass_) {
        // The first pass only learns the quietest energies; everything else
        // it would compute is reset before the second pass.
        if (lowCount_ > 0 && energy_ > params_.minNoiseEnergy) {
            qualifyingEnergies_.PushBack(energy_);
        }
        return;
    }

    snr_ = energy_ > noise_ ? 10.0f * std::log10((energy_ - noise_) / noise_) : params_.snrFloor;

    // Noise / speech with hysteresis.
    if (state_ == kNoise) {
        if (snr_ > params_.minSnrOnset) {
            state_ = kSpeech;
        } else {
            snr_ = params_.snrFloor;
        }
    } else if (snr_ < params_.minSnrLeave) {
        state_ = kNoise;
        snr_ = params_.snrFloor;
    }

    if (state_ == kNoise) {
        UpdateNoise(energy_);
    } else {
        ++speechFrames_;
        snrSum_ += snr_;
    }

    if (prevState_ == kNoise && state_ == kSpeech) {
        onset_ = frameCount_;
    }
    leave_ = (prevState_ == kSpeech && state_ == kNoise) ? frameCount_ : -1;
    if (onset_ == -1 || leave_ == -1) {
        return;
    }
    if (leave_ - onset_ < params_.numMinFramesInPhrase) {
        onset_ = -1;  // too short: dropped, its frames stay in the sums
        return;
    }
    if (lastEnd_ != -1 && onset_ - lastEnd_ < params_.numMaxFrameInSpeechGap) {
        snrSum_ += prevSnrSum_;
        speechFrames_ += prevSpeechFrames_;
        Segment& last = segments_.At(segments_.Size() - 1);
        last.end = leave_;
        last.averageSnr = snrSum_ / static_cast<float>(speechFrames_);
        lastEnd_ = leave_;
    } else {
        segments_.PushBack(Segment{onset_, leave_, snrSum_ / static_cast<float>(speechFrames_)});
        lastBegin_ = onset_;
        lastEnd_ = leave_;
    }
    CloseRun();
}

// After a segment was emitted or extended: the run's sums move to "previous".
void EndPointDetector::CloseRun() {
    prevSnrSum_ = snrSum_;
    prevSpeechFrames_ = speechFrames_;
    snrSum_ = 0.0f;
    speechFrames_ = 0;
    onset_ = -1;
    leave_ = -1;
}

void EndPointDetector::RunPass(const int16_t* samples, uint32_t count) {
    const uint32_t frames = FramesInPass(count, frameLength_);
    for (uint32_t i = 0; i < frames; ++i) {
        ProcessFrame(samples + static_cast<size_t>(i) * frameLength_);
    }
}

// The mean of the lowCount lowest qualifying energies, taken in ascending
// order; unfilled places count as the largest float, so a recording with too
// few qualifying frames overflows to an infinite noise and finds no speech.
void EndPointDetector::LearnInitialNoise() {
    const int32_t used = std::min(lowCount_, frameCount_);
    if (used <= 0) {
        initialNoise_ = floor_;
        return;
    }
    float* energies = qualifyingEnergies_.Data();
    const size_t available = qualifyingEnergies_.Size();
    const size_t filled = std::min(static_cast<size_t>(used), available);
    std::partial_sort(energies, energies + filled, energies + available);
    float sum = 0.0f;
    for (int32_t i = 0; i < used; ++i) {
        sum += static_cast<size_t>(i) < filled ? energies[i] : kUnfilledEnergy;
    }
    initialNoise_ = sum / static_cast<float>(used);
}

EndPointBatchStatus EndPointDetector::RunBatch(const int16_t* samples, uint32_t count, uint32_t frameLength) {
    if (finished_) {
        return EndPointBatchStatus::Refused;
    }
    // The condition is printed as written.
    // clang-format off
    KX_CONTRACT(frameLength!=0);
    // clang-format on
    // The condition is printed as written.
    // clang-format off
    KX_CONTRACT(!count || samples!=0);
    // clang-format on
    FullReset();
    frameLength_ = frameLength;
    // The history lives at the start of the signal scratch, the frame after it.
    const size_t tapCount = taps_.Size();
    signal_.Resize(tapCount + frameLength);
    std::copy(history_.begin(), history_.end(), signal_.begin());

    const uint32_t frames = FramesInPass(count, frameLength);
    lowCount_ = LowestListSize(params_.minEnergyFrameRatio, count, frameLength, frames);
    qualifyingEnergies_.Resize(0);
    if (lowCount_ > 0) {
        qualifyingEnergies_.SetCapacity(frames);
    }

    RunPass(samples, count);
    LearnInitialNoise();

    Reset();
    noise_ = initialNoise_;
    secondPass_ = true;
    RunPass(samples, count);

    // A later batch starts from this history unless Configure zeroes it.
    std::copy(signal_.begin(), signal_.begin() + static_cast<ptrdiff_t>(tapCount), history_.begin());
    ready_ = true;
    lowCount_ = 0;
    qualifyingEnergies_ = BlockVector<float>();
    return EndPointBatchStatus::Done;
}

void EndPointDetector::Finish() {
    finished_ = true;
    if (lastEnd_ != -1 && onset_ != -1 && onset_ - lastEnd_ < params_.numMaxFrameInSpeechGap && !segments_.Empty()) {
        snrSum_ += prevSnrSum_;
        speechFrames_ += prevSpeechFrames_;
        Segment& last = segments_.At(segments_.Size() - 1);
        last.end = frameCount_;
        last.averageSnr = snrSum_ / static_cast<float>(speechFrames_);
    } else if (onset_ != -1 && leave_ == -1) {
        // A run still open at the end is kept even when short.
        segments_.PushBack(Segment{onset_, frameCount_, snrSum_ / static_cast<float>(speechFrames_)});
    }
    state_ = kNoise;
    onset_ = -1;
    leave_ = -1;
}

EndPointSegmentStatus EndPointDetector::NextSegment(int32_t* begin, int32_t* end, float* averageSnr) {
    // The condition is printed as written.
    // clang-format off
    KX_CONTRACT(begin!=0 && end!=0 && averageSnr!=0);
    // clang-format on
    if (!ready_) {
        return EndPointSegmentStatus::NoMore;
    }
    if (nextSegment_ >= segments_.Size()) {
        ready_ = false;
        return EndPointSegmentStatus::NoMore;
    }
    const Segment& segment = segments_.At(nextSegment_++);
    const int64_t lastFrame = static_cast<int64_t>(frameCount_) - 1;
    const auto widen = [lastFrame](int64_t bound) {
        bound = std::max<int64_t>(bound, 0);
        return static_cast<int32_t>(bound >= lastFrame ? lastFrame : bound);
    };
    *begin = widen(static_cast<int64_t>(segment.begin) - params_.numFramesInHead);
    *end = widen(static_cast<int64_t>(segment.end) + params_.numFramesInTail);
    *averageSnr = segment.averageSnr;
    return EndPointSegmentStatus::Segment;
}

}  // namespace kx
