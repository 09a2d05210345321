/* Feature normalisation: a 30-frame delay whose first 30 frames fix the
 * statistics, adaptive mean/variance and min/max normalisation of the
 * delayed frames, and five-frame smoothing of each kind's output. The
 * per-read work runs through the kernels of normaliser_kernels.h. */
#include "engine/feature_normaliser.h"

#include <cstring>

#include "engine/fixed_point.h"
#include "engine/normaliser_kernels.h"

namespace {

// Frames move through one ring held in the caller's state: a push stores a frame and, during the
// first 30, gathers statistics; a read normalises the oldest unread frame, and an advance releases
// it. Reading does not move the ring, so both kinds can be read from one frame before the advance.
// Once the ring is full, each push lands on the slot of the oldest frame, so that frame has to be
// read and advanced past first.
constexpr int D = FEATURE_DIMENSION;

/* Once the 30th frame is in: means, mean squares and deviations. */
void FixInitialStatistics(FeatureNormalizer* s)
{
    for (int d = 0; d < D; ++d) {
        const int16_t mean = fx::saturate(s->sum[d] / NORMALIZER_DELAY);
        s->mean_of_squares[d] = s->sum_of_squares[d] / NORMALIZER_DELAY;
        s->deviation[d] = NormaliserDeviation(s->mean_of_squares[d], mean);
        // Q16 by multiplication, which fits for every 16-bit mean: -3 gives -196608 and -32768
        // gives exactly -2^31.
        s->mean_q16[d] = int32_t{mean} * 65536;
        s->range_mean_q16[d] = int32_t{mean} * 65536;
    }
}

const NormaliserKernels& SelectKernels()
{
    const NormaliserKernels* avx2 = NormaliserAvx2Kernels();
    return avx2 != nullptr ? *avx2 : NormaliserScalarKernels();
}

} // namespace

const NormaliserKernels& NormaliserSelectedKernels()
{
    // Chosen once, on the first call; later calls reuse the same reference.
    static const NormaliserKernels& kernels = SelectKernels();
    return kernels;
}

void FeatureNormalizerInit(FeatureNormalizer* state, int32_t decay_q31)
{
    state->decay_q31 = decay_q31;
    FeatureNormalizerReset(state);
}

void FeatureNormalizerReset(FeatureNormalizer* state)
{
    // The decay is configuration, so it is carried across the memset that clears all else.
    const int32_t decay = state->decay_q31;
    std::memset(state, 0, sizeof *state);
    state->decay_q31 = decay;
    for (int d = 0; d < D; ++d) {
        // An empty range, with maximum below minimum, so that the cleared zeros do not stand as
        // extremes.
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
    // Only the stored copy is scaled, so the statistics, the kernels and the raw-frame accessor
    // all see the shifted energy. The shift rounds down: -5 becomes -2.
    x[NORMALIZER_ENERGY_INDEX] = static_cast<int16_t>(x[NORMALIZER_ENERGY_INDEX] >> 2);

    if (state->frames_written < NORMALIZER_DELAY) {
        for (int d = 0; d < D; ++d) {
            state->sum[d] = fx::L_add(state->sum[d], x[d]);
            // The sum saturates: two squares of -32768 already reach 2^31 and clamp to 2^31-1.
            state->sum_of_squares[d] = fx::L_add(state->sum_of_squares[d], fx::L_mult0(x[d], x[d]));
            // Within the delay, position 0 means the very first frame, which seeds the extremes
            // instead of being compared with zeros.
            if (state->write_position == 0) {
                state->minimum[d] = x[d];
                state->maximum[d] = x[d];
            } else {
                state->minimum[d] = fx::saturate(fx::min32(state->minimum[d], x[d]));
                state->maximum[d] = fx::max16(state->maximum[d], x[d]);
            }
        }
        // The counter is incremented only below, so it still reads 29 while the 30th frame is
        // handled.
        if (state->frames_written == NORMALIZER_DELAY - 1)
            FixInitialStatistics(state);
    }
    state->write_position = static_cast<int16_t>(fx::ring_wrap(state->write_position + 1, NORMALIZER_DELAY));
    ++state->frames_written;
    return NORMALIZER_OK;
}

FeatureNormalizerStatus FeatureNormalizerReady(const FeatureNormalizer* state)
{
    // After 30 pushes all 30 frames can be read without another push; with 30 written and 30 read
    // it is not ready again.
    if (state->frames_written >= NORMALIZER_DELAY && state->frames_read < state->frames_written)
        return NORMALIZER_OK;
    return NORMALIZER_NOT_READY;
}

// The returned pointer refers to storage inside the state, so copy the values if they must outlive
// a later read of the same kind or a reset.
FeatureNormalizerStatus FeatureNormalizerReadWith(FeatureNormalizer* state, int kind, const NormaliserKernels& kernels,
                                                  const int16_t** normalised)
{
    if (FeatureNormalizerReady(state) != NORMALIZER_OK)
        return NORMALIZER_NOT_READY;
    // Must precede the use of kind as an index into the smoothing array.
    if (kind != NORMALIZER_KIND_MEAN_VARIANCE && kind != NORMALIZER_KIND_MIN_MAX)
        return NORMALIZER_UNKNOWN_KIND;
    const int16_t* v = state->delay_ring[state->read_position];
    int16_t fresh[D];
    if (kind == NORMALIZER_KIND_MEAN_VARIANCE)
        kernels.mean_variance(state, v, fresh);
    else
        kernels.min_max(state, v, fresh);
    NormalizerSmoothing* smoothing = &state->smoothing[kind];
    /* Averages once more than four frames have been read (before this
     * frame's advance); the first four reads give the fresh values. */
    kernels.smooth(smoothing, fresh, state->frames_read > 3);
    *normalised = smoothing->output_q11;
    return NORMALIZER_OK;
}

FeatureNormalizerStatus FeatureNormalizerRead(FeatureNormalizer* state, int kind, const int16_t** normalised)
{
    return FeatureNormalizerReadWith(state, kind, NormaliserSelectedKernels(), normalised);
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
        // Set when the 30th frame is released, and stays set until a reset.
        state->adapting = 1;
    }
    ++state->frames_read;
    return NORMALIZER_OK;
}

// Does not check readiness; the pointer is into the ring, whose slot a later push reuses.
const int16_t* FeatureNormalizerRawFrame(const FeatureNormalizer* state)
{
    return state->delay_ring[state->read_position];
}
