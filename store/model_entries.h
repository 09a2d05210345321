// One flat list of what a language model holds, seen through the keyword
// table of its base model folder: every keyword with the KEYWORDID that the
// table gives its phrase, and every trained user-keyword pair. Enrollment
// and arming pick their records from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com_base.h"
#include "sml/sml.h"
#include "store/base_model_store.h"
#include "store/block_allocator.h"
#include "store/model_config.h"

// One keyword or trained pair of a model (420 bytes, zeroed before filling).
struct ModelEntryRecord {
    uint32_t keyword_id;               // KeywordId of the table entry naming the phrase (pairs: 0 when none)
    char phrase[kConfigNameCapacity];  // keyword phrase, zero-terminated
    uint16_t language;                 // the keyword's parameter from the model info, as a LANGID
    char user[kConfigNameCapacity];    // user name; empty for a keyword record
    uint32_t selected;                 // set by the caller for the records it picks
    uint32_t reserved;
    uint32_t pair;  // 1 for a trained user-keyword pair
};
static_assert(offsetof(ModelEntryRecord, phrase) == 4 && offsetof(ModelEntryRecord, language) == 204 &&
              offsetof(ModelEntryRecord, user) == 206 && offsetof(ModelEntryRecord, selected) == 408 &&
              offsetof(ModelEntryRecord, pair) == 416 && sizeof(ModelEntryRecord) == 420);

// GetKeywordPhrases, then one 200-byte buffer per user filled with the
// model's user names; with no users *user_names is null. The caller releases
// all three with ReleaseModelNames.
//
// E_FAIL: GetKeywordPhrases's failures, a library failure or a user count
// other than the model's. 1168 (plain) as GetKeywordPhrases. E_OUTOFMEMORY.
HRESULT GetUserNames(BlockAllocator& allocator, const SmlModelBlob* model, SmlModelInfo** info, char*** phrases,
                     char*** user_names);

// The model's records: first one keyword record per (table entry, model
// keyword) whose phrase equals the entry's KeywordIDStr, in table order, then
// one pair record per trained (user, keyword) in model order. On success
// *records (*count items) is a block from the store's allocator that the
// caller releases; on failure it is null and *count 0.
//
// E_POINTER: a null model or output. E_FAIL: a null table, a table without
// entries, missing name or parameter lists, GetUserNames's failures.
// E_NOTIMPL: more trained pairs than MaxNumUsers or more keywords than
// MaxNumKeywords. 1169 (ERROR_NO_MATCH, plain): a model without keywords, or
// no record at all. E_OUTOFMEMORY.
HRESULT ListModelEntries(const BaseModelStore& store, const SmlModelBlob* model, const KeywordThresholdTable* table,
                         ModelEntryRecord** records, uint32_t* count);
