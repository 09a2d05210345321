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
    // Byte sizes of sections 2 to 5; they stay zero when valid is false.
    uint64_t s2, s3, s4, s5;
    uint64_t body_size;
    bool valid;  // every array holds exactly what the counts require
};

// Number of elements the handle holds for a field, found through the field's slot; for the name
// areas it is compared with a byte length.
uint64_t Held(const SoundModelHandle* h, ModelFieldId id) { return h->held_lengths[ModelFieldHeldSlot(id)]; }

// A field whose required count cannot be determined counts as a mismatch, so the model is refused
// rather than written with a guessed length.
bool Matches(const SoundModelHandle* h, ModelFieldId id) {
    uint32_t required = 0;
    if (SoundModelRequiredCount(h, id, &required) != ModelStatus::Ok) return false;
    if (id == F::KeywordNames || id == F::UserNames) return true;  // checked against name_bytes below
    return required == Held(h, id);
}

// Checks the held lengths first and computes sizes only once they agree, because the size formulas
// below use those lengths directly. Both size queries and SoundModelWrite go through here, so a
// size reported for a model is the one the write will demand.
WriteLayout ComputeLayout(const SoundModelHandle* h) {
    const SoundModelView& v = h->view.v5;
    WriteLayout w{};
    w.valid = true;
    for (uint32_t id : {403u, 404u, 503u, 504u, 505u, 506u}) w.valid = w.valid && Matches(h, ModelFieldId(id));
    for (uint32_t id = 601; id <= 622 && w.valid; ++id) w.valid = Matches(h, ModelFieldId(id));
    for (uint32_t id = 700; id <= 706 && w.valid; ++id) w.valid = Matches(h, ModelFieldId(id));
    const uint64_t n = v.info.keyword_count;
    const uint64_t u = v.info.user_count;
    // A negative length is mapped to 0 before widening, since it would otherwise turn into a huge
    // unsigned value. The separate sign test below still refuses the model.
    const uint64_t keyword_name_bytes = v.keywords.name_bytes < 0 ? 0 : uint64_t(v.keywords.name_bytes);
    // The name areas are compared with their name_bytes here because Matches lets them through.
    // The two name length arrays need one entry per keyword and one per user.
    w.valid = w.valid && v.keywords.name_bytes >= 0 && Held(h, F::KeywordNames) == keyword_name_bytes &&
              Held(h, F::UserNames) == v.users.name_bytes && h->held_lengths[kHeldKeywordNameLengths] == n &&
              h->held_lengths[kHeldUserNameLengths] == u;
    if (!w.valid) return w;

    w.s2 = KeywordStateSectionSize(v.states.state_count, v.states.row_count, v.states.row_length);
    w.s3 = UserGmmSectionSize(v.gmms.gmm_count, v.gmms.component_count, v.gmms.feature_dim);
    // The factors are element sizes in bytes: 8 for a state record, 16 for a reference record and
    // 2 for the 16-bit arrays.
    const uint64_t search_bytes = 8 * Held(h, F::StateRecords) + 2 * Held(h, F::LinkLists) +
                                  2 * Held(h, F::StateParams) + 2 * Held(h, F::StateIndices) +
                                  16 * Held(h, F::RefRecords);
    // The 16 bytes are magic, name_bytes, keyword_param and the 64-bit mask. 26 * n covers the
    // thirteen 16-bit arrays with one entry per keyword, and 40 * n covers end_records and
    // user_score_stats together. An array added to the section must be added both here and in
    // SoundModelWrite.
    w.s4 = Pad8(uint32_t(16 + 26 * n + keyword_name_bytes + 2 * n * v.info.keyword_level_count + search_bytes +
                         2 * Held(h, F::ExtraStates) + 40 * n));
    const uint64_t pairs = Held(h, F::PairUserGmm);
    const uint64_t mixtures = Held(h, F::GmmIndex);
    // The 6 bytes are magic and name_bytes. 2 * pairs appears twice, once for pair_user_gmm and
    // once for pair_param; gmm_presence has u + 1 rows because of its background row.
    w.s5 = Pad8(uint32_t(6 + 2 * u + v.users.name_bytes + 2 * u * n + 2 * pairs + 2 * (u + 1) * n + 2 * mixtures +
                         2 * pairs + 2 * Held(h, F::PairThresholds)));
    w.body_size = kSectionDirectorySize + kModelInfoSectionSize + w.s2 + w.s3 + w.s4 + w.s5;
    // pair_count must agree with user_presence, and the blob must stay
    // within the format's limit.
    if (pairs != v.info.pair_count || w.body_size > kSoundModelMaxBodySize) w.valid = false;
    return w;
}

// Appends bytes at a moving position of the output buffer.
struct Emitter {
    // Borrowed buffer, with no bounds check in the emitter: SoundModelWrite must have matched its
    // size to the layout beforehand.
    uint8_t* out;
    uint64_t pos;
    void Bytes(const void* data, uint64_t count) {
        // A null source still advances the position, so its range keeps the zeros from the initial
        // clearing and the fields after it stay in place.
        if (count != 0 && data != nullptr) std::memcpy(out + pos, data, size_t(count));
        pos += count;
    }
    // Scalars are copied in the machine's own byte order, just as the arrays are.
    void U16(uint16_t v) { Bytes(&v, 2); }
    void U32(uint32_t v) { Bytes(&v, 4); }
    void U64(uint64_t v) { Bytes(&v, 8); }
    template <typename T>
    void Array(const T* data, uint64_t count) {
        // Callers pass element counts; record types are copied whole, so their in-memory layout is
        // also the layout in the blob.
        Bytes(data, count * sizeof(T));
    }
};

}  // namespace

// Has no status to return, so a result of just the header size means that there is nothing to
// write. A valid model gives more, because the directory and info section are counted too.
// SoundModelCheckedWrittenSize tells the reasons apart.
uint32_t SoundModelWrittenSize(const SoundModelHandle* handle) {
    if (handle == nullptr || handle->format_version != kSoundModelCurrentVersion) return kSoundModelHeaderSize;
    const WriteLayout w = ComputeLayout(handle);
    if (!w.valid) return kSoundModelHeaderSize;  // write refuses such a model
    return uint32_t(kSoundModelHeaderSize + w.body_size);
}

// The size is cleared before the checks, so a caller that ignores the status reads 0 after a
// failure.
ModelStatus SoundModelCheckedWrittenSize(const SoundModelHandle* handle, uint32_t* size) {
    if (size != nullptr) *size = 0;
    if (handle == nullptr || size == nullptr) return ModelStatus::MissingArgument;
    if (handle->format_version != kSoundModelCurrentVersion) return ModelStatus::NeedsVersion5;
    const WriteLayout w = ComputeLayout(handle);
    if (!w.valid) return ModelStatus::Failure;
    *size = uint32_t(kSoundModelHeaderSize + w.body_size);
    return ModelStatus::Ok;
}

// Every check on the arguments and the layout comes before the first store, so a call refused by
// them leaves both the buffer and the handle unchanged.
ModelStatus SoundModelWrite(SoundModelHandle* handle, uint8_t* out, uint32_t out_size) {
    if (handle == nullptr || out == nullptr) return ModelStatus::MissingArgument;
    if (handle->format_version != kSoundModelCurrentVersion) return ModelStatus::NeedsVersion5;
    const WriteLayout w = ComputeLayout(handle);
    if (!w.valid) return ModelStatus::Failure;
    const uint64_t total = kSoundModelHeaderSize + w.body_size;
    // The size must match exactly; a larger buffer is refused as well.
    if (out_size != total) return ModelStatus::Failure;

    const SoundModelView& v = handle->view.v5;
    const KeywordSectionView& k = v.keywords;
    const UserSectionView& us = v.users;
    // Must come before any emitting, because the reserved words and section tails are skipped over
    // and not written.
    std::memset(out, 0, out_size);

    // The handle's own header fields are brought up to date too, so after a write they describe
    // the blob just produced.
    handle->magic = kSoundModelMagic;
    handle->body_size = uint32_t(w.body_size);
    Emitter e{out, 0};
    e.U32(handle->magic);
    e.U32(handle->body_size);
    e.U32(handle->format_version);

    // Directory (offsets from the start of the body).
    const uint32_t o1 = kSectionDirectorySize;
    // Each offset is the previous one plus that section's size, counted from the body. With a
    // 28-byte directory and a 40-byte info section, section 2 starts at 68, which is blob offset
    // 80 after the 12-byte header.
    const uint32_t o2 = o1 + kModelInfoSectionSize;
    const uint32_t o3 = o2 + uint32_t(w.s2);
    const uint32_t o4 = o3 + uint32_t(w.s3);
    const uint32_t o5 = o4 + uint32_t(w.s4);
    e.U32(v.directory.mode_word);
    for (uint32_t offset : {o1, o2, o3, o4, o5}) e.U32(offset);
    e.U32(v.directory.reserved);

    // The struct can go out in one copy because its fields fill its 40 bytes without gaps.
    e.Bytes(&v.info, sizeof(v.info));

    // Section 2.
    e.U32(kKeywordStateMagic);
    e.U16(v.states.state_count);
    e.U16(v.states.row_count);
    e.U16(v.states.row_length);
    // Steps over the three reserved words, which therefore come out as zero whatever the view
    // holds.
    e.pos += 6;
    // Held lengths can serve as counts here because ComputeLayout has matched them with the
    // required ones.
    e.Array(v.states.rows_per_state, Held(handle, F::RowsPerState));
    e.Array(v.states.rows, Held(handle, F::StateRows));

    // Section 3.
    e.U32(kUserGmmMagic);
    e.U16(v.gmms.gmm_count);
    e.U16(v.gmms.component_count);
    e.U16(v.gmms.feature_dim);
    e.pos += 6;
    e.Array(v.gmms.components_per_gmm, Held(handle, F::ComponentsPerGmm));
    e.Array(v.gmms.component_consts, Held(handle, F::ComponentConsts));
    e.Array(v.gmms.component_means, Held(handle, F::ComponentMeans));
    e.Array(v.gmms.component_precisions, Held(handle, F::ComponentPrecisions));

    // Section 4.
    const uint64_t s4_start = e.pos;
    const uint64_t n = v.info.keyword_count;
    e.U32(kKeywordSectionMagic);
    e.U16(uint16_t(k.name_bytes));
    // The cast keeps the bits, so a negative keyword_param survives the round trip; a negative
    // name_bytes was refused earlier.
    e.U16(uint16_t(k.keyword_param));
    e.U64(k.no_user_training_mask);
    // The order of these calls is the order of the arrays in the blob. Swapping two of equal
    // length would leave the size right and the content wrong.
    e.Array(k.range_low, n);
    e.Array(k.range_high, n);
    e.Array(k.name_lengths, n);
    e.Bytes(k.keyword_names, uint16_t(k.name_bytes));
    e.Array(k.keyword_param_a, n);
    e.Array(k.keyword_thresholds, Held(handle, F::KeywordThresholds));
    e.Array(k.keyword_param_b, n);
    e.Array(k.state_counts, n);
    e.Array(k.link_counts, n);
    e.Array(k.param_counts, n);
    e.Array(k.index_counts, n);
    e.Array(k.ref_counts, n);
    e.Array(k.state_records, Held(handle, F::StateRecords));
    e.Array(k.link_lists, Held(handle, F::LinkLists));
    e.Array(k.state_params, Held(handle, F::StateParams));
    e.Array(k.state_indices, Held(handle, F::StateIndices));
    e.Array(k.ref_records, Held(handle, F::RefRecords));
    e.Array(k.keyword_param_c, n);
    e.Array(k.extra_state_counts, n);
    e.Array(k.extra_states, Held(handle, F::ExtraStates));
    e.Array(k.end_records, n);
    e.Array(k.keyword_param_d, n);
    e.Array(k.user_score_stats, n);
    // Moves to the padded end of the section, where o5 points; any gap keeps its zeros.
    e.pos = s4_start + w.s4;

    // Section 5.
    const uint64_t s5_start = e.pos;
    e.U32(kUserSectionMagic);
    e.U16(us.name_bytes);
    e.Array(us.name_lengths, v.info.user_count);
    e.Bytes(us.user_names, us.name_bytes);
    e.Array(us.user_presence, Held(handle, F::UserPresence));
    e.Array(us.pair_user_gmm, Held(handle, F::PairUserGmm));
    e.Array(us.gmm_presence, Held(handle, F::GmmPresence));
    e.Array(us.gmm_index, Held(handle, F::GmmIndex));
    e.Array(us.pair_param, Held(handle, F::PairParam));
    e.Array(us.pair_thresholds, Held(handle, F::PairThresholds));
    e.pos = s5_start + w.s5;
    // The position was set from the layout at the ends of sections 4 and 5, so this comparison
    // tests whether the parts before them took the computed number of bytes. A failure here comes
    // after the buffer and the handle's header fields have changed.
    return e.pos == total ? ModelStatus::Ok : ModelStatus::Failure;
}
