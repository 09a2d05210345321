/* Magnitudes of the power spectrum on NEON (aarch64), MelMagnitude step for
 * step on four bins at a time: norm_l is the leading-zero count less one,
 * the shifts are per-lane vshl counts, each rounding product of the
 * polynomial is the exact 64-bit product shifted by 15 with rounding
 * (vrshrn, the value fitting in 32 bits as MelMagnitude's bounds give), and
 * the final rounding shift by u = 14..29 is vrshl's, computed without
 * overflow. */
#include "engine/frontend/mel_magnitude.h"

#include "engine/cpu_features.h"

#if KX_HAVE_NEON
#include <arm_neon.h>

namespace {

using V = int32x4_t;

inline V Set(int32_t v) { return vdupq_n_s32(v); }

/* (x * c + 2^14) >> 15 per lane. */
inline V MpyQ15(V x, V c) {
    return vcombine_s32(vrshrn_n_s64(vmull_s32(vget_low_s32(x), vget_low_s32(c)), 15),
                        vrshrn_n_s64(vmull_high_s32(x, c), 15));
}

inline V Magnitude4(V p) {
    const uint32x4_t positive = vcgtq_s32(p, Set(0));
    const V d = vsubq_s32(vclzq_s32(p), Set(1)); /* norm_l(p) for p > 0 */
    /* p << d, halved when d is even: a shift by d, or by d - 1 for even d
     * (p >> 1 for d = 0). */
    const V m = vshlq_s32(p, vsubq_s32(d, vbicq_s32(Set(1), d)));
    const V r = vreinterpretq_s32_u32(
        vminq_u32(vshrq_n_u32(vreinterpretq_u32_s32(vaddq_s32(m, Set(32768))), 16), vdupq_n_u32(32767)));
    V g = vsubq_s32(MpyQ15(m, Set(293)), Set(55290762));
    g = vaddq_s32(vshlq_n_s32(MpyQ15(g, r), 2), Set(354655825));
    g = vaddq_s32(vshlq_n_s32(MpyQ15(g, r), 2), Set(232705337));
    const V u = vaddq_s32(Set(14), vshrq_n_s32(vaddq_s32(d, Set(1)), 1));
    const V root = vminq_s32(vrshlq_s32(g, vnegq_s32(u)), Set(fx::MAX_16));
    return vandq_s32(root, vreinterpretq_s32_u32(positive));
}

}  // namespace

void MelMagnitudesNeon(const int32_t power[256], int32_t magnitude[256]) {
    for (int k = 0; k < 256; k += 4) vst1q_s32(magnitude + k, Magnitude4(vld1q_s32(power + k)));
}

#endif
