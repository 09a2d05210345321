// Stripping a model: removing the keyword background mixtures, which are
// needed only to enroll new users, so that a model handed to the detector
// can do without them. Stripping twice changes nothing the second time.
#ifndef KXVEDRA_MODEL_MODEL_STRIP_H
#define KXVEDRA_MODEL_MODEL_STRIP_H

#include <cstdint>

#include "model/model_status.h"

struct SoundModelHandle;

// Strips the background mixture of every keyword in order; the first
// failure ends the operation.
ModelStatus ModelStrip(SoundModelHandle* handle);

// Removes keyword `keyword`'s background mixture: its gmm_index entry and
// its background flag, and the mixture itself unless another reference
// still uses it. Ok when the keyword has none.
ModelStatus ModelStripKeywordBackground(SoundModelHandle* handle, uint32_t keyword);

#endif
