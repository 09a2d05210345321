// Reading and replacing fields of the in-memory model by field identifier.
#include "model/model_field.h"

#include <cstring>
#include <type_traits>

#include "model/sound_model_handle.h"

namespace {

using F = ModelFieldId;

// These fields live in the handle itself and can be read and set in any format version; the scalar
// functions require version 5 for all others.
bool IsHeaderField(ModelFieldId id) { return id == F::Magic || id == F::BodySize || id == F::FormatVersion; }

// A null array sums to 0, as in an emptied view. With at most 65535 counts of at most 65535 each,
// the sum stays below 2^32.
uint32_t SumU16(const uint16_t* values, uint32_t count) {
    uint32_t sum = 0;
    if (values == nullptr) return 0;
    for (uint32_t i = 0; i < count; ++i) sum += values[i];
    return sum;
}

// Counts non-zero entries instead of adding them, so a flag of 2 still stands for one entry, in
// line with OnesBefore.
uint32_t OnesU16(const uint16_t* values, uint32_t count) {
    uint32_t ones = 0;
    if (values == nullptr) return 0;
    for (uint32_t i = 0; i < count; ++i) ones += values[i] != 0 ? 1u : 0u;
    return ones;
}

// Count arrays are read only as far as they are held, so that a count
// changed ahead of its array never makes a sum read past the array.
uint32_t Held(const SoundModelHandle* h, ModelFieldId id, uint32_t wanted) {
    // If keyword_count was raised from 3 to 4 while StateCounts still holds 3 entries, this gives
    // 3 and the sum stops there.
    const uint32_t have = h->held_lengths[ModelFieldHeldSlot(id)];
    return wanted < have ? wanted : have;
}

// The name_lengths arrays have no field identifier of their own, so their held lengths sit in two
// dedicated slots instead of going through ModelFieldHeldSlot.
uint32_t HeldNames(const SoundModelHandle* h, bool users, uint32_t wanted) {
    const uint32_t have = h->held_lengths[users ? kHeldUserNameLengths : kHeldKeywordNameLengths];
    return wanted < have ? wanted : have;
}

// Scalar slots: pointer and width (bytes) of each scalar field.
struct ScalarSlot {
    // Points into the handle; null marks an identifier that is not a scalar field.
    void* address;
    uint32_t width;
};

// Shared by the scalar getter and setter so that both agree on place and width. Only addresses are
// taken here, and the callers check the format version before touching view fields. pair_count is
// absent because it is derived when UserPresence is set.
ScalarSlot ScalarSlotOf(SoundModelHandle* h, ModelFieldId id) {
    SoundModelView& v = h->view.v5;
    switch (id) {
    case F::Magic: return {&h->magic, 4};
    case F::BodySize: return {&h->body_size, 4};
    case F::FormatVersion: return {&h->format_version, 4};
    case F::ModeWord: return {&v.directory.mode_word, 4};
    case F::KeywordCount: return {&v.info.keyword_count, 2};
    case F::UserCount: return {&v.info.user_count, 2};
    case F::KeywordLevelCount: return {&v.info.keyword_level_count, 2};
    case F::UserLevelCount: return {&v.info.user_level_count, 2};
    case F::ScoreCoefA: return {&v.info.score_coef_a, 4};
    case F::ScoreCoefB: return {&v.info.score_coef_b, 4};
    case F::ScoreCoefC: return {&v.info.score_coef_c, 4};
    case F::ScoreCoefD: return {&v.info.score_coef_d, 4};
    case F::ScoreShift: return {&v.info.score_shift, 2};
    case F::FrameSkip: return {&v.info.frame_skip, 2};
    case F::StepsPerFrame: return {&v.info.steps_per_frame, 2};
    case F::ScoreRenormInterval: return {&v.info.score_renorm_interval, 2};
    case F::NormaliserParam: return {&v.info.normaliser_param, 4};
    case F::StateCount: return {&v.states.state_count, 2};
    case F::RowCount: return {&v.states.row_count, 2};
    case F::RowLength: return {&v.states.row_length, 2};
    case F::GmmCount: return {&v.gmms.gmm_count, 2};
    case F::ComponentCount: return {&v.gmms.component_count, 2};
    case F::FeatureDim: return {&v.gmms.feature_dim, 2};
    case F::KeywordParam: return {&v.keywords.keyword_param, 2};
    case F::NoUserTrainingMask: return {&v.keywords.no_user_training_mask, 8};
    default: return {nullptr, 0};
    }
}

// Fields listed here are sign-extended when read into 64 bits; the others are zero-extended. A
// signed field added to ScalarSlotOf has to be added here too, or its negative values read back as
// large positive ones.
bool IsSignedScalar(ModelFieldId id) {
    switch (id) {
    case F::ScoreCoefA:
    case F::ScoreCoefB:
    case F::ScoreCoefC:
    case F::ScoreCoefD:
    case F::ScoreShift:
    case F::KeywordParam: return true;
    default: return false;
    }
}

// What an array set needs to know: the counts it accepts, how many
// elements it stores, and how to re-pad an unpadded form.
struct ArrayShape {
    uint32_t element_size = 0;
    uint32_t padded_count = 0;    // elements stored
    uint32_t unpadded_count = 0;  // also accepted (equal to padded_count when no padding)
    uint32_t row_length = 0;      // for row-padded arrays: values per row before padding (0: not row-padded)
    // Number of padded rows; stays 0, like row_length, for arrays that are not row-padded.
    uint32_t rows = 0;
};

// Shape of a non-name array as the counts currently held require it.
// Returns false for an identifier that is not such an array.
bool ArrayShapeOf(const SoundModelHandle* h, ModelFieldId id, ArrayShape* s) {
    const SoundModelView& v = h->view.v5;
    const uint32_t n = v.info.keyword_count;
    const uint32_t u = v.info.user_count;
    const KeywordSectionView& k = v.keywords;
    const uint32_t pairs = v.info.pair_count;
    // Equal counts mean that only one length is accepted and the setter copies it straight
    // through.
    auto plain = [&](uint32_t size, uint32_t count) {
        s->element_size = size;
        s->padded_count = s->unpadded_count = count;
        return true;
    };
    // Each row is padded on its own. With 10 rows of 13 values, 160 values are stored, and either
    // 160 or the bare 130 are accepted.
    auto rows = [&](uint32_t row_length, uint32_t row_count) {
        s->element_size = 2;
        s->padded_count = Pad4(row_length) * row_count;
        s->unpadded_count = row_length * row_count;
        s->row_length = row_length;
        s->rows = row_count;
        return true;
    };
    // Padding comes once, at the end of the list, and row_length stays 0 so that the setter does
    // not treat it as rows. Five component constants are stored as 8 entries.
    auto padded = [&](uint32_t size, uint32_t count, uint32_t padded_count) {
        s->element_size = size;
        s->padded_count = padded_count;
        s->unpadded_count = count;
        return true;
    };
    // Lengths follow from the counts held at the time of the call, so a scalar count has to be set
    // before the arrays that depend on it.
    switch (id) {
    case F::RowsPerState: return padded(4, v.states.state_count, Pad2(v.states.state_count));
    case F::StateRows: return rows(v.states.row_length, v.states.row_count);
    case F::ComponentsPerGmm: return padded(4, v.gmms.gmm_count, Pad2(v.gmms.gmm_count));
    case F::ComponentConsts: return padded(4, v.gmms.component_count, Pad4(v.gmms.component_count));
    case F::ComponentMeans:
    case F::ComponentPrecisions: return rows(v.gmms.feature_dim, v.gmms.component_count);
    case F::RangeLow:
    case F::RangeHigh:
    case F::KeywordParamA:
    case F::KeywordParamB:
    case F::StateCounts:
    case F::LinkCounts:
    case F::ParamCounts:
    case F::IndexCounts:
    case F::RefCounts:
    case F::KeywordParamC:
    case F::ExtraStateCounts:
    case F::KeywordParamD: return plain(2, n);
    case F::KeywordThresholds: return plain(2, uint32_t(v.info.keyword_level_count) * n);
    // The length of this list and of the similar ones below is the sum of a per-keyword count
    // array, so that count array has to be replaced before its list.
    case F::StateRecords: return plain(sizeof(StateRecord), SumU16(k.state_counts, Held(h, F::StateCounts, n)));
    case F::LinkLists: return plain(2, SumU16(k.link_counts, Held(h, F::LinkCounts, n)));
    case F::StateParams: return plain(2, SumU16(k.param_counts, Held(h, F::ParamCounts, n)));
    case F::StateIndices: return plain(2, SumU16(k.index_counts, Held(h, F::IndexCounts, n)));
    case F::RefRecords: return plain(sizeof(StateRefRecord), SumU16(k.ref_counts, Held(h, F::RefCounts, n)));
    case F::ExtraStates: return plain(2, SumU16(k.extra_state_counts, Held(h, F::ExtraStateCounts, n)));
    case F::EndRecords: return plain(sizeof(KeywordEndRecord), n);
    case F::UserScoreStatsField: return plain(sizeof(UserScoreStats), n);
    case F::PairParam: return plain(2, pairs);
    // pair_count changes when UserPresence is set, so pair arrays are measured against the newest
    // presence table.
    case F::PairThresholds: return plain(2, pairs * v.info.user_level_count);
    case F::UserPresence: return plain(2, u * n);
    // One entry per set flag: UserPresence has to be in place before PairUserGmm, and likewise
    // GmmPresence before GmmIndex.
    case F::PairUserGmm: return plain(2, OnesU16(v.users.user_presence, Held(h, F::UserPresence, u * n)));
    // One row more than user_presence, for the background mixtures behind the user rows.
    case F::GmmPresence: return plain(2, (u + 1) * n);
    case F::GmmIndex: return plain(2, OnesU16(v.users.gmm_presence, Held(h, F::GmmPresence, (u + 1) * n)));
    default: return false;
    }
}

// The view's pointer for a non-name array, as a byte pointer (read side).
const void* ArrayPointer(const SoundModelHandle* h, ModelFieldId id) {
    const SoundModelView& v = h->view.v5;
    const KeywordSectionView& k = v.keywords;
    const UserSectionView& us = v.users;
    // Has to cover the same identifiers as AssignArray, otherwise an array could be set but not
    // read back.
    switch (id) {
    case F::RowsPerState: return v.states.rows_per_state;
    case F::StateRows: return v.states.rows;
    case F::ComponentsPerGmm: return v.gmms.components_per_gmm;
    case F::ComponentConsts: return v.gmms.component_consts;
    case F::ComponentMeans: return v.gmms.component_means;
    case F::ComponentPrecisions: return v.gmms.component_precisions;
    case F::RangeLow: return k.range_low;
    case F::RangeHigh: return k.range_high;
    case F::KeywordParamA: return k.keyword_param_a;
    case F::KeywordThresholds: return k.keyword_thresholds;
    case F::KeywordParamB: return k.keyword_param_b;
    case F::StateCounts: return k.state_counts;
    case F::LinkCounts: return k.link_counts;
    case F::ParamCounts: return k.param_counts;
    case F::IndexCounts: return k.index_counts;
    case F::RefCounts: return k.ref_counts;
    case F::StateRecords: return k.state_records;
    case F::LinkLists: return k.link_lists;
    case F::StateParams: return k.state_params;
    case F::StateIndices: return k.state_indices;
    case F::RefRecords: return k.ref_records;
    case F::KeywordParamC: return k.keyword_param_c;
    case F::ExtraStateCounts: return k.extra_state_counts;
    case F::ExtraStates: return k.extra_states;
    case F::EndRecords: return k.end_records;
    case F::UserScoreStatsField: return k.user_score_stats;
    case F::KeywordParamD: return k.keyword_param_d;
    case F::PairParam: return us.pair_param;
    case F::PairThresholds: return us.pair_thresholds;
    case F::UserPresence: return us.user_presence;
    case F::PairUserGmm: return us.pair_user_gmm;
    case F::GmmPresence: return us.gmm_presence;
    case F::GmmIndex: return us.gmm_index;
    default: return nullptr;
    }
}

// Repoints the view's array at a new block.
void AssignArray(SoundModelHandle* h, ModelFieldId id, const void* block) {
    SoundModelView& v = h->view.v5;
    KeywordSectionView& k = v.keywords;
    UserSectionView& us = v.users;
    // Takes the pointer type from the slot, so each case needs no cast of its own. The static_cast
    // cannot remove const, which means it compiles only for slots that point to const elements.
    auto as = [block](auto*& slot) { slot = static_cast<std::remove_reference_t<decltype(slot)>>(block); };
    switch (id) {
    case F::RowsPerState: as(v.states.rows_per_state); break;
    case F::StateRows: as(v.states.rows); break;
    case F::ComponentsPerGmm: as(v.gmms.components_per_gmm); break;
    case F::ComponentConsts: as(v.gmms.component_consts); break;
    case F::ComponentMeans: as(v.gmms.component_means); break;
    case F::ComponentPrecisions: as(v.gmms.component_precisions); break;
    case F::RangeLow: as(k.range_low); break;
    case F::RangeHigh: as(k.range_high); break;
    case F::KeywordParamA: as(k.keyword_param_a); break;
    case F::KeywordThresholds: as(k.keyword_thresholds); break;
    case F::KeywordParamB: as(k.keyword_param_b); break;
    case F::StateCounts: as(k.state_counts); break;
    case F::LinkCounts: as(k.link_counts); break;
    case F::ParamCounts: as(k.param_counts); break;
    case F::IndexCounts: as(k.index_counts); break;
    case F::RefCounts: as(k.ref_counts); break;
    case F::StateRecords: as(k.state_records); break;
    case F::LinkLists: as(k.link_lists); break;
    case F::StateParams: as(k.state_params); break;
    case F::StateIndices: as(k.state_indices); break;
    case F::RefRecords: as(k.ref_records); break;
    case F::KeywordParamC: as(k.keyword_param_c); break;
    case F::ExtraStateCounts: as(k.extra_state_counts); break;
    case F::ExtraStates: as(k.extra_states); break;
    case F::EndRecords: as(k.end_records); break;
    case F::UserScoreStatsField: as(k.user_score_stats); break;
    case F::KeywordParamD: as(k.keyword_param_d); break;
    case F::PairParam: as(us.pair_param); break;
    case F::PairThresholds: as(us.pair_thresholds); break;
    case F::UserPresence: as(us.user_presence); break;
    case F::PairUserGmm: as(us.pair_user_gmm); break;
    case F::GmmPresence: as(us.gmm_presence); break;
    case F::GmmIndex: as(us.gmm_index); break;
    default: break;
    }
}

// Replaces a name list: `count` bytes holding exactly `names` zero-
// terminated names, each at most 199 bytes before its zero. The name area
// becomes pad4 of the byte length, zero-filled, and name_lengths is rebuilt.
ModelStatus SetNames(SoundModelHandle* h, bool users, const char* bytes, uint32_t count) {
    SoundModelView& v = h->view.v5;
    // The list is measured against the count already in the model, so user_count or keyword_count
    // has to be set before the names.
    const uint32_t names = users ? v.info.user_count : v.info.keyword_count;
    uint32_t zeros = 0;
    uint32_t run = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // A zero ends the current name and restarts the length count. The scan finishes before
        // anything is allocated, so a rejected list leaves the model unchanged.
        if (bytes[i] == 0) {
            ++zeros;
            run = 0;
        } else if (++run > kMaxNameLength) {
            return ModelStatus::CountMismatch;  // a name that no 200-byte buffer holds
        }
    }
    if (zeros != names) return ModelStatus::CountMismatch;
    // Without this test, trailing characters could slip through: "ab", a zero, then "cd" has one
    // zero and would match a count of one name, yet "cd" belongs to none. An empty list passes
    // when the count is 0.
    if (count != 0 && bytes[count - 1] != 0) return ModelStatus::CountMismatch;
    const uint32_t area_bytes = Pad4(count);
    // The limits differ because the keyword section keeps name_bytes as a signed 16-bit value and
    // the user section as an unsigned one. The padded size is tested, as that is what gets stored.
    if (area_bytes > (users ? 0xFFFFu : 0x7FFFu)) return ModelStatus::CountMismatch;

    // Both blocks are obtained before the view is touched, so a failed allocation leaves the old
    // names in place.
    auto* lengths = static_cast<uint16_t*>(ModelArenaAllocate(&h->arena, sizeof(uint16_t) * names));
    auto* area = static_cast<char*>(ModelArenaAllocate(&h->arena, area_bytes));
    if (lengths == nullptr || area == nullptr) return ModelStatus::Failure;
    // Only the given bytes are copied; the fill up to area_bytes relies on the arena block being
    // zero already.
    if (count != 0) std::memcpy(area, bytes, count);
    uint32_t name = 0, start = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (bytes[i] == 0) {
            // Lengths include the terminating zero. For "ab", zero, "c", zero, the zeros at 2 and
            // 4 give lengths 3 and 2; the 5 bytes occupy an area of 8.
            lengths[name++] = uint16_t(i + 1 - start);
            start = i + 1;
        }
    }
    // The area is recorded in padded bytes, while the slot below counts entries of name_lengths,
    // one per name.
    h->held_lengths[ModelFieldHeldSlot(users ? F::UserNames : F::KeywordNames)] = area_bytes;
    h->held_lengths[users ? kHeldUserNameLengths : kHeldKeywordNameLengths] = names;
    if (users) {
        v.users.name_lengths = lengths;
        v.users.user_names = area;
        v.users.name_bytes = uint16_t(area_bytes);
    } else {
        v.keywords.name_lengths = lengths;
        v.keywords.keyword_names = area;
        v.keywords.name_bytes = int16_t(area_bytes);
    }
    return ModelStatus::Ok;
}

}  // namespace

// Maps the scattered identifiers onto dense positions in held_lengths. Callers use the result
// directly as an index, so they have to rule out non-array identifiers first, for which it is -1.
int ModelFieldHeldSlot(ModelFieldId id) {
    const uint32_t value = uint32_t(id);
    switch (id) {
    case F::RowsPerState: return 0;
    case F::StateRows: return 1;
    case F::ComponentsPerGmm: return 2;
    case F::ComponentConsts: return 3;
    case F::ComponentMeans: return 4;
    case F::ComponentPrecisions: return 5;
    default: break;
    }
    // The 22 identifiers 601 to 622 take slots 6 to 27, right after the six above.
    if (value >= 601 && value <= 622) return int(value - 601) + 6;
    // The 7 identifiers 700 to 706 take slots 28 to 34.
    if (value >= 700 && value <= 706) return int(value - 700) + 28;
    return -1;
}

// Size 0 doubles as the mark of a non-array, so an array field missing from ModelFieldElementSize
// would be refused by the array functions as unknown.
bool ModelFieldIsArray(ModelFieldId id) { return ModelFieldElementSize(id) != 0; }

// Needs no handle, unlike ArrayShapeOf, which states the element size as well; the two have to
// agree for each field.
uint32_t ModelFieldElementSize(ModelFieldId id) {
    switch (id) {
    case F::KeywordNames:
    case F::UserNames: return 1;
    case F::StateRecords:
    case F::EndRecords: return 8;
    case F::RefRecords: return 16;
    case F::UserScoreStatsField: return 32;
    case F::RowsPerState:
    case F::ComponentsPerGmm:
    case F::ComponentConsts: return 4;
    case F::StateRows:
    case F::ComponentMeans:
    case F::ComponentPrecisions:
    case F::RangeLow:
    case F::RangeHigh:
    case F::KeywordParamA:
    case F::KeywordThresholds:
    case F::KeywordParamB:
    case F::StateCounts:
    case F::LinkCounts:
    case F::ParamCounts:
    case F::IndexCounts:
    case F::RefCounts:
    case F::LinkLists:
    case F::StateParams:
    case F::StateIndices:
    case F::KeywordParamC:
    case F::ExtraStateCounts:
    case F::ExtraStates:
    case F::KeywordParamD:
    case F::PairParam:
    case F::PairThresholds:
    case F::UserPresence:
    case F::PairUserGmm:
    case F::GmmPresence:
    case F::GmmIndex: return 2;
    default: return 0;
    }
}

// Works out each array's held length from the counts in the view, for a model whose arrays did not
// come through the setters. In other format versions all lengths stay 0.
void SoundModelHoldDecodedLengths(SoundModelHandle* handle) {
    for (uint32_t& length : handle->held_lengths) length = 0;
    if (handle->format_version != kSoundModelCurrentVersion) return;
    for (uint32_t& length : handle->held_lengths) length = UINT32_MAX;  // sums read the counts in full
    static constexpr uint32_t kArrayIds[] = {403, 404, 503, 504, 505, 506};
    // Results are gathered apart from held_lengths, so the sums keep seeing the unlimited values
    // during the pass, and a slot that no field fills ends at 0 instead of UINT32_MAX.
    uint32_t lengths[kHeldArrayCount] = {};
    auto hold = [&](ModelFieldId id) {
        ArrayShape shape;
        // Name lists have no shape and are skipped here; their lengths are filled in below from
        // name_bytes and the name counts.
        if (ArrayShapeOf(handle, id, &shape)) lengths[ModelFieldHeldSlot(id)] = shape.padded_count;
    };
    for (uint32_t id : kArrayIds) hold(ModelFieldId(id));
    for (uint32_t id = 601; id <= 622; ++id) hold(ModelFieldId(id));
    for (uint32_t id = 700; id <= 706; ++id) hold(ModelFieldId(id));
    const SoundModelView& v = handle->view.v5;
    // Goes through uint16_t because this field is signed: a stored -4 becomes 65532, where a
    // direct conversion to 32 bits would give 4294967292.
    lengths[ModelFieldHeldSlot(F::KeywordNames)] = uint16_t(v.keywords.name_bytes);
    lengths[ModelFieldHeldSlot(F::UserNames)] = v.users.name_bytes;
    lengths[kHeldKeywordNameLengths] = v.info.keyword_count;
    lengths[kHeldUserNameLengths] = v.info.user_count;
    std::memcpy(handle->held_lengths, lengths, sizeof(lengths));
}

// Stores the value alone: changing a count neither resizes nor checks the arrays that depend on
// it. A caller therefore sets the count first and then replaces those arrays, whose lengths are
// checked against it.
ModelStatus SoundModelSetScalar(SoundModelHandle* handle, ModelFieldId id, uint64_t value) {
    if (handle == nullptr) return ModelStatus::MissingArgument;
    const ScalarSlot slot = ScalarSlotOf(handle, id);
    // Tested before the version, so an identifier that is no scalar gives UnknownField in any
    // format version.
    if (slot.address == nullptr) return ModelStatus::UnknownField;
    if (!IsHeaderField(id) && handle->format_version != kSoundModelCurrentVersion) return ModelStatus::NeedsVersion5;
    if (id == F::FormatVersion) {
        // Moving between the legacy and the version-5 layout leaves nothing
        // of the old view usable: the handle starts as an empty model.
        const bool was_v5 = handle->format_version == kSoundModelCurrentVersion;
        // Compares the value cut to 32 bits, just as it is stored below. Setting the version the
        // handle already has keeps the view.
        const bool is_v5 = uint32_t(value) == kSoundModelCurrentVersion;
        if (was_v5 != is_v5) std::memset(&handle->view, 0, sizeof(handle->view));
    }
    switch (slot.width) {
    case 2: {
        // Higher bits are dropped without an error: 65537 is stored as 1. Range checks such as
        // FitsU16 belong to the caller.
        const uint16_t v = uint16_t(value);
        std::memcpy(slot.address, &v, 2);
        break;
    }
    case 4: {
        const uint32_t v = uint32_t(value);
        std::memcpy(slot.address, &v, 4);
        break;
    }
    default: std::memcpy(slot.address, &value, 8); break;
    }
    return ModelStatus::Ok;
}

ModelStatus SoundModelGetScalar(const SoundModelHandle* handle, ModelFieldId id, uint64_t* value) {
    if (handle == nullptr || value == nullptr) return ModelStatus::MissingArgument;
    // The const is cast away only to share the slot table with the setter; the slot is just read
    // here.
    const ScalarSlot slot = ScalarSlotOf(const_cast<SoundModelHandle*>(handle), id);
    if (slot.address == nullptr) return ModelStatus::UnknownField;
    if (!IsHeaderField(id) && handle->format_version != kSoundModelCurrentVersion) return ModelStatus::NeedsVersion5;
    // For 16 stored bits 0xFFFE, a signed field such as ScoreShift gives the 64-bit pattern of -2,
    // while an unsigned one such as KeywordCount gives 65534.
    const bool is_signed = IsSignedScalar(id);
    switch (slot.width) {
    case 2: {
        uint16_t v;
        std::memcpy(&v, slot.address, 2);
        *value = is_signed ? uint64_t(int64_t(int16_t(v))) : v;
        break;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, slot.address, 4);
        *value = is_signed ? uint64_t(int64_t(int32_t(v))) : v;
        break;
    }
    default: std::memcpy(value, slot.address, 8); break;
    }
    return ModelStatus::Ok;
}

// Copies the elements into a new arena block and then repoints the view, leaving the old block as
// it is. The copy means the caller's buffer is not needed after the call.
ModelStatus SoundModelSetArray(SoundModelHandle* handle, ModelFieldId id, const void* elements, uint32_t count) {
    if (handle == nullptr) return ModelStatus::MissingArgument;
    if (!ModelFieldIsArray(id)) return ModelStatus::UnknownField;
    if (handle->format_version != kSoundModelCurrentVersion) return ModelStatus::NeedsVersion5;
    if (elements == nullptr && count != 0) return ModelStatus::MissingArgument;

    if (id == F::KeywordNames || id == F::UserNames)
        return SetNames(handle, id == F::UserNames, static_cast<const char*>(elements), count);

    // With no levels the required length would be 0 and an empty array would pass the count test
    // below, so this case is turned away first.
    if (id == F::KeywordThresholds && handle->view.v5.info.keyword_level_count == 0)
        return ModelStatus::MissingArgument;

    ArrayShape shape;
    // The result can be ignored: name lists were handled above, and ArrayShapeOf has a case for
    // each of the other array identifiers.
    ArrayShapeOf(handle, id, &shape);
    if (count != shape.padded_count && count != shape.unpadded_count) return ModelStatus::CountMismatch;

    const size_t bytes = size_t(shape.padded_count) * shape.element_size;
    auto* block = static_cast<uint8_t*>(ModelArenaAllocate(&handle->arena, bytes));
    if (block == nullptr) return ModelStatus::Failure;
    const auto* source = static_cast<const uint8_t*>(elements);
    // Also taken when the field has no padding or its count needs none, since both accepted
    // lengths are then equal.
    if (count == shape.padded_count) {
        if (bytes != 0) std::memcpy(block, source, bytes);  // already in the stored form
    } else if (shape.row_length != 0) {
        // Unpadded rows: each row is re-padded to pad4 values with zeros.
        const size_t in_row = size_t(shape.row_length) * 2;
        // With 13 values per row, row 1 is read from byte 26 and written at byte 32; the 6 bytes
        // between rows are left untouched and have to be zero already.
        const size_t out_row = size_t(Pad4(shape.row_length)) * 2;
        for (uint32_t r = 0; r < shape.rows; ++r) std::memcpy(block + r * out_row, source + r * in_row, in_row);
    } else {
        // Unpadded entry list: the pad entries stay zero.
        if (count != 0) std::memcpy(block, source, size_t(count) * shape.element_size);
    }
    // Reached only after the checks and the copy, so an error above leaves the previous array and
    // its held length in place.
    AssignArray(handle, id, block);
    // Records the stored length even when the unpadded form was passed: 130 values given for 10
    // rows of 13 are held as 160.
    handle->held_lengths[ModelFieldHeldSlot(id)] = shape.padded_count;

    // pair_count has no setter of its own and is refreshed here. PairParam and PairThresholds take
    // their required lengths from it, so they have to be set after UserPresence.
    if (id == F::UserPresence)
        handle->view.v5.info.pair_count =
            uint16_t(OnesU16(reinterpret_cast<const uint16_t*>(block), shape.padded_count));
    return ModelStatus::Ok;
}

// Hands out a pointer into the model, not a copy. Except for name lists, the count includes
// padding, so the result can be passed back to SoundModelSetArray while the counts are unchanged.
ModelStatus SoundModelGetArray(const SoundModelHandle* handle, ModelFieldId id, const void** elements,
                               uint32_t* count) {
    if (handle == nullptr || elements == nullptr || count == nullptr) return ModelStatus::MissingArgument;
    if (!ModelFieldIsArray(id)) return ModelStatus::UnknownField;
    if (handle->format_version != kSoundModelCurrentVersion) return ModelStatus::NeedsVersion5;
    const SoundModelView& v = handle->view.v5;
    // Names are reported without their fill: lengths 3 and 2 give 5 bytes although the area holds
    // 8. That is the form SetNames expects, as fill zeros would be counted as further names.
    if (id == F::KeywordNames) {
        *elements = v.keywords.keyword_names;
        *count = SumU16(v.keywords.name_lengths, HeldNames(handle, false, v.info.keyword_count));
        return ModelStatus::Ok;
    }
    if (id == F::UserNames) {
        *elements = v.users.user_names;
        *count = SumU16(v.users.name_lengths, HeldNames(handle, true, v.info.user_count));
        return ModelStatus::Ok;
    }
    *elements = ArrayPointer(handle, id);
    *count = handle->held_lengths[ModelFieldHeldSlot(id)];
    return ModelStatus::Ok;
}

// Gives the length the current counts ask for, whereas SoundModelGetArray gives the length held.
// The two differ after a count was changed and before its array is replaced.
ModelStatus SoundModelRequiredCount(const SoundModelHandle* handle, ModelFieldId id, uint32_t* count) {
    if (handle == nullptr || count == nullptr) return ModelStatus::MissingArgument;
    if (!ModelFieldIsArray(id)) return ModelStatus::UnknownField;
    if (handle->format_version != kSoundModelCurrentVersion) return ModelStatus::NeedsVersion5;
    // The byte length of a name list depends on the names themselves and not on a count, so the
    // length of the present list is returned.
    if (id == F::KeywordNames || id == F::UserNames) {
        const void* elements;
        return SoundModelGetArray(handle, id, &elements, count);
    }
    ArrayShape shape;
    ArrayShapeOf(handle, id, &shape);
    *count = shape.padded_count;
    return ModelStatus::Ok;
}
