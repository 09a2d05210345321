// Deep copy of a decoded model: every scalar, and every array copied into
// the destination's arena, so that the copy is independent of the source's
// blob and arena.
#ifndef KXVEDRA_MODEL_SOUND_MODEL_COPY_H
#define KXVEDRA_MODEL_SOUND_MODEL_COPY_H

#include "model/model_status.h"

struct SoundModelHandle;

// `destination` must be a fresh handle (SoundModelHandleCreate). Copies
// the header fields, the directory (mode_word, reserved) and section 1,
// then sets every array through the field set operations. NeedsVersion5
// when the source is not version 5; Failure when memory runs out.
ModelStatus SoundModelCopy(SoundModelHandle* destination, const SoundModelHandle* source);

#endif
