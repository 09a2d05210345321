// The reference rules of the model validator (model/sound_model_validator.h)
// on a handle: every stored index a reader or a pair operation follows.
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
//  - rows 0 .. u-1 of gmm_presence equal user_presence;
//  - no keyword state without rows and no mixture without components.
// StructuralFault at the first rule broken; NeedsVersion5 for
// another version.
ModelStatus SoundModelCheckReferences(const SoundModelHandle* handle);

#endif
