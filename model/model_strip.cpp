// Stripping the keyword background mixtures.
#include "model/model_strip.h"

#include <vector>

#include "model/model_delete.h"
#include "model/model_extend_arrays.h"

using namespace model_ops;
using F = ModelFieldId;

ModelStatus ModelStripKeywordBackground(SoundModelHandle* handle, uint32_t keyword) {
    return Guarded([&]() -> ModelStatus {
        if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
        const SoundModelView& v = handle->view.v5;
        const uint32_t n = v.info.keyword_count;
        const uint32_t u = v.info.user_count;
        if (keyword >= n) return ModelStatus::IndexOutOfRange;
        const uint32_t entry = u * n + keyword;
        if (v.users.gmm_presence[entry] == 0) return ModelStatus::Ok;  // nothing to strip
        // The parse checked every gmm_index entry against gmm_count; the pair
        // rows are not followed here and may be as they are.

        const uint32_t ordinal = OnesBefore(v.users.gmm_presence, entry);
        const uint32_t background = v.users.gmm_index[ordinal];
        std::vector<uint16_t> gmm_presence = ToVector(v.users.gmm_presence, uint64_t(u + 1) * n);
        std::vector<uint16_t> gmm_index = ToVector(v.users.gmm_index, SoundModelTotals(&v).gmm_entries);
        gmm_presence[entry] = 0;
        gmm_index.erase(gmm_index.begin() + ordinal);

        // gmm_presence first: gmm_index follows its number of ones.
        ModelStatus s = FieldWriter(handle).Array(F::GmmPresence, gmm_presence).Array(F::GmmIndex, gmm_index).Status();
        // The mixture goes unless a pair still uses it.
        if (s == ModelStatus::Ok) s = ModelDeleteUnreferencedMixtures(handle, background, kNoMixture);
        return s;
    });
}

ModelStatus ModelStrip(SoundModelHandle* handle) {
    if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
    const uint32_t n = handle->view.v5.info.keyword_count;
    for (uint32_t k = 0; k < n; ++k) {
        const ModelStatus s = ModelStripKeywordBackground(handle, k);
        if (s != ModelStatus::Ok) return s;
    }
    return CheckWrittenSize(handle);
}
