/* Magnitudes of the power spectrum: the portable loop, and the kernel the
 * front end's table chooses. */
#include "engine/frontend/mel_magnitude.h"

#include "engine/frontend/front_end_kernels.h"

void MelMagnitudesScalar(const int32_t power[256], int32_t magnitude[256]) {
    for (int k = 0; k < 256; ++k) magnitude[k] = MelMagnitude(power[k]);
}

void MelMagnitudes(const int32_t power[256], int32_t magnitude[256]) {
    SelectedKernels(kFrontEndKernelSet).mel_magnitudes(power, magnitude);
}
