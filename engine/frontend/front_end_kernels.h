/* Which vector kernels the front end runs on this processor.
 *
 * KX_FRONTEND_AVX2 is 1 where AVX2 kernels of the front end are compiled
 * (gcc or clang on x86-64, with the SSE2 kernels on): they are built with a
 * per-function target attribute, so the rest of the program keeps the
 * baseline instruction set, and FrontEndUsesAvx2 picks them once per
 * process when the processor has AVX2. Every other target runs the SSE2 or
 * the portable scalar kernels, with the same bits. */
#ifndef KXVEDRA_ENGINE_FRONTEND_FRONT_END_KERNELS_H
#define KXVEDRA_ENGINE_FRONTEND_FRONT_END_KERNELS_H

#include "engine/frontend/fft_sse2.h"

#if KX_FRONTEND_SIMD && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define KX_FRONTEND_AVX2 1
#define KX_FRONTEND_AVX2_TARGET __attribute__((target("avx2")))
#else
#define KX_FRONTEND_AVX2 0
#endif

/* True when the AVX2 kernels are built and this processor can run them;
 * decided on the first call. */
bool FrontEndUsesAvx2();

#endif
