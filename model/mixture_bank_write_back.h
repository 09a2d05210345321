// The mixture bank and the user tables that point into it, as the model
// operations (extend, delete, merge) rebuild them in working vectors and
// write them back. Each table is written in one order only, the one that
// puts every count ahead of the arrays it sizes, so that adding a user, a
// pair or a mixture and taking it away again go through the same writes.
#ifndef KXVEDRA_MODEL_MIXTURE_BANK_WRITE_BACK_H
#define KXVEDRA_MODEL_MIXTURE_BANK_WRITE_BACK_H

#include <cstdint>
#include <vector>

#include "model/model_extend_arrays.h"
#include "model/sound_model_view.h"

namespace model_ops {

// The mixtures: components per mixture and, per component, its constant and
// Pad4(feature_dim) mean and precision values. gmm_count is the size of
// components_per_gmm; component_count is kept apart, as the operations
// compute it from the counts they add or take away.
struct MixtureBank {
    std::vector<uint32_t> components_per_gmm;
    std::vector<int32_t> consts;
    std::vector<int16_t> means;
    std::vector<int16_t> precisions;
    uint32_t component_count = 0;
};

// The whole bank of a version-5 view.
MixtureBank ReadMixtureBank(const SoundModelView& v);

// gmm_count, component_count, then the four arrays.
FieldWriter& WriteMixtureBank(FieldWriter& writer, const MixtureBank& bank);

// The two lists of mixture indices: a trained pair's first mixture (one
// entry per one in user_presence) and every mixture gmm_presence names
// (one per one in gmm_presence, the background row included).
struct MixtureReferences {
    std::vector<uint16_t> pair_user_gmm;
    std::vector<uint16_t> gmm_index;
};

// Both lists as the view's presence tables count them.
MixtureReferences ReadMixtureReferences(const SoundModelView& v);

// pair_user_gmm, then gmm_index.
FieldWriter& WriteMixtureReferences(FieldWriter& writer, const MixtureReferences& references);

// A mixture renumbering: every index of both lists passes through `renumber`.
template <typename Renumber>
void RenumberMixtureReferences(MixtureReferences& references, Renumber renumber) {
    for (uint16_t& index : references.pair_user_gmm) index = renumber(index);
    for (uint16_t& index : references.gmm_index) index = renumber(index);
}

// The user rows of the user tables: the names (exact bytes with their
// terminators), u * n entries of user_presence and (u + 1) * n of
// gmm_presence, the background row last.
struct UserRows {
    std::vector<char> names;
    std::vector<uint16_t> user_presence;
    std::vector<uint16_t> gmm_presence;
};

// user_count, the names, user_presence, then gmm_presence.
FieldWriter& WriteUserRows(FieldWriter& writer, uint32_t user_count, const UserRows& rows);

// Everything a trained pair has in the user tables: its presence flags, its
// mixtures, its pair_param and its row of user_level_count thresholds, for
// pair_count pairs in ordinal order (user-major, keyword-minor).
struct PairTables {
    std::vector<uint16_t> user_presence;
    std::vector<uint16_t> gmm_presence;
    std::vector<uint16_t> pair_user_gmm;
    std::vector<uint16_t> gmm_index;
    std::vector<uint16_t> pair_param;
    std::vector<int16_t> pair_thresholds;
};

// The tables of a version-5 view, pair arrays as long as its pair_count.
PairTables ReadPairTables(const SoundModelView& v);

// Marks presence entry `entry` (user * n + keyword) trained as pair ordinal
// `ordinal` with mixtures `first` and first + 1, `param` and the threshold
// row `row` of `levels` values (zeros when row is null).
void InsertPair(PairTables& tables, uint32_t entry, uint32_t ordinal, uint32_t first, uint16_t param,
                const int16_t* row, uint32_t levels);

// The opposite: entry `entry` untrained, pair ordinal `ordinal` and its row
// of `levels` thresholds gone (its mixtures stay in the bank).
void RemovePair(PairTables& tables, uint32_t entry, uint32_t ordinal, uint32_t levels);

// user_presence first: it sets pair_count, which the pair arrays follow.
// Then gmm_presence, pair_user_gmm, gmm_index, pair_param, pair_thresholds.
FieldWriter& WritePairTables(FieldWriter& writer, const PairTables& tables);

}  // namespace model_ops

#endif
