/* The front end's power spectrum: P[k] = sat32((Re X[k] >> 8)^2 +
 * (Im X[k] >> 8)^2) for k = 0..255, squares and sum in 64 bits. */
#ifndef KXVEDRA_ENGINE_FRONTEND_POWER_SPECTRUM_H
#define KXVEDRA_ENGINE_FRONTEND_POWER_SPECTRUM_H

#include <cstdint>

#include "engine/cpu_features.h"
#include "engine/fixed_point.h"

/* One bin at a time. */
void PowerSpectrumScalar(const fx::Complex32 spectrum[256], int32_t power[256]);

/* The same on 128-bit vectors where the target has them (SSE2, NEON), else
 * the scalar loop; the results are the same bits. (With AVX2 the front end
 * squares the spectrum inside the transform: FftReal512PowerSpectrum.) */
void PowerSpectrum(const fx::Complex32 spectrum[256], int32_t power[256]);

#if KX_HAVE_SSE2
/* The SSE2 kernel, two bins a vector. */
void PowerSpectrumSse2(const fx::Complex32 spectrum[256], int32_t power[256]);
#endif

#if KX_HAVE_NEON
/* The NEON kernel (power_spectrum_neon.cpp), four bins a vector. */
void PowerSpectrumNeon(const fx::Complex32 spectrum[256], int32_t power[256]);
#endif

#endif
