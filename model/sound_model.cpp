// SoundModel: parse, copy, write, queries, mixtures and pair thresholds.
#include "model/sound_model.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "model/model_field.h"
#include "model/sound_model_copy.h"
#include "model/sound_model_validator.h"

// Creation may fail and leave handle_ null, which is why the methods below test the handle or go
// through IsVersion5.
SoundModel::SoundModel() : handle_(SoundModelHandleCreate()) {}

SoundModel::~SoundModel() { Release(); }

// Frees both things the object owns and resets the fields, so that a later call, at the latest
// from the destructor, does not free the same memory twice.
void SoundModel::Release() {
    SoundModelHandleDestroy(handle_);
    handle_ = nullptr;
    std::free(blob_copy_);
    blob_copy_ = nullptr;
    blob_size_ = 0;
}

// The gate in front of each direct use of view.v5 in the methods below: it fails for a null handle
// as well as for another format version.
bool SoundModel::IsVersion5() const {
    return handle_ != nullptr && handle_->format_version == kSoundModelCurrentVersion;
}

// Takes ownership of the handle. The old handle and the old blob copy go first, and blob_copy_
// stays null afterwards.
void SoundModel::AdoptHandle(SoundModelHandle* handle) {
    Release();
    handle_ = handle;
}

// Replaces whatever the object held, even when the new blob is then refused. After a failure the
// new handle and the copy stay in place until the next Release, so callers must go by the returned
// status.
SmlStatus SoundModel::Parse(const uint8_t* blob, uint32_t size) {
    Release();
    handle_ = SoundModelHandleCreate();
    if (handle_ == nullptr) return SML_STATUS_BAD_ARGUMENT;
    if (blob == nullptr && size != 0) return SML_STATUS_BAD_ARGUMENT;
    // The private copy: the caller's buffer is never read after this.
    blob_copy_ = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (blob_copy_ == nullptr) return SML_STATUS_FAILURE;
    if (size != 0) std::memcpy(blob_copy_, blob, size);
    blob_size_ = size;
    // Decodes from the private copy, since the view's arrays may point into it; the copy must
    // therefore live as long as the handle. The status is held back until size and version have
    // been looked at.
    const ModelStatus status = SoundModelDecode(handle_, blob_copy_, size);
    // A blob too short for its header has no version to speak of: it is
    // structurally invalid rather than of an unsupported version.
    if (size < kSoundModelHeaderSize) return SML_STATUS_FAILURE;
    // Tested before the decode status, so that a blob of another version is reported as
    // unsupported whatever the decoder returned for it.
    if (handle_->format_version != kSoundModelCurrentVersion) return SML_STATUS_UNSUPPORTED_VERSION;
    if (status != ModelStatus::Ok) return ModelStatusToSml(status);
    // The one check of the indices every reader follows; nothing behind the
    // parse checks them again. The pair rows are left to the pair
    // operations, so that a model with a damaged pair can still be listed
    // and stripped.
    return ModelStatusToSml(SoundModelValidate(handle_->view.v5, ModelChecks{kCheckReaderRules}));
}

// Builds the copy in a fresh handle and only then drops the old model. If the source has no
// handle, this object keeps what it had; once the copy has been attempted, the fresh handle is
// adopted even when the copy failed.
SmlStatus SoundModel::CopyFrom(const SoundModel& other) {
    if (&other == this) return SML_STATUS_SUCCESS;
    SoundModelHandle* fresh = SoundModelHandleCreate();
    if (fresh == nullptr) return SML_STATUS_BAD_ARGUMENT;
    if (other.handle_ == nullptr) {
        SoundModelHandleDestroy(fresh);
        return SML_STATUS_FAILURE;
    }
    const ModelStatus status = SoundModelCopy(fresh, other.handle_);
    AdoptHandle(fresh);
    return ModelStatusToSml(status);
}

uint32_t SoundModel::WrittenSize() const { return SoundModelWrittenSize(handle_); }

SmlStatus SoundModel::Write(uint8_t* out, uint32_t out_size) {
    if (handle_ == nullptr) return SML_STATUS_FAILURE;
    return ModelStatusToSml(SoundModelWrite(handle_, out, out_size));
}

// ---- Queries ---------------------------------------------------------------

uint16_t SoundModel::KeywordCount() const { return IsVersion5() ? handle_->view.v5.info.keyword_count : 0; }
// Like its neighbours, gives 0 without a version-5 model, so a loop over the count simply does not
// run.
uint16_t SoundModel::UserCount() const { return IsVersion5() ? handle_->view.v5.info.user_count : 0; }
uint16_t SoundModel::PairCount() const { return IsVersion5() ? handle_->view.v5.info.pair_count : 0; }
uint16_t SoundModel::UserLevelCount() const { return IsVersion5() ? handle_->view.v5.info.user_level_count : 0; }

SmlStatus SoundModel::KeywordName(int32_t index, char name[kNameBufferSize]) const {
    if (handle_ == nullptr) return SML_STATUS_FAILURE;
    return ModelStatusToSml(SoundModelKeywordName(handle_, index, name));
}

SmlStatus SoundModel::UserName(int32_t index, char name[kNameBufferSize]) const {
    if (handle_ == nullptr) return SML_STATUS_FAILURE;
    return ModelStatusToSml(SoundModelUserName(handle_, index, name));
}

// The lookup's status is dropped on purpose of the return value: the index stays -1 unless the
// lookup stores one.
int32_t SoundModel::KeywordIndex(const char* name) const {
    int32_t index = -1;
    SoundModelKeywordIndex(handle_, name, &index);
    return index;
}

int32_t SoundModel::UserIndex(const char* name) const {
    int32_t index = -1;
    SoundModelUserIndex(handle_, name, &index);
    return index;
}

// Tests the keyword's bit in the mask, for example bit 3 for keyword 3. The remainder keeps the
// shift count between 0 and 63.
int32_t SoundModel::KeywordTakesNoUserData(int32_t keyword) const {
    if (!IsVersion5()) return 0;
    const uint32_t bit = uint32_t(keyword) % 64u;
    return (handle_->view.v5.keywords.no_user_training_mask >> bit) & 1u ? 1 : 0;
}

int32_t SoundModel::LacksBackgroundMixtures() const {
    if (!IsVersion5()) return 0;
    const SoundModelView& v = handle_->view.v5;
    const uint32_t n = v.info.keyword_count;
    // The background flags follow the rows of all users. With 3 keywords and 2 users, row is 6 and
    // the flags are entries 6 to 8.
    const uint32_t row = uint32_t(v.info.user_count) * n;
    const uint32_t held = handle_->held_lengths[ModelFieldHeldSlot(ModelFieldId::GmmPresence)];
    // Entries beyond the held length count as not set, so a shorter array is never read past its
    // end.
    for (uint32_t k = 0; k < n && row + k < held; ++k)
        if (v.users.gmm_presence[row + k] != 0) return 0;
    // Also reached by a version-5 model with no keywords.
    return 1;
}

int32_t SoundModel::PairOrdinal(int32_t keyword, int32_t user) const {
    int32_t ordinal = -1;
    if (SoundModelPairOrdinal(handle_, keyword, user, &ordinal) != ModelStatus::Ok) return -1;
    return ordinal;
}

// Folds every answer other than 1, errors included, into 0.
int32_t SoundModel::PairTrained(int32_t keyword, int32_t user) const {
    return SoundModelPairTrained(handle_, keyword, user) == 1 ? 1 : 0;
}

// The 0 for a bad index or another version looks the same as a stored 0.
uint16_t SoundModel::KeywordParameter(int32_t keyword) const {
    if (!IsVersion5() || keyword < 0 || keyword >= int32_t(KeywordCount())) return 0;
    return handle_->view.v5.keywords.keyword_param_a[keyword];
}

// Fills the caller's record in both cases, with zeros when there is nothing to read, so it never
// keeps old contents.
void SoundModel::UserScoreStatistics(int32_t keyword, UserScoreStats* stats) const {
    if (stats == nullptr) return;
    if (!IsVersion5() || keyword < 0 || keyword >= int32_t(KeywordCount())) {
        std::memset(stats, 0, sizeof(*stats));
        return;
    }
    std::memcpy(stats, &handle_->view.v5.keywords.user_score_stats[keyword], sizeof(*stats));
}

// ---- Mixtures ----------------------------------------------------------------

namespace {

// Where mixture g lies: its first component and component count; false for
// an index outside the model or components outside the arrays held.
bool LocateMixture(const SoundModelHandle* h, uint32_t gmm, uint32_t* first, uint32_t* count) {
    const UserGmmView& g = h->view.v5.gmms;
    const uint32_t* held = h->held_lengths;
    // Checked against the held length as well as the count, so that the summing loop below stays
    // inside components_per_gmm.
    if (gmm >= g.gmm_count || gmm >= held[ModelFieldHeldSlot(ModelFieldId::ComponentsPerGmm)]) return false;
    // Mixtures lie back to back, so the start is the sum of the counts before it. With counts 4, 2
    // and 8, mixture 2 starts at 6 and ends at 14; at a stride of 16 the means and precisions must
    // each hold 224 values. The sums are 64-bit so that large counts do not wrap before the
    // comparisons.
    uint64_t start = 0;
    for (uint32_t i = 0; i < gmm; ++i) start += g.components_per_gmm[i];
    const uint64_t components = g.components_per_gmm[gmm];
    const uint64_t end = start + components;
    const uint64_t stride = Pad4(g.feature_dim);
    if (end > held[ModelFieldHeldSlot(ModelFieldId::ComponentConsts)]) return false;
    if (end * stride > held[ModelFieldHeldSlot(ModelFieldId::ComponentMeans)]) return false;
    if (end * stride > held[ModelFieldHeldSlot(ModelFieldId::ComponentPrecisions)]) return false;
    *first = uint32_t(start);
    *count = uint32_t(components);
    return true;
}

}  // namespace

// Converts one stored mixture to real values by dividing by the fixed-point scales. SetMixture
// takes the same layout back.
SmlStatus SoundModel::GetMixture(uint32_t gmm, MixtureValues* values) const {
    if (values == nullptr) return SML_STATUS_BAD_ARGUMENT;
    if (!IsVersion5()) return SML_STATUS_UNSUPPORTED_VERSION;
    uint32_t first = 0, count = 0;
    if (!LocateMixture(handle_, gmm, &first, &count)) return SML_STATUS_FAILURE;
    const UserGmmView& g = handle_->view.v5.gmms;
    const uint32_t dim = g.feature_dim;
    const uint32_t stride = Pad4(dim);
    // A failed allocation becomes a status instead of an exception; the caller's record may then
    // be partly resized.
    try {
        values->component_count = count;
        values->feature_dim = dim;
        values->weights.resize(count);
        values->means.resize(size_t(count) * dim);
        values->precisions.resize(size_t(count) * dim);
    } catch (const std::bad_alloc&) {
        return SML_STATUS_FAILURE;
    }
    for (uint32_t c = 0; c < count; ++c) {
        const uint32_t component = first + c;
        values->weights[c] = float(g.component_consts[component] / kComponentConstScale);
        for (uint32_t d = 0; d < dim; ++d) {
            // Stored rows are padded to the stride, while the output is packed. With dim 3, stride
            // 4 and first 1, value d = 1 of c = 1 is read from 2 * 4 + 1 = 9 and written to 1 * 3
            // + 1 = 4.
            values->means[size_t(c) * dim + d] =
                float(g.component_means[size_t(component) * stride + d] / kComponentMeanScale);
            values->precisions[size_t(c) * dim + d] =
                float(g.component_precisions[size_t(component) * stride + d] / kComponentPrecisionScale);
        }
    }
    return SML_STATUS_SUCCESS;
}

// Overwrites a mixture without changing its size. All checks come before the first write, so
// refused values leave the model untouched.
SmlStatus SoundModel::SetMixture(uint32_t gmm, const MixtureValues& values) {
    if (!IsVersion5()) return SML_STATUS_UNSUPPORTED_VERSION;
    uint32_t first = 0, count = 0;
    if (!LocateMixture(handle_, gmm, &first, &count)) return SML_STATUS_FAILURE;
    const UserGmmView& g = handle_->view.v5.gmms;
    const uint32_t dim = g.feature_dim;
    const uint32_t stride = Pad4(dim);
    // The shape must match exactly: a different component count would run into the next mixture's
    // values, and the vectors are indexed below without further checks.
    if (values.component_count != count || values.feature_dim != dim || values.weights.size() != count ||
        values.means.size() != size_t(count) * dim || values.precisions.size() != size_t(count) * dim)
        return SML_STATUS_FAILURE;
    // In place: the arrays live in this object's blob copy or in arena
    // blocks of its handle, both writable memory that the object owns.
    auto* consts = const_cast<int32_t*>(g.component_consts);
    auto* means = const_cast<int16_t*>(g.component_means);
    auto* precisions = const_cast<int16_t*>(g.component_precisions);
    for (uint32_t c = 0; c < count; ++c) {
        const uint32_t component = first + c;
        consts[component] = FixedFromRealI32(values.weights[c], kComponentConstScale);
        for (uint32_t d = 0; d < dim; ++d) {
            // Only the first dim values of each row are written; the padding up to the stride
            // keeps its contents.
            means[size_t(component) * stride + d] =
                FixedFromRealI16(values.means[size_t(c) * dim + d], kComponentMeanScale);
            precisions[size_t(component) * stride + d] =
                FixedFromRealI16(values.precisions[size_t(c) * dim + d], kComponentPrecisionScale);
        }
    }
    return SML_STATUS_SUCCESS;
}

namespace {

// Resolves a pair's two mixture indices (first, second) in library codes.
SmlStatus PairMixtureIndices(const SoundModel& model, const char* keyword, const char* user, uint32_t* first,
                             uint32_t* second) {
    // The keyword is looked up first, so when both names are unknown the keyword is the one
    // reported.
    const int32_t kw = model.KeywordIndex(keyword);
    if (kw < 0) return SML_STATUS_KEYWORD_NOT_FOUND;
    const int32_t us = model.UserIndex(user);
    if (us < 0) return SML_STATUS_USER_NOT_FOUND;
    const SoundModelHandle* h = model.Handle();
    const SoundModelView& v = h->view.v5;
    // Presence tables have one row per user: with 3 keywords, user 2 and keyword 1 give entry 7.
    const uint32_t entry = uint32_t(us) * v.info.keyword_count + uint32_t(kw);
    const uint32_t held_gmm_presence = h->held_lengths[ModelFieldHeldSlot(ModelFieldId::GmmPresence)];
    // The pair must be marked both as trained and in gmm_presence, because one mixture index is
    // read from each side.
    if (model.PairTrained(kw, us) != 1 || entry >= held_gmm_presence || v.users.gmm_presence[entry] == 0)
        return SML_STATUS_PAIR_NOT_TRAINED;
    const int32_t d = model.PairOrdinal(kw, us);
    if (d < 0) return SML_STATUS_FAILURE;
    // The parse leaves the pair rows unchecked, so the ordinal is tested against both arrays here.
    // The mixture numbers read from them are tested later by LocateMixture.
    if (uint32_t(d) >= h->held_lengths[ModelFieldHeldSlot(ModelFieldId::PairUserGmm)] ||
        uint32_t(d) >= h->held_lengths[ModelFieldHeldSlot(ModelFieldId::GmmIndex)])
        return SML_STATUS_FAILURE;
    *first = v.users.pair_user_gmm[d];
    *second = v.users.gmm_index[d];
    return SML_STATUS_SUCCESS;
}

}  // namespace

// The first result comes from pair_user_gmm, the second from gmm_index. If the second read fails,
// the first record has already been filled.
SmlStatus SoundModel::GetPairMixtures(const char* keyword, const char* user, MixtureValues* first,
                                      MixtureValues* second) const {
    if (!IsVersion5()) return SML_STATUS_UNSUPPORTED_VERSION;
    uint32_t a = 0, b = 0;
    SmlStatus status = PairMixtureIndices(*this, keyword, user, &a, &b);
    if (status != SML_STATUS_SUCCESS) return status;
    status = GetMixture(a, first);
    if (status != SML_STATUS_SUCCESS) return status;
    return GetMixture(b, second);
}

// The two mixtures are written one after the other, so a refusal of the second comes after the
// first is in place. A mixture that other entries also refer to changes for them too.
SmlStatus SoundModel::SetPairMixtures(const char* keyword, const char* user, const MixtureValues& first,
                                      const MixtureValues& second) {
    if (!IsVersion5()) return SML_STATUS_UNSUPPORTED_VERSION;
    uint32_t a = 0, b = 0;
    SmlStatus status = PairMixtureIndices(*this, keyword, user, &a, &b);
    if (status != SML_STATUS_SUCCESS) return status;
    status = SetMixture(a, first);
    if (status != SML_STATUS_SUCCESS) return status;
    return SetMixture(b, second);
}

// Replaces one pair's threshold row by copying the whole array, changing the row and handing the
// full array to SoundModelSetArray.
SmlStatus SoundModel::SetPairThresholds(int32_t ordinal, const float* values, uint32_t count) {
    if (!IsVersion5()) return SML_STATUS_UNSUPPORTED_VERSION;
    const SoundModelView& v = handle_->view.v5;
    const uint32_t levels = v.info.user_level_count;
    if (values == nullptr || count != levels || ordinal < 0 || ordinal >= int32_t(v.info.pair_count))
        return SML_STATUS_BAD_ARGUMENT;
    const uint32_t total = uint32_t(v.info.pair_count) * levels;
    // The held length must equal pairs times levels, since the copy below reads exactly that many
    // values.
    if (handle_->held_lengths[ModelFieldHeldSlot(ModelFieldId::PairThresholds)] != total) return SML_STATUS_FAILURE;
    // At least one element is requested, because malloc may return null for size 0 and that would
    // look like exhausted memory.
    auto* copy = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * (total == 0 ? 1 : total)));
    if (copy == nullptr) return SML_STATUS_FAILURE;
    if (total != 0) std::memcpy(copy, v.users.pair_thresholds, sizeof(int16_t) * total);
    // With 5 levels, ordinal 2 fills entries 10 to 14; the other rows go back as they were.
    for (uint32_t i = 0; i < levels; ++i)
        copy[size_t(ordinal) * levels + i] = FixedFromRealI16(values[i], kPairThresholdScale);
    // The buffer is freed right after this call, whatever its status, so the model must not keep a
    // pointer to it.
    const ModelStatus status = SoundModelSetArray(handle_, ModelFieldId::PairThresholds, copy, total);
    std::free(copy);
    return ModelStatusToSml(status);
}
