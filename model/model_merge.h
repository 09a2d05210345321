// Merging sound models: one model that detects every keyword and verifies
// every user of its inputs. Identical keywords appear once, users are
// matched by name, and every pair keeps its two mixtures, its parameter and
// its threshold row. A merge of A and B is accepted only when it succeeds
// in both directions; the kept result lists A's keywords and users first.
// The inputs are never changed.
#ifndef KXVEDRA_MODEL_MODEL_MERGE_H
#define KXVEDRA_MODEL_MODEL_MERGE_H

#include <cstdint>

#include "model/model_status.h"

struct SoundModelHandle;

// Merges B into A, checking B-into-A's reverse first: `out` (a fresh handle)
// receives A with B folded in. Failure for models of different versions or
// incompatible settings, PairAlreadyTrained for a pair trained in both
// models for a shared keyword or a pair that differs, KeywordConflict for
// one keyword name with different keyword data, MergeAddsNothing when B
// adds nothing to A (or A nothing to B).
ModelStatus ModelMerge(const SoundModelHandle* a, const SoundModelHandle* b, SoundModelHandle* out);

// The one-way merge: `out` (a fresh handle) becomes a deep copy of `base`
// into which `added` is folded.
ModelStatus ModelMergeOneWay(const SoundModelHandle* base, const SoundModelHandle* added, SoundModelHandle* out);

// Comparisons between two models: 0 identical, 1 different, -1 when an
// index is out of range or a name or state cannot be read. Everything that
// makes up the compared item is compared: every row of a state, every
// component of a mixture (constants, means and precisions), every entry of
// a keyword's arrays relative to its own bases.
int32_t ModelKeywordEqual(const SoundModelHandle* p, uint32_t keyword_p, const SoundModelHandle* q, uint32_t keyword_q);
int32_t ModelStateEqual(const SoundModelHandle* p, uint32_t state_p, const SoundModelHandle* q, uint32_t state_q);
int32_t ModelMixtureEqual(const SoundModelHandle* p, uint32_t mixture_p, const SoundModelHandle* q, uint32_t mixture_q);
int32_t ModelPairEqual(const SoundModelHandle* p, uint32_t ordinal_p, const SoundModelHandle* q, uint32_t ordinal_q);

#endif
