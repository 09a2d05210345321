// Extending a model: appending a user and training a (user, keyword) pair.
// Adding a pair gives it two new mixtures cloned from the keyword's
// background mixture, which training then adapts; a merge that brings a
// pair over from another model uses the same insertion rule for its two
// mixtures (ModelInsertPairMixtures).
//
// Every operation needs a version-5 model and reports internal status
// values. A failure may leave the model partly updated: callers discard the
// whole model on failure and never write it.
#ifndef KXVEDRA_MODEL_MODEL_EXTEND_H
#define KXVEDRA_MODEL_MODEL_EXTEND_H

#include <cstdint>

#include "model/model_status.h"

struct SoundModelHandle;

// Appends a user with no trained pair. MissingArgument without a name,
// UserExists when a user of that name is there (nothing changes), Failure
// when the name is over 199 bytes or the model would outgrow its 16-bit
// counts or the format's size limit.
ModelStatus ModelAddUser(SoundModelHandle* handle, const char* user);

// Marks the pair trained with two mixtures cloned from the keyword's
// background mixture, a zero pair_param and a zero threshold row.
// MissingArgument, KeywordNotFound, UserNotFound, PairAlreadyTrained,
// Failure when the keyword has no background mixture (or the model's
// mixture indices are unusable, or it would outgrow its limits).
ModelStatus ModelAddPair(SoundModelHandle* handle, const char* keyword, const char* user);

// Inserts two copies of keyword `keyword`'s background mixture at the
// keyword's insertion point p (after the last mixture used by keywords
// 0 .. keyword) and shifts every mixture index >= p by 2. On success
// *first is p; the clones are mixtures p and p + 1. Failure when the
// keyword has no background mixture.
ModelStatus ModelCloneBackgroundMixture(SoundModelHandle* handle, uint32_t keyword, uint32_t* first);

// One more than the largest mixture index that a trained pair or a
// gmm_presence entry of keywords 0 .. keyword refers to (0 when there is
// none, so at least 1): where the mixtures of a new pair of that keyword go.
uint32_t ModelMixtureInsertionPoint(const SoundModelHandle* handle, uint32_t keyword);

// A mixture to insert, in stored form: `components` constants and
// components x Pad4(feature_dim) mean and precision values.
struct MixtureSource {
    uint32_t components;
    const int32_t* consts;
    const int16_t* means;
    const int16_t* precisions;
};

// Inserts mixtures `a` and `b` (of the model's feature_dim) at positions p
// and p + 1: components_per_gmm, the component arrays, gmm_count and
// component_count grow, and every pair_user_gmm and gmm_index entry >= p
// grows by 2. The sources may point into the model itself.
ModelStatus ModelInsertPairMixtures(SoundModelHandle* handle, uint32_t p, const MixtureSource& a,
                                    const MixtureSource& b);

#endif
