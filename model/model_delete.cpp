// Deleting pairs, users, keywords, mixtures and acoustic states.
#include "model/model_delete.h"

#include <algorithm>
#include <vector>

#include "model/mixture_bank_write_back.h"
#include "model/model_extend_arrays.h"
#include "model/model_strip.h"
#include "model/sound_model_validator.h"

using namespace model_ops;
using F = ModelFieldId;

namespace {

constexpr uint16_t kDeleted = 0xFFFF;

// Removes `count` elements at `at` (clipped to the vector).
template <typename T>
void EraseRange(std::vector<T>& values, uint64_t at, uint64_t count) {
    if (at >= values.size()) return;
    const uint64_t end = std::min<uint64_t>(at + count, values.size());
    values.erase(values.begin() + at, values.begin() + end);
}

// Removes column `column` of a table with `columns` columns.
std::vector<uint16_t> WithoutColumn(const uint16_t* table, uint32_t rows, uint32_t columns, uint32_t column) {
    std::vector<uint16_t> result;
    result.reserve(uint64_t(rows) * (columns - 1));
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c)
            if (c != column) result.push_back(table[uint64_t(r) * columns + c]);
    return result;
}

// True when a pair_user_gmm or gmm_index entry of the model refers to `mixture`.
bool MixtureReferenced(const SoundModelView& v, uint32_t mixture) {
    const ModelTotals totals = SoundModelTotals(&v);
    for (uint32_t i = 0; i < totals.trained_pairs; ++i)
        if (v.users.pair_user_gmm[i] == mixture) return true;
    for (uint32_t i = 0; i < totals.gmm_entries; ++i)
        if (v.users.gmm_index[i] == mixture) return true;
    return false;
}

// New position of a record index once records [first, first + count) are
// gone; kDeleted for an index into the removed range.
uint32_t RenumberRecord(uint32_t index, uint32_t first, uint32_t count) {
    if (index < first) return index;
    if (index < first + count) return kDeleted;
    return index - count;
}

// The mask once keyword `keyword` is gone: the bits of the keywords behind it
// move down one place. With more than 64 keywords the bits are shared (bit
// k mod 64), so the mask is rebuilt from every remaining keyword's flag.
uint64_t MaskWithout(uint64_t mask, uint32_t keyword, uint32_t keyword_count) {
    if (keyword_count <= 64) {
        const uint64_t below = keyword == 0 ? 0 : (mask & (~uint64_t(0) >> (64 - keyword)));
        const uint64_t above = keyword >= 63 ? 0 : (mask >> (keyword + 1)) << keyword;
        return below | above;
    }
    uint64_t rebuilt = 0;
    for (uint32_t k = 0, kept = 0; k < keyword_count; ++k) {
        if (k == keyword) continue;
        if ((mask >> (k % 64)) & 1u) rebuilt |= uint64_t(1) << (kept % 64);
        ++kept;
    }
    return rebuilt;
}

}  // namespace

// ---- Mixtures and acoustic states -------------------------------------------

ModelStatus ModelDeleteMixture(SoundModelHandle* handle, uint32_t mixture) {
    return Guarded([&]() -> ModelStatus {
        if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
        const SoundModelView& v = handle->view.v5;
        const uint32_t gmm_count = v.gmms.gmm_count;
        if (mixture >= gmm_count) return ModelStatus::Failure;
        const uint32_t component_count = v.gmms.component_count;
        const uint32_t stride = Pad4(v.gmms.feature_dim);
        const uint32_t first = SoundModelMixtureComponentBase(&v, mixture);
        const uint32_t components = v.gmms.components_per_gmm[mixture];

        MixtureBank bank = ReadMixtureBank(v);
        bank.components_per_gmm.erase(bank.components_per_gmm.begin() + mixture);
        EraseRange(bank.consts, first, components);
        EraseRange(bank.means, uint64_t(first) * stride, uint64_t(components) * stride);
        EraseRange(bank.precisions, uint64_t(first) * stride, uint64_t(components) * stride);
        bank.component_count = component_count - components;

        MixtureReferences references = ReadMixtureReferences(v);
        RenumberMixtureReferences(references,
                                  [&](uint16_t index) { return index > mixture ? uint16_t(index - 1) : index; });

        FieldWriter writer(handle);
        WriteMixtureBank(writer, bank);
        return WriteMixtureReferences(writer, references).Status();
    });
}

ModelStatus ModelDeleteUnreferencedMixtures(SoundModelHandle* handle, uint32_t first, uint32_t second) {
    if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
    if (first == second) second = kNoMixture;
    const uint32_t high = first == kNoMixture ? second : (second == kNoMixture ? first : std::max(first, second));
    const uint32_t low = high == first ? second : first;
    for (uint32_t mixture : {high, low}) {
        if (mixture == kNoMixture || MixtureReferenced(handle->view.v5, mixture)) continue;
        const ModelStatus s = ModelDeleteMixture(handle, mixture);
        if (s != ModelStatus::Ok) return s;
    }
    return ModelStatus::Ok;
}

ModelStatus ModelDeleteState(SoundModelHandle* handle, uint32_t state) {
    return Guarded([&]() -> ModelStatus {
        if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
        const SoundModelView& v = handle->view.v5;
        const uint32_t state_count = v.states.state_count;
        if (state >= state_count) return ModelStatus::Failure;
        const uint32_t row_count = v.states.row_count;
        const uint32_t stride = Pad4(v.states.row_length);
        const uint32_t first_row = SoundModelStateRowBase(&v, state);
        const uint32_t rows = v.states.rows_per_state[state];

        std::vector<uint32_t> per_state = ToVector(v.states.rows_per_state, state_count);
        std::vector<int16_t> values = ToVector(v.states.rows, uint64_t(row_count) * stride);
        per_state.erase(per_state.begin() + state);
        EraseRange(values, uint64_t(first_row) * stride, uint64_t(rows) * stride);

        const ModelTotals totals = SoundModelTotals(&v);
        std::vector<StateRecord> records = ToVector(v.keywords.state_records, totals.state_records);
        std::vector<uint16_t> extra = ToVector(v.keywords.extra_states, totals.extra_states);
        for (StateRecord& r : records)
            if (r.state_index > state) --r.state_index;
        for (uint16_t& e : extra)
            if (e > state) --e;

        return FieldWriter(handle)
            .Scalar(F::StateCount, state_count - 1)
            .Scalar(F::RowCount, row_count - rows)
            .Array(F::RowsPerState, per_state)
            .Array(F::StateRows, values)
            .Array(F::StateRecords, records)
            .Array(F::ExtraStates, extra)
            .Status();
    });
}

// ---- Pairs and users ----------------------------------------------------------

ModelStatus ModelDeletePair(SoundModelHandle* handle, int32_t keyword, int32_t user) {
    return Guarded([&]() -> ModelStatus {
        if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
        const SoundModelView& v = handle->view.v5;
        const uint32_t n = v.info.keyword_count;
        const uint32_t u = v.info.user_count;
        if (keyword < 0 || uint32_t(keyword) >= n || user < 0 || uint32_t(user) >= u)
            return ModelStatus::IndexOutOfRange;
        if (KeywordBound(v, uint32_t(keyword))) return ModelStatus::KeywordTakesNoUserData;
        int32_t d = -1;
        ModelStatus s = SoundModelPairOrdinal(handle, keyword, user, &d);
        if (s != ModelStatus::Ok) return s;
        s = CheckMixtureReferences(handle);
        if (s != ModelStatus::Ok) return s;

        const uint32_t entry = uint32_t(user) * n + uint32_t(keyword);
        const uint32_t first = v.users.pair_user_gmm[d];
        const uint32_t second = v.users.gmm_index[d];

        PairTables tables = ReadPairTables(v);
        RemovePair(tables, entry, uint32_t(d), v.info.user_level_count);
        FieldWriter writer(handle);
        s = WritePairTables(writer, tables).Status();
        // The pair's mixtures go unless another pair or a background entry uses them.
        if (s == ModelStatus::Ok) s = ModelDeleteUnreferencedMixtures(handle, first, second);
        if (s == ModelStatus::Ok) s = CheckWrittenSize(handle);
        return s;
    });
}

ModelStatus ModelDeleteUser(SoundModelHandle* handle, int32_t user) {
    return Guarded([&]() -> ModelStatus {
        if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
        const SoundModelView& v = handle->view.v5;
        const uint32_t n = v.info.keyword_count;
        if (user < 0 || uint32_t(user) >= v.info.user_count) return ModelStatus::IndexOutOfRange;
        // The user's row of gmm_presence goes with its row of user_presence.
        ModelStatus checked = CheckMixtureReferences(handle);
        if (checked != ModelStatus::Ok) return checked;
        for (uint32_t k = 0; k < n; ++k) {
            if (v.users.user_presence[uint32_t(user) * n + k] == 0) continue;
            const ModelStatus s = ModelDeletePair(handle, int32_t(k), user);
            if (s != ModelStatus::Ok) return s;
        }

        const uint32_t u = v.info.user_count;
        UserRows rows;
        rows.names = NameList(handle, true);
        const NameSpan span = NameSpanOf(v.users.name_lengths, uint32_t(user));
        EraseRange(rows.names, span.offset, span.length);
        rows.user_presence = ToVector(v.users.user_presence, uint64_t(u) * n);
        EraseRange(rows.user_presence, uint64_t(user) * n, n);
        // Rows 0 .. user-1, then user+1 .. u: the background row stays last.
        rows.gmm_presence = ToVector(v.users.gmm_presence, uint64_t(u + 1) * n);
        EraseRange(rows.gmm_presence, uint64_t(user) * n, n);

        FieldWriter writer(handle);
        ModelStatus s = WriteUserRows(writer, u - 1, rows).Status();
        if (s == ModelStatus::Ok) s = CheckWrittenSize(handle);
        return s;
    });
}

ModelStatus ModelDeleteBoundKeywords(SoundModelHandle* handle, int32_t user) {
    if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
    const SoundModelView& v = handle->view.v5;
    if (user < 0 || uint32_t(user) >= v.info.user_count) return ModelStatus::IndexOutOfRange;
    for (;;) {
        const uint32_t n = v.info.keyword_count;
        int32_t bound = -1;
        for (uint32_t k = 0; k < n && bound < 0; ++k)
            if (v.users.user_presence[uint32_t(user) * n + k] != 0 && KeywordBound(v, k)) bound = int32_t(k);
        if (bound < 0) return ModelStatus::Ok;
        const ModelStatus s = ModelDeleteKeyword(handle, bound);
        if (s != ModelStatus::Ok) return s;
    }
}

// ---- Keywords -----------------------------------------------------------------

namespace {

// Everything a keyword deletion rebuilds, computed from the model as it is
// once the keyword's pairs and background mixture are gone.
struct KeywordRemoval {
    uint32_t keyword;
    uint32_t n, u;
    KeywordBases bases;
    uint32_t records, links, params, indices, refs, extras;  // the keyword's counts

    std::vector<uint16_t> state_map;  // old acoustic state -> new, kDeleted when removed
    std::vector<uint32_t> rows_per_state;
    std::vector<int16_t> rows;
    uint32_t state_count = 0, row_count = 0;
};

// Acoustic states that only the keyword uses (its records and its extra
// states, and no other keyword's) are removed; the others are renumbered.
ModelStatus PlanStates(const SoundModelView& v, KeywordRemoval& plan) {
    const uint32_t state_count = v.states.state_count;
    const ModelTotals totals = SoundModelTotals(&v);
    std::vector<uint8_t> own(state_count, 0), other(state_count, 0);
    for (uint32_t i = 0; i < totals.state_records; ++i) {
        const bool mine = i >= plan.bases.record && i < plan.bases.record + plan.records;
        (mine ? own : other)[v.keywords.state_records[i].state_index] = 1;
    }
    for (uint32_t i = 0; i < totals.extra_states; ++i) {
        const bool mine = i >= plan.bases.extra && i < plan.bases.extra + plan.extras;
        (mine ? own : other)[v.keywords.extra_states[i]] = 1;
    }
    const uint32_t stride = Pad4(v.states.row_length);
    plan.state_map.assign(state_count, kDeleted);
    uint32_t row = 0;
    for (uint32_t s = 0; s < state_count; ++s) {
        const uint32_t rows = v.states.rows_per_state[s];
        if (!own[s] || other[s]) {
            plan.state_map[s] = uint16_t(plan.rows_per_state.size());
            plan.rows_per_state.push_back(rows);
            plan.rows.insert(plan.rows.end(), v.states.rows + uint64_t(row) * stride,
                             v.states.rows + uint64_t(row + rows) * stride);
            plan.row_count += rows;
        }
        row += rows;
    }
    plan.state_count = uint32_t(plan.rows_per_state.size());
    return ModelStatus::Ok;
}

// Renumbers the predecessor lists that the remaining records name. Each
// entry of link_lists is either a list's count or one of its record
// indices; a layout in which one entry would be both is refused.
ModelStatus RenumberLinkLists(const SoundModelView& v, const KeywordRemoval& plan, std::vector<uint16_t>& lists) {
    const ModelTotals totals = SoundModelTotals(&v);
    enum : uint8_t { kUnseen, kCount, kIndex };
    std::vector<uint8_t> role(totals.link_entries, kUnseen);
    const uint32_t dropped_first = plan.bases.link, dropped_end = plan.bases.link + plan.links;
    for (uint32_t i = 0; i < totals.state_records; ++i) {
        if (i >= plan.bases.record && i < plan.bases.record + plan.records) continue;
        const StateRecord& r = v.keywords.state_records[i];
        if (r.link >= 0) continue;
        const uint32_t at = uint32_t(-int32_t(r.link));
        const uint32_t count = v.keywords.link_lists[at];
        if (at < dropped_end && at + 1 + count > dropped_first) return ModelStatus::Failure;  // list deleted
        if (role[at] == kIndex) return ModelStatus::Failure;
        if (role[at] == kCount) continue;  // already renumbered for an earlier record
        role[at] = kCount;
        for (uint32_t j = at + 1; j <= at + count; ++j) {
            if (role[j] != kUnseen) return ModelStatus::Failure;
            role[j] = kIndex;
            const uint32_t index = RenumberRecord(v.keywords.link_lists[j], plan.bases.record, plan.records);
            if (index == kDeleted) return ModelStatus::Failure;  // predecessor deleted
            lists[j] = uint16_t(index);
        }
    }
    return ModelStatus::Ok;
}

// The remaining state records: acoustic states renumbered, links moved with
// the records and lists they name, duration-score blocks recomputed as the
// running total of the blocks in front. A record whose predecessor or block
// would not survive the deletion unchanged is refused.
ModelStatus RebuildRecords(const SoundModelView& v, const KeywordRemoval& plan, std::vector<StateRecord>& records,
                           std::vector<uint8_t>& list_link) {
    const ModelTotals totals = SoundModelTotals(&v);
    const uint32_t param_first = plan.bases.param, param_end = plan.bases.param + plan.params;
    uint32_t running = 0;
    for (uint32_t i = 0; i < totals.state_records; ++i) {
        if (i >= plan.bases.record && i < plan.bases.record + plan.records) continue;
        StateRecord r = v.keywords.state_records[i];
        r.state_index = plan.state_map[r.state_index];
        if (r.state_index == kDeleted) return ModelStatus::Failure;
        if (r.link >= 0) {
            const uint32_t index = RenumberRecord(uint32_t(r.link), plan.bases.record, plan.records);
            if (index == kDeleted) return ModelStatus::Failure;
            r.link = int16_t(index);
        } else {
            uint32_t at = uint32_t(-int32_t(r.link));
            if (at >= plan.bases.link + plan.links)
                at -= plan.links;
            else if (at >= plan.bases.link)
                return ModelStatus::Failure;  // its list is deleted
            // Position 0 cannot be named by a negative link (-0 is a record
            // index); FinishLinkLists() moves every list up by one then.
            r.link = int16_t(-int32_t(at));
        }
        // The block must be the one the record had: the same entries, moved
        // forward past the removed keyword's entries when it lay behind them.
        const uint32_t span = uint32_t(StateRecordParamSpan(r));
        uint32_t moved = r.param_index;
        if (moved >= param_end)
            moved -= plan.params;
        else if (plan.params != 0 && moved + span > param_first)
            return ModelStatus::Failure;
        if (moved != running || !FitsU16(running)) return ModelStatus::Failure;
        r.param_index = uint16_t(running);
        running += span;
        records.push_back(r);
        list_link.push_back(v.keywords.state_records[i].link < 0 ? 1 : 0);
    }
    return ModelStatus::Ok;
}

// When the deletion brings a list to position 0, which no negative link can
// name, an empty entry is put in front of link_lists (it becomes part of the
// first keyword that owns entries) and every list link moves up by one.
// A link of 0 left by rebuild_records marks such a list.
ModelStatus FinishLinkLists(std::vector<StateRecord>& records, std::vector<uint16_t>& lists,
                            std::vector<uint16_t>& link_counts, const std::vector<uint8_t>& list_link) {
    bool at_zero = false;
    for (size_t i = 0; i < records.size(); ++i) at_zero = at_zero || (list_link[i] && records[i].link == 0);
    if (!at_zero) return ModelStatus::Ok;
    auto owner = std::find_if(link_counts.begin(), link_counts.end(), [](uint16_t c) { return c != 0; });
    if (owner == link_counts.end() || !FitsU16(uint32_t(*owner) + 1) || !FitsU16(lists.size() + 1))
        return ModelStatus::Failure;
    *owner = uint16_t(*owner + 1);
    lists.insert(lists.begin(), 0);
    for (size_t i = 0; i < records.size(); ++i) {
        if (!list_link[i]) continue;
        const int32_t at = -int32_t(records[i].link) + 1;
        if (at > 0x8000) return ModelStatus::Failure;
        records[i].link = int16_t(-at);
    }
    return ModelStatus::Ok;
}

}  // namespace

ModelStatus ModelDeleteKeyword(SoundModelHandle* handle, int32_t keyword) {
    return Guarded([&]() -> ModelStatus {
        if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
        const SoundModelView& v = handle->view.v5;
        if (keyword < 0 || uint32_t(keyword) >= v.info.keyword_count) return ModelStatus::IndexOutOfRange;
        if (v.info.keyword_count == 1) return ModelStatus::OnlyKeyword;
        // The parse checked every stored index; the keyword's pairs go by
        // ordinal, which selects their second mixtures only when the pair
        // rows mirror user_presence.
        ModelStatus s = SoundModelValidateHandle(handle, ModelChecks{kCheckPairRows});
        if (s != ModelStatus::Ok) return s;
        const uint32_t kw = uint32_t(keyword);

        // Unbind the keyword so that its pairs can go, then remove them and
        // its background mixture.
        const uint64_t mask = v.keywords.no_user_training_mask;
        s = SetScalar(handle, F::NoUserTrainingMask, mask & ~(uint64_t(1) << (kw % 64)));
        for (uint32_t i = 0; s == ModelStatus::Ok && i < v.info.user_count; ++i)
            if (v.users.user_presence[i * v.info.keyword_count + kw] != 0)
                s = ModelDeletePair(handle, keyword, int32_t(i));
        if (s == ModelStatus::Ok) s = ModelStripKeywordBackground(handle, kw);
        if (s != ModelStatus::Ok) return s;

        KeywordRemoval plan{};
        plan.keyword = kw;
        plan.n = v.info.keyword_count;
        plan.u = v.info.user_count;
        plan.bases = SoundModelKeywordBases(&v, kw);
        const KeywordSectionView& k = v.keywords;
        plan.records = k.state_counts[kw];
        plan.links = k.link_counts[kw];
        plan.params = k.param_counts[kw];
        plan.indices = k.index_counts[kw];
        plan.refs = k.ref_counts[kw];
        plan.extras = k.extra_state_counts[kw];
        const uint32_t n = plan.n;
        const uint32_t levels = v.info.keyword_level_count;
        const ModelTotals totals = SoundModelTotals(&v);

        s = PlanStates(v, plan);
        if (s != ModelStatus::Ok) return s;

        // Per-keyword arrays lose entry kw.
        auto without = [&](const auto* values) {
            auto result = ToVector(values, n);
            result.erase(result.begin() + kw);
            return result;
        };
        std::vector<char> names = NameList(handle, false);
        const NameSpan span = NameSpanOf(k.name_lengths, kw);
        EraseRange(names, span.offset, span.length);
        std::vector<int16_t> thresholds = ToVector(k.keyword_thresholds, uint64_t(n) * levels);
        EraseRange(thresholds, uint64_t(kw) * levels, levels);

        // Search network: the keyword's records, lists, blocks, final states,
        // segment checks and extra states go; indices behind them move down.
        std::vector<StateRecord> records;
        std::vector<uint8_t> list_link;
        records.reserve(totals.state_records - plan.records);
        s = RebuildRecords(v, plan, records, list_link);
        if (s != ModelStatus::Ok) return s;
        std::vector<uint16_t> lists = ToVector(k.link_lists, totals.link_entries);
        s = RenumberLinkLists(v, plan, lists);
        if (s != ModelStatus::Ok) return s;
        EraseRange(lists, plan.bases.link, plan.links);
        std::vector<uint16_t> link_counts = without(k.link_counts);
        s = FinishLinkLists(records, lists, link_counts, list_link);
        if (s != ModelStatus::Ok) return s;
        std::vector<int16_t> params = ToVector(k.state_params, totals.param_entries);
        EraseRange(params, plan.bases.param, plan.params);
        std::vector<uint16_t> finals = ToVector(k.state_indices, totals.index_entries);
        EraseRange(finals, plan.bases.index, plan.indices);
        for (uint16_t& f : finals) {
            const uint32_t index = RenumberRecord(f, plan.bases.record, plan.records);
            if (index == kDeleted) return ModelStatus::Failure;
            f = uint16_t(index);
        }
        std::vector<StateRefRecord> refs = ToVector(k.ref_records, totals.ref_records);
        EraseRange(refs, plan.bases.ref, plan.refs);
        for (StateRefRecord& r : refs) {
            const uint32_t index = RenumberRecord(r.state_record, plan.bases.record, plan.records);
            if (index == kDeleted) return ModelStatus::Failure;
            r.state_record = uint16_t(index);
        }
        std::vector<uint16_t> extra = ToVector(k.extra_states, totals.extra_states);
        EraseRange(extra, plan.bases.extra, plan.extras);
        for (uint16_t& e : extra) e = plan.state_map[e];

        std::vector<uint16_t> presence = WithoutColumn(v.users.user_presence, plan.u, n, kw);
        std::vector<uint16_t> gmm_presence = WithoutColumn(v.users.gmm_presence, plan.u + 1, n, kw);

        // Acoustic states first, then the keyword section with each count
        // array just before the array it counts, then the user tables.
        s = FieldWriter(handle)
                .Scalar(F::StateCount, plan.state_count)
                .Scalar(F::RowCount, plan.row_count)
                .Array(F::RowsPerState, plan.rows_per_state)
                .Array(F::StateRows, plan.rows)
                .Scalar(F::KeywordCount, n - 1)
                .Scalar(F::NoUserTrainingMask, MaskWithout(mask, kw, n))
                .Array(F::KeywordNames, names)
                .Array(F::RangeLow, without(k.range_low))
                .Array(F::RangeHigh, without(k.range_high))
                .Array(F::KeywordParamA, without(k.keyword_param_a))
                .Array(F::KeywordThresholds, thresholds)
                .Array(F::KeywordParamB, without(k.keyword_param_b))
                .Array(F::StateCounts, without(k.state_counts))
                .Array(F::StateRecords, records)
                .Array(F::LinkCounts, link_counts)
                .Array(F::LinkLists, lists)
                .Array(F::ParamCounts, without(k.param_counts))
                .Array(F::StateParams, params)
                .Array(F::IndexCounts, without(k.index_counts))
                .Array(F::StateIndices, finals)
                .Array(F::RefCounts, without(k.ref_counts))
                .Array(F::RefRecords, refs)
                .Array(F::KeywordParamC, without(k.keyword_param_c))
                .Array(F::ExtraStateCounts, without(k.extra_state_counts))
                .Array(F::ExtraStates, extra)
                .Array(F::EndRecords, without(k.end_records))
                .Array(F::UserScoreStatsField, without(k.user_score_stats))
                .Array(F::KeywordParamD, without(k.keyword_param_d))
                .Array(F::UserPresence, presence)
                .Array(F::GmmPresence, gmm_presence)
                .Status();
        if (s == ModelStatus::Ok) s = CheckWrittenSize(handle);
        return s;
    });
}

// ---- By names -----------------------------------------------------------------

ModelStatus ModelDeleteByNames(SoundModelHandle* handle, const char* keyword, const char* user) {
    if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
    int32_t kw = -1, us = -1;
    if (keyword != nullptr) {
        const ModelStatus s = SoundModelKeywordIndex(handle, keyword, &kw);
        if (s != ModelStatus::Ok) return s;
    }
    if (user != nullptr) {
        const ModelStatus s = SoundModelUserIndex(handle, user, &us);
        if (s != ModelStatus::Ok) return s;
    }
    if (keyword != nullptr && user != nullptr) return ModelDeletePair(handle, kw, us);
    if (user != nullptr) {
        const ModelStatus s = ModelDeleteBoundKeywords(handle, us);
        if (s != ModelStatus::Ok) return s;
        return ModelDeleteUser(handle, us);
    }
    if (keyword != nullptr) return ModelDeleteKeyword(handle, kw);
    return ModelStatus::Failure;
}
