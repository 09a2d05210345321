/*
 * Checks a version-5 model's stored indices and table layouts by running the selected rule groups
 * in a fixed order and stopping at the first broken rule. Both validate functions end in
 * FirstBrokenRule, which computes the array totals once and passes them to the helpers that need
 * them. The handle variant first turns away a null handle and other versions, because the rules
 * read the version-5 view. The model is only read, and no state is kept between calls.
 */
#include "model/sound_model_validator.h"

#include "model/sound_model_handle.h"
#include "model/sound_model_view.h"

namespace {

constexpr uint32_t kSearchRowValues = 80;        // 79 coefficients and the zero lane
constexpr uint32_t kVerifierFeatureValues = 40;  // 39 features and the zero lane

ModelRule CheckSearchIndices(const SoundModelView& v, const ModelTotals& t) {
    const KeywordSectionView& k = v.keywords;
    const uint32_t records = t.state_records;
    for (uint32_t i = 0; i < records; ++i) {
        const StateRecord& r = k.state_records[i];
        if (r.state_index >= v.states.state_count) return ModelRule::StateMixture;
        if (r.link >= 0) {
            if (uint32_t(r.link) >= records) return ModelRule::PredecessorRecord;
        } else {
            // Widened before negating, so -32768 becomes 32768, which int16_t cannot hold. A link
            // of -5 names the list whose count is at link_lists[5] and whose entries start at 6.
            const uint32_t list = uint32_t(-int32_t(r.link));
            if (list >= t.link_entries) return ModelRule::PredecessorList;
            const uint32_t count = k.link_lists[list];
            // The sum is 64-bit so that it cannot wrap. With 10 link entries, a list at 6 may hold
            // 3 records (6 + 1 + 3 = 10) but not 4. A count of 0 passes and leaves the loop below
            // nothing to do.
            if (count == 1 || uint64_t(list) + 1 + count > t.link_entries) return ModelRule::PredecessorList;
            for (uint32_t j = 0; j < count; ++j)
                if (k.link_lists[list + 1 + j] >= records) return ModelRule::PredecessorListEntry;
        }
        const int32_t span = StateRecordParamSpan(r);
        // A span_low of -3 and a span_high of 7 own 5 entries, so param_index 10 needs at least 15
        // param entries. Testing span < 1 first keeps a negative span out of the unsigned cast.
        if (span < 1 || uint64_t(r.param_index) + uint32_t(span) > t.param_entries) return ModelRule::DurationBlock;
    }
    for (uint32_t i = 0; i < t.index_entries; ++i)
        if (k.state_indices[i] >= records) return ModelRule::FinalState;
    for (uint32_t i = 0; i < t.ref_records; ++i)
        if (k.ref_records[i].state_record >= records) return ModelRule::SegmentRecord;
    for (uint32_t i = 0; i < t.extra_states; ++i)
        if (k.extra_states[i] >= v.states.state_count) return ModelRule::BackgroundState;
    return ModelRule::None;
}

// Totals cannot reveal an empty member: two states with 0 and 2 rows still sum to the state count,
// so each entry is looked at.
ModelRule CheckBankCounts(const SoundModelView& v) {
    for (uint32_t s = 0; s < v.states.state_count; ++s)
        if (v.states.rows_per_state[s] == 0) return ModelRule::EmptyState;
    for (uint32_t g = 0; g < v.gmms.gmm_count; ++g)
        if (v.gmms.components_per_gmm[g] == 0) return ModelRule::EmptyMixture;
    return ModelRule::None;
}

ModelRule CheckMixtureIndices(const SoundModelView& v, const ModelTotals& t) {
    for (uint32_t i = 0; i < t.trained_pairs; ++i)
        if (v.users.pair_user_gmm[i] >= v.gmms.gmm_count) return ModelRule::PairMixture;
    for (uint32_t i = 0; i < t.gmm_entries; ++i)
        if (v.users.gmm_index[i] >= v.gmms.gmm_count) return ModelRule::IndexedMixture;
    return ModelRule::None;
}

ModelRule CheckPairRows(const SoundModelView& v) {
    // Covers the user rows only; the background row of gmm_presence has no counterpart in
    // user_presence.
    const uint32_t cells = uint32_t(v.info.user_count) * v.info.keyword_count;
    // Compares zero against nonzero, not the values, so 1 and 2 count as equal.
    for (uint32_t i = 0; i < cells; ++i)
        if ((v.users.user_presence[i] != 0) != (v.users.gmm_presence[i] != 0)) return ModelRule::PairRowsMirror;
    return ModelRule::None;
}

ModelRule CheckEndWindows(const SoundModelView& v, uint32_t mask) {
    // The keyword-end history has room for the maximum wait; a longer window
    // would outgrow it before the wait ends.
    for (uint32_t k = 0; k < v.info.keyword_count && k < 32; ++k) {
        const KeywordEndRecord& r = v.keywords.end_records[k];
        if ((mask >> k & 1u) != 0 && r.window > r.max_wait) return ModelRule::EndWindow;
    }
    return ModelRule::None;
}

ModelRule FirstBrokenRule(const SoundModelView& v, ModelChecks checks) {
    const uint32_t g = checks.groups;
    // A group whose rule reads t must be listed here. Otherwise t stays zero, its loops run no
    // times and the rule passes unnoticed.
    const bool needs_totals = (g & (kCheckSearchIndices | kCheckMixtureIndices | kCheckVerifierLayout)) != 0;
    const ModelTotals t = needs_totals ? SoundModelTotals(&v) : ModelTotals{};
    ModelRule rule = ModelRule::None;
    // Compares the padded length, so a row_length of 77 to 80 passes.
    if ((g & kCheckSearchLayout) != 0 && Pad4(v.states.row_length) != kSearchRowValues)
        return ModelRule::SearchRowLayout;
    if ((g & kCheckSearchIndices) != 0 && (rule = CheckSearchIndices(v, t)) != ModelRule::None) return rule;
    if ((g & kCheckBankCounts) != 0 && (rule = CheckBankCounts(v)) != ModelRule::None) return rule;
    // Without trained pairs the feature layout is not checked, so a model without them may have
    // another feature_dim.
    if ((g & kCheckVerifierLayout) != 0 && t.trained_pairs != 0 && Pad4(v.gmms.feature_dim) != kVerifierFeatureValues)
        return ModelRule::VerifierFeatureLayout;
    if ((g & kCheckMixtureIndices) != 0 && (rule = CheckMixtureIndices(v, t)) != ModelRule::None) return rule;
    if ((g & kCheckPairRows) != 0 && (rule = CheckPairRows(v)) != ModelRule::None) return rule;
    if ((g & kCheckEndWindows) != 0 && (rule = CheckEndWindows(v, checks.end_detection_mask)) != ModelRule::None)
        return rule;
    return ModelRule::None;
}

}  // namespace

ModelStatus SoundModelValidate(const SoundModelView& view, ModelChecks checks, ModelRule* broken) {
    const ModelRule rule = FirstBrokenRule(view, checks);
    if (broken != nullptr) *broken = rule;
    return rule == ModelRule::None ? ModelStatus::Ok : ModelStatus::StructuralFault;
}

ModelStatus SoundModelValidateHandle(const SoundModelHandle* handle, ModelChecks checks, ModelRule* broken) {
    // Cleared before the early returns, so the caller never sees an old value. None can therefore
    // come with an error status; the status decides.
    if (broken != nullptr) *broken = ModelRule::None;
    if (handle == nullptr) return ModelStatus::MissingArgument;
    if (handle->format_version != kSoundModelCurrentVersion) return ModelStatus::NeedsVersion5;
    return SoundModelValidate(handle->view.v5, checks, broken);
}

const char* ModelRuleName(ModelRule rule) {
    // There is no default case, which lets compilers warn when a new rule lacks a name; values
    // outside the enum reach "unknown".
    switch (rule) {
    case ModelRule::None: return "None";
    case ModelRule::StateMixture: return "StateMixture";
    case ModelRule::PredecessorRecord: return "PredecessorRecord";
    case ModelRule::PredecessorList: return "PredecessorList";
    case ModelRule::PredecessorListEntry: return "PredecessorListEntry";
    case ModelRule::DurationBlock: return "DurationBlock";
    case ModelRule::FinalState: return "FinalState";
    case ModelRule::SegmentRecord: return "SegmentRecord";
    case ModelRule::BackgroundState: return "BackgroundState";
    case ModelRule::EmptyState: return "EmptyState";
    case ModelRule::EmptyMixture: return "EmptyMixture";
    case ModelRule::PairMixture: return "PairMixture";
    case ModelRule::IndexedMixture: return "IndexedMixture";
    case ModelRule::PairRowsMirror: return "PairRowsMirror";
    case ModelRule::SearchRowLayout: return "SearchRowLayout";
    case ModelRule::VerifierFeatureLayout: return "VerifierFeatureLayout";
    case ModelRule::EndWindow: return "EndWindow";
    }
    return "unknown";
}
