// Cutting a model held in an adapter block: one deletion by the library
// (a pair, a keyword or a user with the keywords bound to it), whose result
// replaces the block.
#pragma once

#include "adapter/adapter_block.h"
#include "platform/com_base.h"

// Deletes from `model`: the pair when both names are given, the keyword when
// only `keyword` is, the user when only `user` is. The reduced model
// replaces the block's content only on success; on failure the block is
// unchanged. E_FAIL: a library status, or a result larger than the model it
// was cut from. E_OUTOFMEMORY.
HRESULT ReduceModel(ModelDataStore& store, AdapterBlock& model, const char* keyword, const char* user);
