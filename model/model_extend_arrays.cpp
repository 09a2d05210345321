#include "model/model_extend_arrays.h"

#include "model/sound_model_validator.h"

namespace model_ops {

ModelStatus check_mixture_references(const SoundModelHandle* handle) {
    const ModelStatus s = sound_model_validate_handle(handle, ModelChecks{kCheckMixtureIndices | kCheckPairRows});
    return s == ModelStatus::StructuralFault ? ModelStatus::Failure : s;
}

ModelStatus check_written_size(const SoundModelHandle* handle) {
    uint32_t size = 0;
    return sound_model_checked_written_size(handle, &size) == ModelStatus::Ok ? ModelStatus::Ok : ModelStatus::Failure;
}

}  // namespace model_ops
