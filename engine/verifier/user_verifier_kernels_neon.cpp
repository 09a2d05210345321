/* The user verifier's component distances on NEON (aarch64), equal to the
 * plain loop: h = sat16(mean/2 - x/2) is vqsub; h^2 (at most 2^30) is the
 * exact widening product; h^2 * precision is an exact 64-bit product whose
 * arithmetic shift by 23, saturated to 32 and then to 16 bits, vqshrn and
 * vqmovn give; the 40 terms and the constant add up in wrapping 32-bit
 * sums (the terms' own sum cannot wrap). */
#include "engine/verifier/user_verifier_kernels.h"

#if KX_HAVE_NEON
#include <arm_neon.h>

#include <cstddef>

namespace {

/* sat16(sat32((h^2 * p) >> 23)) of four lanes. */
inline int16x4_t Terms4(int16x4_t h, int16x4_t precision) {
    const int32x4_t square = vmull_s16(h, h);
    const int32x4_t p = vmovl_s16(precision);
    const int32x2_t low = vqshrn_n_s64(vmull_s32(vget_low_s32(square), vget_low_s32(p)), 23);
    const int32x2_t high = vqshrn_n_s64(vmull_high_s32(square, p), 23);
    return vqmovn_s32(vcombine_s32(low, high));
}

inline int32_t Distance(const UserDistanceTables* t, const int16x8_t (&half_x)[kUserFeatureLanes / 8], uint32_t c) {
    const int16_t* mean = t->half_means + size_t{c} * kUserFeatureLanes;
    const int16_t* precision = t->precisions + size_t{c} * kUserFeatureLanes;
    int32x4_t acc = vdupq_n_s32(0);
    for (int g = 0; g < kUserFeatureLanes / 8; ++g) {
        const int16x8_t h = vqsubq_s16(vld1q_s16(mean + 8 * g), half_x[g]);
        const int16x8_t p = vld1q_s16(precision + 8 * g);
        const int16x8_t terms =
            vcombine_s16(Terms4(vget_low_s16(h), vget_low_s16(p)), Terms4(vget_high_s16(h), vget_high_s16(p)));
        acc = vpadalq_s16(acc, terms);
    }
    return static_cast<int32_t>(static_cast<uint32_t>(vaddvq_s32(acc)) + static_cast<uint32_t>(t->consts[c]));
}

void HalveNeon(const int16_t* features, int16_t* half) {
    /* Lanes 0-31, then 31-38 (lane 31 twice); nothing past feature 38 is read. */
    for (int d = 0; d < 32; d += 8) vst1q_s16(half + d, vshrq_n_s16(vld1q_s16(features + d), 1));
    vst1q_s16(half + 31, vshrq_n_s16(vld1q_s16(features + 31), 1));
}

int32_t BestNeon(const UserDistanceTables* tables, const int16_t* half_features, uint32_t begin, uint32_t end) {
    int16x8_t half_x[kUserFeatureLanes / 8];
    for (int g = 0; g < kUserFeatureLanes / 8; ++g) half_x[g] = vld1q_s16(half_features + 8 * g);
    int32_t best = Distance(tables, half_x, begin);
    for (uint32_t c = begin + 1; c < end; ++c) {
        const int32_t e = Distance(tables, half_x, c);
        best = e < best ? e : best;
    }
    return best;
}

constexpr UserVerifierKernels kNeon = {"neon", HalveNeon, BestNeon};

}  // namespace

const UserVerifierKernels* UserVerifierNeonKernels() { return &kNeon; }

#else

const UserVerifierKernels* UserVerifierNeonKernels() { return nullptr; }

#endif
