/* FeatureConfig: how the front end frames audio and what it produces.
 * The standard configuration (10 ms hop, 30 ms Hamming frame, 39 values with
 * deltas) is the only one the library uses; the engine's models are trained
 * against it. */
#ifndef KXVEDRA_ENGINE_FRONTEND_FEATURE_CONFIG_H
#define KXVEDRA_ENGINE_FRONTEND_FEATURE_CONFIG_H

#include <cstdint>

inline constexpr int16_t FEATURE_STANDARD_HOP = 160;          /* samples, 10 ms at 16 kHz */
inline constexpr int16_t FEATURE_STANDARD_FRAME_LENGTH = 480; /* samples, 30 ms */
inline constexpr int16_t FEATURE_MAX_FRAME_LENGTH = 480;      /* the window table's length */
inline constexpr int16_t FEATURE_STATIC_COUNT = 13;           /* 12 cepstra and the energy term */
inline constexpr int16_t FEATURE_DIMENSION = 39;              /* statics, deltas, second deltas */

struct FeatureConfig {
    int16_t hop;                                  /* samples consumed per call */
    int16_t frame_length;                         /* samples analysed per frame */
    int16_t dimension;                            /* values per feature vector */
    int16_t window_q13[FEATURE_MAX_FRAME_LENGTH]; /* analysis window, Q13 */
    uint8_t delta_flag;                           /* nonzero: deltas and second deltas */
};

/* The Hamming window of the standard frame: floor(8192 * (0.54 - 0.46 *
 * cos(2 pi n / 479))), n = 0..479; 655 at both ends, 8191 in the middle. */
extern const int16_t kFeatureHammingWindowQ13[FEATURE_MAX_FRAME_LENGTH];

/* The standard configuration: hop 160, frame 480, 39 values, Hamming window,
 * deltas on. */
FeatureConfig FeatureStandardConfig();

#endif
