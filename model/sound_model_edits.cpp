// The SoundModel edits: thin wrappers over the model operations, with the
// status mapping applied here, at the object's boundary.
#include "model/model_delete.h"
#include "model/model_extend.h"
#include "model/model_merge.h"
#include "model/model_strip.h"
#include "model/sound_model.h"

SmlStatus SoundModel::Strip() {
    if (handle_ == nullptr) return SML_STATUS_FAILURE;
    return ModelStatusToSml(ModelStrip(handle_));
}

SmlStatus SoundModel::Merge(const SoundModel& a, const SoundModel& b) {
    if (a.handle_ == nullptr || b.handle_ == nullptr) return SML_STATUS_FAILURE;
    SoundModelHandle* result = SoundModelHandleCreate();
    if (result == nullptr) return SML_STATUS_BAD_ARGUMENT;
    const ModelStatus status = ModelMerge(a.handle_, b.handle_, result);
    if (status != ModelStatus::Ok) {
        // The partial result is discarded; this object keeps what it held.
        SoundModelHandleDestroy(result);
        return ModelStatusToSml(status);
    }
    AdoptHandle(result);
    return SML_STATUS_SUCCESS;
}

// Each delete names exactly what it deletes; a missing name is a bad
// argument rather than a different deletion.
SmlStatus SoundModel::DeleteKeyword(const char* keyword) {
    if (handle_ == nullptr) return SML_STATUS_FAILURE;
    if (keyword == nullptr) return SML_STATUS_BAD_ARGUMENT;
    return ModelStatusToSml(ModelDeleteByNames(handle_, keyword, nullptr));
}

SmlStatus SoundModel::DeleteUser(const char* user) {
    if (handle_ == nullptr) return SML_STATUS_FAILURE;
    if (user == nullptr) return SML_STATUS_BAD_ARGUMENT;
    return ModelStatusToSml(ModelDeleteByNames(handle_, nullptr, user));
}

SmlStatus SoundModel::DeletePair(const char* keyword, const char* user) {
    if (handle_ == nullptr) return SML_STATUS_FAILURE;
    if (keyword == nullptr || user == nullptr) return SML_STATUS_BAD_ARGUMENT;
    return ModelStatusToSml(ModelDeleteByNames(handle_, keyword, user));
}

SmlStatus SoundModel::AddUser(const char* user) {
    if (handle_ == nullptr) return SML_STATUS_FAILURE;
    return ModelStatusToSml(ModelAddUser(handle_, user));
}

SmlStatus SoundModel::AddPair(const char* keyword, const char* user) {
    if (handle_ == nullptr) return SML_STATUS_FAILURE;
    return ModelStatusToSml(ModelAddPair(handle_, keyword, user));
}
