// Stripping the keyword background mixtures.
#include "model/model_strip.h"

#include <vector>

#include "model/model_delete.h"
#include "model/model_extend_arrays.h"

using namespace model_ops;
using F = ModelFieldId;

ModelStatus model_strip_keyword_background(SoundModelHandle* handle, uint32_t keyword) {
    return guarded([&]() -> ModelStatus {
        if (!is_v5(handle)) return ModelStatus::NeedsVersion5;
        const SoundModelView& v = handle->view.v5;
        const uint32_t n = v.info.keyword_count;
        const uint32_t u = v.info.user_count;
        if (keyword >= n) return ModelStatus::IndexOutOfRange;
        const uint32_t entry = u * n + keyword;
        if (v.users.gmm_presence[entry] == 0) return ModelStatus::Ok;  // nothing to strip
        // The parse checked every gmm_index entry against gmm_count; the pair
        // rows are not followed here and may be as they are.

        const uint32_t ordinal = ones_before(v.users.gmm_presence, entry);
        const uint32_t background = v.users.gmm_index[ordinal];
        std::vector<uint16_t> gmm_presence = to_vector(v.users.gmm_presence, uint64_t(u + 1) * n);
        std::vector<uint16_t> gmm_index = to_vector(v.users.gmm_index, sound_model_totals(&v).gmm_entries);
        gmm_presence[entry] = 0;
        gmm_index.erase(gmm_index.begin() + ordinal);

        // gmm_presence first: gmm_index follows its number of ones.
        ModelStatus s = FieldWriter(handle)
                .array(F::GmmPresence, gmm_presence)
                .array(F::GmmIndex, gmm_index)
                .status();
        // The mixture goes unless a pair still uses it.
        if (s == ModelStatus::Ok) s = model_delete_unreferenced_mixtures(handle, background, kNoMixture);
        return s;
    });
}

ModelStatus model_strip(SoundModelHandle* handle) {
    if (!is_v5(handle)) return ModelStatus::NeedsVersion5;
    const uint32_t n = handle->view.v5.info.keyword_count;
    for (uint32_t k = 0; k < n; ++k) {
        const ModelStatus s = model_strip_keyword_background(handle, k);
        if (s != ModelStatus::Ok) return s;
    }
    return check_written_size(handle);
}
