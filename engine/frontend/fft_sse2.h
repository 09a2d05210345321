/* The front end's transforms on 128-bit integer vectors (SSE2, the baseline
 * of x86-64), bit for bit equal to the scalar ones in fft_256.cpp and
 * fft_real_split.cpp, which every other target runs.
 *
 * KX_FRONTEND_SIMD is 1 where the front end's kernels (these transforms,
 * frame shaping, power spectrum, magnitudes) take their vector forms and 0
 * where they take the portable scalar ones; building with
 * -DKX_FRONTEND_SIMD=0 forces the scalar ones. The tests compare the two. */
#ifndef KXVEDRA_ENGINE_FRONTEND_FFT_SSE2_H
#define KXVEDRA_ENGINE_FRONTEND_FFT_SSE2_H

#include "engine/fixed_point.h"

#ifndef KX_FRONTEND_SIMD
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define KX_FRONTEND_SIMD 1
#else
#define KX_FRONTEND_SIMD 0
#endif
#endif

#if KX_FRONTEND_SIMD
/* As Fft256ForwardScalar; in and out must not overlap. */
void Fft256ForwardSimd(const fx::Complex32 in[256], fx::Complex32 out[256]);

/* As FftReal512ForwardScalar: packed (256 values) into spectrum (257). */
void FftReal512ForwardSimd(const fx::Complex32 packed[256], fx::Complex32 spectrum[257]);
#endif

#endif
