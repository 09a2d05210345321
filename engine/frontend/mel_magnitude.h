/* Magnitudes of the power spectrum, M[k] = sat16(sqrt_q(P[k], 41, 36)), the
 * first step of the mel filterbank. */
#ifndef KXVEDRA_ENGINE_FRONTEND_MEL_MAGNITUDE_H
#define KXVEDRA_ENGINE_FRONTEND_MEL_MAGNITUDE_H

#include <bit>
#include <cstdint>

#include "engine/cpu_features.h"
#include "engine/fixed_point.h"

/* sat16(fx::sqrt_q(p, 41, 36)), bit for bit, with its steps fixed for these
 * parameters: for p > 0 with d = norm_l(p), the mantissa is p << d halved
 * when d is even (so m lies in 2^29..2^31 - 1 and the exponent 40 - d made
 * even is 40 - d - (d & 1)), and the final rounding shift is 14 +
 * ceil(d / 2), always within 1..30. */
inline int32_t MelMagnitude(int32_t p) {
    if (p <= 0) return 0;
    const int d = std::countl_zero(static_cast<uint32_t>(p)) - 1;
    const uint32_t normalised = static_cast<uint32_t>(p) << d;
    const int64_t m = (d & 1) ? normalised : normalised >> 1;
    const int64_t r = m >= fx::MAX_32 - 32767 ? 32767 : (m + 32768) >> 16;
    int64_t g = ((m * 293 + 16384) >> 15) - 55290762;
    g = 4 * ((g * r + 16384) >> 15) + 354655825;
    g = 4 * ((g * r + 16384) >> 15) + 232705337;
    const int u = 14 + ((d + 1) >> 1);
    const int64_t root = (g + (int64_t{1} << (u - 1))) >> u;
    return root > fx::MAX_16 ? fx::MAX_16 : static_cast<int32_t>(root);
}

/* magnitude[k] = MelMagnitude(power[k]) for k = 0..255, one bin at a time. */
void MelMagnitudesScalar(const int32_t power[256], int32_t magnitude[256]);

/* The same with the fastest kernel this processor runs (AVX2, SSE2, NEON or
 * the scalar loop); the results are the same bits. */
void MelMagnitudes(const int32_t power[256], int32_t magnitude[256]);

#if KX_HAVE_SSE2
/* The SSE2 kernel, four bins at a time. */
void MelMagnitudesSse2(const int32_t power[256], int32_t magnitude[256]);
#endif

#if KX_HAVE_AVX2
/* The AVX2 kernel, eight bins at a time; only when FrontEndAvx2Kernels() is not null. */
void MelMagnitudesAvx2(const int32_t power[256], int32_t magnitude[256]);
#endif

#if KX_HAVE_NEON
/* The NEON kernel (mel_magnitude_neon.cpp), four bins at a time. */
void MelMagnitudesNeon(const int32_t power[256], int32_t magnitude[256]);
#endif

#endif
