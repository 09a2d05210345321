// Writer: one pass from the in-memory model to a version-5 blob. The whole
// buffer is zeroed first, so every padding byte and pad entry is zero; the
// magic values, the directory offsets and body_size are recomputed, the
// rest is written as held.
#include <cstring>
#include <initializer_list>

#include "model/model_field.h"
#include "model/sound_model_handle.h"

namespace {

using F = ModelFieldId;

// Section sizes and the arrays' element counts, all from the counts held.
struct WriteLayout {
    uint64_t s2, s3, s4, s5;
    uint64_t body_size;
    bool valid;  // every array holds exactly what the counts require
};

uint64_t held(const SoundModelHandle* h, ModelFieldId id) { return h->held_lengths[model_field_held_slot(id)]; }

bool matches(const SoundModelHandle* h, ModelFieldId id) {
    uint32_t required = 0;
    if (sound_model_required_count(h, id, &required) != ModelStatus::Ok) return false;
    if (id == F::KeywordNames || id == F::UserNames) return true;  // checked against name_bytes below
    return required == held(h, id);
}

WriteLayout compute_layout(const SoundModelHandle* h) {
    const SoundModelView& v = h->view.v5;
    WriteLayout w{};
    w.valid = true;
    for (uint32_t id : {403u, 404u, 503u, 504u, 505u, 506u})
        w.valid = w.valid && matches(h, ModelFieldId(id));
    for (uint32_t id = 601; id <= 622 && w.valid; ++id) w.valid = matches(h, ModelFieldId(id));
    for (uint32_t id = 700; id <= 706 && w.valid; ++id) w.valid = matches(h, ModelFieldId(id));
    const uint64_t n = v.info.keyword_count;
    const uint64_t u = v.info.user_count;
    const uint64_t keyword_name_bytes = v.keywords.name_bytes < 0 ? 0 : uint64_t(v.keywords.name_bytes);
    w.valid = w.valid && v.keywords.name_bytes >= 0 && held(h, F::KeywordNames) == keyword_name_bytes &&
              held(h, F::UserNames) == v.users.name_bytes && h->held_lengths[kHeldKeywordNameLengths] == n &&
              h->held_lengths[kHeldUserNameLengths] == u;
    if (!w.valid) return w;

    w.s2 = keyword_state_section_size(v.states.state_count, v.states.row_count, v.states.row_length);
    w.s3 = user_gmm_section_size(v.gmms.gmm_count, v.gmms.component_count, v.gmms.feature_dim);
    const uint64_t search_bytes = 8 * held(h, F::StateRecords) + 2 * held(h, F::LinkLists) +
                                  2 * held(h, F::StateParams) + 2 * held(h, F::StateIndices) +
                                  16 * held(h, F::RefRecords);
    w.s4 = pad8(uint32_t(16 + 26 * n + keyword_name_bytes + 2 * n * v.info.keyword_level_count + search_bytes +
                         2 * held(h, F::ExtraStates) + 40 * n));
    const uint64_t pairs = held(h, F::PairUserGmm);
    const uint64_t mixtures = held(h, F::GmmIndex);
    w.s5 = pad8(uint32_t(6 + 2 * u + v.users.name_bytes + 2 * u * n + 2 * pairs + 2 * (u + 1) * n + 2 * mixtures +
                         2 * pairs + 2 * held(h, F::PairThresholds)));
    w.body_size = kSectionDirectorySize + kModelInfoSectionSize + w.s2 + w.s3 + w.s4 + w.s5;
    // pair_count must agree with user_presence, and the blob must stay
    // within the format's limit.
    if (pairs != v.info.pair_count || w.body_size > kSoundModelMaxBodySize) w.valid = false;
    return w;
}

// Appends bytes at a moving position of the output buffer.
struct Emitter {
    uint8_t* out;
    uint64_t pos;
    void bytes(const void* data, uint64_t count) {
        if (count != 0 && data != nullptr) std::memcpy(out + pos, data, size_t(count));
        pos += count;
    }
    void u16(uint16_t v) { bytes(&v, 2); }
    void u32(uint32_t v) { bytes(&v, 4); }
    void u64(uint64_t v) { bytes(&v, 8); }
    template <typename T>
    void array(const T* data, uint64_t count) { bytes(data, count * sizeof(T)); }
};

}  // namespace

uint32_t sound_model_written_size(const SoundModelHandle* handle) {
    if (handle == nullptr || handle->format_version != kSoundModelCurrentVersion) return kSoundModelHeaderSize;
    const WriteLayout w = compute_layout(handle);
    if (!w.valid) return kSoundModelHeaderSize;  // write refuses such a model
    return uint32_t(kSoundModelHeaderSize + w.body_size);
}

ModelStatus sound_model_checked_written_size(const SoundModelHandle* handle, uint32_t* size) {
    if (size != nullptr) *size = 0;
    if (handle == nullptr || size == nullptr) return ModelStatus::MissingArgument;
    if (handle->format_version != kSoundModelCurrentVersion) return ModelStatus::NeedsVersion5;
    const WriteLayout w = compute_layout(handle);
    if (!w.valid) return ModelStatus::Failure;
    *size = uint32_t(kSoundModelHeaderSize + w.body_size);
    return ModelStatus::Ok;
}

ModelStatus sound_model_write(SoundModelHandle* handle, uint8_t* out, uint32_t out_size) {
    if (handle == nullptr || out == nullptr) return ModelStatus::MissingArgument;
    if (handle->format_version != kSoundModelCurrentVersion) return ModelStatus::NeedsVersion5;
    const WriteLayout w = compute_layout(handle);
    if (!w.valid) return ModelStatus::Failure;
    const uint64_t total = kSoundModelHeaderSize + w.body_size;
    if (out_size != total) return ModelStatus::Failure;

    const SoundModelView& v = handle->view.v5;
    const KeywordSectionView& k = v.keywords;
    const UserSectionView& us = v.users;
    std::memset(out, 0, out_size);

    handle->magic = kSoundModelMagic;
    handle->body_size = uint32_t(w.body_size);
    Emitter e{out, 0};
    e.u32(handle->magic);
    e.u32(handle->body_size);
    e.u32(handle->format_version);

    // Directory (offsets from the start of the body).
    const uint32_t o1 = kSectionDirectorySize;
    const uint32_t o2 = o1 + kModelInfoSectionSize;
    const uint32_t o3 = o2 + uint32_t(w.s2);
    const uint32_t o4 = o3 + uint32_t(w.s3);
    const uint32_t o5 = o4 + uint32_t(w.s4);
    e.u32(v.directory.mode_word);
    for (uint32_t offset : {o1, o2, o3, o4, o5}) e.u32(offset);
    e.u32(v.directory.reserved);

    e.bytes(&v.info, sizeof(v.info));

    // Section 2.
    e.u32(kKeywordStateMagic);
    e.u16(v.states.state_count);
    e.u16(v.states.row_count);
    e.u16(v.states.row_length);
    e.pos += 6;
    e.array(v.states.rows_per_state, held(handle, F::RowsPerState));
    e.array(v.states.rows, held(handle, F::StateRows));

    // Section 3.
    e.u32(kUserGmmMagic);
    e.u16(v.gmms.gmm_count);
    e.u16(v.gmms.component_count);
    e.u16(v.gmms.feature_dim);
    e.pos += 6;
    e.array(v.gmms.components_per_gmm, held(handle, F::ComponentsPerGmm));
    e.array(v.gmms.component_consts, held(handle, F::ComponentConsts));
    e.array(v.gmms.component_means, held(handle, F::ComponentMeans));
    e.array(v.gmms.component_precisions, held(handle, F::ComponentPrecisions));

    // Section 4.
    const uint64_t s4_start = e.pos;
    const uint64_t n = v.info.keyword_count;
    e.u32(kKeywordSectionMagic);
    e.u16(uint16_t(k.name_bytes));
    e.u16(uint16_t(k.keyword_param));
    e.u64(k.no_user_training_mask);
    e.array(k.range_low, n);
    e.array(k.range_high, n);
    e.array(k.name_lengths, n);
    e.bytes(k.keyword_names, uint16_t(k.name_bytes));
    e.array(k.keyword_param_a, n);
    e.array(k.keyword_thresholds, held(handle, F::KeywordThresholds));
    e.array(k.keyword_param_b, n);
    e.array(k.state_counts, n);
    e.array(k.link_counts, n);
    e.array(k.param_counts, n);
    e.array(k.index_counts, n);
    e.array(k.ref_counts, n);
    e.array(k.state_records, held(handle, F::StateRecords));
    e.array(k.link_lists, held(handle, F::LinkLists));
    e.array(k.state_params, held(handle, F::StateParams));
    e.array(k.state_indices, held(handle, F::StateIndices));
    e.array(k.ref_records, held(handle, F::RefRecords));
    e.array(k.keyword_param_c, n);
    e.array(k.extra_state_counts, n);
    e.array(k.extra_states, held(handle, F::ExtraStates));
    e.array(k.end_records, n);
    e.array(k.keyword_param_d, n);
    e.array(k.user_score_stats, n);
    e.pos = s4_start + w.s4;

    // Section 5.
    const uint64_t s5_start = e.pos;
    e.u32(kUserSectionMagic);
    e.u16(us.name_bytes);
    e.array(us.name_lengths, v.info.user_count);
    e.bytes(us.user_names, us.name_bytes);
    e.array(us.user_presence, held(handle, F::UserPresence));
    e.array(us.pair_user_gmm, held(handle, F::PairUserGmm));
    e.array(us.gmm_presence, held(handle, F::GmmPresence));
    e.array(us.gmm_index, held(handle, F::GmmIndex));
    e.array(us.pair_param, held(handle, F::PairParam));
    e.array(us.pair_thresholds, held(handle, F::PairThresholds));
    e.pos = s5_start + w.s5;
    return e.pos == total ? ModelStatus::Ok : ModelStatus::Failure;
}
