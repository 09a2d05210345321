/* EndPointParams: the end-point detector's tuning record.
 * Callers of the library hand it in by pointer and the library copies
 * 56 bytes from it, so the layout is part of the library's interface.
 * Written as C so that sml/sml.h can expose it unchanged. */
#ifndef KXVEDRA_TRAINING_END_POINT_PARAMS_H
#define KXVEDRA_TRAINING_END_POINT_PARAMS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EndPointParams {
    float minSnrOnset;              /*  0 */
    float minSnrLeave;              /*  4 */
    float snrFloor;                 /*  8 */
    float snrThresholds;            /* 12: the callers' segment selection threshold */
    float forgettingFactorNoise;    /* 16 */
    int32_t numFrameTransientFrame; /* 20 */
    float minEnergyFrameRatio;      /* 24 */
    float minNoiseEnergy;           /* 28 */
    int32_t numMinFramesInPhrase;   /* 32 */
    uint8_t reserved[4];            /* 36: never read */
    int32_t numMaxFrameInSpeechGap; /* 40 */
    int32_t numFramesInHead;        /* 44 */
    int32_t numFramesInTail;        /* 48 */
    int32_t numMaxFrames;           /* 52 */
} EndPointParams;

#ifdef __cplusplus
}
static_assert(sizeof(EndPointParams) == 56, "EndPointParams is a 56-byte interface record");
static_assert(offsetof(EndPointParams, numMinFramesInPhrase) == 32, "EndPointParams layout");
static_assert(offsetof(EndPointParams, numMaxFrameInSpeechGap) == 40, "EndPointParams layout");
static_assert(offsetof(EndPointParams, numMaxFrames) == 52, "EndPointParams layout");
#else
_Static_assert(sizeof(EndPointParams) == 56, "EndPointParams is a 56-byte interface record");
#endif

#endif
