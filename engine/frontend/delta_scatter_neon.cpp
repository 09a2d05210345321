/* The delta regression's scatter step on NEON (aarch64), equal to
 * DeltaScatterScalar: two eight-lane vectors over the 13 values, overlapping
 * in values 5..7, both loaded and computed from the old values before
 * either is stored, so nothing outside the 13 values is read or written and
 * the overlapping lanes get the same result twice. Division by 10,
 * truncating toward zero, is ((x * 26215) >> 18) - (x >> 15), as in the
 * SSE2 form (delta_scatter_sse2.cpp). */
#include "engine/frontend/delta_scatter.h"

#include "engine/cpu_features.h"

#if KX_HAVE_NEON
#include <arm_neon.h>

namespace {

constexpr int kHigh = DELTA_SCATTER_VALUES - 8; /* the second vector's first value: 5 */

/* x / 10 per 16-bit lane, truncating toward zero. */
inline int16x8_t DivideBy10(int16x8_t x) {
    const int16x8_t scale = vdupq_n_s16(26215);
    const int16x4_t low = vshrn_n_s32(vmull_s16(vget_low_s16(x), vget_low_s16(scale)), 16);
    const int16x4_t high = vshrn_n_s32(vmull_high_s16(x, scale), 16);
    return vsubq_s16(vshrq_n_s16(vcombine_s16(low, high), 2), vshrq_n_s16(x, 15));
}

}  // namespace

void DeltaScatterNeon(const int16_t source[DELTA_SCATTER_VALUES], const DeltaScatterTargets& targets) {
    const int16x8_t v_low = vld1q_s16(source);
    const int16x8_t v_high = vld1q_s16(source + kHigh);
    const int16x8_t twice_low = vaddq_s16(v_low, v_low);
    const int16x8_t twice_high = vaddq_s16(v_high, v_high);
    if (targets.before2 != nullptr) {
        const int16x8_t low = DivideBy10(vaddq_s16(vld1q_s16(targets.before2), twice_low));
        const int16x8_t high = DivideBy10(vaddq_s16(vld1q_s16(targets.before2 + kHigh), twice_high));
        vst1q_s16(targets.before2, low);
        vst1q_s16(targets.before2 + kHigh, high);
    }
    {
        const int16x8_t low = vaddq_s16(vld1q_s16(targets.before1), v_low);
        const int16x8_t high = vaddq_s16(vld1q_s16(targets.before1 + kHigh), v_high);
        vst1q_s16(targets.before1, low);
        vst1q_s16(targets.before1 + kHigh, high);
    }
    {
        const int16x8_t low = vsubq_s16(vld1q_s16(targets.after1), v_low);
        const int16x8_t high = vsubq_s16(vld1q_s16(targets.after1 + kHigh), v_high);
        vst1q_s16(targets.after1, low);
        vst1q_s16(targets.after1 + kHigh, high);
    }
    vst1q_s16(targets.after2, vnegq_s16(twice_low));
    vst1q_s16(targets.after2 + kHigh, vnegq_s16(twice_high));
}

#endif
