/* The feature front end: framing, the static coefficients of one frame, and
 * the delta regression built incrementally in a ring of seven frames. */
#include "engine/frontend/feature_extractor.h"

#include <cstddef>
#include <cstring>

#include "engine/frontend/delta_scatter.h"
#include "engine/frontend/fft_real_split.h"
#include "engine/frontend/frame_shaping.h"
#include "engine/frontend/mel_cepstrum.h"
#include "engine/frontend/mel_filterbank.h"

using fx::Complex32;

namespace {

constexpr int16_t kDeltaOffset = FEATURE_STATIC_COUNT;           /* 13 */
constexpr int16_t kSecondDeltaOffset = 2 * FEATURE_STATIC_COUNT; /* 26 */

int16_t RingStride(int16_t dimension) { return static_cast<int16_t>((dimension + 3) & ~3); }

/* A layout whose blocks can be sized: the ring stride must fit its 16 bits. */
bool Sizable(const FeatureConfig* config) {
    return config->frame_length > 0 && config->dimension > 0 && config->dimension <= 32764;
}

/* Whether FeatureProcess can run this layout without stepping outside its
 * blocks: the frame fits the 512-point transform and the window table, and
 * with deltas the warm-up's three 160-sample blocks fill the 480-sample frame
 * and every slot holds the 39 values. */
bool Runnable(const FeatureExtractor* state) {
    const int16_t n = state->frame_length;
    const int16_t h = state->hop;
    if (n != 320 && n != 480) return false;
    if (h <= 0 || h > n) return false;
    if (state->delta_flag)
        return h == FEATURE_STANDARD_HOP && n == FEATURE_STANDARD_FRAME_LENGTH && state->dimension >= FEATURE_DIMENSION;
    return state->dimension >= FEATURE_STATIC_COUNT;
}

uint32_t BlockBytes(const FeatureConfig* config, int block) {
    const uint32_t stride = static_cast<uint32_t>(RingStride(config->dimension));
    switch (block) {
    case FEATURE_BLOCK_SAMPLES: return (2u * static_cast<uint32_t>(config->frame_length) + 7u) & ~7u;
    case FEATURE_BLOCK_TRANSFORM:
        return 2 * FEATURE_TRANSFORM_ALIGNMENT; /* 512 x 4 bytes, on a 2048-byte boundary inside */
    case FEATURE_BLOCK_SPECTRUM: return 4112;
    case FEATURE_BLOCK_POWER: return MEL_POWER_BINS * sizeof(int32_t);
    case FEATURE_BLOCK_FILTERBANK: return MEL_CHANNELS * sizeof(int32_t);
    default: /* FEATURE_BLOCK_RING */ return stride * (config->delta_flag ? FEATURE_RING_SLOTS : 1) * 2;
    }
}

int16_t* Slot(FeatureExtractor* state, int slot) {
    return state->ring + fx::ring_wrap(slot, FEATURE_RING_SLOTS) * state->ring_stride;
}

/* ---- Framing ---------------------------------------------------------------- */

/* Moves the last frame_length - hop samples to the front and appends the hop. */
void ShiftInHop(FeatureExtractor* state, const int16_t* samples) {
    const int keep = state->frame_length - state->hop;
    if (keep > 0)
        std::memmove(state->samples, state->samples + state->hop, static_cast<size_t>(keep) * sizeof(int16_t));
    std::memcpy(state->samples + keep, samples, static_cast<size_t>(state->hop) * sizeof(int16_t));
}

/* ---- Static coefficients of one frame ------------------------------------- */

/* The transform input of the current frame. */
void PrepareFrame(FeatureExtractor* state) {
    ShapeFrame(state->samples, state->window_q13, state->frame_length, state->transform);
}

/* The 13 statics of the current frame into out[0..12]. */
void ComputeStatics(FeatureExtractor* state, int16_t* out) {
    PrepareFrame(state);
    FftReal512PowerSpectrum(state->transform, state->spectrum, state->power);
    MelFilterbankApply(state->power, state->filterbank);
    MelCepstrumCompute(state->filterbank, out);
}

/* ---- Delta regression ------------------------------------------------------- */
/* d[t] = (2 (s[t+2] - s[t-2]) + (s[t+1] - s[t-1])) / 10 in 16-bit wrapping
 * arithmetic. When frame t's source values in slot r are final, each one is
 * scattered into the targets of its neighbours: t-2 gets its last term and is
 * divided (now final), t-1 and t+1 get theirs, t+2 gets its first. */

inline int16_t Twice(int16_t v) { return fx::wrapping_add(v, v); }

enum class ScatterTargets { All, WithoutOldest };

void Scatter(FeatureExtractor* state, int r, int16_t source, int16_t target, ScatterTargets targets) {
    static_assert(DELTA_SCATTER_VALUES == FEATURE_STATIC_COUNT, "one scatter covers the statics");
    const DeltaScatterTargets to = {targets == ScatterTargets::All ? Slot(state, r - 2) + target : nullptr,
                                    Slot(state, r - 1) + target, Slot(state, r + 1) + target,
                                    Slot(state, r + 2) + target};
    DeltaScatter(Slot(state, r) + source, to);
}

/* Start-of-stream padding: the two frames before the first are taken as
 * copies of it, so its targets and those of the next two frames start with
 * the terms those copies contribute (-3v, -3v, -2v). */
void PadStart(FeatureExtractor* state, int16_t source, int16_t target) {
    const int16_t* src = Slot(state, 0) + source;
    for (int c = 0; c < FEATURE_STATIC_COUNT; ++c) {
        const int16_t v = src[c];
        const int16_t three_v = fx::wrapping_add(Twice(v), v);
        Slot(state, 0)[target + c] = fx::wrapping_sub(0, three_v);
        Slot(state, 1)[target + c] = fx::wrapping_sub(0, three_v);
        Slot(state, 2)[target + c] = fx::wrapping_sub(0, Twice(v));
    }
}

/* One call with deltas on: warm-up by frame counter, then one vector per call
 * from frame counter 4 on. */
FeatureStatus ProcessWithDeltas(FeatureExtractor* state, const int16_t* samples, const int16_t** features) {
    const int32_t f = state->frame_counter;
    FeatureStatus status = FEATURE_WARMING_UP;
    if (f < 0) {
        std::memcpy(state->samples + (f + 2) * FEATURE_STANDARD_HOP, samples, FEATURE_STANDARD_HOP * sizeof(int16_t));
    } else if (f == 0) {
        std::memcpy(state->samples + 2 * FEATURE_STANDARD_HOP, samples, FEATURE_STANDARD_HOP * sizeof(int16_t));
        state->ring_position = 0;
        ComputeStatics(state, Slot(state, 0));
        PadStart(state, 0, kDeltaOffset);
    } else {
        const int r = state->ring_position;
        ShiftInHop(state, samples);
        ComputeStatics(state, Slot(state, r));
        if (f == 1) {
            Scatter(state, r, 0, kDeltaOffset, ScatterTargets::WithoutOldest);
        } else if (f == 2) {
            Scatter(state, r, 0, kDeltaOffset, ScatterTargets::All);
            PadStart(state, kDeltaOffset, kSecondDeltaOffset);
        } else {
            Scatter(state, r, 0, kDeltaOffset, ScatterTargets::All);
            Scatter(state, r - 2, kDeltaOffset, kSecondDeltaOffset, ScatterTargets::All);
            if (f >= 4) {
                *features = Slot(state, r - 4);
                status = FEATURE_OK;
            }
        }
    }
    if (state->frame_counter < fx::MAX_32) ++state->frame_counter;
    state->ring_position = static_cast<int16_t>(fx::ring_wrap(state->ring_position + 1, FEATURE_RING_SLOTS));
    return status;
}

/* One call with deltas off: frame, statics into the single slot, return it. */
FeatureStatus ProcessStaticsOnly(FeatureExtractor* state, const int16_t* samples, const int16_t** features) {
    ShiftInHop(state, samples);
    ComputeStatics(state, state->ring);
    if (state->frame_counter < fx::MAX_32) ++state->frame_counter;
    *features = state->ring;
    return FEATURE_OK;
}

}  // namespace

FeatureStatus FeatureGetBlockSize(const FeatureConfig* config, int block, uint32_t* bytes) {
    if (config == nullptr || bytes == nullptr) return FEATURE_MISSING_ARGUMENT;
    if (block < 0 || block >= FEATURE_BLOCK_COUNT) return FEATURE_BLOCK_OUT_OF_RANGE;
    if (!Sizable(config)) return FEATURE_UNSUPPORTED_FRAME;
    *bytes = BlockBytes(config, block);
    return FEATURE_OK;
}

FeatureStatus FeatureGetBufferSize(const FeatureConfig* config, uint32_t* bytes) {
    if (config == nullptr || bytes == nullptr) return FEATURE_MISSING_ARGUMENT;
    if (!Sizable(config)) return FEATURE_UNSUPPORTED_FRAME;
    uint32_t total = 0;
    for (int block = 0; block < FEATURE_BLOCK_COUNT; ++block) total += BlockBytes(config, block);
    *bytes = total;
    return FEATURE_OK;
}

FeatureStatus FeatureInit(FeatureExtractor* state, const FeatureConfig* config, void* buffer, uint32_t buffer_size) {
    if (state == nullptr || config == nullptr || buffer == nullptr) return FEATURE_MISSING_ARGUMENT;
    uint32_t needed = 0;
    const FeatureStatus sized = FeatureGetBufferSize(config, &needed);
    if (sized != FEATURE_OK) return sized;
    const uintptr_t base = reinterpret_cast<uintptr_t>(buffer);
    if (buffer_size < needed || base % FEATURE_BUFFER_ALIGNMENT != 0) return FEATURE_MISSING_ARGUMENT;

    state->hop = config->hop;
    state->frame_length = config->frame_length;
    state->dimension = config->dimension;
    std::memcpy(state->window_q13, config->window_q13, sizeof state->window_q13);
    state->delta_flag = config->delta_flag;
    state->ring_stride = RingStride(config->dimension);

    /* Every table the front end reads starts defined. */
    std::memset(buffer, 0, needed);
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    uint8_t* block[FEATURE_BLOCK_COUNT];
    for (int b = 0; b < FEATURE_BLOCK_COUNT; ++b) {
        block[b] = bytes;
        bytes += BlockBytes(config, b);
    }
    const uintptr_t transform_block = reinterpret_cast<uintptr_t>(block[FEATURE_BLOCK_TRANSFORM]);
    const uintptr_t aligned =
        (transform_block + FEATURE_TRANSFORM_ALIGNMENT) & ~uintptr_t{FEATURE_TRANSFORM_ALIGNMENT - 1};
    state->samples = reinterpret_cast<int16_t*>(block[FEATURE_BLOCK_SAMPLES]);
    state->transform = reinterpret_cast<Complex32*>(block[FEATURE_BLOCK_TRANSFORM] + (aligned - transform_block));
    state->spectrum = reinterpret_cast<Complex32*>(block[FEATURE_BLOCK_SPECTRUM]);
    state->power = reinterpret_cast<int32_t*>(block[FEATURE_BLOCK_POWER]);
    state->filterbank = reinterpret_cast<int32_t*>(block[FEATURE_BLOCK_FILTERBANK]);
    state->ring = reinterpret_cast<int16_t*>(block[FEATURE_BLOCK_RING]);
    return FeatureReset(state);
}

FeatureStatus FeatureReset(FeatureExtractor* state) {
    if (state == nullptr) return FEATURE_MISSING_ARGUMENT;
    state->ring_position = 0;
    state->frame_counter = -2;
    return FEATURE_OK;
}

FeatureStatus FeatureProcess(FeatureExtractor* state, const int16_t* samples, const int16_t** features) {
    if (state == nullptr || samples == nullptr || features == nullptr) return FEATURE_MISSING_ARGUMENT;
    if (!Runnable(state)) return FEATURE_UNSUPPORTED_FRAME;
    return state->delta_flag ? ProcessWithDeltas(state, samples, features)
                             : ProcessStaticsOnly(state, samples, features);
}
