// The SoundModel edits: thin wrappers over the model operations, with the
// status mapping applied here, at the object's boundary.
#include "model/model_delete.h"
#include "model/model_extend.h"
#include "model/model_merge.h"
#include "model/model_strip.h"
#include "model/sound_model.h"

SmlStatus SoundModel::strip() {
    if (handle_ == nullptr) return SML_STATUS_FAILURE;
    return model_status_to_sml(model_strip(handle_));
}

SmlStatus SoundModel::merge(const SoundModel& a, const SoundModel& b) {
    if (a.handle_ == nullptr || b.handle_ == nullptr) return SML_STATUS_FAILURE;
    SoundModelHandle* result = sound_model_handle_create();
    if (result == nullptr) return SML_STATUS_BAD_ARGUMENT;
    const ModelStatus status = model_merge(a.handle_, b.handle_, result);
    if (status != ModelStatus::Ok) {
        // The partial result is discarded; this object keeps what it held.
        sound_model_handle_destroy(result);
        return model_status_to_sml(status);
    }
    adopt_handle(result);
    return SML_STATUS_SUCCESS;
}

// Each delete names exactly what it deletes; a missing name is a bad
// argument rather than a different deletion.
SmlStatus SoundModel::delete_keyword(const char* keyword) {
    if (handle_ == nullptr) return SML_STATUS_FAILURE;
    if (keyword == nullptr) return SML_STATUS_BAD_ARGUMENT;
    return model_status_to_sml(model_delete_by_names(handle_, keyword, nullptr));
}

SmlStatus SoundModel::delete_user(const char* user) {
    if (handle_ == nullptr) return SML_STATUS_FAILURE;
    if (user == nullptr) return SML_STATUS_BAD_ARGUMENT;
    return model_status_to_sml(model_delete_by_names(handle_, nullptr, user));
}

SmlStatus SoundModel::delete_pair(const char* keyword, const char* user) {
    if (handle_ == nullptr) return SML_STATUS_FAILURE;
    if (keyword == nullptr || user == nullptr) return SML_STATUS_BAD_ARGUMENT;
    return model_status_to_sml(model_delete_by_names(handle_, keyword, user));
}

SmlStatus SoundModel::add_user(const char* user) {
    if (handle_ == nullptr) return SML_STATUS_FAILURE;
    return model_status_to_sml(model_add_user(handle_, user));
}

SmlStatus SoundModel::add_pair(const char* keyword, const char* user) {
    if (handle_ == nullptr) return SML_STATUS_FAILURE;
    return model_status_to_sml(model_add_pair(handle_, keyword, user));
}
