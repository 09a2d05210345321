/* The front end's AVX2 kernel table, for x86-64 processors that have AVX2;
 * the power spectrum (squared inside the transform here) and the delta
 * scatter keep their SSE2 forms. */
#include "engine/frontend/front_end_kernels.h"

#if KX_HAVE_AVX2

#include "engine/frontend/fft_avx2.h"
#include "engine/frontend/frame_shaping.h"
#include "engine/frontend/mel_cepstrum.h"
#include "engine/frontend/mel_filterbank.h"
#include "engine/frontend/mel_magnitude.h"
#include "engine/frontend/power_spectrum.h"

namespace {

constexpr FrontEndKernels kAvx2 = {
    .name = "avx2",
    .shape_frame = ShapeFrameAvx2,
    .fft_256 = Fft256ForwardAvx2,
    .fft_real_512 = FftReal512ForwardAvx2,
    .power_spectrum = PowerSpectrumSse2,
    .fft_real_512_power = FftReal512PowerAvx2,
    .mel_magnitudes = MelMagnitudesAvx2,
    .mel_filterbank_sum = MelFilterbankSumAvx2,
    .mel_cepstrum = MelCepstrumComputeAvx2,
    .delta_scatter = DeltaScatterSse2,
};

}  // namespace

const FrontEndKernels* FrontEndAvx2Kernels() { return CpuHasAvx2() ? &kAvx2 : nullptr; }

#else

const FrontEndKernels* FrontEndAvx2Kernels() { return nullptr; }

#endif
