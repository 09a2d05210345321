// Extending a model with users and pairs.
#include "model/model_extend.h"

#include <cstring>
#include <vector>

#include "model/mixture_bank_write_back.h"
#include "model/model_extend_arrays.h"

using namespace model_ops;
using F = ModelFieldId;

// Scans both presence tables, counting set flags to find each entry's place in pair_user_gmm or
// gmm_index. Example with n = 2, u = 1, keyword 0: user_presence {1,1} with pair_user_gmm {3,5}
// gives 3, since keyword 1 is filtered out; gmm_presence {1,1,1,1} with gmm_index {4,6,0,1} raises
// it to 4, so the result is 5. Keyword 1's mixtures 5 and 6 then have to move up.
uint32_t ModelMixtureInsertionPoint(const SoundModelHandle* handle, uint32_t keyword) {
    const SoundModelView& v = handle->view.v5;
    const uint32_t n = v.info.keyword_count;
    const uint32_t u = v.info.user_count;
    uint32_t largest = 0;
    // Trained pairs, in ordinal order (user-major, keyword-minor).
    uint32_t ordinal = 0;
    for (uint32_t j = 0; j < u; ++j) {
        for (uint32_t k = 0; k < n; ++k) {
            if (v.users.user_presence[j * n + k] == 0) continue;
            if (k <= keyword && v.users.pair_user_gmm[ordinal] > largest) largest = v.users.pair_user_gmm[ordinal];
            // Advances for keywords above the limit too, because the index array has an entry for
            // each set flag; skipping them would misalign the entries that follow.
            ++ordinal;
        }
    }
    // Every mixture of gmm_presence, the background row included.
    ordinal = 0;
    for (uint32_t j = 0; j <= u; ++j) {
        for (uint32_t k = 0; k < n; ++k) {
            if (v.users.gmm_presence[j * n + k] == 0) continue;
            if (k <= keyword && v.users.gmm_index[ordinal] > largest) largest = v.users.gmm_index[ordinal];
            ++ordinal;
        }
    }
    return largest + 1;
}

ModelStatus ModelInsertPairMixtures(SoundModelHandle* handle, uint32_t p, const MixtureSource& a,
                                    const MixtureSource& b) {
    return Guarded([&]() -> ModelStatus {
        if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
        const SoundModelView& v = handle->view.v5;
        const uint32_t gmm_count = v.gmms.gmm_count;
        const uint32_t component_count = v.gmms.component_count;
        const uint32_t stride = Pad4(v.gmms.feature_dim);
        // p == gmm_count is accepted and appends the two mixtures at the end.
        if (p > gmm_count) return ModelStatus::Failure;
        // Both sums are formed in 64 bits so they cannot wrap, and they are tested before any
        // write because the model holds these counts in 16 bits.
        if (!FitsU16(uint64_t(gmm_count) + 2) || !FitsU16(uint64_t(component_count) + a.components + b.components))
            return ModelStatus::Failure;
        // Position of mixture p's first component in the old arrays. With components_per_gmm
        // {2,3,4} and p = 2 it is 5; for feature_dim 13 the stride is 16, so the new means and
        // precisions go in at value 80.
        const uint32_t at = SoundModelMixtureComponentBase(&v, p);

        MixtureBank bank = ReadMixtureBank(v);
        bank.components_per_gmm.insert(bank.components_per_gmm.begin() + p, {a.components, b.components});
        // The sources may point into the arrays just copied: read them before
        // anything is replaced (replaced blocks stay alive in the arena anyway).
        std::vector<int32_t> new_consts(a.consts, a.consts + a.components);
        new_consts.insert(new_consts.end(), b.consts, b.consts + b.components);
        std::vector<int16_t> new_means(a.means, a.means + uint64_t(a.components) * stride);
        new_means.insert(new_means.end(), b.means, b.means + uint64_t(b.components) * stride);
        std::vector<int16_t> new_precisions(a.precisions, a.precisions + uint64_t(a.components) * stride);
        new_precisions.insert(new_precisions.end(), b.precisions, b.precisions + uint64_t(b.components) * stride);
        // The data of a and b is already joined, so one insertion at the old position puts b's
        // components directly behind a's, matching the order of the two counts inserted above.
        bank.consts.insert(bank.consts.begin() + at, new_consts.begin(), new_consts.end());
        bank.means.insert(bank.means.begin() + uint64_t(at) * stride, new_means.begin(), new_means.end());
        bank.precisions.insert(bank.precisions.begin() + uint64_t(at) * stride, new_precisions.begin(),
                               new_precisions.end());
        bank.component_count = component_count + a.components + b.components;

        MixtureReferences references = ReadMixtureReferences(v);
        // Two mixtures now sit at p and p + 1, so references from p upwards move by 2 and lower
        // ones stay: with p = 5, index 4 stays 4 and 5 becomes 7. For an index below gmm_count the
        // sum fits 16 bits thanks to the check above.
        RenumberMixtureReferences(references, [&](uint16_t index) { return index >= p ? uint16_t(index + 2) : index; });

        // Bank and references go through one writer, so a failed bank write also skips the
        // reference writes and its status is what is returned.
        FieldWriter writer(handle);
        WriteMixtureBank(writer, bank);
        return WriteMixtureReferences(writer, references).Status();
    });
}

ModelStatus ModelCloneBackgroundMixture(SoundModelHandle* handle, uint32_t keyword, uint32_t* first) {
    return Guarded([&]() -> ModelStatus {
        if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
        const SoundModelView& v = handle->view.v5;
        const uint32_t n = v.info.keyword_count;
        const uint32_t u = v.info.user_count;
        if (keyword >= n) return ModelStatus::IndexOutOfRange;
        // The stored gmm_index value is used below to index components_per_gmm, so the references
        // have to be checked before it is followed.
        const ModelStatus checked = CheckMixtureReferences(handle);
        if (checked != ModelStatus::Ok) return checked;
        // The background row follows the u user rows of gmm_presence. With n = 3, u = 2 and
        // keyword 1 the entry is 7.
        const uint32_t entry = u * n + keyword;
        if (v.users.gmm_presence[entry] == 0) return ModelStatus::Failure;
        const uint32_t g = v.users.gmm_index[OnesBefore(v.users.gmm_presence, entry)];
        const uint32_t stride = Pad4(v.gmms.feature_dim);
        const uint32_t base = SoundModelMixtureComponentBase(&v, g);
        const MixtureSource background{v.gmms.components_per_gmm[g], v.gmms.component_consts + base,
                                       v.gmms.component_means + uint64_t(base) * stride,
                                       v.gmms.component_precisions + uint64_t(base) * stride};
        // The keyword's own background mixture g is among the indices scanned, so p is at least g
        // + 1 and the background mixture keeps its index when the clones go in.
        const uint32_t p = ModelMixtureInsertionPoint(handle, keyword);
        const ModelStatus s = ModelInsertPairMixtures(handle, p, background, background);
        if (s == ModelStatus::Ok && first != nullptr) *first = p;
        return s;
    });
}

ModelStatus ModelAddUser(SoundModelHandle* handle, const char* user) {
    return Guarded([&]() -> ModelStatus {
        if (user == nullptr) return ModelStatus::MissingArgument;
        if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
        int32_t existing = -1;
        const ModelStatus found = SoundModelUserIndex(handle, user, &existing);
        if (found == ModelStatus::Ok) return ModelStatus::UserExists;
        // UserNotFound is the one result that lets the addition go on; other lookup errors are
        // passed to the caller.
        if (found != ModelStatus::UserNotFound) return found;

        const SoundModelView& v = handle->view.v5;
        const uint32_t n = v.info.keyword_count;
        const uint32_t u = v.info.user_count;
        const size_t length = std::strlen(user);
        if (length > kMaxNameLength) return ModelStatus::Failure;

        UserRows rows;
        rows.names = NameList(handle, true);
        // The extra byte copies the terminating zero, which the name list needs because names are
        // counted and split by their zeros.
        rows.names.insert(rows.names.end(), user, user + length + 1);
        // The name area is measured after padding, since the padded byte count is what the 16-bit
        // name_bytes field holds.
        if (!FitsU16(uint64_t(u) + 1) || !FitsU16(Pad4(uint32_t(rows.names.size())))) return ModelStatus::Failure;

        // Pair rows: the old rows, then the new user's row of zeros.
        rows.user_presence = ToVector(v.users.user_presence, uint64_t(u) * n);
        // Appending the row at the end leaves the ordinals of existing pairs unchanged, so the
        // arrays ordered by pair stay in step.
        rows.user_presence.resize(uint64_t(u + 1) * n, 0);
        // Mixture rows: the old user rows, the new zero row, the background row last.
        rows.gmm_presence = ToVector(v.users.gmm_presence, uint64_t(u) * n);
        // The zero row adds no set flag, so gmm_index stays valid as it is. With n = 2 and u = 1,
        // {1,0, 1,1} becomes {1,0, 0,0, 1,1}.
        rows.gmm_presence.resize(uint64_t(u + 1) * n, 0);
        rows.gmm_presence.insert(rows.gmm_presence.end(), v.users.gmm_presence + uint64_t(u) * n,
                                 v.users.gmm_presence + uint64_t(u + 1) * n);

        FieldWriter writer(handle);
        ModelStatus s = WriteUserRows(writer, u + 1, rows).Status();
        if (s == ModelStatus::Ok) s = CheckWrittenSize(handle);
        return s;
    });
}

ModelStatus ModelAddPair(SoundModelHandle* handle, const char* keyword, const char* user) {
    return Guarded([&]() -> ModelStatus {
        if (keyword == nullptr || user == nullptr) return ModelStatus::MissingArgument;
        if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
        int32_t kw = -1, us = -1;
        ModelStatus s = SoundModelKeywordIndex(handle, keyword, &kw);
        if (s != ModelStatus::Ok) return s;
        s = SoundModelUserIndex(handle, user, &us);
        if (s != ModelStatus::Ok) return s;
        s = CheckMixtureReferences(handle);
        if (s != ModelStatus::Ok) return s;

        // This is a reference into the handle, so after the clone it shows the replaced arrays and
        // not the earlier ones.
        const SoundModelView& v = handle->view.v5;
        const uint32_t n = v.info.keyword_count;
        const uint32_t entry = uint32_t(us) * n + uint32_t(kw);
        if (v.users.user_presence[entry] != 0) return ModelStatus::PairAlreadyTrained;
        if (!FitsU16(uint64_t(v.info.pair_count) + 1)) return ModelStatus::Failure;
        // Ordinal the new pair will take, that is, the number of trained pairs before its entry.
        // The clone changes mixtures and their references but not user_presence, so d still holds
        // afterwards.
        const uint32_t d = OnesBefore(v.users.user_presence, entry);

        uint32_t p = 0;
        s = ModelCloneBackgroundMixture(handle, uint32_t(kw), &p);
        if (s != ModelStatus::Ok) return s;

        // Read after the clone, which shifted the mixture indices.
        PairTables tables = ReadPairTables(v);
        InsertPair(tables, entry, d, p, 0, nullptr, v.info.user_level_count);
        FieldWriter writer(handle);
        s = WritePairTables(writer, tables).Status();
        if (s == ModelStatus::Ok) s = CheckWrittenSize(handle);
        return s;
    });
}
