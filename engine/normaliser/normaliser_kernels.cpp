/* The normaliser's per-read kernels in portable scalar form, operator by
 * operator: the reference that the vector kernels must match bit for bit. */
#include <cstring>

#include "engine/fixed_point.h"
#include "engine/normaliser/normaliser_kernels.h"

namespace {

constexpr int D = FEATURE_DIMENSION;
constexpr int32_t kMinimumDeviation = 6553; /* 256 * sqrt(variance) floor: 0.1 of a neper */
constexpr int16_t kKeepQ15 = 31129;         /* 0.95 in Q15 */
constexpr int16_t kTakeMeanQ15 = 1638;      /* 0.05 in Q15, kind 0 */
constexpr int16_t kTakeRangeMeanQ15 = 1639; /* 0.05 in Q15, rounded up, kind 1 */
constexpr int16_t kOutputShift = 4;         /* (x / (256 sigma)) * 2^(e - 15 + 4 + 15) = 2048 x / sigma */

/* 0.95 * a in Q16 (or x^2 units), the product saturated to 32 bits. */
inline int32_t Forget(int32_t a) { return fx::L_saturate(fx::Mpy_32_16_exact(a, kKeepQ15) >> 15); }

/* sat16(2048 * n / divisor) through the normalised division. */
inline int16_t Normalise(int32_t n, int32_t divisor) {
    const fx::DivNorm q = fx::div_norm(n, divisor);
    return fx::saturate(fx::L_shl(q.mantissa, static_cast<int16_t>(q.exponent + kOutputShift)));
}

/* Relaxes a running envelope by |value| * decay: upwards (toward +inf) for
 * the minimum, downwards for the maximum. */
inline int32_t Relax(int32_t value, int32_t decay_q31, bool upwards) {
    const int32_t step = fx::L_saturate(fx::Mpy_32_32_exact(value, decay_q31) >> 31); /* sign of value */
    const bool grow = (value < 0) != upwards;
    return grow ? fx::L_add(value, step) : fx::L_sub(value, step);
}

/* Kind 0: adapt mean and deviation, then (v - mean) / sigma. */
void MeanVarianceScalar(FeatureNormalizer* s, const int16_t v[D], int16_t fresh[D]) {
    for (int d = 0; d < D; ++d) {
        if (s->adapting) {
            s->mean_q16[d] = fx::L_add(Forget(s->mean_q16[d]), int32_t{v[d]} * kTakeMeanQ15 * 2);
            const int32_t square_share =
                fx::L_saturate(fx::Mpy_32_16_exact(fx::L_mult0(v[d], v[d]), kTakeMeanQ15) >> 15);
            s->mean_of_squares[d] = fx::L_add(Forget(s->mean_of_squares[d]), square_share);
            s->deviation[d] = NormaliserDeviation(s->mean_of_squares[d], fx::extract_h(s->mean_q16[d]));
        }
        fresh[d] = Normalise(int32_t{v[d]} - (s->mean_q16[d] >> 16), s->deviation[d]);
    }
}

/* Kind 1: adapt mean and the decaying envelopes, then (v - mean) / range. */
void MinMaxScalar(FeatureNormalizer* s, const int16_t v[D], int16_t fresh[D]) {
    for (int d = 0; d < D; ++d) {
        if (s->adapting) {
            s->range_mean_q16[d] = fx::L_add(Forget(s->range_mean_q16[d]), int32_t{v[d]} * kTakeRangeMeanQ15 * 2);
            if (s->running_maximum_q16[d] == fx::MIN_32) s->running_maximum_q16[d] = int32_t{s->maximum[d]} * 65536;
            if (s->running_minimum_q16[d] == fx::MAX_32) s->running_minimum_q16[d] = int32_t{s->minimum[d]} * 65536;
            const int32_t x_q16 = int32_t{v[d]} * 65536;
            if (x_q16 < s->running_minimum_q16[d]) {
                s->minimum[d] = v[d];
                s->running_minimum_q16[d] = x_q16;
            } else {
                s->running_minimum_q16[d] = Relax(s->running_minimum_q16[d], s->decay_q31, true);
            }
            if (s->running_maximum_q16[d] < x_q16) {
                s->maximum[d] = v[d];
                s->running_maximum_q16[d] = x_q16;
            } else {
                s->running_maximum_q16[d] = Relax(s->running_maximum_q16[d], s->decay_q31, false);
            }
        }
        const int32_t range = int32_t{s->maximum[d]} * 256 - int32_t{s->minimum[d]} * 256;
        fresh[d] = Normalise(int32_t{v[d]} - (s->range_mean_q16[d] >> 16), range);
    }
}

/* The ring shifted down by one slot with fresh in the last; the output is
 * the average of the five slots (32-bit saturating sum, truncating
 * division) or fresh itself. */
void SmoothScalar(NormalizerSmoothing* s, const int16_t fresh[D], bool average) {
    std::memmove(s->ring_q11[0], s->ring_q11[1], sizeof s->ring_q11 - sizeof s->ring_q11[0]);
    std::memcpy(s->ring_q11[NORMALIZER_SMOOTHING - 1], fresh, sizeof s->ring_q11[0]);
    if (!average) {
        std::memcpy(s->output_q11, fresh, sizeof s->output_q11);
        return;
    }
    for (int d = 0; d < D; ++d) {
        int32_t sum = 0;
        for (int slot = 0; slot < NORMALIZER_SMOOTHING; ++slot) sum = fx::L_add(sum, s->ring_q11[slot][d]);
        s->output_q11[d] = fx::saturate(sum / NORMALIZER_SMOOTHING);
    }
}

constexpr NormaliserKernels kScalar = {"portable", MeanVarianceScalar, MinMaxScalar, SmoothScalar};

}  // namespace

int32_t NormaliserDeviation(int32_t mean_of_squares, int16_t mean) {
    const int32_t variance = fx::L_sub(mean_of_squares, fx::L_mult0(mean, mean));
    return fx::max32(kMinimumDeviation, fx::sqrt_q(variance, 15, 15));
}

const NormaliserKernels& NormaliserPortableKernels() { return kScalar; }

const NormaliserKernels* NormaliserSse2Kernels() { return nullptr; }
