// sml_get_model_info and sml_release_model_info.
#include <cstdlib>
#include <cstring>

#include "sml/sml.h"
#include "sml/sml_arguments.h"

namespace {

// Frees every array of the info that is present (rows first, then the row
// table); the fields themselves are left as they are.
void FreeInfoArrays(SmlModelInfo* info, uint16_t rows) {
    // The table is null when its own allocation failed, so it is tested before its rows are read.
    // Rows that were never allocated are null, which free accepts.
    if (info->user_keyword_flags != nullptr) {
        for (uint16_t j = 0; j < rows; ++j) std::free(info->user_keyword_flags[j]);
        std::free(info->user_keyword_flags);
    }
    std::free(info->no_user_data);
    std::free(info->keyword_params);
    std::free(info->users_per_keyword);
}

template <typename T>
T* AllocateZeroed(size_t count) {
    // calloc may return null for a count of zero, which the caller would take for exhausted
    // memory; a model without users therefore still gets one element.
    return static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
}

}  // namespace

extern "C" SmlStatus sml_get_model_info(const SmlModelBlob* model, SmlModelInfo* info) {
    if (info == nullptr || !sml_blob_usable(model)) return SML_STATUS_BAD_ARGUMENT;
    return sml_guarded([&]() -> SmlStatus {
        SoundModel sound_model;
        const SmlStatus status = sml_parse_blob(sound_model, model);
        if (status != SML_STATUS_SUCCESS) return status;

        const uint16_t n = sound_model.KeywordCount();
        const uint16_t u = sound_model.UserCount();
        SmlModelInfo filled{};
        filled.keyword_count = n;
        filled.user_count = u;
        filled.pair_count = sound_model.PairCount();
        filled.lacks_background_mixtures = uint8_t(sound_model.LacksBackgroundMixtures());

        filled.no_user_data = AllocateZeroed<uint8_t>(n);
        filled.keyword_params = AllocateZeroed<uint16_t>(n);
        filled.users_per_keyword = AllocateZeroed<int16_t>(n);
        filled.user_keyword_flags = AllocateZeroed<int16_t*>(u);
        // calloc reports exhaustion with null, not with an exception that sml_guarded could catch,
        // so the pointers are tested here.
        bool complete =
            filled.no_user_data && filled.keyword_params && filled.users_per_keyword && filled.user_keyword_flags;
        // Testing `complete` first keeps a null table from being indexed and stops at the first
        // failed row; the entries after it stay null from calloc.
        for (uint16_t j = 0; complete && j < u; ++j) {
            filled.user_keyword_flags[j] = AllocateZeroed<int16_t>(n);
            complete = filled.user_keyword_flags[j] != nullptr;
        }
        if (!complete) {
            // Memory ran out half way: release what was allocated; the
            // caller's record is not touched.
            FreeInfoArrays(&filled, u);
            return SML_STATUS_FAILURE;
        }

        for (uint16_t k = 0; k < n; ++k) {
            filled.no_user_data[k] = uint8_t(sound_model.KeywordTakesNoUserData(k));
            filled.keyword_params[k] = sound_model.KeywordParameter(k);
        }
        for (uint16_t j = 0; j < u; ++j) {
            for (uint16_t k = 0; k < n; ++k) {
                // PairTrained takes the keyword first, while the flags are indexed by user first.
                // With two keywords, and users 0 and 1 trained only for keyword 0, flags[0][0] and
                // flags[1][0] become 1 and users_per_keyword is {2, 0}.
                if (sound_model.PairTrained(k, j) == 1) {
                    filled.user_keyword_flags[j][k] = 1;
                    filled.users_per_keyword[k] = int16_t(filled.users_per_keyword[k] + 1);
                }
            }
        }
        *info = filled;
        return SML_STATUS_SUCCESS;
    });
}

extern "C" SmlStatus sml_release_model_info(SmlModelInfo* info) {
    if (info == nullptr) return SML_STATUS_BAD_ARGUMENT;
    // user_count decides how many rows are freed, so it must still hold the value that
    // sml_get_model_info stored. Release a filled record only once, since its pointers are not
    // cleared.
    FreeInfoArrays(info, info->user_count);
    return SML_STATUS_SUCCESS;
}
