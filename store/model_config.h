// The configuration file of a base model folder ("config") and the record it
// is parsed into.
//
// The file names the folder's model file, the model's version, the four
// confidence levels and the KEYWORDID of every keyword phrase. Its keyword
// table (KeywordThresholdTable) also travels in the user model data stream,
// the arming pattern and the detection result, so the records below keep a
// fixed little-endian layout: a BaseModelConfig is 428 + 204 * N bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com_base.h"
#include "store/block_allocator.h"

class TextFileReader;

// Names (keyword phrases, the model name) hold at most 199 units and a zero.
constexpr size_t kConfigNameCapacity = 200;
constexpr size_t kConfigNameMaxLength = kConfigNameCapacity - 1;

// One keyword of the table: the platform's KEYWORDID for a model phrase.
struct KeywordEntry {
    uint32_t KeywordId;
    char KeywordIDStr[kConfigNameCapacity];  // zero-terminated, zero-padded
};

// The four levels and the entry count; `entry_count` KeywordEntry records
// follow the table directly (KeywordThresholdTableEntries).
struct KeywordThresholdTable {
    uint32_t keyword_only_conf_lvl;
    uint32_t user_recording_conf_lvl;
    uint32_t keyword_conf_lvl;
    uint32_t user_conf_lvl;
    uint32_t entry_count;
};

// A parsed configuration; its keyword table ends the record.
struct BaseModelConfig {
    uint32_t format_version;
    uint32_t model_version;
    WCHAR model_name[kConfigNameCapacity];  // UTF-16, zero-terminated, zero-padded
    KeywordThresholdTable keyword_table;
};

static_assert(sizeof(KeywordEntry) == 204 && offsetof(KeywordEntry, KeywordIDStr) == 4);
static_assert(sizeof(KeywordThresholdTable) == 20 && offsetof(KeywordThresholdTable, entry_count) == 16);
static_assert(sizeof(WCHAR) == 2);
static_assert(offsetof(BaseModelConfig, model_name) == 8 && offsetof(BaseModelConfig, keyword_table) == 408 &&
              sizeof(BaseModelConfig) == 428);

// Bytes of a keyword table with `entry_count` entries: 20 + 204 * N.
constexpr uint64_t KeywordThresholdTableSize(uint64_t entry_count) {
    return sizeof(KeywordThresholdTable) + sizeof(KeywordEntry) * entry_count;
}

// Bytes of a configuration record with `entry_count` entries: 428 + 204 * N.
constexpr uint64_t BaseModelConfigSize(uint64_t entry_count) {
    return offsetof(BaseModelConfig, keyword_table) + KeywordThresholdTableSize(entry_count);
}

// The entries that follow a table inside its block.
inline KeywordEntry* KeywordThresholdTableEntries(KeywordThresholdTable* table) {
    return reinterpret_cast<KeywordEntry*>(reinterpret_cast<uint8_t*>(table) + sizeof(KeywordThresholdTable));
}
inline const KeywordEntry* KeywordThresholdTableEntries(const KeywordThresholdTable* table) {
    return reinterpret_cast<const KeywordEntry*>(reinterpret_cast<const uint8_t*>(table) +
                                                 sizeof(KeywordThresholdTable));
}

// Reads the configuration text line by line. On success *config is a block
// from `allocator` (the caller releases it with the allocator's Free) and
// *config_size its byte size; on failure both are cleared and nothing is
// allocated. `max_num_keywords` is the adapter's MaxNumKeywords: a file with
// more KeywordId lines is refused.
//
// E_FAIL: a null stream or output; a read failure of the stream (an I/O
// error or a line over the reader's limit); a phrase or model name over 199 units; a
// model name the C runtime cannot convert; a numeric value that does not start
// with a digit (after white space and a sign) or leaves the 32-bit signed
// range; KeywordId and KeywordIDStr counts that differ; more ids than
// `max_num_keywords`. E_OUTOFMEMORY: an allocation failed.
HRESULT ParseBaseModelConfig(TextFileReader* stream, uint32_t max_num_keywords, BlockAllocator& allocator,
                             BaseModelConfig** config, uint32_t* config_size);
