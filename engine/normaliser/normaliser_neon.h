/* The normaliser's NEON kernels (aarch64), equal bit for bit to the scalar
 * ones, and their lane operations applied to arrays so that each can be
 * checked against the scalar operators on its own. The lane operations have
 * the AVX2 kernels' form (NormaliserAvx2LaneOps); counts are multiples of 4. */
#ifndef KXVEDRA_ENGINE_NORMALISER_NORMALISER_NEON_H
#define KXVEDRA_ENGINE_NORMALISER_NORMALISER_NEON_H

#include "engine/normaliser/normaliser_lane_ops.h"
#include "engine/normaliser/normaliser_kernels.h"

/* nullptr where the NEON kernels are not built (every target but aarch64). */
const NormaliserKernels* NormaliserNeonKernels();
const NormaliserAvx2LaneOps* NormaliserNeonLaneOperations();

#endif
