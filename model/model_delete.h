// Deleting from a model: a (user, keyword) pair, a user, a keyword, and the
// mixture and acoustic-state deletions beneath them. Every index stored in
// the model is renumbered so that what remains keeps its contents: every
// remaining state record keeps its acoustic state rows and its
// duration-score block, every remaining pair its two mixtures.
//
// A keyword whose bit of no_user_training_mask is set is bound to its user:
// its pair cannot be deleted on its own, and deleting the user deletes it.
//
// Every operation needs a version-5 model and reports internal status
// values. A failure may leave the model partly updated: callers discard the
// whole model on failure and never write it.
#ifndef KXVEDRA_MODEL_MODEL_DELETE_H
#define KXVEDRA_MODEL_MODEL_DELETE_H

#include <cstdint>

#include "model/model_status.h"

struct SoundModelHandle;

// Resolves the keyword name (KeywordNotFound), then the user name
// (UserNotFound), and deletes: both names, the pair; only a user, the
// keywords bound to that user and then the user; only a keyword, the
// keyword. Failure when neither name is given.
ModelStatus ModelDeleteByNames(SoundModelHandle* handle, const char* keyword, const char* user);

// KeywordTakesNoUserData for a keyword bound to its user, IndexOutOfRange,
// PairNotTrained, or Ok with the pair's mixtures, mixture indices,
// pair_param and threshold row gone (a mixture that another reference
// still uses is kept).
ModelStatus ModelDeletePair(SoundModelHandle* handle, int32_t keyword, int32_t user);

// Deletes every trained pair of the user, then the user.
// KeywordTakesNoUserData while a keyword bound to the user is left (delete
// those first: ModelDeleteBoundKeywords, as ModelDeleteByNames does).
ModelStatus ModelDeleteUser(SoundModelHandle* handle, int32_t user);

// Deletes every keyword bound to the user (its pair trained, its mask bit
// set), lowest index first.
ModelStatus ModelDeleteBoundKeywords(SoundModelHandle* handle, int32_t user);

// OnlyKeyword for the only keyword of the model; else deletes the keyword's
// pairs, its background mixture, the acoustic states that only it uses, its
// entries of every per-keyword array and its search network, and moves the
// mask bits of the keywords behind it down by one.
ModelStatus ModelDeleteKeyword(SoundModelHandle* handle, int32_t keyword);

// Failure unless mixture < gmm_count; else the mixture's components are
// removed and every mixture index above it decreases by one.
ModelStatus ModelDeleteMixture(SoundModelHandle* handle, uint32_t mixture);

// Deletes each of the two mixtures (kNoMixture for none; the two may be
// equal) that no pair_user_gmm or gmm_index entry refers to any more, the
// higher index first. What a pair or background entry still uses stays.
inline constexpr uint32_t kNoMixture = 0xFFFFFFFFu;
ModelStatus ModelDeleteUnreferencedMixtures(SoundModelHandle* handle, uint32_t first, uint32_t second);

// Failure unless state < state_count; else the state's rows are removed and
// every acoustic-state index above it (records and extra states) decreases
// by one.
ModelStatus ModelDeleteState(SoundModelHandle* handle, uint32_t state);

#endif
