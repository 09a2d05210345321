// The flat list of a model's keywords and trained pairs under its keyword
// table.
#include "store/model_entries.h"

#include <cstring>

#include "store/configured_keywords.h"
#include "store/module_trace.h"

namespace {

// Copies a name of at most 199 bytes and its terminator.
void CopyName(char* out, const char* name) {
    // The search stops after 200 bytes, so an unterminated name is cut to its first 199 bytes
    // instead of being read past its buffer.
    const void* end = std::memchr(name, 0, SML_NAME_BUFFER_SIZE);
    const size_t length =
        end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - name) : SML_NAME_BUFFER_SIZE - 1;
    std::memcpy(out, name, length);
    out[length] = 0;
}

}  // namespace

// Builds on GetKeywordPhrases and adds the user names. The results stay in locals until everything
// has succeeded, so a failure here leaves the caller nothing to release.
HRESULT GetUserNames(BlockAllocator& allocator, const SmlModelBlob* model, SmlModelInfo** info, char*** phrases,
                     char*** user_names) {
    if (user_names != nullptr) *user_names = nullptr;
    if (user_names == nullptr) {
        // GetKeywordPhrases, which nulls these two on failure, is not reached on this path, so
        // they are cleared here.
        if (info != nullptr) *info = nullptr;
        if (phrases != nullptr) *phrases = nullptr;
        return E_FAIL;
    }
    SmlModelInfo* model_info = nullptr;
    char** keyword_phrases = nullptr;
    const HRESULT status = GetKeywordPhrases(allocator, model, &model_info, &keyword_phrases);
    // Compared with S_OK because 1168 is a positive value that FAILED would take for success.
    if (status != S_OK) return status;

    char** names = nullptr;
    const uint16_t users = model_info->user_count;
    if (users != 0) {
        names = static_cast<char**>(allocator.Allocate(users * sizeof(char*)));
        HRESULT result = S_OK;
        if (names == nullptr) {
            result = E_OUTOFMEMORY;
        } else {
            // ReleaseModelNames goes through user_count slots, so the slots must be null before
            // the first buffer allocation can fail.
            std::memset(names, 0, users * sizeof(char*));
            for (uint16_t i = 0; i < users && result == S_OK; ++i) {
                names[i] = static_cast<char*>(allocator.Allocate(SML_NAME_BUFFER_SIZE));
                if (names[i] == nullptr) {
                    result = E_OUTOFMEMORY;
                } else {
                    std::memset(names[i], 0, SML_NAME_BUFFER_SIZE);
                }
            }
        }
        if (result == S_OK) {
            // Passes the number of buffers in and is compared afterwards with what the library
            // reports, so a differing count is refused.
            uint16_t count = users;
            const SmlStatus names_status = sml_get_user_names(model, &count, names);
            if (names_status != SML_STATUS_SUCCESS || count != users) {
                StoreTraceError("GetUserNames: status %u, %u names for %u users", static_cast<unsigned>(names_status),
                                static_cast<unsigned>(count), static_cast<unsigned>(users));
                result = E_FAIL;
            }
        }
        if (result != S_OK) {
            // Buffers not yet allocated are null and ignored by Free.
            ReleaseModelNames(allocator, model_info, keyword_phrases, names);
            return result;
        }
    }
    *info = model_info;
    *phrases = keyword_phrases;
    *user_names = names;
    return S_OK;
}

// Works in two passes over the same conditions: the first counts the records, the second fills a
// block of exactly that size. A condition changed in one pass must change in the other, or the
// fill overruns the block or leaves zeroed records at its end.
HRESULT ListModelEntries(const BaseModelStore& store, const SmlModelBlob* model, const KeywordThresholdTable* table,
                         ModelEntryRecord** records, uint32_t* count) {
    if (records != nullptr) *records = nullptr;
    if (count != nullptr) *count = 0;
    if (model == nullptr || records == nullptr || count == nullptr) return E_POINTER;
    if (table == nullptr) return E_FAIL;

    BlockAllocator& allocator = store.allocator;
    SmlModelInfo* info = nullptr;
    char** phrases = nullptr;
    char** users = nullptr;
    const HRESULT status = GetUserNames(allocator, model, &info, &phrases, &users);
    if (status != S_OK) return status;

    HRESULT result = S_OK;
    const KeywordEntry* entries = KeywordThresholdTableEntries(table);
    // A model without users legitimately has a null user list, so the user arrays are required
    // only when user_count is not zero.
    if (phrases == nullptr || (info->user_count != 0 && users == nullptr) || info->keyword_params == nullptr ||
        (info->user_count != 0 && info->user_keyword_flags == nullptr)) {
        result = E_FAIL;
    } else if (info->keyword_count == 0) {
        result = ERROR_NO_MATCH;
    } else if (info->pair_count > store.max_num_users || info->keyword_count > store.max_num_keywords) {
        StoreTraceError("ListModelEntries: %u pairs and %u keywords exceed the limits %u and %u",
                        static_cast<unsigned>(info->pair_count), static_cast<unsigned>(info->keyword_count),
                        static_cast<unsigned>(store.max_num_users), static_cast<unsigned>(store.max_num_keywords));
        result = E_NOTIMPL;
    } else if (table->entry_count == 0) {
        result = E_FAIL;
    }

    // Two table entries naming the same phrase, plus two users trained for that keyword, give 2 +
    // 2 = 4 records, or 1680 bytes.
    uint64_t record_count = 0;
    if (result == S_OK) {
        for (uint32_t e = 0; e < table->entry_count; ++e) {
            for (uint32_t k = 0; k < info->keyword_count; ++k)
                record_count += SameName(phrases[k], entries[e].KeywordIDStr);
        }
        for (uint32_t u = 0; u < info->user_count; ++u) {
            for (uint32_t k = 0; k < info->keyword_count; ++k) record_count += info->user_keyword_flags[u][k] != 0;
        }
        if (record_count == 0) result = ERROR_NO_MATCH;
    }
    ModelEntryRecord* list = nullptr;
    // Caps the block below 4 GiB, at most 10,226,112 records of 420 bytes, which also keeps the
    // 32-bit index n from wrapping.
    if (result == S_OK && record_count * sizeof(ModelEntryRecord) > 0xFFFFFFFFull) result = E_OUTOFMEMORY;
    if (result == S_OK && (list = static_cast<ModelEntryRecord*>(
                               allocator.Allocate(record_count * sizeof(ModelEntryRecord)))) == nullptr) {
        result = E_OUTOFMEMORY;
    }
    if (result == S_OK) {
        // The fill loops rely on this zeroing: keyword records keep an empty user and pair 0, and
        // a pair whose phrase no table entry names keeps keyword_id 0.
        std::memset(list, 0, record_count * sizeof(ModelEntryRecord));
        uint32_t n = 0;
        for (uint32_t e = 0; e < table->entry_count; ++e) {
            for (uint32_t k = 0; k < info->keyword_count; ++k) {
                if (!SameName(phrases[k], entries[e].KeywordIDStr)) continue;
                ModelEntryRecord& record = list[n++];
                record.keyword_id = entries[e].KeywordId;
                CopyName(record.phrase, phrases[k]);
                record.language = info->keyword_params[k];
            }
        }
        for (uint32_t u = 0; u < info->user_count; ++u) {
            for (uint32_t k = 0; k < info->keyword_count; ++k) {
                if (info->user_keyword_flags[u][k] == 0) continue;
                ModelEntryRecord& record = list[n++];
                // The first matching entry gives a pair its id, while keyword records are made for
                // every match. If entries with ids 7 and 9 share a phrase, the keyword yields
                // records for both, but each of its pairs carries 7.
                for (uint32_t e = 0; e < table->entry_count; ++e) {
                    if (SameName(phrases[k], entries[e].KeywordIDStr)) {
                        record.keyword_id = entries[e].KeywordId;
                        break;
                    }
                }
                CopyName(record.phrase, phrases[k]);
                record.language = info->keyword_params[k];
                CopyName(record.user, users[u]);
                record.pair = 1;
            }
        }
        *records = list;
        *count = n;
        StoreTraceInfo("ListModelEntries: %lu records", static_cast<unsigned long>(n));
    } else {
        StoreTraceError("ListModelEntries: failed with 0x%08X", static_cast<uint32_t>(result));
    }
    // Success and failure both end here. The records hold copies of the names, so the library
    // lists can go while the returned block lives on.
    ReleaseModelNames(allocator, info, phrases, users);
    return result;
}
