/* Mel cepstrum of one frame: log filterbank energies, their DCT, the lifter
 * and the energy term, giving the 13 static features in Q8 nepers. */
#ifndef KXVEDRA_ENGINE_FRONTEND_MEL_CEPSTRUM_H
#define KXVEDRA_ENGINE_FRONTEND_MEL_CEPSTRUM_H

#include <cstdint>

#include "engine/cpu_features.h"
#include "engine/frontend/feature_config.h"
#include "engine/frontend/mel_filterbank.h"

inline constexpr int MEL_CEPSTRA = 12;

/* trunc(32768 * sqrt(2 / 22) * cos(pi n (m + 1/2) / 22)) for n = 1..12 (rows)
 * and m = 0..21. */
extern const int16_t kMelDctQ15[MEL_CEPSTRA][MEL_CHANNELS];

/* 2048 * (1 + 11 sin(pi n / 22)) for n = 1..12, Q11. */
extern const int16_t kMelLifterQ11[MEL_CEPSTRA];

/* 2048 * ln(F / 128) (Q11, within -5..+2), and 0 for F below 128. */
int32_t MelLogEnergy(int32_t filterbank_sum);

/* statics[0..11] = liftered c_1..c_12, statics[12] = the energy term, with
 * the fastest kernel this processor runs; the results are the same bits. */
void MelCepstrumCompute(const int32_t filterbank[MEL_CHANNELS], int16_t statics[FEATURE_STATIC_COUNT]);

/* The same in a portable loop. */
void MelCepstrumComputeScalar(const int32_t filterbank[MEL_CHANNELS], int16_t statics[FEATURE_STATIC_COUNT]);

#if KX_HAVE_AVX2
/* The same with the DCT and the lifter on AVX2 vectors; only when
 * FrontEndAvx2Kernels() is not null. */
void MelCepstrumComputeAvx2(const int32_t filterbank[MEL_CHANNELS], int16_t statics[FEATURE_STATIC_COUNT]);

/* log_q11[i] = MelLogEnergy(filterbank_sums[i]) for i < count (a multiple
 * of 8), eight at a time; only when FrontEndAvx2Kernels() is not null. */
void MelLogEnergiesAvx2(const int32_t* filterbank_sums, int32_t* log_q11, int count);
#endif

#if KX_HAVE_NEON
/* The NEON forms (mel_cepstrum_neon.cpp), the ones aarch64 runs; count a
 * multiple of 4. */
void MelCepstrumComputeNeon(const int32_t filterbank[MEL_CHANNELS], int16_t statics[FEATURE_STATIC_COUNT]);

void MelLogEnergiesNeon(const int32_t* filterbank_sums, int32_t* log_q11, int count);
#endif

#endif
