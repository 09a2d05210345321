/* Frame shaping on NEON (aarch64), equal to ShapeFrameScalar: the bounds of
 * frame_shaping_sse2.cpp keep every step inside 32 bits, so the lanes take
 * the scalar form's plain arithmetic as it stands: |8 s| <= 2^18 sums
 * exactly, the pre-emphasis stays below 2^20, and both parts of the windowed
 * product, (y >> 13) * w (|y >> 13| <= 128) and (y & 8191) * w, are exact
 * 32-bit lane products. The packed output z[n] = (y[2n], y[2n+1]) is y
 * itself laid out in memory. */
#include "engine/frontend/frame_shaping.h"

#include "engine/cpu_features.h"

#if KX_HAVE_NEON
#include <arm_neon.h>

using fx::Complex32;

namespace {

constexpr int32_t kPreEmphasisFirstQ13 = 246; /* 8192 - 7946, with 7946 = 0.97 in Q13 */
constexpr int kPoints = 512;

template <int N>
void ShapeNeonOf(const int16_t* __restrict samples, const int16_t* __restrict window, Complex32* __restrict z) {
    static_assert(N % 8 == 0, "whole vectors of samples");
    int32x4_t total = vdupq_n_s32(0);
    for (int i = 0; i < N; i += 8) total = vpadalq_s16(total, vld1q_s16(samples + i));
    const int32_t mean = (vaddvq_s32(total) * 8) / N; /* truncated toward zero */
    const int32x4_t mean_v = vdupq_n_s32(mean);
    int32_t x[N];
    for (int i = 0; i < N; i += 8) {
        const int16x8_t s = vld1q_s16(samples + i);
        vst1q_s32(x + i, vsubq_s32(vshll_n_s16(vget_low_s16(s), 3), mean_v));
        vst1q_s32(x + i + 4, vsubq_s32(vshll_high_n_s16(s, 3), mean_v));
    }
    int32_t* y = reinterpret_cast<int32_t*>(z);
    /* x[-1] is taken as x[0]. */
    y[0] = (x[0] * kPreEmphasisFirstQ13) >> 13;
    for (int i = 1; i < 4; ++i) y[i] = x[i] - (x[i - 1] + ((-kPreEmphasisFirstQ13 * x[i - 1]) >> 13));
    const int32x4_t minus_first = vdupq_n_s32(-kPreEmphasisFirstQ13);
    for (int i = 4; i < N; i += 4) {
        const int32x4_t before = vld1q_s32(x + i - 1);
        vst1q_s32(y + i,
                  vsubq_s32(vld1q_s32(x + i), vaddq_s32(before, vshrq_n_s32(vmulq_s32(minus_first, before), 13))));
    }
    const int32x4_t low_bits = vdupq_n_s32(8191);
    for (int i = 0; i < N; i += 4) {
        const int32x4_t v = vld1q_s32(y + i);
        const int32x4_t w = vmovl_s16(vld1_s16(window + i));
        const int32x4_t high = vmulq_s32(vshrq_n_s32(v, 13), w);
        vst1q_s32(y + i, vaddq_s32(high, vshrq_n_s32(vmulq_s32(vandq_s32(v, low_bits), w), 13)));
    }
    const int32x4_t zero = vdupq_n_s32(0);
    for (int i = N; i < kPoints; i += 4) vst1q_s32(y + i, zero);
}

}  // namespace

void ShapeFrameNeon(const int16_t* samples, const int16_t* window, int frame_length, Complex32 z[256]) {
    if (frame_length == 480)
        ShapeNeonOf<480>(samples, window, z);
    else /* 320, checked by FeatureProcess */
        ShapeNeonOf<320>(samples, window, z);
}

#endif
