/* The lane operations of the normaliser's vector kernels (AVX2, NEON),
 * applied to arrays, so that each identity they rest on can be checked
 * against the scalar operators over its boundaries. Counts are multiples of
 * 8 (AVX2) or 4 (NEON). */
#ifndef KXVEDRA_ENGINE_NORMALISER_NORMALISER_LANE_OPS_H
#define KXVEDRA_ENGINE_NORMALISER_NORMALISER_LANE_OPS_H

#include <cstddef>
#include <cstdint>

struct NormaliserLaneKernels {
    /* out = sqrt_q(a, 15, 15) for 0 < a < 2^31. */
    void (*square_root)(const int32_t* a, int32_t* out, size_t count);
    /* out = sat16(L_shl(q, e + 4)) with (q, e) = div_norm(n, b). */
    void (*normalise_q11)(const int32_t* n, const int32_t* b, int16_t* out, size_t count);
    /* out = sat32((a * 31129) >> 15), the forgetting product. */
    void (*forget)(const int32_t* a, int32_t* out, size_t count);
    /* out = the envelope relaxed by |value| * decay, upwards (minimum) or
     * downwards (maximum), as the kind-1 read does. */
    void (*relax)(const int32_t* value, int32_t decay, bool upwards, int32_t* out, size_t count);
    /* out = sat16(sum / 5), truncating, for |sum| <= 5 * 32768. */
    void (*average_of_five)(const int32_t* sum, int32_t* out, size_t count);
};

/* nullptr when the AVX2 kernels are not built for this target or the
 * processor lacks AVX2. */
const NormaliserLaneKernels* NormaliserAvx2LaneOperations();

/* nullptr where the NEON kernels are not built (every target but aarch64). */
const NormaliserLaneKernels* NormaliserNeonLaneOperations();

#endif
