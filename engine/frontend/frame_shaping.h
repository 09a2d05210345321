/* The front end's frame shaping: samples x 8, DC removed, pre-emphasised,
 * windowed and zero padded to 512 values, packed as the transform input
 * z[n] = x[2n] + j x[2n+1]. */
#ifndef KXVEDRA_ENGINE_FRONTEND_FRAME_SHAPING_H
#define KXVEDRA_ENGINE_FRONTEND_FRAME_SHAPING_H

#include <cstdint>

#include "engine/cpu_features.h"
#include "engine/fixed_point.h"

/* One value at a time; frame_length is 320 or 480. */
void ShapeFrameScalar(const int16_t* samples, const int16_t* window, int frame_length, fx::Complex32 z[256]);

/* The same with the fastest kernel this processor runs (AVX2, SSE2, NEON or
 * the scalar loop); the results are the same bits. */
void ShapeFrame(const int16_t* samples, const int16_t* window, int frame_length, fx::Complex32 z[256]);

#if KX_HAVE_SSE2
/* The SSE2 kernel, four values at a time. */
void ShapeFrameSse2(const int16_t* samples, const int16_t* window, int frame_length, fx::Complex32 z[256]);
#endif

#if KX_HAVE_AVX2
/* The AVX2 kernel, eight values at a time; only when FrontEndAvx2Kernels() is not null. */
void ShapeFrameAvx2(const int16_t* samples, const int16_t* window, int frame_length, fx::Complex32 z[256]);
#endif

#if KX_HAVE_NEON
/* The NEON kernel (frame_shaping_neon.cpp), four values at a time. */
void ShapeFrameNeon(const int16_t* samples, const int16_t* window, int frame_length, fx::Complex32 z[256]);
#endif

#endif
