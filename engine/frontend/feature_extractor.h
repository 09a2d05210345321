/* FeatureExtractor: the engine's front end. Turns 16 kHz 16-bit mono PCM into
 * one feature vector per hop: 12 mel cepstra and an energy term (Q8 nepers),
 * then their deltas and second deltas, all in 16/32-bit fixed point.
 *
 * Every table of its state lives in one caller-owned working buffer of
 * FeatureGetBufferSize bytes, carved into six blocks; nothing is allocated. */
#ifndef KXVEDRA_ENGINE_FRONTEND_FEATURE_EXTRACTOR_H
#define KXVEDRA_ENGINE_FRONTEND_FEATURE_EXTRACTOR_H

#include <cstdint>

#include "engine/frontend/feature_config.h"
#include "engine/fixed_point.h"

enum FeatureStatus : int16_t {
    FEATURE_OK = 0,                 /* a vector was produced */
    FEATURE_WARMING_UP = 2,         /* the frames before the first vector */
    FEATURE_MISSING_ARGUMENT = 4,   /* no state, config, buffer or samples; buffer too small */
    FEATURE_UNSUPPORTED_FRAME = 5,  /* frame length not 320 or 480, or a layout the front end cannot run */
    FEATURE_BLOCK_OUT_OF_RANGE = 6, /* block number not 0..5 */
};

/* The six working-buffer blocks, in carving order. */
enum FeatureBlock : int {
    FEATURE_BLOCK_SAMPLES = 0,    /* frame-length samples */
    FEATURE_BLOCK_TRANSFORM = 1,  /* 512 values starting on a 2048-byte boundary */
    FEATURE_BLOCK_SPECTRUM = 2,   /* 257 complex values */
    FEATURE_BLOCK_POWER = 3,      /* 256 values */
    FEATURE_BLOCK_FILTERBANK = 4, /* 22 channel sums */
    FEATURE_BLOCK_RING = 5,       /* 7 feature slots (1 with deltas off) */
    FEATURE_BLOCK_COUNT = 6,
};

inline constexpr int FEATURE_RING_SLOTS = 7;
inline constexpr uint32_t FEATURE_TRANSFORM_ALIGNMENT = 2048;
inline constexpr uint32_t FEATURE_BUFFER_ALIGNMENT = 8; /* the working buffer's required alignment */

struct FeatureExtractor {
    int16_t hop;
    int16_t frame_length;
    int16_t dimension;
    int16_t window_q13[FEATURE_MAX_FRAME_LENGTH];
    uint8_t delta_flag;
    int16_t ring_stride; /* (dimension + 3) & ~3: 40 for 39 values */

    int16_t* samples;         /* frame_length samples, oldest first */
    fx::Complex32* transform; /* 512 values packed as 256 complex (x[2n], x[2n+1]) */
    fx::Complex32* spectrum;  /* X[0..256] */
    int32_t* power;           /* P[0..255] */
    int32_t* filterbank;      /* F[0..21] */
    int16_t* ring;            /* slots of ring_stride values: statics 0-12, deltas 13-25, second deltas 26-38 */

    int16_t ring_position; /* slot of the newest frame, 0..6 */
    int32_t frame_counter; /* -2 after reset; counts calls */
};

/* Bytes of one working-buffer block for this configuration;
 * FEATURE_UNSUPPORTED_FRAME when the frame length or the dimension is not
 * positive (or the dimension too large for a 16-bit ring stride). */
FeatureStatus FeatureGetBlockSize(const FeatureConfig* config, int block, uint32_t* bytes);

/* Sum of the six blocks: 10840 bytes for the standard configuration. */
FeatureStatus FeatureGetBufferSize(const FeatureConfig* config, uint32_t* bytes);

/* Copies the configuration, carves the blocks in order from buffer (which
 * must be FEATURE_BUFFER_ALIGNMENT-aligned and hold buffer_size >=
 * FeatureGetBufferSize bytes, else FEATURE_MISSING_ARGUMENT), zeroes them and
 * resets. A layout FeatureProcess cannot run still initialises; every
 * FeatureProcess call then returns FEATURE_UNSUPPORTED_FRAME. */
FeatureStatus FeatureInit(FeatureExtractor* state, const FeatureConfig* config, void* buffer, uint32_t buffer_size);

/* Restarts the warm-up: the next call counts as the first frame. */
FeatureStatus FeatureReset(FeatureExtractor* state);

/* Consumes one hop of samples. With FEATURE_OK, *features points at the
 * vector (dimension values with deltas, 13 without) inside the state, valid
 * until the next call; otherwise *features is left alone. With deltas the
 * vector belongs to the frame four hops earlier, and the first one comes out
 * of the seventh call. */
FeatureStatus FeatureProcess(FeatureExtractor* state, const int16_t* samples, const int16_t** features);

#endif
