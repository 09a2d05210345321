/* The front end's mel filterbank: 22 triangular channels over the magnitude
 * spectrum of a 512-point transform of 16 kHz audio. */
#ifndef KXVEDRA_ENGINE_FRONTEND_MEL_FILTERBANK_H
#define KXVEDRA_ENGINE_FRONTEND_MEL_FILTERBANK_H

#include <cstdint>

#include "engine/cpu_features.h"

inline constexpr int MEL_CHANNELS = 22;
inline constexpr int MEL_POWER_BINS = 256; /* bins 0..255 of the half spectrum */

/* Channel of each bin: bin k (at 31.25 k Hz) shares its magnitude between
 * channel kMelBinChannel[k] (weight kMelBinWeightQ15[k] / 32768) and the next
 * channel up (the rest). -1 feeds only channel 0, 21 only channel 21; bin 0
 * is marked -2 and never used. The 24 channel corners are evenly spaced on
 * mel(f) = 2595 log10(1 + f / 700) from 0 to 8000 Hz; channel m rises from
 * corner m to m + 1 and falls to m + 2. */
extern const int8_t kMelBinChannel[MEL_POWER_BINS];
extern const uint16_t kMelBinWeightQ15[MEL_POWER_BINS];

/* filterbank[m] = 4096 * sum over bins of weight * M[k], M[k] = sat16(sqrt P[k])
 * for k = 1..255; the sums saturate at 2^31 - 1 (only full-scale noise gets
 * there). */
void MelFilterbankApply(const int32_t power[MEL_POWER_BINS], int32_t filterbank[MEL_CHANNELS]);

/* The second half of MelFilterbankApply: the channel sums of magnitudes
 * M[0..255], each 0..32767 (M[0] unused), in a portable loop. */
void MelFilterbankSumScalar(const int32_t magnitude[MEL_POWER_BINS], int32_t filterbank[MEL_CHANNELS]);

#if KX_HAVE_AVX2
/* The same on AVX2 vectors; only when FrontEndAvx2Kernels() is not null. */
void MelFilterbankSumAvx2(const int32_t magnitude[MEL_POWER_BINS], int32_t filterbank[MEL_CHANNELS]);
#endif

#if KX_HAVE_NEON
/* The same on NEON vectors (mel_filterbank_neon.cpp), the sums aarch64 runs. */
void MelFilterbankSumNeon(const int32_t magnitude[MEL_POWER_BINS], int32_t filterbank[MEL_CHANNELS]);
#endif

#endif
