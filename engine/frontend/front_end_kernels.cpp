/* The front end's portable kernel table. */
#include "engine/frontend/front_end_kernels.h"

#include "engine/frontend/fft_256.h"
#include "engine/frontend/fft_real_split.h"
#include "engine/frontend/frame_shaping.h"
#include "engine/frontend/mel_cepstrum.h"
#include "engine/frontend/mel_filterbank.h"
#include "engine/frontend/mel_magnitude.h"
#include "engine/frontend/power_spectrum.h"

namespace {

// Runs the scalar transform and then the power step as one table entry; the caller supplies
// spectrum, which holds the full transform afterwards.
void FftReal512PowerScalar(const fx::Complex32 packed[256], fx::Complex32 spectrum[257], int32_t power[256]) {
    FftReal512ForwardScalar(packed, spectrum);
    // Reads the spectrum just written, so it must come second.
    PowerSpectrumScalar(spectrum, power);
}

// Constant-initialised, so it is ready before any dynamic initialiser runs. The designators must
// keep the member order of FrontEndKernels.
constexpr FrontEndKernels kPortable = {
    .name = "portable",
    .shape_frame = ShapeFrameScalar,
    .fft_256 = Fft256ForwardScalar,
    .fft_real_512 = FftReal512ForwardScalar,
    .power_spectrum = PowerSpectrumScalar,
    .fft_real_512_power = FftReal512PowerScalar,
    .mel_magnitudes = MelMagnitudesScalar,
    .mel_filterbank_sum = MelFilterbankSumScalar,
    .mel_cepstrum = MelCepstrumComputeScalar,
    .delta_scatter = DeltaScatterScalar,
};

}  // namespace

// The table has static storage, so the reference stays valid for the whole program.
const FrontEndKernels& FrontEndPortableKernels() { return kPortable; }
