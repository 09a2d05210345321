/* The built-in noise waveforms W1 .. W4 that user model training mixes into
 * the enrollment recordings (see training/noise_augmentation.h).
 *
 * Each is 16-bit PCM at 16 kHz with a fixed length, RMS level and character:
 *
 *   W1   80000 samples  -21.1 dBFS  low-frequency rumble (~128 crossings/s)
 *   W2   80000 samples  -30.0 dBFS  broadband (~1625 crossings/s)
 *   W3  106976 samples  -25.7 dBFS  broadband (~1569 crossings/s)
 *   W4   80000 samples  -37.6 dBFS  broadband (~2095 crossings/s)
 *
 * The samples are made once, on first use, by a deterministic generator in
 * integer arithmetic only (seeded splitmix64, integer one-pole filters,
 * integer gain), so every build on every processor holds the same bytes,
 * and the program carries no 700 KB table in its source. After that first
 * use the waveforms are immutable and may be read from any thread. */
#ifndef KXVEDRA_TRAINING_NOISE_WAVEFORMS_H
#define KXVEDRA_TRAINING_NOISE_WAVEFORMS_H

#include <cstdint>

namespace kx {

enum class NoiseWaveformId : int { W1 = 0, W2 = 1, W3 = 2, W4 = 3 };
inline constexpr int kNoiseWaveformCount = 4;

// A read-only view of one built-in waveform.
struct NoiseWaveform {
    const int16_t* samples;
    uint32_t count;
    double meanPower;  // sum of squares / count, in squared sample units
};

// The waveform, generated on the first call of any of them (thread-safe).
const NoiseWaveform& BuiltInNoiseWaveform(NoiseWaveformId id);

}  // namespace kx

#endif
