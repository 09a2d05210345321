// The library functions that edit models: strip, delete, merge and the size
// of a model extended with a user. Each size function reports exactly the
// byte count that its producing function writes; a producing function
// refuses (SML_STATUS_FAILURE) an out buffer of any other size and leaves
// it untouched.
#include <memory>

#include "model/model_status.h"
#include "model/sound_model_handle.h"
#include "sml/sml.h"
#include "sml/sml_arguments.h"

namespace {

// Strips a parsed copy of the caller's model.
SmlStatus Stripped(const SmlModelBlob* blob, SoundModel& model) {
    const SmlStatus status = sml_parse_blob(model, blob);
    if (status != SML_STATUS_SUCCESS) return status;
    return model.Strip();
}

// The deletion that the names select, on a parsed copy: the pair (both
// names), the user with the keywords bound to it (user only) or the
// keyword (keyword only). Naming nothing is a bad argument, found after
// the model has been parsed.
SmlStatus Reduced(const SmlModelBlob* blob, const char* keyword, const char* user, SoundModel& model) {
    const SmlStatus status = sml_parse_blob(model, blob);
    if (status != SML_STATUS_SUCCESS) return status;
    if (keyword != nullptr && user != nullptr) return model.DeletePair(keyword, user);
    if (user != nullptr) return model.DeleteUser(user);
    if (keyword != nullptr) return model.DeleteKeyword(keyword);
    return SML_STATUS_BAD_ARGUMENT;
}

// The merge arguments: a count of at least two (read as 16 bits), the array
// and a usable blob in every entry.
bool MergeArgumentsUsable(uint32_t model_count, const SmlModelBlob* const* models) {
    const uint16_t count = uint16_t(model_count);
    if (count < 2 || models == nullptr) return false;
    for (uint16_t i = 0; i < count; ++i)
        if (!sml_blob_usable(models[i])) return false;
    return true;
}

// Folds the models one by one into the merge of the ones before them:
// models[0] with models[1], then that result with models[2], and so on.
SmlStatus Merged(uint32_t model_count, const SmlModelBlob* const* models, std::unique_ptr<SoundModel>& result) {
    const uint16_t count = uint16_t(model_count);
    auto first = std::make_unique<SoundModel>();
    SmlStatus status = sml_parse_blob(*first, models[0]);
    if (status != SML_STATUS_SUCCESS) return status;
    for (uint16_t i = 1; i < count; ++i) {
        SoundModel next;
        status = sml_parse_blob(next, models[i]);
        if (status != SML_STATUS_SUCCESS) return status;
        auto folded = std::make_unique<SoundModel>();
        status = folded->Merge(*first, next);
        if (status != SML_STATUS_SUCCESS) return status;
        first = std::move(folded);
    }
    result = std::move(first);
    return SML_STATUS_SUCCESS;
}

// The byte size that writing the model gives; a model that cannot be
// written is a failure here already, so that the size call and the
// producing call always agree.
SmlStatus ResultSize(const SoundModel& model, uint32_t* size) {
    uint32_t written = 0;
    const ModelStatus status = SoundModelCheckedWrittenSize(model.Handle(), &written);
    if (status != ModelStatus::Ok) return ModelStatusToSml(status);
    *size = written;
    return SML_STATUS_SUCCESS;
}

}  // namespace

extern "C" SmlStatus sml_get_stripped_model_size(const SmlModelBlob* model, uint32_t* size) {
    if (size == nullptr || !sml_blob_usable(model)) return SML_STATUS_BAD_ARGUMENT;
    return sml_guarded([&]() -> SmlStatus {
        SoundModel sound_model;
        const SmlStatus status = Stripped(model, sound_model);
        if (status != SML_STATUS_SUCCESS) return status;
        return ResultSize(sound_model, size);
    });
}

extern "C" SmlStatus sml_strip_model(const SmlModelBlob* model, SmlModelBlob* out) {
    if (!sml_blob_usable(model) || !sml_blob_usable(out)) return SML_STATUS_BAD_ARGUMENT;
    return sml_guarded([&]() -> SmlStatus {
        SoundModel sound_model;
        const SmlStatus status = Stripped(model, sound_model);
        if (status != SML_STATUS_SUCCESS) return status;
        return sml_deliver_model(sound_model, out);
    });
}

extern "C" SmlStatus sml_get_user_model_size(const SmlModelBlob* model, const char* keyword, const char* user,
                                             uint32_t* size) {
    if (!sml_blob_usable(model) || keyword == nullptr || user == nullptr || size == nullptr)
        return SML_STATUS_BAD_ARGUMENT;
    return sml_guarded([&]() -> SmlStatus {
        SoundModel sound_model;
        SmlStatus status = sml_parse_blob(sound_model, model);
        if (status != SML_STATUS_SUCCESS) return status;
        // From here on a failure reports a size of 0.
        *size = 0;
        const int32_t k = sound_model.KeywordIndex(keyword);
        if (k < 0) return SML_STATUS_KEYWORD_NOT_FOUND;
        if (sound_model.KeywordTakesNoUserData(k) != 0) return SML_STATUS_BAD_ARGUMENT;
        if (sound_model.UserIndex(user) < 0) {
            status = sound_model.AddUser(user);
            if (status != SML_STATUS_SUCCESS) return status;
        }
        // A pair that is already trained is trained again: same size.
        status = sound_model.AddPair(keyword, user);
        if (status != SML_STATUS_SUCCESS && status != SML_STATUS_PAIR_ALREADY_TRAINED) return status;
        uint32_t written = 0;
        status = ResultSize(sound_model, &written);
        if (status == SML_STATUS_SUCCESS) *size = written;
        return status;
    });
}

extern "C" SmlStatus sml_get_reduced_model_size(const SmlModelBlob* model, const char* keyword, const char* user,
                                                uint32_t* size) {
    if (size == nullptr || !sml_blob_usable(model)) return SML_STATUS_BAD_ARGUMENT;
    return sml_guarded([&]() -> SmlStatus {
        SoundModel sound_model;
        const SmlStatus status = Reduced(model, keyword, user, sound_model);
        if (status != SML_STATUS_SUCCESS) return status;
        return ResultSize(sound_model, size);
    });
}

extern "C" SmlStatus sml_delete_from_model(const SmlModelBlob* model, const char* keyword, const char* user,
                                           SmlModelBlob* out) {
    if (!sml_blob_usable(out) || !sml_blob_usable(model)) return SML_STATUS_BAD_ARGUMENT;
    return sml_guarded([&]() -> SmlStatus {
        SoundModel sound_model;
        const SmlStatus status = Reduced(model, keyword, user, sound_model);
        if (status != SML_STATUS_SUCCESS) return status;
        return sml_deliver_model(sound_model, out);
    });
}

extern "C" SmlStatus sml_get_merged_model_size(uint32_t model_count, const SmlModelBlob* const* models, int32_t* size) {
    if (size == nullptr || !MergeArgumentsUsable(model_count, models)) return SML_STATUS_BAD_ARGUMENT;
    return sml_guarded([&]() -> SmlStatus {
        std::unique_ptr<SoundModel> result;
        const SmlStatus status = Merged(model_count, models, result);
        if (status != SML_STATUS_SUCCESS) return status;
        uint32_t written = 0;
        const SmlStatus sized = ResultSize(*result, &written);
        if (sized == SML_STATUS_SUCCESS) *size = int32_t(written);
        return sized;
    });
}

extern "C" SmlStatus sml_merge_models(uint32_t model_count, const SmlModelBlob* const* models, SmlModelBlob* out) {
    if (!sml_blob_usable(out) || !MergeArgumentsUsable(model_count, models)) return SML_STATUS_BAD_ARGUMENT;
    return sml_guarded([&]() -> SmlStatus {
        std::unique_ptr<SoundModel> result;
        const SmlStatus status = Merged(model_count, models, result);
        if (status != SML_STATUS_SUCCESS) return status;
        return sml_deliver_model(*result, out);
    });
}
