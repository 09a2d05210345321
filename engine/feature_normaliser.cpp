/* Feature normalisation: a 30-frame delay whose first 30 frames fix the
 * statistics, adaptive mean/variance and min/max normalisation of the
 * delayed frames, and five-frame smoothing of each kind's output. */
#include "engine/feature_normaliser.h"

#include <cstring>

#include "engine/fixed_point.h"

namespace {

constexpr int D = FEATURE_DIMENSION;
constexpr int32_t kMinimumDeviation = 6553;  /* 256 * sqrt(variance) floor: 0.1 of a neper */
constexpr int16_t kKeepQ15 = 31129;          /* 0.95 in Q15 */
constexpr int16_t kTakeMeanQ15 = 1638;       /* 0.05 in Q15, kind 0 */
constexpr int16_t kTakeRangeMeanQ15 = 1639;  /* 0.05 in Q15, rounded up, kind 1 */
constexpr int16_t kOutputShift = 4;          /* (x / (256 sigma)) * 2^(e - 15 + 4 + 15) = 2048 x / sigma */

/* 256 * sqrt(mean of squares - mean^2), at least 6553. */
int32_t Deviation(int32_t mean_of_squares, int16_t mean)
{
    const int32_t variance = fx::L_sub(mean_of_squares, fx::L_mult0(mean, mean));
    return fx::max32(kMinimumDeviation, fx::sqrt_q(variance, 15, 15));
}

/* 0.95 * a in Q16 (or x^2 units), the product saturated to 32 bits. */
inline int32_t Forget(int32_t a) { return fx::L_saturate(fx::Mpy_32_16_exact(a, kKeepQ15) >> 15); }

/* sat16(2048 * n / divisor) through the normalised division. */
inline int16_t Normalise(int32_t n, int32_t divisor)
{
    const fx::DivNorm q = fx::div_norm(n, divisor);
    return fx::saturate(fx::L_shl(q.mantissa, static_cast<int16_t>(q.exponent + kOutputShift)));
}

/* Relaxes a running envelope by |value| * decay: upwards (toward +inf) for
 * the minimum, downwards for the maximum. */
inline int32_t Relax(int32_t value, int32_t decay_q31, bool upwards)
{
    const int32_t step = fx::L_saturate(fx::Mpy_32_32_exact(value, decay_q31) >> 31); /* sign of value */
    const bool grow = (value < 0) != upwards;
    return grow ? fx::L_add(value, step) : fx::L_sub(value, step);
}

/* Pushes the new output into the kind's five-frame ring and returns the
 * average of the five once more than four frames have been read, else the
 * new output itself. */
const int16_t* Smooth(NormalizerSmoothing* s, const int16_t fresh[D], int32_t frames_read)
{
    std::memmove(s->ring_q11[0], s->ring_q11[1], sizeof s->ring_q11 - sizeof s->ring_q11[0]);
    std::memcpy(s->ring_q11[NORMALIZER_SMOOTHING - 1], fresh, sizeof s->ring_q11[0]);
    if (frames_read <= 3) {
        std::memcpy(s->output_q11, fresh, sizeof s->output_q11);
        return s->output_q11;
    }
    for (int d = 0; d < D; ++d) {
        int32_t sum = 0;
        for (int slot = 0; slot < NORMALIZER_SMOOTHING; ++slot)
            sum = fx::L_add(sum, s->ring_q11[slot][d]);
        s->output_q11[d] = fx::saturate(sum / NORMALIZER_SMOOTHING);
    }
    return s->output_q11;
}

/* Once the 30th frame is in: means, mean squares and deviations. */
void FixInitialStatistics(FeatureNormalizer* s)
{
    for (int d = 0; d < D; ++d) {
        const int16_t mean = fx::saturate(s->sum[d] / NORMALIZER_DELAY);
        s->mean_of_squares[d] = s->sum_of_squares[d] / NORMALIZER_DELAY;
        s->deviation[d] = Deviation(s->mean_of_squares[d], mean);
        s->mean_q16[d] = int32_t{mean} * 65536;
        s->range_mean_q16[d] = int32_t{mean} * 65536;
    }
}

/* Kind 0: adapt mean and deviation, then (v - mean) / sigma. */
const int16_t* ReadMeanVariance(FeatureNormalizer* s, const int16_t v[D])
{
    int16_t fresh[D];
    for (int d = 0; d < D; ++d) {
        if (s->adapting) {
            s->mean_q16[d] = fx::L_add(Forget(s->mean_q16[d]), int32_t{v[d]} * kTakeMeanQ15 * 2);
            const int32_t square_share = fx::L_saturate(fx::Mpy_32_16_exact(fx::L_mult0(v[d], v[d]), kTakeMeanQ15) >> 15);
            s->mean_of_squares[d] = fx::L_add(Forget(s->mean_of_squares[d]), square_share);
            s->deviation[d] = Deviation(s->mean_of_squares[d], fx::extract_h(s->mean_q16[d]));
        }
        fresh[d] = Normalise(int32_t{v[d]} - (s->mean_q16[d] >> 16), s->deviation[d]);
    }
    return Smooth(&s->smoothing[NORMALIZER_KIND_MEAN_VARIANCE], fresh, s->frames_read);
}

/* Kind 1: adapt mean and the decaying envelopes, then (v - mean) / range. */
const int16_t* ReadMinMax(FeatureNormalizer* s, const int16_t v[D])
{
    int16_t fresh[D];
    for (int d = 0; d < D; ++d) {
        if (s->adapting) {
            s->range_mean_q16[d] = fx::L_add(Forget(s->range_mean_q16[d]), int32_t{v[d]} * kTakeRangeMeanQ15 * 2);
            if (s->running_maximum_q16[d] == fx::MIN_32)
                s->running_maximum_q16[d] = int32_t{s->maximum[d]} * 65536;
            if (s->running_minimum_q16[d] == fx::MAX_32)
                s->running_minimum_q16[d] = int32_t{s->minimum[d]} * 65536;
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
    return Smooth(&s->smoothing[NORMALIZER_KIND_MIN_MAX], fresh, s->frames_read);
}

} // namespace

void FeatureNormalizerInit(FeatureNormalizer* state, int32_t decay_q31)
{
    state->decay_q31 = decay_q31;
    FeatureNormalizerReset(state);
}

void FeatureNormalizerReset(FeatureNormalizer* state)
{
    const int32_t decay = state->decay_q31;
    std::memset(state, 0, sizeof *state);
    state->decay_q31 = decay;
    for (int d = 0; d < D; ++d) {
        state->running_maximum_q16[d] = fx::MIN_32;
        state->running_minimum_q16[d] = fx::MAX_32;
    }
}

FeatureNormalizerStatus FeatureNormalizerPush(FeatureNormalizer* state, const int16_t raw[FEATURE_DIMENSION])
{
    if (state->frames_read > state->frames_written)
        return NORMALIZER_NOT_READY;
    if (state->frames_written == fx::MAX_32)
        return NORMALIZER_COUNTER_OVERFLOW;
    int16_t* x = state->delay_ring[state->write_position];
    std::memcpy(x, raw, sizeof state->delay_ring[0]);
    x[NORMALIZER_ENERGY_INDEX] = static_cast<int16_t>(x[NORMALIZER_ENERGY_INDEX] >> 2);

    if (state->frames_written < NORMALIZER_DELAY) {
        for (int d = 0; d < D; ++d) {
            state->sum[d] = fx::L_add(state->sum[d], x[d]);
            state->sum_of_squares[d] = fx::L_add(state->sum_of_squares[d], fx::L_mult0(x[d], x[d]));
            if (state->write_position == 0) {
                state->minimum[d] = x[d];
                state->maximum[d] = x[d];
            } else {
                state->minimum[d] = fx::saturate(fx::min32(state->minimum[d], x[d]));
                state->maximum[d] = fx::max16(state->maximum[d], x[d]);
            }
        }
        if (state->frames_written == NORMALIZER_DELAY - 1)
            FixInitialStatistics(state);
    }
    state->write_position = static_cast<int16_t>(fx::ring_wrap(state->write_position + 1, NORMALIZER_DELAY));
    ++state->frames_written;
    return NORMALIZER_OK;
}

FeatureNormalizerStatus FeatureNormalizerReady(const FeatureNormalizer* state)
{
    if (state->frames_written >= NORMALIZER_DELAY && state->frames_read < state->frames_written)
        return NORMALIZER_OK;
    return NORMALIZER_NOT_READY;
}

FeatureNormalizerStatus FeatureNormalizerRead(FeatureNormalizer* state, int kind, const int16_t** normalised)
{
    if (FeatureNormalizerReady(state) != NORMALIZER_OK)
        return NORMALIZER_NOT_READY;
    const int16_t* v = state->delay_ring[state->read_position];
    switch (kind) {
    case NORMALIZER_KIND_MEAN_VARIANCE:
        *normalised = ReadMeanVariance(state, v);
        return NORMALIZER_OK;
    case NORMALIZER_KIND_MIN_MAX:
        *normalised = ReadMinMax(state, v);
        return NORMALIZER_OK;
    default:
        return NORMALIZER_UNKNOWN_KIND;
    }
}

FeatureNormalizerStatus FeatureNormalizerAdvance(FeatureNormalizer* state)
{
    if (FeatureNormalizerReady(state) != NORMALIZER_OK)
        return NORMALIZER_NOT_READY;
    if (state->frames_read == fx::MAX_32)
        return NORMALIZER_COUNTER_OVERFLOW;
    state->read_position = static_cast<int16_t>(state->read_position + 1);
    if (state->read_position == NORMALIZER_DELAY) {
        state->read_position = 0;
        state->adapting = 1;
    }
    ++state->frames_read;
    return NORMALIZER_OK;
}

const int16_t* FeatureNormalizerRawFrame(const FeatureNormalizer* state)
{
    return state->delay_ring[state->read_position];
}
