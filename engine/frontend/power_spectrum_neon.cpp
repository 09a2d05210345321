/* The power spectrum on NEON (aarch64): four bins a vector, each part
 * shifted right by 8, the squares summed exactly in 64 bits (vmull, vmlal)
 * and saturated to 32 bits (vqmovn), as the scalar loop does. */
#include "engine/frontend/power_spectrum.h"

#include "engine/cpu_features.h"

#if KX_HAVE_NEON
#include <arm_neon.h>

void PowerSpectrumNeon(const fx::Complex32 spectrum[256], int32_t power[256]) {
    for (int k = 0; k < 256; k += 4) {
        const int32x4x2_t bins = vld2q_s32(reinterpret_cast<const int32_t*>(spectrum + k));
        const int32x4_t re = vshrq_n_s32(bins.val[0], 8);
        const int32x4_t im = vshrq_n_s32(bins.val[1], 8);
        const int64x2_t low =
            vmlal_s32(vmull_s32(vget_low_s32(re), vget_low_s32(re)), vget_low_s32(im), vget_low_s32(im));
        const int64x2_t high = vmlal_high_s32(vmull_high_s32(re, re), im, im);
        vst1q_s32(power + k, vcombine_s32(vqmovn_s64(low), vqmovn_s64(high)));
    }
}

#endif
