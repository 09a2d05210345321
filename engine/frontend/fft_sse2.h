/* The front end's transforms on 128-bit integer vectors (SSE2, the baseline
 * of x86-64), bit for bit equal to the scalar ones in fft_256.cpp and
 * fft_real_split.cpp. Built where KX_HAVE_SSE2 is 1 (engine/cpu_features.h);
 * the front end's table picks them (front_end_kernels_sse2.cpp). */
#ifndef KXVEDRA_ENGINE_FRONTEND_FFT_SSE2_H
#define KXVEDRA_ENGINE_FRONTEND_FFT_SSE2_H

#include "engine/fixed_point.h"

#include "engine/cpu_features.h"

#if KX_HAVE_SSE2
/* As Fft256ForwardScalar; in and out must not overlap. */
void Fft256ForwardSse2(const fx::Complex32 in[256], fx::Complex32 out[256]);

/* As FftReal512ForwardScalar: packed (256 values) into spectrum (257). */
void FftReal512ForwardSse2(const fx::Complex32 packed[256], fx::Complex32 spectrum[257]);
#endif

#endif
