/*
 * Runs the validator with the kCheckReferenceRules groups and returns only the status.
 */
#include "model/sound_model_references.h"

#include "model/sound_model_validator.h"

ModelStatus SoundModelCheckReferences(const SoundModelHandle* handle) {
    return SoundModelValidateHandle(handle, ModelChecks{kCheckReferenceRules});
}
