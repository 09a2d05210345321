/* Real-input split of the 512-point transform.
 *
 * With E[k] = (Z[k] + conj Z[256-k]) / 2 (the transform of the even samples)
 * and D[k] = (Z[k] - conj Z[256-k]) / 2 (j times that of the odd samples),
 * X[k] = E + T and X[256-k] = conj(E - T) with T = D * (-j W_512^k). */
#include "engine/frontend/fft_real_split.h"

#include "engine/frontend/fft_avx2.h"
#include "engine/frontend/fft_neon.h"
#include "engine/frontend/fft_sse2.h"
#include "engine/frontend/fft_twiddle.h"
#include "engine/frontend/power_spectrum.h"

using fx::Complex32;

void FftRealSplit512(const Complex32* z, Complex32 spectrum[FFT_REAL_BINS])
{
    const Complex32 z0 = z[0];
    spectrum[0] = {fx::L_wrapping_add(z0.re, z0.im), 0};
    spectrum[FFT_REAL_BINS - 1] = {fx::L_wrapping_sub(z0.re, z0.im), 0};
    /* Each step reads Z[k] and Z[256-k] before writing X[k] and X[256-k], so
     * z may be the spectrum array itself. */
    for (int k = 1; k <= FFT_256_POINTS / 2; ++k) {
        const Complex32 mirror = fx::cplx_conj(z[FFT_256_POINTS - k]);
        const Complex32 even = fx::cplx_half_sum(z[k], mirror);
        const Complex32 odd_j = fx::cplx_half_diff(z[k], mirror);
        const Complex32 t = FftMulTwiddle(odd_j, kFftSplitTwiddles[k]);
        spectrum[k] = fx::cplx_add(even, t);
        const Complex32 upper = fx::cplx_sub(even, t);
        spectrum[FFT_REAL_POINTS / 2 - k] = {upper.re, fx::L_wrapping_sub(0, upper.im)};
    }
}

void FftReal512ForwardScalar(const Complex32 packed[FFT_256_POINTS], Complex32 spectrum[FFT_REAL_BINS])
{
    Fft256ForwardScalar(packed, spectrum);
    FftRealSplit512(spectrum, spectrum);
}

void FftReal512Forward(const Complex32 packed[FFT_256_POINTS], Complex32 spectrum[FFT_REAL_BINS])
{
#if KX_FRONTEND_AVX2
    if (FrontEndUsesAvx2()) {
        FftReal512ForwardAvx2(packed, spectrum);
        return;
    }
#endif
#if KX_FRONTEND_SIMD
    FftReal512ForwardSimd(packed, spectrum);
#elif KX_HAVE_NEON
    FftReal512ForwardNeon(packed, spectrum);
#else
    FftReal512ForwardScalar(packed, spectrum);
#endif
}

void FftReal512PowerSpectrum(const Complex32 packed[FFT_256_POINTS], Complex32 spectrum[FFT_REAL_BINS],
                             int32_t power[FFT_256_POINTS])
{
#if KX_FRONTEND_AVX2
    if (FrontEndUsesAvx2()) {
        FftReal512PowerAvx2(packed, spectrum, power);
        return;
    }
#endif
    FftReal512Forward(packed, spectrum);
    PowerSpectrum(spectrum, power);
}
