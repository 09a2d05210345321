/* The mel filterbank's channel sums on NEON (aarch64), equal to
 * MelFilterbankSumScalar: running sums over the bins, modulo 2^32, of the
 * lower shares (w M) >> 3 and the upper shares 4096 M - (w M) >> 3 (each
 * 0..2^27 for M, w <= 32767, the 32-bit product exact). A run's sum is the
 * difference of the running sums at its ends, exact because the true sum
 * stays below 2^32 (the scalar file checks the run lengths at compile
 * time). Channel m is the lower shares of its run plus the upper shares of
 * the run below, below 2^33: the unsigned saturating sum, capped at
 * 2^31 - 1, is the scalar 64-bit sum clamped once. */
#include "engine/frontend/mel_filterbank.h"

#include "engine/cpu_features.h"

#if KX_HAVE_NEON
#include <arm_neon.h>

namespace {

constexpr int kRuns = MEL_CHANNELS + 1;

/* The weights with bin 0 (before every run) as 0, and E_r, the last bin
 * before run r: E_0 = 0 and E_23 = 255, so run r spans E_r + 1 .. E_(r+1). */
struct FilterbankLanes {
    uint32_t weight[MEL_POWER_BINS];
    int16_t run_end[kRuns + 1];
};

FilterbankLanes MakeLanes() {
    FilterbankLanes t{};
    for (int k = 1; k < MEL_POWER_BINS; ++k) t.weight[k] = kMelBinWeightQ15[k];
    int k = 1;
    for (int r = 0; r < kRuns; ++r) {
        t.run_end[r] = static_cast<int16_t>(k - 1);
        while (k < MEL_POWER_BINS && kMelBinChannel[k] == r - 1) ++k;
    }
    t.run_end[kRuns] = static_cast<int16_t>(k - 1);
    return t;
}

const FilterbankLanes& Lanes() {
    static const FilterbankLanes lanes = MakeLanes();
    return lanes;
}

/* Inclusive prefix sums of the four lanes plus carry, wrapping. */
inline uint32x4_t PrefixSum(uint32x4_t x, uint32x4_t carry) {
    const uint32x4_t zero = vdupq_n_u32(0);
    x = vaddq_u32(x, vextq_u32(zero, x, 3));
    x = vaddq_u32(x, vextq_u32(zero, x, 2));
    return vaddq_u32(x, carry);
}

}  // namespace

void MelFilterbankSumNeon(const int32_t magnitude[MEL_POWER_BINS], int32_t filterbank[MEL_CHANNELS]) {
    const FilterbankLanes& lanes = Lanes();
    uint32_t running_lower[MEL_POWER_BINS];
    uint32_t running_upper[MEL_POWER_BINS];
    uint32x4_t carry_lower = vdupq_n_u32(0);
    uint32x4_t carry_upper = vdupq_n_u32(0);
    for (int k = 0; k < MEL_POWER_BINS; k += 4) {
        const uint32x4_t m = vreinterpretq_u32_s32(vld1q_s32(magnitude + k));
        const uint32x4_t lower = vshrq_n_u32(vmulq_u32(m, vld1q_u32(lanes.weight + k)), 3);
        const uint32x4_t upper = vsubq_u32(vshlq_n_u32(m, 12), lower);
        carry_lower = PrefixSum(lower, carry_lower);
        carry_upper = PrefixSum(upper, carry_upper);
        vst1q_u32(running_lower + k, carry_lower);
        vst1q_u32(running_upper + k, carry_upper);
        carry_lower = vdupq_laneq_u32(carry_lower, 3);
        carry_upper = vdupq_laneq_u32(carry_upper, 3);
    }
    /* The running sums at the run ends, with E_24 = E_23 so that the last
     * vector reads whole lanes. */
    uint32_t lower_at[28];
    uint32_t upper_at[28];
    for (int r = 0; r <= kRuns; ++r) {
        lower_at[r] = running_lower[lanes.run_end[r]];
        upper_at[r] = running_upper[lanes.run_end[r]];
    }
    for (int r = kRuns + 1; r < 28; ++r) {
        lower_at[r] = lower_at[kRuns];
        upper_at[r] = upper_at[kRuns];
    }
    int32_t channels[24];
    for (int m = 0; m < 24; m += 4) {
        const uint32x4_t lower = vsubq_u32(vld1q_u32(lower_at + m + 2), vld1q_u32(lower_at + m + 1));
        const uint32x4_t upper = vsubq_u32(vld1q_u32(upper_at + m + 1), vld1q_u32(upper_at + m));
        const uint32x4_t sum = vminq_u32(vqaddq_u32(lower, upper), vdupq_n_u32(static_cast<uint32_t>(INT32_MAX)));
        vst1q_s32(channels + m, vreinterpretq_s32_u32(sum));
    }
    for (int m = 0; m < MEL_CHANNELS; ++m) filterbank[m] = channels[m];
}

#endif
