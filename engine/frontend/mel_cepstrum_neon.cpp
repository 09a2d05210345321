/* Log energies, DCT, lifter and energy term on NEON (aarch64), equal to
 * MelCepstrumComputeScalar.
 *
 * MelLogEnergy on four lanes: norm_l(F) is the leading-zero count less one,
 * the mantissa F << (d - 1) a vshl by the signed count (a right shift by one
 * for d = 0), and each rounding product of the polynomial the exact 64-bit
 * product shifted with rounding (vrshrn). Every rounded product fits in
 * 32 bits; 4 h + c may pass 2^31 on the way, but the sum fits, so the
 * wrapping 32-bit lanes give it exactly. The DCT takes the twelve cepstra
 * as lanes, each term (L * D) >> 18 a 32-bit lane product (|L * D| < 2^29)
 * shifted and added alone (vsra), as in the scalar loop; the lifter's sat16
 * is vqmovn. */
#include "engine/frontend/mel_cepstrum.h"

#include "engine/cpu_features.h"
#include "engine/fixed_point.h"

#if KX_HAVE_NEON
#include <arm_neon.h>

namespace {

using V = int32x4_t;

constexpr int16_t kEnergyScaleQ13 = 9880; /* 32768 * sqrt(2 / 22), rounded */
constexpr int32_t kLogFloor = 128;

inline V Set(int32_t v) { return vdupq_n_s32(v); }

/* (x * c + 2^14) >> 15 per lane, for results within 32 bits. */
inline V MpyQ15(V x, V c) {
    return vcombine_s32(vrshrn_n_s64(vmull_s32(vget_low_s32(x), vget_low_s32(c)), 15),
                        vrshrn_n_s64(vmull_high_s32(x, c), 15));
}

inline V LogEnergy4(V f) {
    const V d = vsubq_s32(vclzq_s32(f), Set(1)); /* norm_l(F), 0..23 for F >= 128 */
    const V exponent = vsubq_s32(Set(23), d);
    const V m = vshlq_s32(f, vsubq_s32(d, Set(1)));
    const V r = vshrq_n_s32(vaddq_s32(m, Set(32768)), 16);
    V h = vsubq_s32(MpyQ15(m, Set(6030)), Set(627477998));
    h = vaddq_s32(vshlq_n_s32(MpyQ15(h, r), 2), Set(1728033536));
    h = vsubq_s32(vshlq_n_s32(MpyQ15(h, r), 2), Set(1199351058));
    h = vrshrq_n_s32(MpyQ15(h, Set(11356)), 17);
    const V log_q11 = vaddq_s32(h, vshrq_n_s32(vmulq_s32(exponent, Set(11356)), 3));
    return vandq_s32(log_q11, vreinterpretq_s32_u32(vcgeq_s32(f, Set(kLogFloor))));
}

/* The DCT by channel: column m holds D[1..12][m], so that one channel's
 * terms for all twelve cepstra are three vectors. */
struct DctColumns {
    int32_t d[MEL_CHANNELS][MEL_CEPSTRA];
};

DctColumns MakeDctColumns() {
    DctColumns t{};
    for (int m = 0; m < MEL_CHANNELS; ++m)
        for (int n = 0; n < MEL_CEPSTRA; ++n) t.d[m][n] = kMelDctQ15[n][m];
    return t;
}

const DctColumns& Columns() {
    static const DctColumns columns = MakeDctColumns();
    return columns;
}

}  // namespace

void MelLogEnergiesNeon(const int32_t* filterbank_sums, int32_t* log_q11, int count) {
    for (int i = 0; i < count; i += 4) vst1q_s32(log_q11 + i, LogEnergy4(vld1q_s32(filterbank_sums + i)));
}

void MelCepstrumComputeNeon(const int32_t filterbank[MEL_CHANNELS], int16_t statics[FEATURE_STATIC_COUNT]) {
    int32_t sums[24];
    int32_t log_q11[24];
    for (int m = 0; m < MEL_CHANNELS; ++m) sums[m] = filterbank[m];
    sums[22] = sums[23] = 0; /* log 0 */
    MelLogEnergiesNeon(sums, log_q11, 24);
    /* the energy term's sum of L >> 5 (Q6; each share is at most 1064) */
    V shares = vshrq_n_s32(vld1q_s32(log_q11), 5);
    for (int m = 4; m < 24; m += 4) shares = vsraq_n_s32(shares, vld1q_s32(log_q11 + m), 5);
    const int32_t energy_sum = vaddvq_s32(shares);
    const DctColumns& columns = Columns();
    V c0 = Set(0), c1 = Set(0), c2 = Set(0); /* c_1..c_4, c_5..c_8, c_9..c_12, Q8 */
    for (int m = 0; m < MEL_CHANNELS; ++m) {
        const V l = Set(log_q11[m]);
        c0 = vsraq_n_s32(c0, vmulq_s32(l, vld1q_s32(columns.d[m])), 18);
        c1 = vsraq_n_s32(c1, vmulq_s32(l, vld1q_s32(columns.d[m] + 4)), 18);
        c2 = vsraq_n_s32(c2, vmulq_s32(l, vld1q_s32(columns.d[m] + 8)), 18);
    }
    const int16x4_t lift0 = vld1_s16(kMelLifterQ11);
    const int16x4_t lift1 = vld1_s16(kMelLifterQ11 + 4);
    const int16x4_t lift2 = vld1_s16(kMelLifterQ11 + 8);
    vst1_s16(statics, vqmovn_s32(vshrq_n_s32(vmulq_s32(c0, vmovl_s16(lift0)), 11)));
    vst1_s16(statics + 4, vqmovn_s32(vshrq_n_s32(vmulq_s32(c1, vmovl_s16(lift1)), 11)));
    vst1_s16(statics + 8, vqmovn_s32(vshrq_n_s32(vmulq_s32(c2, vmovl_s16(lift2)), 11)));
    statics[MEL_CEPSTRA] = fx::saturate((energy_sum * kEnergyScaleQ13) >> 13);
}

#endif
