/* FeatureNormalizer: standardises the front end's raw 39-value vectors
 * (statics in Q8 nepers) before the search and the user verifier see them.
 *
 * It delays the stream by 30 frames: the first 30 frames fix per-dimension
 * statistics, which then keep adapting as the delayed frames are read out.
 * Two kinds of output, each smoothed over its last five frames, in Q11:
 *   kind 0, mean/variance: 2048 * (x - mean) / standard deviation;
 *   kind 1, min/max:       2048 * (x - mean) / (max - min).
 * All state is inline; nothing is allocated. The per-read work runs through
 * the fastest kernels the processor offers, all equal bit for bit to the
 * portable ones (engine/normaliser/normaliser_kernels.h). */
#ifndef KXVEDRA_ENGINE_NORMALISER_FEATURE_NORMALISER_H
#define KXVEDRA_ENGINE_NORMALISER_FEATURE_NORMALISER_H

#include <cstdint>

#include "engine/frontend/feature_config.h"

inline constexpr int NORMALIZER_DELAY = 30;    /* frames */
inline constexpr int NORMALIZER_SMOOTHING = 5; /* frames averaged */
inline constexpr int NORMALIZER_KINDS = 2;
inline constexpr int NORMALIZER_ENERGY_INDEX = 12;                /* divided by four on entry */
inline constexpr int32_t NORMALIZER_TRAINING_DECAY_Q31 = 8388608; /* 2^-8 */

enum FeatureNormalizerStatus : int16_t {
    NORMALIZER_OK = 0,
    NORMALIZER_UNKNOWN_KIND = 1,
    NORMALIZER_NOT_READY = 2,        /* nothing to read, or read ahead of written */
    NORMALIZER_COUNTER_OVERFLOW = 7, /* 2^31 - 1 frames unread */
};

enum FeatureNormalizerKind : int {
    NORMALIZER_KIND_MEAN_VARIANCE = 0,
    NORMALIZER_KIND_MIN_MAX = 1,
};

/* The last five normalised frames of one kind and their smoothed average. */
struct NormalizerSmoothing {
    int16_t ring_q11[NORMALIZER_SMOOTHING][FEATURE_DIMENSION]; /* oldest first */
    int16_t output_q11[FEATURE_DIMENSION];
};

struct FeatureNormalizer {
    int32_t frames_written; /* since reset, modulo 2^32 (wrapping) */
    int32_t frames_read;    /* likewise; only written - read is compared */
    int16_t adapting;       /* 1 once the read position has wrapped */
    int16_t delay_ring[NORMALIZER_DELAY][FEATURE_DIMENSION];
    int16_t write_position; /* 0..29 */
    int16_t read_position;  /* 0..29 */

    int32_t sum[FEATURE_DIMENSION]; /* over the first 30 frames, saturating */
    int32_t sum_of_squares[FEATURE_DIMENSION];
    int32_t mean_of_squares[FEATURE_DIMENSION]; /* x^2 units */
    int32_t deviation[FEATURE_DIMENSION];       /* 256 * sqrt(variance); at least 6553 */
    int32_t mean_q16[FEATURE_DIMENSION];        /* kind 0 */

    int16_t minimum[FEATURE_DIMENSION]; /* last extremes taken */
    int16_t maximum[FEATURE_DIMENSION];
    int32_t running_maximum_q16[FEATURE_DIMENSION]; /* decaying envelopes; MIN_32 / MAX_32 = not set */
    int32_t running_minimum_q16[FEATURE_DIMENSION];
    int32_t range_mean_q16[FEATURE_DIMENSION]; /* kind 1 */

    int32_t decay_q31; /* envelope relaxation per read */
    NormalizerSmoothing smoothing[NORMALIZER_KINDS];
};

/* Stores the decay (the engine model's normaliser parameter, or
 * NORMALIZER_TRAINING_DECAY_Q31) and resets. */
void FeatureNormalizerInit(FeatureNormalizer* state, int32_t decay_q31);

/* Back to the start: nothing readable until 30 frames have been pushed. */
void FeatureNormalizerReset(FeatureNormalizer* state);

/* Takes one raw frame of 39 values (the energy term, value 12, is divided by
 * four). NOT_READY if more frames were read than written, COUNTER_OVERFLOW if
 * the unread frames would pass 2^31 - 1; nothing is stored then. The frame
 * counters wrap, so a stream may run for ever without a reset. */
FeatureNormalizerStatus FeatureNormalizerPush(FeatureNormalizer* state, const int16_t raw[FEATURE_DIMENSION]);

/* OK when at least 30 frames have been written and some are unread. */
FeatureNormalizerStatus FeatureNormalizerReady(const FeatureNormalizer* state);

/* The normalised, smoothed frame at the read position for one kind, in
 * *normalised (valid until that kind's next read). Adapts that kind's
 * statistics once adapting, so read each kind at most once per frame; does
 * not advance. NOT_READY when nothing is readable, UNKNOWN_KIND for a kind
 * other than 0 and 1. */
FeatureNormalizerStatus FeatureNormalizerRead(FeatureNormalizer* state, int kind, const int16_t** normalised);

/* Moves the read position on by one frame; NOT_READY when nothing is
 * readable. */
FeatureNormalizerStatus FeatureNormalizerAdvance(FeatureNormalizer* state);

/* The raw frame (energy divided by four) at the read position. */
const int16_t* FeatureNormalizerRawFrame(const FeatureNormalizer* state);

#endif
