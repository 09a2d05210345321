// The search's portable kernels: the plain loops of search_kernels.h and
// the state update built on them.
#include "engine/search/search_kernels.h"

#include "engine/search/state_update.h"

namespace {

using namespace search_state_update;

/* Each set of lanes gets its own copy of the update, with the lane code
 * inlined into it (flatten). */
__attribute__((flatten)) void UpdateStatesPortable(KeywordSearch* s) { UpdateStatesWith<PortableSearchLanes>(s); }

LaneBest LastBestPortable(const int32_t* a, const int32_t* b, int32_t n) {
    return PortableSearchLanes::LastBest(a, b, n);
}

void PathPartsPortable(int32_t* out, int32_t now, const int32_t* past, const int32_t* terms, int32_t n) {
    PortableSearchLanes::PathParts(out, now, past, terms, n);
}

constexpr SearchKernels kPortable = {
    .name = "portable",
    .last_best = LastBestPortable,
    .path_parts = PathPartsPortable,
    .update_states = UpdateStatesPortable,
    .component_values = ComponentValuesPortable,
};

}  // namespace

const SearchKernels& SearchPortableKernels() { return kPortable; }

// The search has no SSE2 kernels.
const SearchKernels* SearchSse2Kernels() { return nullptr; }
