/*
 * Runs two whole-model checks for the editing operations: the reference check turns only
 * StructuralFault into Failure, while the size check turns every error into Failure.
 */
#include "model/model_extend_arrays.h"

#include "model/sound_model_validator.h"

namespace model_ops {

ModelStatus CheckMixtureReferences(const SoundModelHandle* handle) {
    const ModelStatus s = SoundModelValidateHandle(handle, ModelChecks{kCheckMixtureIndices | kCheckPairRows});
    return s == ModelStatus::StructuralFault ? ModelStatus::Failure : s;
}

ModelStatus CheckWrittenSize(const SoundModelHandle* handle) {
    uint32_t size = 0;
    return SoundModelCheckedWrittenSize(handle, &size) == ModelStatus::Ok ? ModelStatus::Ok : ModelStatus::Failure;
}

}  // namespace model_ops
