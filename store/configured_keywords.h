// Which keywords of a sound model its configuration names: the model's
// phrases matched byte for byte against the KeywordIDStr of each entry of
// the folder's KeywordThresholdTable.
#pragma once

#include <cstdint>

#include "platform/com_base.h"
#include "sml/sml.h"
#include "store/block_allocator.h"
#include "store/model_config.h"

// The model's info and one 200-byte phrase buffer per keyword. On success
// *info (filled by sml_get_model_info) and *phrases (an array of
// info->keyword_count buffers) belong to the caller, who releases them with
// ReleaseModelNames; on failure both are null.
//
// E_FAIL: a null argument, a library failure, a model without keywords or
// without its per-keyword parameters. 1168 (ERROR_NOT_FOUND, plain): the
// library returned no phrase or another count than the keyword count.
// E_OUTOFMEMORY.
HRESULT GetKeywordPhrases(BlockAllocator& allocator, const SmlModelBlob* model, SmlModelInfo** info, char*** phrases);

// Releases what GetKeywordPhrases and GetUserNames return: the phrase
// buffers (info->keyword_count), the user name buffers (info->user_count),
// both arrays and the info. Any of them may be null.
void ReleaseModelNames(BlockAllocator& allocator, SmlModelInfo* info, char** phrases, char** user_names);

// True when two name buffers of 200 bytes hold the same zero-terminated
// name; a buffer without a terminator in its 200 bytes equals nothing.
bool SameName(const char* a, const char* b);

// Every (KeywordId, language) pair where a model keyword's phrase equals a
// table entry's KeywordIDStr, model keywords in model order and, for each,
// the entries in table order; the language is the keyword's parameter from
// the model info. On success *keyword_ids and *languages (*count items each)
// belong to the caller; on failure both are null and *count 0.
//
// E_FAIL: a model without data or size, a null table or output, a table
// without entries, no pair at all. GetKeywordPhrases's failures.
HRESULT ListConfiguredKeywords(BlockAllocator& allocator, const SmlModelBlob* model, const KeywordThresholdTable* table,
                               uint32_t* count, uint32_t** keyword_ids, uint16_t** languages);
