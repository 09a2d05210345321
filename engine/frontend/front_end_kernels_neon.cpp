/* The front end's NEON kernel table (aarch64). */
#include "engine/frontend/front_end_kernels.h"

#if KX_HAVE_NEON

#include "engine/frontend/fft_neon.h"
#include "engine/frontend/frame_shaping.h"
#include "engine/frontend/mel_cepstrum.h"
#include "engine/frontend/mel_filterbank.h"
#include "engine/frontend/mel_magnitude.h"
#include "engine/frontend/power_spectrum.h"

namespace {

// Composes the two NEON kernels, so the caller gets both the 257-bin spectrum and the power.
void FftReal512PowerNeon(const fx::Complex32 packed[256], fx::Complex32 spectrum[257], int32_t power[256]) {
    FftReal512ForwardNeon(packed, spectrum);
    // Must follow the transform, whose output it reads; bin 256 stays in spectrum and gets no
    // power value.
    PowerSpectrumNeon(spectrum, power);
}

// Every entry is a NEON form, so nothing here falls back to the portable loops.
constexpr FrontEndKernels kNeon = {
    .name = "neon",
    .shape_frame = ShapeFrameNeon,
    .fft_256 = Fft256ForwardNeon,
    .fft_real_512 = FftReal512ForwardNeon,
    .power_spectrum = PowerSpectrumNeon,
    .fft_real_512_power = FftReal512PowerNeon,
    .mel_magnitudes = MelMagnitudesNeon,
    .mel_filterbank_sum = MelFilterbankSumNeon,
    .mel_cepstrum = MelCepstrumComputeNeon,
    .delta_scatter = DeltaScatterNeon,
};

}  // namespace

// No runtime check, unlike AVX2: NEON is part of the aarch64 baseline.
const FrontEndKernels* FrontEndNeonKernels() { return &kNeon; }

#else

// Still defined on other targets because kFrontEndKernelSet names it in every build.
const FrontEndKernels* FrontEndNeonKernels() { return nullptr; }

#endif
