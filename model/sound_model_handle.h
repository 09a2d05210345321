// SoundModelHandle: one decoded sound model, created empty and destroyed
// explicitly. Decoding copies no array data: the view points into the
// blob, which must stay alive and unchanged while the handle is used. A
// handle never frees the blob it was decoded from.
#ifndef KXVEDRA_MODEL_SOUND_MODEL_HANDLE_H
#define KXVEDRA_MODEL_SOUND_MODEL_HANDLE_H

#include <cstdint>

#include "model/model_arena.h"
#include "model/model_field.h"
#include "model/model_status.h"
#include "model/sound_model_view.h"

struct SoundModelHandle {
    uint32_t magic;
    uint32_t body_size;
    uint32_t format_version;  // 5 for a new handle; selects the view
    union {
        SoundModelView v5;       // format_version 5
        LegacyModelView legacy;  // format_version 1..4
    } view;
    ModelArena arena;
    // Elements each array currently holds (see ModelFieldHeldSlot). The
    // writer refuses a model whose arrays do not match its counts, so an
    // edit sequence that leaves them apart can never make it read past one.
    uint32_t held_lengths[kHeldArrayCount];
};

// An empty version-5 handle (all counts zero, all arrays absent), or null
// when memory is exhausted.
SoundModelHandle* SoundModelHandleCreate();

// Frees the arena's blocks and the handle. Null is accepted.
void SoundModelHandleDestroy(SoundModelHandle* handle);

// Decodes `size` bytes at `blob` into the handle (which should be fresh:
// its view is overwritten, its arena kept). The header is copied before any
// check. Returns Ok, StructuralFault for a blob that breaks the format or
// does not fit in `size` bytes, or Failure for an unknown format_version.
// The blob must be 4-byte aligned (malloc/new memory is); every array must
// be naturally aligned inside it, which every written model satisfies.
ModelStatus SoundModelDecode(SoundModelHandle* handle, const uint8_t* blob, uint32_t size);

// ---- Names and indices (version 5) ----------------------------------------

// Copies the name of keyword `index` (with its zero) into a 200-byte buffer.
// IndexOutOfRange, MissingArgument (no buffer), NeedsVersion5, or Ok.
ModelStatus SoundModelKeywordName(const SoundModelHandle* handle, int32_t index, char name[kNameBufferSize]);
ModelStatus SoundModelUserName(const SoundModelHandle* handle, int32_t index, char name[kNameBufferSize]);

// Index of the first keyword (user) whose name equals `name` byte for byte.
// MissingArgument (index -1), KeywordNotFound / UserNotFound (index -1),
// NeedsVersion5 (index -1), or Ok.
ModelStatus SoundModelKeywordIndex(const SoundModelHandle* handle, const char* name, int32_t* index);
ModelStatus SoundModelUserIndex(const SoundModelHandle* handle, const char* name, int32_t* index);

// Ordinal of the trained pair (its row in pair_user_gmm, pair_param and
// pair_thresholds): the number of ones before its user_presence entry.
// IndexOutOfRange, PairNotTrained, NeedsVersion5, or Ok.
ModelStatus SoundModelPairOrdinal(const SoundModelHandle* handle, int32_t keyword, int32_t user, int32_t* ordinal);

// 1 when user_presence holds a one for the pair, 0 when not, -1 when an
// index is out of range (or the model is not version 5).
int32_t SoundModelPairTrained(const SoundModelHandle* handle, int32_t keyword, int32_t user);

// Ordinal among the ones of gmm_presence of entry [row * n + keyword]
// (row user_count is the background row), or -1 when that entry is 0 or
// out of range. The background mixture of keyword k is
// gmm_index[SoundModelGmmOrdinal(h, user_count, k)].
int32_t SoundModelGmmOrdinal(const SoundModelHandle* handle, int32_t row, int32_t keyword);

// ---- Writing ---------------------------------------------------------------

// 12 + body size of the blob that SoundModelWrite produces; 12 for a
// version other than 5.
uint32_t SoundModelWrittenSize(const SoundModelHandle* handle);

// The same size with a status: NeedsVersion5 for another version, Failure
// when the model cannot be written (its arrays do not match its counts, or
// it would exceed the format's size limit); size functions use this so
// that they never report a size that write would refuse.
ModelStatus SoundModelCheckedWrittenSize(const SoundModelHandle* handle, uint32_t* size);

// Writes the model into `out`, which must hold exactly `out_size` ==
// SoundModelWrittenSize() bytes (Failure otherwise, nothing written).
// NeedsVersion5 for another version. Updates the handle's magic and
// body_size. Padding and reserved section words are written as zero.
ModelStatus SoundModelWrite(SoundModelHandle* handle, uint8_t* out, uint32_t out_size);

#endif
