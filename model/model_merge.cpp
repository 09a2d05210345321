// Merging two models: the one-way merge that folds one model into a deep
// copy of another, and the two-way merge that accepts only what succeeds
// in both directions.
#include "model/model_merge.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "model/mixture_bank_write_back.h"
#include "model/model_extend.h"
#include "model/model_extend_arrays.h"
#include "model/sound_model_copy.h"
#include "model/sound_model_validator.h"

using namespace model_ops;
using F = ModelFieldId;

namespace {

// Appends `count` entries of `from` starting at `first` to `to`.
template <typename T>
void Append(std::vector<T>& to, const T* from, uint64_t first, uint64_t count) {
    if (count != 0) to.insert(to.end(), from + first, from + first + count);
}

// Mixture g of a model as a source for insertion.
MixtureSource MixtureSourceOf(const SoundModelView& v, uint32_t g) {
    const uint32_t base = SoundModelMixtureComponentBase(&v, g);
    const uint64_t stride = Pad4(v.gmms.feature_dim);
    return {v.gmms.components_per_gmm[g], v.gmms.component_consts + base, v.gmms.component_means + base * stride,
            v.gmms.component_precisions + base * stride};
}

// Acoustic states and background mixtures brought over from Y while its
// keywords are appended. They go behind out's own states and mixtures and
// are handed to out once, after the last append: the appended records and
// gmm_index entries name them by the indices they will have.
struct Imports {
    const SoundModelView* y;
    uint32_t state_base, row_base, gmm_base, component_base;  // out's counts before the appends
    uint32_t row_stride, gmm_stride;
    std::vector<uint32_t> rows_per_state;
    std::vector<int16_t> rows;
    uint32_t row_count = 0;
    std::vector<uint32_t> components_per_gmm;
    std::vector<int32_t> consts;
    std::vector<int16_t> means, precisions;
    uint32_t component_count = 0;

    Imports(const SoundModelView& out, const SoundModelView& from)
        : y(&from),
          state_base(out.states.state_count),
          row_base(out.states.row_count),
          gmm_base(out.gmms.gmm_count),
          component_base(out.gmms.component_count),
          row_stride(Pad4(from.states.row_length)),
          gmm_stride(Pad4(from.gmms.feature_dim)) {}

    // Copies Y's state s behind out's states; its index in out, or -1 when
    // the counts would outgrow 16 bits.
    int32_t ImportState(uint32_t s) {
        const uint32_t rows_of_s = y->states.rows_per_state[s];
        if (!FitsU16(uint64_t(state_base) + rows_per_state.size() + 1) ||
            !FitsU16(uint64_t(row_base) + row_count + rows_of_s))
            return -1;
        Append(rows, y->states.rows, uint64_t(SoundModelStateRowBase(y, s)) * row_stride,
               uint64_t(rows_of_s) * row_stride);
        rows_per_state.push_back(rows_of_s);
        row_count += rows_of_s;
        return int32_t(state_base + rows_per_state.size() - 1);
    }

    // Copies Y's mixture g behind out's mixtures; its index in out, or -1.
    int32_t ImportMixture(uint32_t g) {
        const MixtureSource m = MixtureSourceOf(*y, g);
        if (!FitsU16(uint64_t(gmm_base) + components_per_gmm.size() + 1) ||
            !FitsU16(uint64_t(component_base) + component_count + m.components))
            return -1;
        components_per_gmm.push_back(m.components);
        consts.insert(consts.end(), m.consts, m.consts + m.components);
        means.insert(means.end(), m.means, m.means + uint64_t(m.components) * gmm_stride);
        precisions.insert(precisions.end(), m.precisions, m.precisions + uint64_t(m.components) * gmm_stride);
        component_count += m.components;
        return int32_t(gmm_base + components_per_gmm.size() - 1);
    }

    // Hands the imported states and mixtures to out.
    ModelStatus Flush(SoundModelHandle* out) const {
        const SoundModelView& o = out->view.v5;
        ModelStatus s = ModelStatus::Ok;
        if (!rows_per_state.empty()) {
            std::vector<uint32_t> all_per_state = ToVector(o.states.rows_per_state, state_base);
            all_per_state.insert(all_per_state.end(), rows_per_state.begin(), rows_per_state.end());
            std::vector<int16_t> all_rows = ToVector(o.states.rows, uint64_t(row_base) * row_stride);
            all_rows.insert(all_rows.end(), rows.begin(), rows.end());
            s = FieldWriter(out)
                    .Scalar(F::StateCount, all_per_state.size())
                    .Scalar(F::RowCount, row_base + row_count)
                    .Array(F::RowsPerState, all_per_state)
                    .Array(F::StateRows, all_rows)
                    .Status();
        }
        if (s == ModelStatus::Ok && !components_per_gmm.empty()) {
            MixtureBank bank;
            bank.components_per_gmm = ToVector(o.gmms.components_per_gmm, gmm_base);
            bank.components_per_gmm.insert(bank.components_per_gmm.end(), components_per_gmm.begin(),
                                           components_per_gmm.end());
            bank.consts = ToVector(o.gmms.component_consts, component_base);
            bank.consts.insert(bank.consts.end(), consts.begin(), consts.end());
            bank.means = ToVector(o.gmms.component_means, uint64_t(component_base) * gmm_stride);
            bank.means.insert(bank.means.end(), means.begin(), means.end());
            bank.precisions = ToVector(o.gmms.component_precisions, uint64_t(component_base) * gmm_stride);
            bank.precisions.insert(bank.precisions.end(), precisions.begin(), precisions.end());
            bank.component_count = component_base + component_count;
            FieldWriter writer(out);
            s = WriteMixtureBank(writer, bank).Status();
        }
        return s;
    }
};

// Appends keyword k of Y to out: its per-keyword entries, its search network
// (records, predecessor lists, duration scores, final states, segment
// checks) moved to out's positions, the acoustic states it uses and its
// background state imported as new states, its background mixture imported
// as a new mixture (both through `imports`), and a new column in out's user
// tables.
ModelStatus AppendKeyword(SoundModelHandle* out, const SoundModelHandle* yh, uint32_t k, Imports& imports) {
    const SoundModelView& o = out->view.v5;
    const SoundModelView& y = yh->view.v5;
    const KeywordSectionView& ok = o.keywords;
    const KeywordSectionView& yk = y.keywords;

    if (o.directory.mode_word != y.directory.mode_word || o.info.keyword_level_count != y.info.keyword_level_count ||
        o.info.normaliser_param != y.info.normaliser_param || ok.keyword_param != yk.keyword_param ||
        o.states.row_length != y.states.row_length)
        return ModelStatus::Failure;

    const uint32_t n = o.info.keyword_count;
    const uint32_t u = o.info.user_count;
    const uint32_t levels = o.info.keyword_level_count;
    const ModelTotals ot = SoundModelTotals(&o);
    const KeywordBases yb = SoundModelKeywordBases(&y, k);
    const uint32_t records = yk.state_counts[k], links = yk.link_counts[k], params = yk.param_counts[k];
    const uint32_t finals = yk.index_counts[k], refs = yk.ref_counts[k], extras = yk.extra_state_counts[k];

    if (!FitsU16(uint64_t(n) + 1) || !FitsU16(uint64_t(ot.state_records) + records) ||
        !FitsU16(uint64_t(ot.link_entries) + links) || !FitsU16(uint64_t(ot.param_entries) + params) ||
        !FitsU16(uint64_t(ot.index_entries) + finals) || !FitsU16(uint64_t(ot.ref_records) + refs) ||
        !FitsU16(uint64_t(ot.extra_states) + extras))
        return ModelStatus::Failure;

    // A record index of keyword k in Y, moved to out; false when it names a
    // record outside the keyword.
    const int64_t record_shift = int64_t(ot.state_records) - int64_t(yb.record);
    auto move_record = [&](uint32_t index, uint32_t* moved) {
        if (index < yb.record || index >= yb.record + records) return false;
        *moved = uint32_t(int64_t(index) + record_shift);
        return true;
    };

    // Search states.
    std::vector<StateRecord> new_records = ToVector(ok.state_records, ot.state_records);
    // A list that would land at position 0 cannot be named by a negative
    // link (-0 is a record index): the keyword's part then starts with an
    // empty entry.
    uint32_t pad = 0;
    for (uint32_t i = 0; i < records && ot.link_entries == 0; ++i)
        if (yk.state_records[yb.record + i].link < 0 &&
            uint32_t(-int32_t(yk.state_records[yb.record + i].link)) == yb.link)
            pad = 1;
    const uint32_t list_base = ot.link_entries + pad;
    if (!FitsU16(uint64_t(list_base) + links)) return ModelStatus::Failure;
    std::vector<uint16_t> new_lists = ToVector(ok.link_lists, ot.link_entries);
    if (pad != 0) new_lists.push_back(0);
    Append(new_lists, yk.link_lists, yb.link, links);
    std::vector<uint8_t> list_role(links, 0);             // 1 count, 2 index: each entry renumbered once
    std::vector<std::pair<uint32_t, uint32_t>> imported;  // Y state -> out state, this keyword's records
    for (uint32_t i = 0; i < records; ++i) {
        StateRecord r = yk.state_records[yb.record + i];
        auto known = std::find_if(imported.rbegin(), imported.rend(),
                                  [&](const auto& entry) { return entry.first == r.state_index; });
        uint32_t mapped = 0;
        if (known != imported.rend()) {
            mapped = known->second;
        } else {
            const int32_t fresh = imports.ImportState(r.state_index);
            if (fresh < 0) return ModelStatus::Failure;
            mapped = uint32_t(fresh);
            imported.emplace_back(r.state_index, mapped);
        }
        r.state_index = uint16_t(mapped);
        if (r.link >= 0) {
            uint32_t moved = 0;
            if (!move_record(uint32_t(r.link), &moved) || moved > 0x7FFF) return ModelStatus::Failure;
            r.link = int16_t(moved);
        } else {
            // The list must lie in the keyword's own part of link_lists.
            const uint32_t at = uint32_t(-int32_t(r.link));
            if (at < yb.link || at >= yb.link + links) return ModelStatus::Failure;
            const uint32_t local = at - yb.link;
            const uint32_t count = yk.link_lists[at];
            if (local + 1 + count > links) return ModelStatus::Failure;
            const uint32_t moved_at = list_base + local;
            if (moved_at == 0 || moved_at > 0x8000) return ModelStatus::Failure;  // not expressible as a link
            r.link = int16_t(-int32_t(moved_at));
            if (list_role[local] == 2) return ModelStatus::Failure;
            if (list_role[local] == 0) {
                list_role[local] = 1;
                for (uint32_t j = local + 1; j <= local + count; ++j) {
                    uint32_t moved = 0;
                    if (list_role[j] != 0 || !move_record(yk.link_lists[yb.link + j], &moved))
                        return ModelStatus::Failure;
                    list_role[j] = 2;
                    new_lists[list_base + j] = uint16_t(moved);
                }
            }
        }
        // The duration-score block must be the keyword's own.
        const uint32_t span = uint32_t(StateRecordParamSpan(r));
        if (r.param_index < yb.param || uint64_t(r.param_index) + span > uint64_t(yb.param) + params)
            return ModelStatus::Failure;
        r.param_index = uint16_t(r.param_index - yb.param + ot.param_entries);
        new_records.push_back(r);
    }

    std::vector<int16_t> new_params = ToVector(ok.state_params, ot.param_entries);
    Append(new_params, yk.state_params, yb.param, params);
    std::vector<uint16_t> new_finals = ToVector(ok.state_indices, ot.index_entries);
    for (uint32_t f = 0; f < finals; ++f) {
        uint32_t moved = 0;
        if (!move_record(yk.state_indices[yb.index + f], &moved)) return ModelStatus::Failure;
        new_finals.push_back(uint16_t(moved));
    }
    std::vector<StateRefRecord> new_refs = ToVector(ok.ref_records, ot.ref_records);
    for (uint32_t r = 0; r < refs; ++r) {
        StateRefRecord ref = yk.ref_records[yb.ref + r];
        uint32_t moved = 0;
        if (!move_record(ref.state_record, &moved)) return ModelStatus::Failure;
        ref.state_record = uint16_t(moved);
        new_refs.push_back(ref);
    }
    // The background state is always imported afresh.
    std::vector<uint16_t> new_extra = ToVector(ok.extra_states, ot.extra_states);
    for (uint32_t e = 0; e < extras; ++e) {
        const int32_t fresh = imports.ImportState(yk.extra_states[yb.extra + e]);
        if (fresh < 0) return ModelStatus::Failure;
        new_extra.push_back(uint16_t(fresh));
    }

    // Per-keyword entries: out's, then Y's entry k.
    auto appended = [&](const auto* mine, const auto* theirs) {
        auto result = ToVector(mine, n);
        result.push_back(theirs[k]);
        return result;
    };
    std::vector<char> names = NameList(out, false);
    {
        const std::vector<char> y_names = NameList(yh, false);
        const NameSpan span = NameSpanOf(yk.name_lengths, k);
        Append(names, y_names.data(), span.offset, span.length);
        if (Pad4(uint32_t(names.size())) > 0x7FFF) return ModelStatus::Failure;  // name_bytes is a signed 16-bit field
    }
    std::vector<int16_t> thresholds = ToVector(ok.keyword_thresholds, uint64_t(n) * levels);
    Append(thresholds, yk.keyword_thresholds, uint64_t(k) * levels, levels);

    // User tables: a new column; the background flag of the new keyword
    // comes from Y, and with it Y's background mixture.
    std::vector<uint16_t> presence;
    presence.reserve(uint64_t(u) * (n + 1));
    std::vector<uint16_t> gmm_presence;
    gmm_presence.reserve(uint64_t(u + 1) * (n + 1));
    for (uint32_t j = 0; j <= u; ++j) {
        if (j < u) {
            Append(presence, o.users.user_presence, uint64_t(j) * n, n);
            presence.push_back(0);
        }
        Append(gmm_presence, o.users.gmm_presence, uint64_t(j) * n, n);
        gmm_presence.push_back(0);
    }
    const uint32_t y_background_entry = uint32_t(y.info.user_count) * y.info.keyword_count + k;
    const bool has_background = y.users.gmm_presence[y_background_entry] != 0;
    std::vector<uint16_t> gmm_index = ToVector(o.users.gmm_index, ot.gmm_entries);
    if (has_background) {
        if (o.gmms.feature_dim != y.gmms.feature_dim) return ModelStatus::Failure;
        const int32_t fresh =
            imports.ImportMixture(y.users.gmm_index[OnesBefore(y.users.gmm_presence, y_background_entry)]);
        if (fresh < 0) return ModelStatus::Failure;
        gmm_presence.back() = 1;  // entry [u][n], the last of user-major order
        gmm_index.push_back(uint16_t(fresh));
    }

    uint64_t mask = ok.no_user_training_mask;
    if (KeywordBound(y, k)) mask |= uint64_t(1) << (n % 64);
    const uint32_t renorm = std::max(o.info.score_renorm_interval, y.info.score_renorm_interval);

    // Scalars, then the arrays in identifier order, so that each count
    // array is in place before the array it counts. The imported states and
    // mixtures follow after the last keyword (Imports::Flush).
    std::vector<uint16_t> link_counts = ToVector(ok.link_counts, n);
    link_counts.push_back(uint16_t(links + pad));
    return FieldWriter(out)
        .Scalar(F::ScoreRenormInterval, renorm)
        .Scalar(F::KeywordCount, n + 1)
        .Scalar(F::NoUserTrainingMask, mask)
        .Array(F::RangeLow, appended(ok.range_low, yk.range_low))
        .Array(F::RangeHigh, appended(ok.range_high, yk.range_high))
        .Array(F::KeywordNames, names)
        .Array(F::KeywordParamA, appended(ok.keyword_param_a, yk.keyword_param_a))
        .Array(F::KeywordThresholds, thresholds)
        .Array(F::KeywordParamB, appended(ok.keyword_param_b, yk.keyword_param_b))
        .Array(F::StateCounts, appended(ok.state_counts, yk.state_counts))
        .Array(F::LinkCounts, link_counts)
        .Array(F::ParamCounts, appended(ok.param_counts, yk.param_counts))
        .Array(F::IndexCounts, appended(ok.index_counts, yk.index_counts))
        .Array(F::RefCounts, appended(ok.ref_counts, yk.ref_counts))
        .Array(F::StateRecords, new_records)
        .Array(F::LinkLists, new_lists)
        .Array(F::StateParams, new_params)
        .Array(F::StateIndices, new_finals)
        .Array(F::RefRecords, new_refs)
        .Array(F::KeywordParamC, appended(ok.keyword_param_c, yk.keyword_param_c))
        .Array(F::ExtraStateCounts, appended(ok.extra_state_counts, yk.extra_state_counts))
        .Array(F::ExtraStates, new_extra)
        .Array(F::EndRecords, appended(ok.end_records, yk.end_records))
        .Array(F::UserScoreStatsField, appended(ok.user_score_stats, yk.user_score_stats))
        .Array(F::KeywordParamD, appended(ok.keyword_param_d, yk.keyword_param_d))
        .Array(F::UserPresence, presence)
        .Array(F::GmmPresence, gmm_presence)
        .Array(F::GmmIndex, gmm_index)
        .Status();
}

// Adds pair `ordinal` of Y to out as the pair (keyword kw, user us): Y's two
// mixtures go in at kw's insertion point, and the pair's parameter and
// threshold row follow them.
ModelStatus AddPairFrom(SoundModelHandle* out, uint32_t kw, uint32_t us, const SoundModelHandle* yh, uint32_t ordinal) {
    const SoundModelView& o = out->view.v5;
    const SoundModelView& y = yh->view.v5;
    if (o.gmms.feature_dim != y.gmms.feature_dim || o.info.user_level_count != y.info.user_level_count)
        return ModelStatus::Failure;
    if (!FitsU16(uint64_t(o.info.pair_count) + 1)) return ModelStatus::Failure;

    uint32_t p = ModelMixtureInsertionPoint(out, kw);
    if (p > o.gmms.gmm_count) p = 0;
    ModelStatus s = ModelInsertPairMixtures(out, p, MixtureSourceOf(y, y.users.pair_user_gmm[ordinal]),
                                            MixtureSourceOf(y, y.users.gmm_index[ordinal]));
    if (s != ModelStatus::Ok) return s;

    const uint32_t levels = o.info.user_level_count;
    const uint32_t entry = us * o.info.keyword_count + kw;
    const uint32_t d = OnesBefore(o.users.user_presence, entry);
    PairTables tables = ReadPairTables(o);
    InsertPair(tables, entry, d, p, y.users.pair_param[ordinal], y.users.pair_thresholds + uint64_t(ordinal) * levels,
               levels);
    FieldWriter writer(out);
    return WritePairTables(writer, tables).Status();
}

ModelStatus MergeOneWay(const SoundModelHandle* x, const SoundModelHandle* y, SoundModelHandle* out) {
    if (x == nullptr || y == nullptr || out == nullptr) return ModelStatus::MissingArgument;
    if (x->format_version != y->format_version) return ModelStatus::Failure;
    ModelStatus s = SoundModelCopy(out, x);
    if (s != ModelStatus::Ok) return s;
    out->format_version = x->format_version;
    // Both models are followed index by index below; their parse checked
    // every stored index, the pairs are followed by ordinal as well.
    const ModelChecks pairs{kCheckPairRows};
    if ((s = SoundModelValidateHandle(x, pairs)) != ModelStatus::Ok) return s;
    if ((s = SoundModelValidateHandle(y, pairs)) != ModelStatus::Ok) return s;

    const SoundModelView& o = out->view.v5;
    const SoundModelView& yv = y->view.v5;
    const uint32_t x_keywords = x->view.v5.info.keyword_count;
    const uint32_t yn = yv.info.keyword_count;
    const uint32_t yu = yv.info.user_count;
    bool changed = false;

    // Keywords: shared when identical to one of X's, else appended. Y's
    // keyword k lands at out keyword keyword_map[k].
    std::vector<uint32_t> keyword_map(yn, 0);
    Imports imports(o, yv);
    char y_name[kNameBufferSize], x_name[kNameBufferSize], user_name[kNameBufferSize];
    for (uint32_t k = 0; k < yn; ++k) {
        if (SoundModelKeywordName(y, int32_t(k), y_name) != ModelStatus::Ok) return ModelStatus::Failure;
        int32_t shared = -1;
        for (uint32_t i = 0; i < x_keywords && shared < 0; ++i) {
            const int32_t equal = ModelKeywordEqual(out, i, y, k);
            if (equal < 0) return ModelStatus::Failure;
            if (equal == 0) {
                shared = int32_t(i);
                break;
            }
            if (SoundModelKeywordName(out, int32_t(i), x_name) != ModelStatus::Ok) return ModelStatus::Failure;
            if (std::strcmp(x_name, y_name) == 0) return ModelStatus::KeywordConflict;
        }
        if (shared < 0) {
            keyword_map[k] = o.info.keyword_count;
            if ((s = AppendKeyword(out, y, k, imports)) != ModelStatus::Ok) return s;
            changed = true;
            continue;
        }
        keyword_map[k] = uint32_t(shared);
        // A user trained for a shared keyword in both models is a conflict.
        for (uint32_t j = 0; j < yu; ++j) {
            if (yv.users.user_presence[j * yn + k] == 0) continue;
            if (SoundModelUserName(y, int32_t(j), user_name) != ModelStatus::Ok) return ModelStatus::Failure;
            int32_t us = -1;
            if (SoundModelUserIndex(out, user_name, &us) == ModelStatus::Ok &&
                SoundModelPairTrained(out, shared, us) == 1)
                return ModelStatus::PairAlreadyTrained;
        }
    }

    if ((s = imports.Flush(out)) != ModelStatus::Ok) return s;

    // Users, matched by name.
    for (uint32_t j = 0; j < yu; ++j) {
        if (SoundModelUserName(y, int32_t(j), user_name) != ModelStatus::Ok) return ModelStatus::Failure;
        s = ModelAddUser(out, user_name);
        if (s == ModelStatus::UserExists) continue;
        if (s != ModelStatus::Ok) return s;
        changed = true;
    }

    // Pairs, in Y's ordinal order.
    uint32_t ordinal = 0;
    for (uint32_t j = 0; j < yu; ++j) {
        for (uint32_t k = 0; k < yn; ++k) {
            if (yv.users.user_presence[j * yn + k] == 0) continue;
            if (SoundModelUserName(y, int32_t(j), user_name) != ModelStatus::Ok) return ModelStatus::Failure;
            int32_t us = -1;
            if ((s = SoundModelUserIndex(out, user_name, &us)) != ModelStatus::Ok) return s;
            const uint32_t kw = keyword_map[k];
            if (SoundModelPairTrained(out, int32_t(kw), us) == 1) {
                int32_t existing = -1;
                if (SoundModelPairOrdinal(out, int32_t(kw), us, &existing) != ModelStatus::Ok ||
                    ModelPairEqual(out, uint32_t(existing), y, ordinal) != 0)
                    return ModelStatus::PairAlreadyTrained;
            } else {
                if ((s = AddPairFrom(out, kw, uint32_t(us), y, ordinal)) != ModelStatus::Ok) return s;
                changed = true;
            }
            ++ordinal;
        }
    }

    if (!changed) return ModelStatus::MergeAddsNothing;
    return CheckWrittenSize(out);
}

}  // namespace

ModelStatus ModelMergeOneWay(const SoundModelHandle* base, const SoundModelHandle* added, SoundModelHandle* out) {
    return Guarded([&] { return MergeOneWay(base, added, out); });
}

ModelStatus ModelMerge(const SoundModelHandle* a, const SoundModelHandle* b, SoundModelHandle* out) {
    if (a == nullptr || b == nullptr || out == nullptr) return ModelStatus::MissingArgument;
    // B as the base first: the merge must succeed that way too.
    SoundModelHandle* reverse = SoundModelHandleCreate();
    if (reverse == nullptr) return ModelStatus::Failure;
    const ModelStatus checked = ModelMergeOneWay(b, a, reverse);
    SoundModelHandleDestroy(reverse);
    if (checked != ModelStatus::Ok) return checked;
    return ModelMergeOneWay(a, b, out);
}
