// Reading the mixture bank and the user tables into working vectors and
// writing them back in their one order.
#include "model/mixture_bank_write_back.h"

#include <algorithm>

namespace model_ops {

using F = ModelFieldId;

MixtureBank read_mixture_bank(const SoundModelView& v) {
    const uint32_t component_count = v.gmms.component_count;
    const uint32_t stride = pad4(v.gmms.feature_dim);
    MixtureBank bank;
    bank.components_per_gmm = to_vector(v.gmms.components_per_gmm, v.gmms.gmm_count);
    bank.consts = to_vector(v.gmms.component_consts, component_count);
    bank.means = to_vector(v.gmms.component_means, uint64_t(component_count) * stride);
    bank.precisions = to_vector(v.gmms.component_precisions, uint64_t(component_count) * stride);
    bank.component_count = component_count;
    return bank;
}

FieldWriter& write_mixture_bank(FieldWriter& writer, const MixtureBank& bank) {
    return writer.scalar(F::GmmCount, bank.components_per_gmm.size())
            .scalar(F::ComponentCount, bank.component_count)
            .array(F::ComponentsPerGmm, bank.components_per_gmm)
            .array(F::ComponentConsts, bank.consts)
            .array(F::ComponentMeans, bank.means)
            .array(F::ComponentPrecisions, bank.precisions);
}

MixtureReferences read_mixture_references(const SoundModelView& v) {
    const ModelTotals totals = sound_model_totals(&v);
    return {to_vector(v.users.pair_user_gmm, totals.trained_pairs), to_vector(v.users.gmm_index, totals.gmm_entries)};
}

FieldWriter& write_mixture_references(FieldWriter& writer, const MixtureReferences& references) {
    return writer.array(F::PairUserGmm, references.pair_user_gmm).array(F::GmmIndex, references.gmm_index);
}

FieldWriter& write_user_rows(FieldWriter& writer, uint32_t user_count, const UserRows& rows) {
    return writer.scalar(F::UserCount, user_count)
            .array(F::UserNames, rows.names)
            .array(F::UserPresence, rows.user_presence)
            .array(F::GmmPresence, rows.gmm_presence);
}

PairTables read_pair_tables(const SoundModelView& v) {
    const uint32_t n = v.info.keyword_count;
    const uint32_t u = v.info.user_count;
    const uint32_t pairs = v.info.pair_count;
    const uint32_t levels = v.info.user_level_count;
    PairTables tables;
    tables.user_presence = to_vector(v.users.user_presence, uint64_t(u) * n);
    tables.gmm_presence = to_vector(v.users.gmm_presence, uint64_t(u + 1) * n);
    tables.pair_user_gmm = to_vector(v.users.pair_user_gmm, pairs);
    tables.gmm_index = to_vector(v.users.gmm_index, sound_model_totals(&v).gmm_entries);
    tables.pair_param = to_vector(v.users.pair_param, pairs);
    tables.pair_thresholds = to_vector(v.users.pair_thresholds, uint64_t(pairs) * levels);
    return tables;
}

void insert_pair(PairTables& tables, uint32_t entry, uint32_t ordinal, uint32_t first, uint16_t param,
                 const int16_t* row, uint32_t levels) {
    tables.pair_user_gmm.insert(tables.pair_user_gmm.begin() + ordinal, uint16_t(first));
    tables.gmm_index.insert(tables.gmm_index.begin() + ordinal, uint16_t(first + 1));
    tables.pair_param.insert(tables.pair_param.begin() + ordinal, param);
    const auto at = tables.pair_thresholds.begin() + uint64_t(ordinal) * levels;
    if (row == nullptr)
        tables.pair_thresholds.insert(at, levels, 0);
    else
        tables.pair_thresholds.insert(at, row, row + levels);
    tables.user_presence[entry] = 1;
    tables.gmm_presence[entry] = 1;
}

void remove_pair(PairTables& tables, uint32_t entry, uint32_t ordinal, uint32_t levels) {
    tables.user_presence[entry] = 0;
    tables.gmm_presence[entry] = 0;
    tables.pair_user_gmm.erase(tables.pair_user_gmm.begin() + ordinal);
    tables.gmm_index.erase(tables.gmm_index.begin() + ordinal);
    tables.pair_param.erase(tables.pair_param.begin() + ordinal);
    // Clipped to the table: a row past its end takes nothing with it.
    const uint64_t at = std::min<uint64_t>(uint64_t(ordinal) * levels, tables.pair_thresholds.size());
    const uint64_t end = std::min<uint64_t>(at + levels, tables.pair_thresholds.size());
    tables.pair_thresholds.erase(tables.pair_thresholds.begin() + at, tables.pair_thresholds.begin() + end);
}

FieldWriter& write_pair_tables(FieldWriter& writer, const PairTables& tables) {
    return writer.array(F::UserPresence, tables.user_presence)
            .array(F::GmmPresence, tables.gmm_presence)
            .array(F::PairUserGmm, tables.pair_user_gmm)
            .array(F::GmmIndex, tables.gmm_index)
            .array(F::PairParam, tables.pair_param)
            .array(F::PairThresholds, tables.pair_thresholds);
}

}  // namespace model_ops
