/* Power spectrum of the front end: the portable loop, and the kernel the
 * front end's table chooses. */
#include "engine/frontend/power_spectrum.h"

#include "engine/frontend/front_end_kernels.h"

void PowerSpectrumScalar(const fx::Complex32 spectrum[256], int32_t power[256]) {
    for (int k = 0; k < 256; ++k) {
        const int64_t re = spectrum[k].re >> 8;
        const int64_t im = spectrum[k].im >> 8;
        power[k] = fx::L_saturate(re * re + im * im); /* each square < 2^46 */
    }
}

void PowerSpectrum(const fx::Complex32 spectrum[256], int32_t power[256]) {
    SelectedKernels(kFrontEndKernelSet).power_spectrum(spectrum, power);
}
