/* The front end's SSE2 kernel table (x86-64's baseline); the filterbank
 * sums and the cepstrum have no SSE2 form and run the portable loops. */
#include "engine/frontend/front_end_kernels.h"

#if KX_HAVE_SSE2

#include "engine/frontend/fft_sse2.h"
#include "engine/frontend/frame_shaping.h"
#include "engine/frontend/mel_cepstrum.h"
#include "engine/frontend/mel_filterbank.h"
#include "engine/frontend/mel_magnitude.h"
#include "engine/frontend/power_spectrum.h"

namespace {

void FftReal512PowerSse2(const fx::Complex32 packed[256], fx::Complex32 spectrum[257], int32_t power[256]) {
    FftReal512ForwardSse2(packed, spectrum);
    PowerSpectrumSse2(spectrum, power);
}

constexpr FrontEndKernels kSse2 = {
    .name = "sse2",
    .shape_frame = ShapeFrameSse2,
    .fft_256 = Fft256ForwardSse2,
    .fft_real_512 = FftReal512ForwardSse2,
    .power_spectrum = PowerSpectrumSse2,
    .fft_real_512_power = FftReal512PowerSse2,
    .mel_magnitudes = MelMagnitudesSse2,
    .mel_filterbank_sum = MelFilterbankSumScalar,
    .mel_cepstrum = MelCepstrumComputeScalar,
    .delta_scatter = DeltaScatterSse2,
};

}  // namespace

const FrontEndKernels* FrontEndSse2Kernels() { return &kSse2; }

#else

const FrontEndKernels* FrontEndSse2Kernels() { return nullptr; }

#endif
