/* EndPointDetector: finds the speech segments of a whole recording.
 *
 * It works on frames (160 samples, 10 ms at 16 kHz): it pre-emphasises and
 * band-filters each frame, measures its energy, tracks a noise estimate, turns
 * the ratio of energy to noise into an SNR in dB, and runs a two-state
 * (noise / speech) machine with hysteresis. Speech runs that are too short are
 * dropped, and runs separated by short gaps are merged. Each segment carries
 * its average SNR, which callers compare with snrThresholds to pick the
 * segments worth scanning for the keyword.
 *
 * It is a batch detector: RunBatch reads the recording twice. The first pass
 * only learns the initial noise level from the quietest frames; the second
 * pass, starting from that level, produces the segments.
 *
 * Life cycle: construct -> Configure -> RunBatch -> Finish -> NextSegment
 * until it reports no more. After Finish the detector refuses input until the
 * next Configure.
 *
 * Frame numbers (segment bounds) count processed frames: the frame with index
 * i (from 0) has number i + 1. */
#ifndef KXVEDRA_TRAINING_END_POINT_DETECTOR_H
#define KXVEDRA_TRAINING_END_POINT_DETECTOR_H

#include <cstdint>

#include "common/block_vector.h"
#include "common/parameter_store.h"
#include "training/end_point_params.h"

namespace kx {

// Samples per frame of the detector and of segment extraction.
inline constexpr uint32_t kEndPointFrameLength = 160;

// The default tuning record: each field read from the store with its default
// (reserved bytes zero).
EndPointParams LoadEndPointParams(const ParameterStore& store = GetParameterStore());

enum class EndPointBatchStatus : int {
    Refused = 0,  // the detector is finished; nothing was read
    Done = 1,     // both passes ran; segments are available
};

enum class EndPointSegmentStatus : int {
    NoMore = 2,   // no (further) segment
    Segment = 3,  // a segment was returned
};

class EndPointDetector {
public:
    // A detector in state noise, without FIR, with the pre-emphasis factor
    // (and later the FIR taps) from the given store.
    explicit EndPointDetector(const ParameterStore& store = GetParameterStore());

    // Copies the parameters, builds the FIR from the store (history zeroed),
    // sets the energy floor to minNoiseEnergy, then resets.
    void Configure(const EndPointParams& params);

    // Both passes over count samples in frames of frameLength samples (frames
    // start at 0, F, 2F, ... while the start is below count - F). Refused on a
    // finished detector. frameLength must not be 0.
    EndPointBatchStatus RunBatch(const int16_t* samples, uint32_t count, uint32_t frameLength);

    // Closes a speech run still open at the end; no more input is accepted.
    void Finish();

    // The oldest segment not yet returned, widened by numFramesInHead and
    // numFramesInTail and kept within frames 0 .. frameCount - 1.
    EndPointSegmentStatus NextSegment(int32_t* begin, int32_t* end, float* averageSnr);

    // Frames processed by the last pass.
    int32_t FrameCount() const noexcept { return frameCount_; }
    // Noise level that the first pass learnt.
    float InitialNoise() const noexcept { return initialNoise_; }

private:
    enum State : int32_t { kNoise = 1, kSpeech = 2 };

    struct Segment {
        int32_t begin;
        int32_t end;
        float averageSnr;
    };

    void Reset();
    void FullReset();
    void UpdateNoise(float e);
    float FilteredFrameEnergy(const int16_t* x);
    void ProcessFrame(const int16_t* x);
    void RunPass(const int16_t* samples, uint32_t count);
    void LearnInitialNoise();
    void CloseRun();

    const ParameterStore& store_;

    int32_t prevState_ = kNoise;
    int32_t state_ = kNoise;
    EndPointParams params_{};
    BlockVector<float> taps_;     // h[0 .. L-1]; empty: no FIR
    BlockVector<float> history_;  // last L pre-emphasised samples of the previous frame
    float alpha_ = 0.0f;          // pre-emphasis factor
    int32_t frameCount_ = 0;
    float energy_ = 0.0f;
    float noise_ = 0.0f;
    float snr_ = 0.0f;
    float initialNoise_ = 0.0f;
    float floor_ = 0.0f;  // lower bound of energy and noise
    int32_t speechFrames_ = 0;
    float snrSum_ = 0.0f;
    float prevSnrSum_ = 0.0f;
    int32_t prevSpeechFrames_ = 0;
    int32_t onset_ = -1;
    int32_t leave_ = -1;
    int32_t lastEnd_ = -1;
    int32_t lastBegin_ = -1;
    bool secondPass_ = false;
    bool ready_ = false;
    bool finished_ = false;
    BlockVector<Segment> segments_;  // in the order found
    size_t nextSegment_ = 0;         // oldest segment not yet returned

    // Per-batch scratch.
    uint32_t frameLength_ = 0;
    int32_t lowCount_ = 0;                   // size of the lowest-energies list
    BlockVector<float> signal_;              // FIR history (L), then the pre-emphasised frame (F)
    BlockVector<float> qualifyingEnergies_;  // first pass: energies above minNoiseEnergy
};

}  // namespace kx

#endif
