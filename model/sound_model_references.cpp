#include "model/sound_model_references.h"

#include "model/sound_model_handle.h"

ModelStatus sound_model_check_references(const SoundModelHandle* handle) {
    if (handle == nullptr) return ModelStatus::MissingArgument;
    if (handle->format_version != kSoundModelCurrentVersion) return ModelStatus::NeedsVersion5;
    const SoundModelView& v = handle->view.v5;
    const KeywordSectionView& k = v.keywords;
    const UserSectionView& us = v.users;
    const ModelTotals t = sound_model_totals(&v);
    constexpr ModelStatus kFault = ModelStatus::StructuralFault;

    for (uint32_t i = 0; i < t.state_records; ++i) {
        const StateRecord& r = k.state_records[i];
        if (r.state_index >= v.states.state_count) return kFault;
        if (r.link >= 0) {
            if (uint32_t(r.link) >= t.state_records) return kFault;
        } else {
            const uint32_t list = uint32_t(-int32_t(r.link));
            if (list >= t.link_entries) return kFault;
            const uint32_t count = k.link_lists[list];
            if (count == 1 || list + 1 + count > t.link_entries) return kFault;
            for (uint32_t j = 0; j < count; ++j)
                if (k.link_lists[list + 1 + j] >= t.state_records) return kFault;
        }
        const int32_t span = state_record_param_span(r);
        if (span < 1 || uint32_t(r.param_index) + uint32_t(span) > t.param_entries) return kFault;
    }
    for (uint32_t i = 0; i < t.index_entries; ++i)
        if (k.state_indices[i] >= t.state_records) return kFault;
    for (uint32_t i = 0; i < t.ref_records; ++i)
        if (k.ref_records[i].state_record >= t.state_records) return kFault;
    for (uint32_t i = 0; i < t.extra_states; ++i)
        if (k.extra_states[i] >= v.states.state_count) return kFault;
    for (uint32_t i = 0; i < t.trained_pairs; ++i)
        if (us.pair_user_gmm[i] >= v.gmms.gmm_count) return kFault;
    for (uint32_t i = 0; i < t.gmm_entries; ++i)
        if (us.gmm_index[i] >= v.gmms.gmm_count) return kFault;
    const uint32_t pair_entries = uint32_t(v.info.user_count) * v.info.keyword_count;
    for (uint32_t i = 0; i < pair_entries; ++i)
        if ((us.user_presence[i] != 0) != (us.gmm_presence[i] != 0)) return kFault;
    return ModelStatus::Ok;
}
