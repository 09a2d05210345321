#include "model/sound_model_references.h"

#include "model/sound_model_validator.h"

ModelStatus sound_model_check_references(const SoundModelHandle* handle) {
    return sound_model_validate_handle(handle, ModelChecks{kCheckReferenceRules});
}
