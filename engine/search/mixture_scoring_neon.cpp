/* The component values of the keyword mixture bank on NEON (aarch64), equal
 * to the plain loop of mixture_scoring.cpp: each z[d] is the sum of two
 * exact products, which fits in 32 bits (see mixture_scoring.h); each
 * x[d] * z[d] is an exact 64-bit product (vmlal), and the 64-bit sum of
 * them is exact in any order. */
#include "engine/search/mixture_scoring.h"

#include "engine/cpu_features.h"

#if KX_HAVE_NEON
#include <arm_neon.h>

namespace {

constexpr int kGroups = kPackedFeatures / 8; /* eight features a group */

/* The features of one frame as the groups read them: x[d] from the pairs
 * (x[d], 2048) that PackFeatures makes, and x[d] widened to 32 bits in two
 * halves. */
struct FeatureGroups {
    int16x8_t x[kGroups];
    int32x4_t low[kGroups];
    int32x4_t high[kGroups];
};

/* acc + the eight products x[d] * z[d] of group g of one row, with
 * z[d] = w[d] x[d] + 2048 w[39 + d]: vld2 splits the row's pairs into the
 * w[d] and the w[39 + d]; the first product is exact in 32 bits, the second
 * is a widening shift by 11, and their sum fits in 32 bits (see
 * mixture_scoring.h). */
inline int64x2_t Group(int64x2_t acc, const int16_t* row, int g, const FeatureGroups& f) {
    const int16x8x2_t w = vld2q_s16(row + 16 * g);
    const int32x4_t z_low =
        vaddq_s32(vmull_s16(vget_low_s16(w.val[0]), vget_low_s16(f.x[g])), vshll_n_s16(vget_low_s16(w.val[1]), 11));
    const int32x4_t z_high = vaddq_s32(vmull_high_s16(w.val[0], f.x[g]), vshll_high_n_s16(w.val[1], 11));
    acc = vmlal_s32(acc, vget_low_s32(z_low), vget_low_s32(f.low[g]));
    acc = vmlal_high_s32(acc, z_low, f.low[g]);
    acc = vmlal_s32(acc, vget_low_s32(z_high), vget_low_s32(f.high[g]));
    return vmlal_high_s32(acc, z_high, f.high[g]);
}

inline int64x2_t Row(const int16_t* row, const FeatureGroups& f) {
    int64x2_t acc = vdupq_n_s64(0);
#pragma GCC unroll 5
    for (int g = 0; g < kGroups; ++g) acc = Group(acc, row, g, f);
    return acc;
}

}  // namespace

void ComponentValuesNeon(const KeywordFeaturePack* pack, const int16_t* rows, const int64_t* constants, uint32_t count,
                         int64_t* values) {
    FeatureGroups f;
#pragma GCC unroll 5
    for (int g = 0; g < kGroups; ++g) {
        f.x[g] = vld2q_s16(pack->pairs + 16 * g).val[0];
        f.low[g] = vld1q_s32(pack->wide + 8 * g);
        f.high[g] = vld1q_s32(pack->wide + 8 * g + 4);
    }
    uint32_t r = 0;
    /* Two rows at a time: their sums come out in the two lanes of one vector. */
    for (; r + 2 <= count; r += 2) {
        const int16_t* a = rows + size_t{r} * kCoefficientsPerRow;
        const int64x2_t sa = Row(a, f);
        const int64x2_t sb = Row(a + kCoefficientsPerRow, f);
        vst1q_s64(values + r, vaddq_s64(vpaddq_s64(sa, sb), vld1q_s64(constants + r)));
    }
    if (r < count) values[r] = vaddvq_s64(Row(rows + size_t{r} * kCoefficientsPerRow, f)) + constants[r];
}

#endif
