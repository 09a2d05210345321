// The model a method works on for one language: the user's section of the
// model data stream when there is one, else the base model with a copy of
// its keyword table (the table travels with the model and may be changed
// with it, so the configuration's own stays as it was loaded).
#pragma once

#include <cstdint>

#include "adapter/adapter_block.h"
#include "adapter/keyword_detector_adapter.h"
#include "store/model_config.h"

// Reads the language's section of `stream` into `model` and `table`, and its
// model version into *model_version. The section reader's status: S_OK;
// ERROR_EMPTY or E_NOTIMPL when the stream holds no section of the language
// (the blocks then stay empty); else the failure to pass on.
HRESULT ReadLanguageSection(KeywordDetectorAdapter& adapter, IStream* stream, LANGID language, AdapterBlock& model,
                            AdapterBlock& table, uint32_t* model_version);

// A copy of the base configuration's keyword table in `table`. S_OK, or
// E_OUTOFMEMORY.
HRESULT CopyBaseKeywordTable(const BaseModelConfig& config, AdapterBlock& table);
