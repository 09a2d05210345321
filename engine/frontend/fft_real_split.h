/* The 512-point real forward transform of the front end: the 512 real
 * samples are packed as 256 complex values z[n] = x[2n] + j x[2n+1], run
 * through the 256-point FFT, and split into the half spectrum X[0..256]. */
#ifndef KXVEDRA_ENGINE_FRONTEND_FFT_REAL_SPLIT_H
#define KXVEDRA_ENGINE_FRONTEND_FFT_REAL_SPLIT_H

#include <cstdint>

#include "engine/frontend/fft_256.h"

inline constexpr int FFT_REAL_POINTS = 512;
inline constexpr int FFT_REAL_BINS = FFT_REAL_POINTS / 2 + 1; /* 257 */

/* spectrum[k] = X[k] = sum over n of x[n] e^(-j 2 pi k n / 512), k = 0..256,
 * from Z = the 256-point FFT of the packed input (z[0..255]; z may be
 * spectrum itself). Each half of the split is halved with round half to
 * even; the difference branch saturates. */
void FftRealSplit512(const fx::Complex32* z, fx::Complex32 spectrum[FFT_REAL_BINS]);

/* The whole transform of the packed input (left unchanged) into spectrum,
 * which also serves as the FFT's working array. */
void FftReal512Forward(const fx::Complex32 packed[FFT_256_POINTS], fx::Complex32 spectrum[FFT_REAL_BINS]);

/* The portable scalar transform; FftReal512Forward runs the fastest vector
 * one this processor has, with the same bits. */
void FftReal512ForwardScalar(const fx::Complex32 packed[FFT_256_POINTS], fx::Complex32 spectrum[FFT_REAL_BINS]);

/* FftReal512Forward, then power[k] = P[k] of the spectrum for k = 0..255 as
 * PowerSpectrum computes it; with AVX2 both come out of one pass. */
void FftReal512PowerSpectrum(const fx::Complex32 packed[FFT_256_POINTS], fx::Complex32 spectrum[FFT_REAL_BINS],
                             int32_t power[FFT_256_POINTS]);

#endif
