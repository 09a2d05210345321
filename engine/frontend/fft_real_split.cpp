/* Real-input split of the 512-point transform.
 *
 * With E[k] = (Z[k] + conj Z[256-k]) / 2 (the transform of the even samples)
 * and D[k] = (Z[k] - conj Z[256-k]) / 2 (j times that of the odd samples),
 * X[k] = E + T and X[256-k] = conj(E - T) with T = D * (-j W_512^k). */
#include "engine/frontend/fft_real_split.h"

#include "engine/frontend/fft_twiddle.h"
#include "engine/frontend/front_end_kernels.h"

using fx::Complex32;

void FftRealSplit512(const Complex32* z, Complex32 spectrum[FFT_REAL_BINS]) {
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

void FftReal512ForwardScalar(const Complex32 packed[FFT_256_POINTS], Complex32 spectrum[FFT_REAL_BINS]) {
    Fft256ForwardScalar(packed, spectrum);
    FftRealSplit512(spectrum, spectrum);
}

void FftReal512Forward(const Complex32 packed[FFT_256_POINTS], Complex32 spectrum[FFT_REAL_BINS]) {
    SelectedKernels(kFrontEndKernelSet).fft_real_512(packed, spectrum);
}

void FftReal512PowerSpectrum(const Complex32 packed[FFT_256_POINTS], Complex32 spectrum[FFT_REAL_BINS],
                             int32_t power[FFT_256_POINTS]) {
    SelectedKernels(kFrontEndKernelSet).fft_real_512_power(packed, spectrum, power);
}
