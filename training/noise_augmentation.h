/* Noise augmentation: noisy copies of enrollment recordings.
 *
 * User model training adapts the user's mixtures to copies of the cut
 * recordings mixed with the built-in noise waveforms at fixed SNRs (the
 * training set), and judges the trained model on noisy copies of the full
 * recordings (the evaluation set):
 *
 *   training   (selector 0): W1, W2, W3, W4, each at 12 and 24 dB, then
 *                            num_clean_repeat_pdk clean copies (default 8)
 *   evaluation (selector 3): W1 at 0 dB, W3 at 5 dB
 *
 * The copies come grouped by recording, in the order of the table. */
#ifndef KXVEDRA_TRAINING_NOISE_AUGMENTATION_H
#define KXVEDRA_TRAINING_NOISE_AUGMENTATION_H

#include <cstdint>

#include "common/block_vector.h"
#include "common/parameter_store.h"
#include "common/sample_buffer.h"
#include "training/noise_waveforms.h"

namespace kx {

inline constexpr int32_t kTrainingNoiseSet = 0;  // NOISE_FOR_PDK
inline constexpr int32_t kEvaluationNoiseSet = 3;

enum class AugmentStatus : int {
    Ok = 0,
    UnknownSet = 1,  // the selector names no noise set; the result is empty
};

// One waveform of a noise set and the SNRs (dB) at which it is mixed. The
// waveform is a view of the process-wide built-in data, which is never
// written, so entries may be built on any thread.
struct NoiseEntry {
    NoiseWaveform waveform;
    BlockVector<float> snrLevels;
};

// The entries of a noise set in order; empty for an unknown selector.
BlockVector<NoiseEntry> NoiseSetEntries(int32_t selector);

// Replaces *out by the noisy (and clean) copies of every recording.
AugmentStatus AugmentRecordings(int32_t selector, const BlockVector<SampleBuffer>& recordings,
                                BlockVector<SampleBuffer>* out, const ParameterStore& store = GetParameterStore());

// recording + gain * noise, with the gain that puts the noise snrDb below the
// recording's mean power; the noise is always taken from its first sample.
// Computed in double precision, truncated toward zero and clamped to 16
// bits. Empty when the noise is shorter than the recording.
SampleBuffer MixNoise(const SampleBuffer& recording, const NoiseWaveform& noise, float snrDb);

}  // namespace kx

#endif
