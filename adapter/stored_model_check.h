// The check that a model read back from the user model data stream is one
// the keyword detection engine can run. A section whose bytes were damaged
// can still decode as a sound model and yet fail the engine's set-up;
// training on it or arming it would then go ahead without a working
// keyword search. Enrollment and arming refuse such a section as corrupt.
#pragma once

#include "adapter/model_data_store.h"
#include "platform/com_base.h"

// S_OK when the engine can be set up from the model; E_FAIL (traced with the
// language) when it cannot, or when the model's keywords cannot be read.
// E_OUTOFMEMORY.
HRESULT CheckStoredModelRuns(ModelDataStore& store, const BYTE* model, DWORD model_size, LANGID language);
