/* The front end's transforms on NEON (aarch64), bit for bit equal to the
 * scalar ones in fft_256.cpp and fft_real_split.cpp, which every other
 * target without vector kernels runs. */
#ifndef KXVEDRA_ENGINE_FRONTEND_FFT_NEON_H
#define KXVEDRA_ENGINE_FRONTEND_FFT_NEON_H

#include "engine/cpu_features.h"
#include "engine/fixed_point.h"

#if KX_HAVE_NEON
/* As Fft256ForwardScalar; in and out must not overlap. */
void Fft256ForwardNeon(const fx::Complex32 in[256], fx::Complex32 out[256]);

/* As FftReal512ForwardScalar: packed (256 values) into spectrum (257). */
void FftReal512ForwardNeon(const fx::Complex32 packed[256], fx::Complex32 spectrum[257]);
#endif

#endif
