/* The normaliser's per-read kernels on four 32-bit lanes (NEON, aarch64),
 * equal bit for bit to the scalar ones in normaliser_kernels.cpp.
 *
 * NEON has the saturating operators themselves: vqadd and vqsub are L_add
 * and L_sub, vqshrn of an exact 64-bit product is sat32(product >> n),
 * vrshrn is the rounded (product + 2^(n-1)) >> n, and vqmovn is sat16. Only
 * the square root and the normalised division need identities of their
 * own, stated where they are used.
 *
 * The 39 values run as groups 0..3, ..., 32..35 and 35..38; the last group
 * overlaps the one before it, works on a copy of its state taken before
 * value 35 is updated, and writes back only 36..38, so no array is read or
 * written past its end. */
#include "engine/normaliser/normaliser_kernels.h"
#include "engine/normaliser/normaliser_lane_ops.h"

#include <cstring>

#include "engine/cpu_features.h"
#include "engine/fixed_point.h"

#if KX_HAVE_NEON
#include <arm_neon.h>

namespace {

constexpr int D = FEATURE_DIMENSION;
constexpr int kLanes = 4;
constexpr int kTail = D - kLanes; /* 35: first value of the overlapping last group */
constexpr int kTailNew = D - 36;  /* 3: values of the last group not in the one before */

constexpr int32_t kMinimumDeviation = 6553;
constexpr int32_t kKeepQ15 = 31129;         /* 0.95 in Q15 */
constexpr int32_t kTakeMeanQ15 = 1638;      /* 0.05 in Q15, kind 0 */
constexpr int32_t kTakeRangeMeanQ15 = 1639; /* kind 1 */

using V = int32x4_t;

inline V Set(int32_t c) { return vdupq_n_s32(c); }

/* Four 16-bit values, sign-extended to 32-bit lanes. */
inline V Load16(const int16_t* p) { return vmovl_s16(vld1_s16(p)); }

/* Four 32-bit lanes stored as 16-bit values, each saturated (sat16). */
inline void Store16(int16_t* p, V x) { vst1_s16(p, vqmovn_s32(x)); }

inline V Load32(const int32_t* p) { return vld1q_s32(p); }

inline void Store32(int32_t* p, V x) { vst1q_s32(p, x); }

/* sat32((x * c) >> 15) from the exact 64-bit products. */
inline V MulShr15Saturated(V x, V c) {
    return vcombine_s32(vqshrn_n_s64(vmull_s32(vget_low_s32(x), vget_low_s32(c)), 15),
                        vqshrn_n_s64(vmull_high_s32(x, c), 15));
}

/* (x * c + 2^14) >> 15 from the exact 64-bit products, for results that fit
 * in 32 bits. */
inline V MulShr15Rounded(V x, V c) {
    return vcombine_s32(vrshrn_n_s64(vmull_s32(vget_low_s32(x), vget_low_s32(c)), 15),
                        vrshrn_n_s64(vmull_high_s32(x, c), 15));
}

/* 0.95 * a: sat32((a * 31129) >> 15). */
inline V Forget(V a) { return MulShr15Saturated(a, Set(kKeepQ15)); }

/* floor(log2 a) for 0 < a < 2^32 read unsigned: 31 - clz. */
inline V Log2(V a) { return vsubq_s32(Set(31), vclzq_s32(a)); }

/* sqrt_q(a, 15, 15) for 0 < a < 2^31, step for step: with k = floor(log2 a),
 * t = 14 - norm_l(a) = k - 16 with its lowest bit cleared; m = a << (13 - t)
 * (a right shift by one for 13 - t = -1, as sqrt_q takes it); r = round(m)
 * saturated to 32767, which (m + 32768) >> 16 read unsigned and capped
 * gives; each polynomial step is the rounded 64-bit product shifted by 15,
 * whose value fits in 32 bits (sqrt_q's bounds), then 4 * it + c in plain
 * 32-bit sums; u = 13 - t/2 lies in 6..21, where the final rounding shift
 * is vrshl's (computed without overflow). */
inline V Sqrt15(V a) {
    const V t = vandq_s32(vsubq_s32(Log2(a), Set(16)), Set(-2));
    const V m = vshlq_s32(a, vsubq_s32(Set(13), t));
    const V r = vreinterpretq_s32_u32(
        vminq_u32(vshrq_n_u32(vreinterpretq_u32_s32(vaddq_s32(m, Set(32768))), 16), vdupq_n_u32(32767)));
    V g = vsubq_s32(MulShr15Rounded(m, Set(293)), Set(55290762));
    g = vaddq_s32(vshlq_n_s32(MulShr15Rounded(g, r), 2), Set(354655825));
    g = vaddq_s32(vshlq_n_s32(MulShr15Rounded(g, r), 2), Set(232705337));
    const V u = vsubq_s32(Set(13), vshrq_n_s32(t, 1));
    return vrshlq_s32(g, vnegq_s32(u));
}

/* NormaliserDeviation: max(6553, sqrt_q(L_sub(mean_of_squares, m^2))), with
 * sqrt_q giving 0 for a variance <= 0. */
inline V Deviation(V mean_of_squares, V m) {
    const V variance = vqsubq_s32(mean_of_squares, vmulq_s32(m, m));
    const V root = vmaxq_s32(Sqrt15(vmaxq_s32(variance, Set(1))), Set(kMinimumDeviation));
    return vbslq_s32(vcgtq_s32(variance, Set(0)), root, Set(kMinimumDeviation));
}

/* div_s(a, b) = floor(a * 2^15 / b) for 0 <= a < 2^14 <= b < 2^15, by the
 * correctly rounded float quotient and one correction step: a * 2^15 and b
 * are exact floats; the float quotient is never below floor(q) and exceeds
 * it by less than 1 only within 2^-9 of the next whole number, where the
 * remainder a * 2^15 - estimate * b turns negative. */
inline V DivQ15(V a, V b) {
    const V numerator = vshlq_n_s32(a, 15);
    const float32x4_t quotient = vdivq_f32(vcvtq_f32_s32(numerator), vcvtq_f32_s32(b));
    const V estimate = vcvtq_s32_f32(quotient); /* truncating */
    const V remainder = vsubq_s32(numerator, vmulq_s32(estimate, b));
    return vaddq_s32(estimate, vshrq_n_s32(remainder, 31));
}

/* sat16(L_shl(q, e + 4)) with (q, e) = div_norm(n, b). Magnitudes as
 * L_negate takes them (vqabs: -2^31 gives 2^31 - 1); with k = floor(log2)
 * of each, div_s's operands are (|n| << (30 - kn)) >> 17 and
 * (|b| << (30 - kb)) >> 16, in [2^13, 2^14) and [2^14, 2^15), and the
 * exponent is e = kn - kb + 1. The shift by s = e + 4 is vshl's by the
 * signed count: to the left, |q| << min(s, 16) fits in 32 bits and the
 * saturating narrow gives what L_shl's and sat16's saturation give; to the
 * right, counts of 32 or more fill with the sign as L_shl does below -30.
 * n = 0 gives q = 0, hence 0 (its count is forced to 0). b = 0: its
 * operand is 0, raised to 2^14 so that no lane divides by zero, and its k
 * is taken as -127 (div_norm's +-65535 with exponent 15), so q >= 2^14
 * carries the sign of n and s >= 16 saturates it. */
inline V NormaliseQ11(V n, V b) {
    const V n_abs = vqabsq_s32(n);
    const V b_abs = vqabsq_s32(b);
    const uint32x4_t n_zero = vceqq_s32(n_abs, Set(0));
    const uint32x4_t b_zero = vceqq_s32(b_abs, Set(0));
    const V kn = vbslq_s32(n_zero, Set(30), Log2(n_abs));
    const V kb = vbslq_s32(b_zero, Set(-127), Log2(b_abs));
    const V a_high =
        vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(vshlq_s32(n_abs, vsubq_s32(Set(30), kn))), 17));
    const V b_high = vreinterpretq_s32_u32(
        vshrq_n_u32(vreinterpretq_u32_s32(vshlq_s32(b_abs, vbslq_s32(b_zero, Set(0), vsubq_s32(Set(30), kb)))), 16));
    const V q = DivQ15(a_high, vmaxq_s32(b_high, Set(16384)));
    const V negative = vshrq_n_s32(veorq_s32(n, b), 31);
    const V signed_q = vsubq_s32(veorq_s32(q, negative), negative);
    const V s = vaddq_s32(vsubq_s32(kn, kb), Set(5));
    return vshlq_s32(signed_q, vmaxq_s32(vminq_s32(s, Set(16)), Set(-32)));
}

/* sat32((value * decay) >> 31), the envelope's step. */
inline V EnvelopeStep(V value, V decay) {
    return vcombine_s32(vqshrn_n_s64(vmull_s32(vget_low_s32(value), vget_low_s32(decay)), 31),
                        vqshrn_n_s64(vmull_high_s32(value, decay), 31));
}

/* Relax(value, decay, upwards): L_add(value, step) where the envelope grows
 * (value >= 0 upwards, value < 0 downwards), L_sub otherwise. */
inline V Relax(V value, V decay, bool upwards) {
    const V step = EnvelopeStep(value, decay);
    const uint32x4_t negative = vcltq_s32(value, Set(0));
    const uint32x4_t grow = upwards ? vmvnq_u32(negative) : negative;
    return vbslq_s32(grow, vqaddq_s32(value, step), vqsubq_s32(value, step));
}

/* Kind 0 on four values: the updates are L_add(Forget(x), share) as the
 * scalar form writes them. */
inline void MeanVarianceGroup(const int16_t* v_in, int32_t* mean_q16, int32_t* mean_of_squares, int32_t* deviation,
                              int16_t* fresh, bool adapting) {
    const V v = Load16(v_in);
    V mean = Load32(mean_q16);
    V sigma;
    if (adapting) {
        mean = vqaddq_s32(Forget(mean), vmulq_s32(v, Set(kTakeMeanQ15 * 2)));
        const V square_share = MulShr15Saturated(vmulq_s32(v, v), Set(kTakeMeanQ15));
        const V squares = vqaddq_s32(Forget(Load32(mean_of_squares)), square_share);
        sigma = Deviation(squares, vshrq_n_s32(mean, 16));
        Store32(mean_q16, mean);
        Store32(mean_of_squares, squares);
        Store32(deviation, sigma);
    } else {
        sigma = Load32(deviation);
    }
    Store16(fresh, NormaliseQ11(vsubq_s32(v, vshrq_n_s32(mean, 16)), sigma));
}

/* Kind 1 on four values. */
inline void MinMaxGroup(const int16_t* v_in, int32_t* range_mean_q16, int32_t* running_maximum_q16,
                        int32_t* running_minimum_q16, int16_t* minimum, int16_t* maximum, V decay, int16_t* fresh,
                        bool adapting) {
    const V v = Load16(v_in);
    V mean = Load32(range_mean_q16);
    V low = Load16(minimum);
    V high = Load16(maximum);
    if (adapting) {
        mean = vqaddq_s32(Forget(mean), vmulq_s32(v, Set(kTakeRangeMeanQ15 * 2)));
        V top = Load32(running_maximum_q16);
        V bottom = Load32(running_minimum_q16);
        top = vbslq_s32(vceqq_s32(top, Set(fx::MIN_32)), vshlq_n_s32(high, 16), top);
        bottom = vbslq_s32(vceqq_s32(bottom, Set(fx::MAX_32)), vshlq_n_s32(low, 16), bottom);
        const V x = vshlq_n_s32(v, 16);
        const uint32x4_t below = vcltq_s32(x, bottom);
        low = vbslq_s32(below, v, low);
        bottom = vbslq_s32(below, x, Relax(bottom, decay, true));
        const uint32x4_t above = vcltq_s32(top, x);
        high = vbslq_s32(above, v, high);
        top = vbslq_s32(above, x, Relax(top, decay, false));
        Store32(range_mean_q16, mean);
        Store32(running_maximum_q16, top);
        Store32(running_minimum_q16, bottom);
        Store16(minimum, low);
        Store16(maximum, high);
    }
    const V range = vsubq_s32(vshlq_n_s32(high, 8), vshlq_n_s32(low, 8));
    Store16(fresh, NormaliseQ11(vsubq_s32(v, vshrq_n_s32(mean, 16)), range));
}

/* Copies of the last group's state (values 35..38), so that the group
 * before it may update value 35 first. */
template <typename T>
void TakeTail(T (&tail)[kLanes], const T* values) {
    std::memcpy(tail, values + kTail, sizeof tail);
}

template <typename T>
void PutTail(T* values, const T (&tail)[kLanes]) {
    std::memcpy(values + 36, tail + 1, kTailNew * sizeof(T));
}

void MeanVarianceNeon(FeatureNormalizer* s, const int16_t v[D], int16_t fresh[D]) {
    const bool adapting = s->adapting != 0;
    int32_t mean[kLanes], squares[kLanes], sigma[kLanes];
    TakeTail(mean, s->mean_q16);
    TakeTail(squares, s->mean_of_squares);
    TakeTail(sigma, s->deviation);
    for (int j = 0; j < kTail; j += kLanes)
        MeanVarianceGroup(v + j, s->mean_q16 + j, s->mean_of_squares + j, s->deviation + j, fresh + j, adapting);
    MeanVarianceGroup(v + kTail, mean, squares, sigma, fresh + kTail, adapting);
    if (adapting) {
        PutTail(s->mean_q16, mean);
        PutTail(s->mean_of_squares, squares);
        PutTail(s->deviation, sigma);
    }
}

void MinMaxNeon(FeatureNormalizer* s, const int16_t v[D], int16_t fresh[D]) {
    const bool adapting = s->adapting != 0;
    const V decay = Set(s->decay_q31);
    int32_t mean[kLanes], top[kLanes], bottom[kLanes];
    int16_t low[kLanes], high[kLanes];
    TakeTail(mean, s->range_mean_q16);
    TakeTail(top, s->running_maximum_q16);
    TakeTail(bottom, s->running_minimum_q16);
    TakeTail(low, s->minimum);
    TakeTail(high, s->maximum);
    for (int j = 0; j < kTail; j += kLanes)
        MinMaxGroup(v + j, s->range_mean_q16 + j, s->running_maximum_q16 + j, s->running_minimum_q16 + j,
                    s->minimum + j, s->maximum + j, decay, fresh + j, adapting);
    MinMaxGroup(v + kTail, mean, top, bottom, low, high, decay, fresh + kTail, adapting);
    if (adapting) {
        PutTail(s->range_mean_q16, mean);
        PutTail(s->running_maximum_q16, top);
        PutTail(s->running_minimum_q16, bottom);
        PutTail(s->minimum, low);
        PutTail(s->maximum, high);
    }
}

/* sum / 5 truncated toward zero, for |sum| <= 5 * 32768: the sum is an
 * exact float, and the truncated correctly rounded quotient is the whole
 * one, since a quotient that is not whole lies at least 0.2 from the whole
 * numbers while the rounding error stays below 2^-9. */
inline V AverageOfFive(V sum) { return vcvtq_s32_f32(vdivq_f32(vcvtq_f32_s32(sum), vdupq_n_f32(5.0f))); }

/* The five-slot average of four values, from the ring as it will be (slots
 * 1..4 and fresh). Five 16-bit values sum to less than 2^18 in magnitude,
 * so no partial sum of the scalar L_add chain saturates, and the quotient
 * lies within the 16-bit range. */
inline void AverageGroup(const NormalizerSmoothing* s, const int16_t* fresh, int j, int16_t* out) {
    static_assert(NORMALIZER_SMOOTHING == 5, "five slots");
    const V older = vaddq_s32(Load16(s->ring_q11[1] + j), Load16(s->ring_q11[2] + j));
    const V newer = vaddq_s32(Load16(s->ring_q11[3] + j), Load16(s->ring_q11[4] + j));
    Store16(out + j, AverageOfFive(vaddq_s32(vaddq_s32(older, newer), Load16(fresh + j))));
}

/* The groups at 32 and 35 overlap; both write the same value 35. The
 * average only reads the ring, which then moves down by one slot. */
void SmoothNeon(NormalizerSmoothing* s, const int16_t fresh[D], bool average) {
    if (average) {
        for (int j = 0; j < kTail; j += kLanes) AverageGroup(s, fresh, j, s->output_q11);
        AverageGroup(s, fresh, kTail, s->output_q11);
    } else {
        std::memcpy(s->output_q11, fresh, sizeof s->output_q11);
    }
    std::memmove(s->ring_q11[0], s->ring_q11[1], sizeof s->ring_q11 - sizeof s->ring_q11[0]);
    std::memcpy(s->ring_q11[NORMALIZER_SMOOTHING - 1], fresh, sizeof s->ring_q11[0]);
}

constexpr NormaliserKernels kNeon = {"neon", MeanVarianceNeon, MinMaxNeon, SmoothNeon};

/* ---- The lane operations on arrays, for their tests ---------------------- */

void SquareRootArray(const int32_t* a, int32_t* out, size_t count) {
    for (size_t i = 0; i < count; i += kLanes) Store32(out + i, Sqrt15(Load32(a + i)));
}

void NormaliseArray(const int32_t* n, const int32_t* b, int16_t* out, size_t count) {
    for (size_t i = 0; i < count; i += kLanes) Store16(out + i, NormaliseQ11(Load32(n + i), Load32(b + i)));
}

void ForgetArray(const int32_t* a, int32_t* out, size_t count) {
    for (size_t i = 0; i < count; i += kLanes) Store32(out + i, Forget(Load32(a + i)));
}

void RelaxArray(const int32_t* value, int32_t decay, bool upwards, int32_t* out, size_t count) {
    for (size_t i = 0; i < count; i += kLanes) Store32(out + i, Relax(Load32(value + i), Set(decay), upwards));
}

void AverageOfFiveArray(const int32_t* sum, int32_t* out, size_t count) {
    for (size_t i = 0; i < count; i += kLanes) Store32(out + i, AverageOfFive(Load32(sum + i)));
}

constexpr NormaliserLaneKernels kLaneOps = {SquareRootArray, NormaliseArray, ForgetArray, RelaxArray,
                                            AverageOfFiveArray};

}  // namespace

const NormaliserKernels* NormaliserNeonKernels() { return &kNeon; }

const NormaliserLaneKernels* NormaliserNeonLaneOperations() { return &kLaneOps; }

#else

const NormaliserKernels* NormaliserNeonKernels() { return nullptr; }

const NormaliserLaneKernels* NormaliserNeonLaneOperations() { return nullptr; }

#endif
