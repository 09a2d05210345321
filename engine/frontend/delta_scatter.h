/* One scatter step of the front end's delta regression over the 13 values
 * of a frame: with v the source values, t-2 gets 2v and is divided by 10
 * (truncating toward zero; now final), t-1 gets +v, t+1 gets -v and t+2
 * starts at -2v, all in 16-bit wrapping arithmetic. */
#ifndef KXVEDRA_ENGINE_FRONTEND_DELTA_SCATTER_H
#define KXVEDRA_ENGINE_FRONTEND_DELTA_SCATTER_H

#include <cstdint>

#include "engine/cpu_features.h"

inline constexpr int DELTA_SCATTER_VALUES = 13;

/* The targets of one source frame; before2 is left alone when null (the
 * warm-up frame that has no t-2 yet). No target may overlap the source or
 * another target. */
struct DeltaScatterTargets {
    int16_t* before2;
    int16_t* before1;
    int16_t* after1;
    int16_t* after2;
};

/* One value at a time. */
void DeltaScatterScalar(const int16_t source[DELTA_SCATTER_VALUES], const DeltaScatterTargets& targets);

/* The same on 128-bit vectors where the target has them (SSE2, NEON), else
 * the scalar loop; the results are the same bits. */
void DeltaScatter(const int16_t source[DELTA_SCATTER_VALUES], const DeltaScatterTargets& targets);

#if KX_HAVE_SSE2
/* The SSE2 form (delta_scatter_sse2.cpp). */
void DeltaScatterSse2(const int16_t source[DELTA_SCATTER_VALUES], const DeltaScatterTargets& targets);
#endif

#if KX_HAVE_NEON
/* The NEON form (delta_scatter_neon.cpp). */
void DeltaScatterNeon(const int16_t source[DELTA_SCATTER_VALUES], const DeltaScatterTargets& targets);
#endif

#endif
