/* The delta regression's scatter step: the portable loop, and the kernel
 * the front end's table chooses. */
#include "engine/frontend/delta_scatter.h"

#include "engine/fixed_point.h"
#include "engine/frontend/front_end_kernels.h"

void DeltaScatterScalar(const int16_t source[DELTA_SCATTER_VALUES], const DeltaScatterTargets& targets) {
    for (int c = 0; c < DELTA_SCATTER_VALUES; ++c) {
        const int16_t v = source[c];
        const int16_t twice_v = fx::wrapping_add(v, v);
        // The sum wraps to 16 bits before the division, as the vector lanes do: 32767 + 2 becomes
        // -32767, which gives -3276.
        if (targets.before2 != nullptr)
            targets.before2[c] = static_cast<int16_t>(fx::wrapping_add(targets.before2[c], twice_v) / 10);
        targets.before1[c] = fx::wrapping_add(targets.before1[c], v);
        targets.after1[c] = fx::wrapping_sub(targets.after1[c], v);
        // Assigned rather than accumulated: this is the target's first term, so whatever a reused
        // ring slot still holds is dropped.
        targets.after2[c] = fx::wrapping_sub(0, twice_v);
    }
}

void DeltaScatter(const int16_t source[DELTA_SCATTER_VALUES], const DeltaScatterTargets& targets) {
    // Whichever kernel is chosen must accept a null before2, which the warm-up passes at frame
    // counter 1.
    SelectedKernels(kFrontEndKernelSet).delta_scatter(source, targets);
}
