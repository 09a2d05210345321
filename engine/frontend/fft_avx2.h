/* The front end's transforms on 256-bit integer vectors (AVX2), eight values
 * a vector, bit for bit equal to the scalar ones (engine/frontend/fft_256.h,
 * engine/frontend/fft_real_split.h) and to the SSE2 ones (engine/frontend/fft_sse2.h). Built
 * only where KX_HAVE_AVX2 is 1; call them only when FrontEndAvx2Kernels() is not null. */
#ifndef KXVEDRA_ENGINE_FRONTEND_FFT_AVX2_H
#define KXVEDRA_ENGINE_FRONTEND_FFT_AVX2_H

#include <cstdint>

#include "engine/cpu_features.h"
#include "engine/fixed_point.h"

#if KX_HAVE_AVX2
/* As Fft256ForwardScalar; in and out must not overlap. */
void Fft256ForwardAvx2(const fx::Complex32 in[256], fx::Complex32 out[256]);

/* As FftReal512ForwardScalar: packed (256 values) into spectrum (257). */
void FftReal512ForwardAvx2(const fx::Complex32 packed[256], fx::Complex32 spectrum[257]);

/* FftReal512ForwardAvx2 and, from the same registers, the power spectrum
 * P[0..255] of PowerSpectrumScalar. */
void FftReal512PowerAvx2(const fx::Complex32 packed[256], fx::Complex32 spectrum[257], int32_t power[256]);
#endif

#endif
