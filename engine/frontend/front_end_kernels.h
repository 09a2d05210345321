/* The front end's kernel table: one entry per vector kernel of the front
 * end, each set's entries equal bit for bit to the portable ones. A set
 * without a kernel of its own for an entry takes the next lower set's (AVX2
 * the SSE2 power spectrum and delta scatter, SSE2 the portable filterbank
 * sums and cepstrum). The kernels themselves sit in <kernel>.cpp (portable)
 * and <kernel>_sse2.cpp, _avx2.cpp, _neon.cpp; front_end_kernels*.cpp fill
 * the tables from them. */
#ifndef KXVEDRA_ENGINE_FRONTEND_FRONT_END_KERNELS_H
#define KXVEDRA_ENGINE_FRONTEND_FRONT_END_KERNELS_H

#include <cstdint>

#include "engine/cpu_features.h"
#include "engine/fixed_point.h"
#include "engine/frontend/delta_scatter.h"
#include "engine/frontend/feature_config.h"

struct FrontEndKernels {
    const char* name; /* "portable", "sse2", "avx2", "neon" */
    /* ShapeFrame: samples into the packed transform input z[256]. */
    void (*shape_frame)(const int16_t* samples, const int16_t* window, int frame_length, fx::Complex32 z[256]);
    /* Fft256Forward; in and out must not overlap. */
    void (*fft_256)(const fx::Complex32 in[256], fx::Complex32 out[256]);
    /* FftReal512Forward: packed (256 values) into spectrum (257). */
    void (*fft_real_512)(const fx::Complex32 packed[256], fx::Complex32 spectrum[257]);
    /* PowerSpectrum of bins 0..255. */
    void (*power_spectrum)(const fx::Complex32 spectrum[256], int32_t power[256]);
    /* fft_real_512 then power_spectrum (AVX2 squares inside the transform). */
    void (*fft_real_512_power)(const fx::Complex32 packed[256], fx::Complex32 spectrum[257], int32_t power[256]);
    /* MelMagnitudes of bins 0..255. */
    void (*mel_magnitudes)(const int32_t power[256], int32_t magnitude[256]);
    /* The channel sums of MelFilterbankApply from the magnitudes. */
    void (*mel_filterbank_sum)(const int32_t magnitude[256], int32_t filterbank[22]);
    /* MelCepstrumCompute. */
    void (*mel_cepstrum)(const int32_t filterbank[22], int16_t statics[FEATURE_STATIC_COUNT]);
    /* DeltaScatter. */
    void (*delta_scatter)(const int16_t source[DELTA_SCATTER_VALUES], const DeltaScatterTargets& targets);
};

/* The portable kernels (the reference). */
const FrontEndKernels& FrontEndPortableKernels();

/* Each instruction set's kernels, or nullptr where they are not built for
 * this target (or, for AVX2, the processor lacks it). */
const FrontEndKernels* FrontEndSse2Kernels();
const FrontEndKernels* FrontEndAvx2Kernels();
const FrontEndKernels* FrontEndNeonKernels();

inline constexpr KernelSet<FrontEndKernels> kFrontEndKernelSet{FrontEndNeonKernels, FrontEndAvx2Kernels,
                                                               FrontEndSse2Kernels, FrontEndPortableKernels};

#endif
