// sml_get_keyword_phrases and sml_get_user_names.
#include <cstring>

#include "sml/sml.h"
#include "sml/sml_arguments.h"

namespace {

// Shared body of both exported functions. *count goes in as the number of buffers and comes back
// as the number of names written. If it enters as 5 and the model has 2 names, buffers 0 and 1 are
// filled, the rest are not looked at and *count becomes 2. A refused argument leaves *count as it
// was; the later error returns set it to 0.
SmlStatus CopyNames(const SmlModelBlob* model, uint16_t* count, char** buffers, bool users) {
    if (!sml_blob_usable(model) || count == nullptr || buffers == nullptr || *count == 0)
        return SML_STATUS_BAD_ARGUMENT;
    return sml_guarded([&]() -> SmlStatus {
        SoundModel sound_model;
        const SmlStatus status = sml_parse_blob(sound_model, model);
        if (status != SML_STATUS_SUCCESS) {
            *count = 0;
            return status;
        }
        const uint16_t names = users ? sound_model.UserCount() : sound_model.KeywordCount();
        // Checked before the first write, so too small an array leaves the buffers untouched.
        if (*count < names) {
            *count = 0;
            return SML_STATUS_BAD_ARGUMENT;
        }
        for (uint16_t i = 0; i < names; ++i) {
            if (buffers[i] == nullptr) {
                *count = 0;
                return SML_STATUS_BAD_ARGUMENT;
            }
            // No size is passed, so the caller's buffers must already be large enough.
            const SmlStatus read = users ? sound_model.UserName(i, buffers[i]) : sound_model.KeywordName(i, buffers[i]);
            if (read != SML_STATUS_SUCCESS) {
                *count = 0;
                return read;
            }
        }
        *count = names;
        return SML_STATUS_SUCCESS;
    });
}

}  // namespace

extern "C" SmlStatus sml_get_keyword_phrases(const SmlModelBlob* model, uint16_t* count, char** phrases) {
    return CopyNames(model, count, phrases, false);
}

extern "C" SmlStatus sml_get_user_names(const SmlModelBlob* model, uint16_t* count, char** names) {
    return CopyNames(model, count, names, true);
}
