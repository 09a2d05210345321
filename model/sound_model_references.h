// Strict check of the indices stored inside a decoded version-5 model.
// The decoder accepts what the format accepts, which includes indices equal
// to their count (a state_index equal to state_count, a final state equal to
// the number of records) and indices it never looks at (non-negative links,
// predecessor list entries, duration-score blocks, extra states after the
// first, mixture indices of pairs). Code that follows these indices into
// arrays calls this once instead of checking each access.
#ifndef KXVEDRA_MODEL_SOUND_MODEL_REFERENCES_H
#define KXVEDRA_MODEL_SOUND_MODEL_REFERENCES_H

#include "model/model_status.h"

struct SoundModelHandle;

// Ok when every stored index points inside its target array:
//  - state records: state_index < state_count; a non-negative link < R; a
//    negative link names a predecessor list inside link_lists whose count is
//    not 1 and whose entries are < R; the duration-score block
//    [param_index, param_index + span) lies inside state_params with span >= 1;
//  - state_indices and the record index of every reference record < R;
//  - every extra state < state_count;
//  - every pair_user_gmm and gmm_index entry < gmm_count;
//  - rows 0 .. u-1 of gmm_presence equal user_presence.
// StructuralFault at the first index that does not; NeedsVersion5 for
// another version.
ModelStatus sound_model_check_references(const SoundModelHandle* handle);

#endif
