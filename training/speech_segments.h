/* Speech segments of a recording, as verification and training use them: the
 * end-point detector's segments cut out as sample buffers of their own,
 * widened by a padding. */
#ifndef KXVEDRA_TRAINING_SPEECH_SEGMENTS_H
#define KXVEDRA_TRAINING_SPEECH_SEGMENTS_H

#include <cstdint>

#include "common/block_vector.h"
#include "common/parameter_store.h"
#include "common/sample_buffer.h"
#include "training/end_point_params.h"

namespace kx {

// Padding (frames on each side) that verification and training use.
inline constexpr int32_t kSpeechSegmentPaddingFrames = 30;

struct SpeechSegment {
    SampleBuffer samples;
    float averageSnr = 0.0f;  // dB
};

// The speech segments of recording in the order found, each widened by
// paddingFrames frames on both sides but never before sample 0 nor past the
// last whole frame (the padded end frame itself is not included). Empty when
// the recording has no speech (digital silence, 160 samples or fewer).
BlockVector<SpeechSegment> ExtractSpeechSegments(const SampleBuffer& recording, const EndPointParams& params,
                                                 int32_t paddingFrames,
                                                 const ParameterStore& store = GetParameterStore());

}  // namespace kx

#endif
