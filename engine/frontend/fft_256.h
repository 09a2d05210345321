/* The 256-point complex FFT of the front end: forward, unnormalised, in
 * 32-bit fixed point with Q15 twiddles (32767 * cos / sin, truncated). */
#ifndef KXVEDRA_ENGINE_FRONTEND_FFT_256_H
#define KXVEDRA_ENGINE_FRONTEND_FFT_256_H

#include "engine/fixed_point.h"

inline constexpr int FFT_256_POINTS = 256;

/* out[k] = Z[k] = sum over n of in[n] * e^(-j 2 pi k n / 256); in and out
 * must not overlap. No scaling between the four radix-4 stages, so the caller
 * keeps 256 * max |in| within 32 bits (sums wrap, as in a hardware adder). */
void Fft256Forward(const fx::Complex32 in[FFT_256_POINTS], fx::Complex32 out[FFT_256_POINTS]);

/* The portable scalar transform. Fft256Forward runs the fastest vector one
 * this processor has (engine/frontend/fft_avx2.h, engine/frontend/fft_sse2.h), which gives the
 * same bits. */
void Fft256ForwardScalar(const fx::Complex32 in[FFT_256_POINTS], fx::Complex32 out[FFT_256_POINTS]);

#endif
