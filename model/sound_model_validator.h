// The one strict check of a decoded version-5 model's stored indices and of
// the table layouts the detection engine relies on.
//
// The decoder accepts what stored models need: an index equal to its count
// in several places, and indices it never looks at (non-negative links,
// predecessor list entries, duration-score blocks, extra states after the
// first, the mixture indices of pairs). The validator holds every rule that
// code following those indices relies on, and runs where a model enters:
// the sound model object's parse checks what every reader follows, the
// engine's init what detection follows as well. Behind the entry, the
// search, the verifier and the model operations follow the indices without
// checking them again.
//
// The rules come in groups, so that each entry asks for what its readers
// need and no more: a model whose pair rows do not mirror user_presence
// still parses, is listed and can be stripped, but no pair operation and no
// detection with user verification takes it.
#ifndef KXVEDRA_MODEL_SOUND_MODEL_VALIDATOR_H
#define KXVEDRA_MODEL_SOUND_MODEL_VALIDATOR_H

#include <cstdint>

#include "model/model_status.h"

struct SoundModelView;
struct SoundModelHandle;

// Each rule the validator enforces; the first one broken is reported.
// R is the number of state records (the sum of state_counts).
enum class ModelRule : uint8_t {
    None = 0,
    // Search indices.
    StateMixture,          // a state record's state_index < state_count
    PredecessorRecord,     // a non-negative link < R
    PredecessorList,       // a negative link names a list inside link_lists whose count is not 1
    PredecessorListEntry,  // every record index in a named list < R
    DurationBlock,         // span >= 1 and [param_index, param_index + span) inside state_params
    FinalState,            // every state_indices entry < R
    SegmentRecord,         // the record index of every ref_records entry < R
    BackgroundState,       // every extra_states entry < state_count
    // Bank counts.
    EmptyState,    // every keyword state has a row (rows_per_state entry >= 1)
    EmptyMixture,  // every mixture has a component (components_per_gmm entry >= 1)
    // Mixture indices.
    PairMixture,     // every pair_user_gmm entry < gmm_count
    IndexedMixture,  // every gmm_index entry < gmm_count
    // Pair rows.
    PairRowsMirror,  // rows 0 .. u-1 of gmm_presence equal user_presence
    // Detection layouts.
    SearchRowLayout,        // a keyword state row holds 80 values (79 and the zero lane)
    VerifierFeatureLayout,  // with trained pairs, a component holds 40 values (39 and the zero lane)
    EndWindow,              // an end-detected keyword's window does not exceed its maximum wait
};

// Rule groups, combined as bits.
inline constexpr uint32_t kCheckSearchIndices = 1u << 0;
inline constexpr uint32_t kCheckMixtureIndices = 1u << 1;
inline constexpr uint32_t kCheckPairRows = 1u << 2;
inline constexpr uint32_t kCheckSearchLayout = 1u << 3;
inline constexpr uint32_t kCheckVerifierLayout = 1u << 4;
inline constexpr uint32_t kCheckEndWindows = 1u << 5;
// The decoder asks only that the row and component totals are not below
// the state and mixture counts; deleting a state or a mixture keeps that
// only when none of them is empty.
inline constexpr uint32_t kCheckBankCounts = 1u << 6;

// What every reader of a parsed model follows.
inline constexpr uint32_t kCheckReaderRules = kCheckSearchIndices | kCheckMixtureIndices | kCheckBankCounts;
// What the pair operations follow besides: a pair's ordinal selects its
// second mixture only when the pair rows mirror user_presence.
inline constexpr uint32_t kCheckReferenceRules = kCheckReaderRules | kCheckPairRows;

struct ModelChecks {
    uint32_t groups;
    // Keywords held to the EndWindow rule: bit k for keyword k (k < 32).
    uint32_t end_detection_mask = 0;
};

// Ok when the view keeps every rule of the selected groups; else
// StructuralFault, with the first broken rule in *broken when given. The
// view must be one the decoder accepted (its arrays lie inside the blob for
// the counts it holds); the rules read nothing the groups do not name.
ModelStatus SoundModelValidate(const SoundModelView& view, ModelChecks checks, ModelRule* broken = nullptr);

// The same on a handle: MissingArgument without one, NeedsVersion5 for
// another version.
ModelStatus SoundModelValidateHandle(const SoundModelHandle* handle, ModelChecks checks, ModelRule* broken = nullptr);

// The rule's name as written above ("StateMixture"), for messages.
const char* ModelRuleName(ModelRule rule);

#endif
