/* Feature normalisation: a 30-frame delay whose first 30 frames fix the
 * statistics, adaptive mean/variance and min/max normalisation of the
 * delayed frames, and five-frame smoothing of each kind's output. The
 * per-read work runs through the kernels of normaliser_kernels.h. */
#include "engine/normaliser/feature_normaliser.h"

#include <cstring>

#include "engine/fixed_point.h"
#include "engine/normaliser/normaliser_kernels.h"

namespace {

constexpr int D = FEATURE_DIMENSION;

/* Once the 30th frame is in: means, mean squares and deviations. */
void FixInitialStatistics(FeatureNormalizer* s) {
    for (int d = 0; d < D; ++d) {
        const int16_t mean = fx::saturate(s->sum[d] / NORMALIZER_DELAY);
        s->mean_of_squares[d] = s->sum_of_squares[d] / NORMALIZER_DELAY;
        s->deviation[d] = NormaliserDeviation(s->mean_of_squares[d], mean);
        s->mean_q16[d] = int32_t{mean} * 65536;
        s->range_mean_q16[d] = int32_t{mean} * 65536;
    }
}

/* The frame counters run with the stream and wrap after 2^32 frames (about
 * 16 months): they are read only through their difference and through the
 * phase tests below, all taken modulo 2^32, so the stream goes on through
 * the wrap as if the counters were unbounded. */

/* frames written - frames read, wrapping (32 bits): the unread frames, or a
 * negative value when reads ran ahead of writes. */
int32_t UnreadFrames(const FeatureNormalizer* s) {
    return static_cast<int32_t>(static_cast<uint32_t>(s->frames_written) - static_cast<uint32_t>(s->frames_read));
}

/* At least 30 frames have been pushed since reset. A read needs them and
 * adapting follows 30 reads, so either says so for good, through any wrap;
 * before the first read, frames written is still far below its wrap. */
bool DelayFilled(const FeatureNormalizer* s) {
    return s->adapting != 0 || s->frames_read != 0 ||
           static_cast<uint32_t>(s->frames_written) >= uint32_t{NORMALIZER_DELAY};
}

/* More than four frames have been read since reset (the smoothing averages
 * then); adapting means 30 reads at least. */
bool SmoothingFull(const FeatureNormalizer* s) {
    return s->adapting != 0 || static_cast<uint32_t>(s->frames_read) > 3u;
}

}  // namespace

void FeatureNormalizerInit(FeatureNormalizer* state, int32_t decay_q31) {
    state->decay_q31 = decay_q31;
    FeatureNormalizerReset(state);
}

void FeatureNormalizerReset(FeatureNormalizer* state) {
    const int32_t decay = state->decay_q31;
    std::memset(state, 0, sizeof *state);
    state->decay_q31 = decay;
    for (int d = 0; d < D; ++d) {
        state->running_maximum_q16[d] = fx::MIN_32;
        state->running_minimum_q16[d] = fx::MAX_32;
    }
}

FeatureNormalizerStatus FeatureNormalizerPush(FeatureNormalizer* state, const int16_t raw[FEATURE_DIMENSION]) {
    const int32_t unread = UnreadFrames(state);
    if (unread < 0) return NORMALIZER_NOT_READY;
    if (unread == fx::MAX_32) return NORMALIZER_COUNTER_OVERFLOW; /* one more would not be told from reading ahead */
    const bool filling = !DelayFilled(state);
    int16_t* x = state->delay_ring[state->write_position];
    std::memcpy(x, raw, sizeof state->delay_ring[0]);
    x[NORMALIZER_ENERGY_INDEX] = static_cast<int16_t>(x[NORMALIZER_ENERGY_INDEX] >> 2);

    if (filling) {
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
        if (state->frames_written == NORMALIZER_DELAY - 1) FixInitialStatistics(state);
    }
    state->write_position = static_cast<int16_t>(fx::ring_wrap(state->write_position + 1, NORMALIZER_DELAY));
    state->frames_written = fx::L_wrapping_add(state->frames_written, 1);
    return NORMALIZER_OK;
}

FeatureNormalizerStatus FeatureNormalizerReady(const FeatureNormalizer* state) {
    if (DelayFilled(state) && UnreadFrames(state) > 0) return NORMALIZER_OK;
    return NORMALIZER_NOT_READY;
}

FeatureNormalizerStatus FeatureNormalizerReadWith(FeatureNormalizer* state, int kind, const NormaliserKernels& kernels,
                                                  const int16_t** normalised) {
    if (FeatureNormalizerReady(state) != NORMALIZER_OK) return NORMALIZER_NOT_READY;
    if (kind != NORMALIZER_KIND_MEAN_VARIANCE && kind != NORMALIZER_KIND_MIN_MAX) return NORMALIZER_UNKNOWN_KIND;
    const int16_t* v = state->delay_ring[state->read_position];
    int16_t fresh[D];
    if (kind == NORMALIZER_KIND_MEAN_VARIANCE)
        kernels.mean_variance(state, v, fresh);
    else
        kernels.min_max(state, v, fresh);
    NormalizerSmoothing* smoothing = &state->smoothing[kind];
    /* Averages once more than four frames have been read (before this
     * frame's advance); the first four reads give the fresh values. */
    kernels.smooth(smoothing, fresh, SmoothingFull(state));
    *normalised = smoothing->output_q11;
    return NORMALIZER_OK;
}

FeatureNormalizerStatus FeatureNormalizerRead(FeatureNormalizer* state, int kind, const int16_t** normalised) {
    return FeatureNormalizerReadWith(state, kind, SelectedKernels(kNormaliserKernelSet), normalised);
}

FeatureNormalizerStatus FeatureNormalizerAdvance(FeatureNormalizer* state) {
    if (FeatureNormalizerReady(state) != NORMALIZER_OK) return NORMALIZER_NOT_READY;
    state->read_position = static_cast<int16_t>(state->read_position + 1);
    if (state->read_position == NORMALIZER_DELAY) {
        state->read_position = 0;
        state->adapting = 1;
    }
    state->frames_read = fx::L_wrapping_add(state->frames_read, 1);
    return NORMALIZER_OK;
}

const int16_t* FeatureNormalizerRawFrame(const FeatureNormalizer* state) {
    return state->delay_ring[state->read_position];
}
