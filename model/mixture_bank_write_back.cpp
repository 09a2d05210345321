// Reading the mixture bank and the user tables into working vectors and
// writing them back in their one order.
#include "model/mixture_bank_write_back.h"

#include <algorithm>

namespace model_ops {

using F = ModelFieldId;

// Copies the mixture and user tables out of a model view into vectors that can grow or shrink,
// edits trained pairs in them, and passes them to a FieldWriter. The Read functions size their
// vectors from the view's counts; InsertPair and RemovePair then keep the pair tables and presence
// flags in step without touching the mixture bank. The Write functions return the writer, so calls
// can be chained, and their field order matters because counts and presence tables size the arrays
// that follow.
MixtureBank ReadMixtureBank(const SoundModelView& v) {
    const uint32_t component_count = v.gmms.component_count;
    const uint32_t stride = Pad4(v.gmms.feature_dim);
    MixtureBank bank;
    bank.components_per_gmm = ToVector(v.gmms.components_per_gmm, v.gmms.gmm_count);
    bank.consts = ToVector(v.gmms.component_consts, component_count);
    bank.means = ToVector(v.gmms.component_means, uint64_t(component_count) * stride);
    bank.precisions = ToVector(v.gmms.component_precisions, uint64_t(component_count) * stride);
    bank.component_count = component_count;
    return bank;
}

FieldWriter& WriteMixtureBank(FieldWriter& writer, const MixtureBank& bank) {
    // The mixture count comes from the vector's size, but component_count is a separate field:
    // whoever adds or removes components must update it as well as the arrays.
    return writer.Scalar(F::GmmCount, bank.components_per_gmm.size())
        .Scalar(F::ComponentCount, bank.component_count)
        .Array(F::ComponentsPerGmm, bank.components_per_gmm)
        .Array(F::ComponentConsts, bank.consts)
        .Array(F::ComponentMeans, bank.means)
        .Array(F::ComponentPrecisions, bank.precisions);
}

MixtureReferences ReadMixtureReferences(const SoundModelView& v) {
    const ModelTotals totals = SoundModelTotals(&v);
    return {ToVector(v.users.pair_user_gmm, totals.trained_pairs), ToVector(v.users.gmm_index, totals.gmm_entries)};
}

FieldWriter& WriteMixtureReferences(FieldWriter& writer, const MixtureReferences& references) {
    return writer.Array(F::PairUserGmm, references.pair_user_gmm).Array(F::GmmIndex, references.gmm_index);
}

// The count is a parameter because names holds strings of varying length, so its size does not
// give the number of users.
FieldWriter& WriteUserRows(FieldWriter& writer, uint32_t user_count, const UserRows& rows) {
    return writer.Scalar(F::UserCount, user_count)
        .Array(F::UserNames, rows.names)
        .Array(F::UserPresence, rows.user_presence)
        .Array(F::GmmPresence, rows.gmm_presence);
}

PairTables ReadPairTables(const SoundModelView& v) {
    const uint32_t n = v.info.keyword_count;
    const uint32_t u = v.info.user_count;
    const uint32_t pairs = v.info.pair_count;
    const uint32_t levels = v.info.user_level_count;
    PairTables tables;
    tables.user_presence = ToVector(v.users.user_presence, uint64_t(u) * n);
    // With n = 3 and u = 2 this has 6 entries and gmm_presence has 9. User 1, keyword 2 is entry 5
    // in both; entries 6 to 8 are the background row. That is why one entry index serves both
    // tables.
    tables.gmm_presence = ToVector(v.users.gmm_presence, uint64_t(u + 1) * n);
    tables.pair_user_gmm = ToVector(v.users.pair_user_gmm, pairs);
    tables.gmm_index = ToVector(v.users.gmm_index, SoundModelTotals(&v).gmm_entries);
    tables.pair_param = ToVector(v.users.pair_param, pairs);
    tables.pair_thresholds = ToVector(v.users.pair_thresholds, uint64_t(pairs) * levels);
    return tables;
}

void InsertPair(PairTables& tables, uint32_t entry, uint32_t ordinal, uint32_t first, uint16_t param,
                const int16_t* row, uint32_t levels) {
    // Later pairs move up by one. The same ordinal fits gmm_index because background entries come
    // after those of the users: inserting ordinal 1 with first = 8 turns {4, 6} into {4, 8, 6} and
    // gmm_index {5, 7, 0} into {5, 9, 7, 0}.
    tables.pair_user_gmm.insert(tables.pair_user_gmm.begin() + ordinal, uint16_t(first));
    tables.gmm_index.insert(tables.gmm_index.begin() + ordinal, uint16_t(first + 1));
    tables.pair_param.insert(tables.pair_param.begin() + ordinal, param);
    // Rows lie end to end, so ordinal 2 with 3 levels starts at value 6. The row pointer must not
    // point into this same vector, which the insertion may move.
    const auto at = tables.pair_thresholds.begin() + uint64_t(ordinal) * levels;
    if (row == nullptr)
        tables.pair_thresholds.insert(at, levels, 0);
    else
        tables.pair_thresholds.insert(at, row, row + levels);
    tables.user_presence[entry] = 1;
    tables.gmm_presence[entry] = 1;
}

// The ordinal must be that of an existing pair, since the three single-value erases are not
// clipped. The flags are cleared in place, so the presence tables keep their length.
void RemovePair(PairTables& tables, uint32_t entry, uint32_t ordinal, uint32_t levels) {
    tables.user_presence[entry] = 0;
    tables.gmm_presence[entry] = 0;
    tables.pair_user_gmm.erase(tables.pair_user_gmm.begin() + ordinal);
    tables.gmm_index.erase(tables.gmm_index.begin() + ordinal);
    tables.pair_param.erase(tables.pair_param.begin() + ordinal);
    // Clipped to the table: a row past its end takes nothing with it.
    const uint64_t at = std::min<uint64_t>(uint64_t(ordinal) * levels, tables.pair_thresholds.size());
    // With 3 levels and ordinal 2, a table of 8 values loses its last two and a table of 6 loses
    // none.
    const uint64_t end = std::min<uint64_t>(at + levels, tables.pair_thresholds.size());
    tables.pair_thresholds.erase(tables.pair_thresholds.begin() + at, tables.pair_thresholds.begin() + end);
}

// Writes neither the user count nor the names: inserting or removing a pair leaves the number of
// users as it was.
FieldWriter& WritePairTables(FieldWriter& writer, const PairTables& tables) {
    return writer.Array(F::UserPresence, tables.user_presence)
        .Array(F::GmmPresence, tables.gmm_presence)
        .Array(F::PairUserGmm, tables.pair_user_gmm)
        .Array(F::GmmIndex, tables.gmm_index)
        .Array(F::PairParam, tables.pair_param)
        .Array(F::PairThresholds, tables.pair_thresholds);
}

}  // namespace model_ops
