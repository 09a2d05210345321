// Noisy copies of recordings: the builder trains and calibrates on the
// keyword in noise as well as in quiet rooms. A copy of a positive keeps the
// keyword span found in the clean recording, because the end-point detector
// cannot be trusted to find it again under the noise.
#ifndef KXVEDRA_BUILDER_NOISE_MIXING_H
#define KXVEDRA_BUILDER_NOISE_MIXING_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "builder/build_model.h"

namespace kxbuild {

// Mean power of the 20 ms frames within 35 dB of the loudest one, so that
// leading and trailing silence does not lower the level an SNR refers to;
// 0 for silence.
double ActiveSpeechPower(const std::vector<int16_t>& samples);

// The speech plus `noise` (from sample `offset` on, wrapping round) scaled
// so that the speech's active power is `snr_db` above the noise's mean power
// over the same stretch; the sum saturates to 16 bits. Silent speech or
// silent noise leaves the speech as it is.
std::vector<int16_t> MixAtSnr(const std::vector<int16_t>& speech, const std::vector<int16_t>& noise, double snr_db,
                              size_t offset);

// How the copies are made.
struct NoiseMixing {
    int copies_per_recording = 0;      // 0: no copies
    std::vector<double> snrs_db = {};  // taken in turn
};

// One noisy copy: the recording it came from (its index in `recordings`) and
// the mixed samples. Copy k of the whole run (counted over every recording)
// takes noise k mod the number of noises, SNR k mod the number of SNRs, and
// starts that noise at a fixed, well-spread offset, so the same inputs give
// the same copies.
struct NoisyCopy {
    size_t source = 0;
    Recording recording = {};
};

std::vector<NoisyCopy> MakeNoisyCopies(const std::vector<const Recording*>& recordings,
                                       const std::vector<Recording>& noises, const NoiseMixing& mixing);

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_NOISE_MIXING_H
