#include "model/model_extend_arrays.h"

namespace model_ops {

ModelStatus check_mixture_references(const SoundModelHandle* handle, PairRows pair_rows) {
    if (!is_v5(handle)) return ModelStatus::NeedsVersion5;
    const SoundModelView& v = handle->view.v5;
    const uint32_t n = v.info.keyword_count;
    const uint32_t u = v.info.user_count;
    const ModelTotals totals = sound_model_totals(&v);
    const uint32_t gmm_count = v.gmms.gmm_count;
    for (uint32_t i = 0; i < totals.trained_pairs; ++i)
        if (v.users.pair_user_gmm[i] >= gmm_count) return ModelStatus::Failure;
    for (uint32_t i = 0; i < totals.gmm_entries; ++i)
        if (v.users.gmm_index[i] >= gmm_count) return ModelStatus::Failure;
    if (pair_rows == PairRows::Ignored) return ModelStatus::Ok;
    for (uint32_t i = 0; i < u * n; ++i)
        if ((v.users.user_presence[i] != 0) != (v.users.gmm_presence[i] != 0)) return ModelStatus::Failure;
    return ModelStatus::Ok;
}

ModelStatus check_written_size(const SoundModelHandle* handle) {
    uint32_t size = 0;
    return sound_model_checked_written_size(handle, &size) == ModelStatus::Ok ? ModelStatus::Ok : ModelStatus::Failure;
}

}  // namespace model_ops
