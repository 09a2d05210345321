// A model's keyword phrases and their match against the configuration's
// keyword table.
#include "store/configured_keywords.h"

#include <cstring>

#include "store/module_trace.h"

namespace {

// `count` zeroed name buffers and the array of their pointers; null when
// memory ran out (nothing then stays allocated).
char** AllocateNameBuffers(BlockAllocator& allocator, size_t count) {
    auto** names = static_cast<char**>(allocator.Allocate(count * sizeof(char*)));
    if (names == nullptr) return nullptr;
    // The pointers are cleared first, so the array holds no stray values while the buffers are
    // being added.
    std::memset(names, 0, count * sizeof(char*));
    for (size_t i = 0; i < count; ++i) {
        names[i] = static_cast<char*>(allocator.Allocate(SML_NAME_BUFFER_SIZE));
        if (names[i] == nullptr) {
            // Only the buffers before the failed one exist. If the third allocation fails (i = 2),
            // names[0] and names[1] are freed, then the array.
            for (size_t j = 0; j < i; ++j) allocator.Free(names[j]);
            allocator.Free(names);
            return nullptr;
        }
        // Each buffer starts as an empty, terminated string, even if nothing is ever written to
        // it.
        std::memset(names[i], 0, SML_NAME_BUFFER_SIZE);
    }
    return names;
}

// `count` must be the number the array was allocated with, because the array does not record its
// own length.
void FreeNameBuffers(BlockAllocator& allocator, char** names, size_t count) {
    if (names == nullptr) return;
    for (size_t i = 0; i < count; ++i) allocator.Free(names[i]);
    allocator.Free(names);
}

}  // namespace

// Exact byte comparison, so case matters. Both names must end within SML_NAME_BUFFER_SIZE bytes;
// one without a terminator there matches nothing, not even itself. Lengths are compared first, so
// "Hey" (3) does not match "Hey you" (7). Two empty names are equal.
bool SameName(const char* a, const char* b) {
    const void* a_end = std::memchr(a, 0, SML_NAME_BUFFER_SIZE);
    const void* b_end = std::memchr(b, 0, SML_NAME_BUFFER_SIZE);
    if (a_end == nullptr || b_end == nullptr) return false;
    const size_t a_length = static_cast<size_t>(static_cast<const char*>(a_end) - a);
    const size_t b_length = static_cast<size_t>(static_cast<const char*>(b_end) - b);
    return a_length == b_length && std::memcmp(a, b, a_length) == 0;
}

// Asks the library twice: the model information gives the number of keywords, which sizes the
// buffers for the phrases. After S_OK the caller owns both outputs and gives them back together
// through ReleaseModelNames.
HRESULT GetKeywordPhrases(BlockAllocator& allocator, const SmlModelBlob* model, SmlModelInfo** info, char*** phrases) {
    if (info != nullptr) *info = nullptr;
    if (phrases != nullptr) *phrases = nullptr;
    if (model == nullptr || info == nullptr || phrases == nullptr) return E_FAIL;

    auto* model_info = static_cast<SmlModelInfo*>(allocator.Allocate(sizeof(SmlModelInfo)));
    if (model_info == nullptr) return E_OUTOFMEMORY;
    std::memset(model_info, 0, sizeof(SmlModelInfo));
    const SmlStatus info_status = sml_get_model_info(model, model_info);
    if (info_status != SML_STATUS_SUCCESS) {
        StoreTraceError("GetKeywordPhrases: model info failed with status %u", static_cast<unsigned>(info_status));
        // The library call failed, so only the block itself is given back. Once it has succeeded,
        // ReleaseModelNames must be used, which also releases what the library put into the info.
        allocator.Free(model_info);
        return E_FAIL;
    }
    // ListConfiguredKeywords reads keyword_params for each keyword without checking it again, so a
    // model lacking them is stopped here.
    if (model_info->keyword_count == 0 || model_info->keyword_params == nullptr) {
        StoreTraceError("GetKeywordPhrases: model without keywords or keyword parameters");
        ReleaseModelNames(allocator, model_info, nullptr, nullptr);
        return E_FAIL;
    }
    char** names = AllocateNameBuffers(allocator, model_info->keyword_count);
    if (names == nullptr) {
        ReleaseModelNames(allocator, model_info, nullptr, nullptr);
        return E_OUTOFMEMORY;
    }
    // Goes in as the number of buffers and comes back as the number of phrases written, hence a
    // copy rather than the field in the info, which still has to give the buffer count for the
    // release.
    uint16_t count = model_info->keyword_count;
    const SmlStatus phrase_status = sml_get_keyword_phrases(model, &count, names);
    HRESULT result = S_OK;
    if (phrase_status != SML_STATUS_SUCCESS) {
        StoreTraceError("GetKeywordPhrases: phrases failed with status %u", static_cast<unsigned>(phrase_status));
        result = E_FAIL;
    } else if (count == 0 || count != model_info->keyword_count) {
        StoreTraceError("GetKeywordPhrases: %u phrases for %u keywords", static_cast<unsigned>(count),
                        static_cast<unsigned>(model_info->keyword_count));
        // A plain, positive Win32 code, so callers compare the result with S_OK instead of using
        // FAILED.
        result = ERROR_NOT_FOUND;
    }
    if (result != S_OK) {
        ReleaseModelNames(allocator, model_info, names, nullptr);
        return result;
    }
    *info = model_info;
    *phrases = names;
    return S_OK;
}

void ReleaseModelNames(BlockAllocator& allocator, SmlModelInfo* info, char** phrases, char** user_names) {
    if (info == nullptr) {
        // Without the info the buffer counts are unknown; only the arrays
        // can go (callers never pass names without their info).
        allocator.Free(phrases);
        allocator.Free(user_names);
        return;
    }
    // The buffers go first because their counts are stored in the info, which is released after
    // them. Either array may be null.
    FreeNameBuffers(allocator, phrases, info->keyword_count);
    FreeNameBuffers(allocator, user_names, info->user_count);
    sml_release_model_info(info);
    allocator.Free(info);
}

// Pairs each model phrase with the table entries of the same name, counting first and filling
// second so that the blocks get their exact size. The caller owns both arrays after S_OK and frees
// them through the same allocator.
HRESULT ListConfiguredKeywords(BlockAllocator& allocator, const SmlModelBlob* model, const KeywordThresholdTable* table,
                               uint32_t* count, uint32_t** keyword_ids, uint16_t** languages) {
    if (count != nullptr) *count = 0;
    if (keyword_ids != nullptr) *keyword_ids = nullptr;
    if (languages != nullptr) *languages = nullptr;
    if (model == nullptr || model->data == nullptr || model->size == 0 || table == nullptr || count == nullptr ||
        keyword_ids == nullptr || languages == nullptr) {
        return E_FAIL;
    }
    SmlModelInfo* info = nullptr;
    char** phrases = nullptr;
    const HRESULT status = GetKeywordPhrases(allocator, model, &info, &phrases);
    if (status != S_OK) return status;

    const KeywordEntry* entries = KeywordThresholdTableEntries(table);
    uint64_t pairs = 0;
    for (uint32_t j = 0; j < info->keyword_count; ++j) {
        // A match adds 1. Phrases "A" and "B" against entries "A", "A" and "C" give 2 pairs, both
        // for phrase "A". A phrase may thus yield several ids, and "B" yields none.
        for (uint32_t k = 0; k < table->entry_count; ++k) pairs += SameName(phrases[j], entries[k].KeywordIDStr);
    }
    HRESULT result = S_OK;
    uint32_t* ids = nullptr;
    uint16_t* langs = nullptr;
    if (table->entry_count == 0 || pairs == 0) {
        StoreTraceError("ListConfiguredKeywords: the table names no keyword of the model");
        result = E_FAIL;
    } else if ((ids = static_cast<uint32_t*>(allocator.Allocate(pairs * sizeof(uint32_t)))) == nullptr ||
               (langs = static_cast<uint16_t*>(allocator.Allocate(pairs * sizeof(uint16_t)))) == nullptr) {
        // If only the second allocation failed, `ids` still holds a block, which the common exit
        // below frees.
        result = E_OUTOFMEMORY;
    } else {
        uint32_t n = 0;
        for (uint32_t j = 0; j < info->keyword_count; ++j) {
            for (uint32_t k = 0; k < table->entry_count; ++k) {
                // The same test in the same order as the counting pass. The two must stay alike,
                // since `n` is not checked against the size of the arrays.
                if (!SameName(phrases[j], entries[k].KeywordIDStr)) continue;
                ids[n] = entries[k].KeywordId;
                // The language comes from the model's keyword and not from the table, so entries
                // that match one phrase share its language.
                langs[n] = info->keyword_params[j];
                ++n;
            }
        }
        *count = n;
        *keyword_ids = ids;
        *languages = langs;
        // The caller owns the blocks now; clearing the locals turns the frees below into no-ops.
        ids = nullptr;
        langs = nullptr;
    }
    allocator.Free(ids);
    allocator.Free(langs);
    // The phrases and the info were needed only for the matching, so they go on success and on
    // failure alike.
    ReleaseModelNames(allocator, info, phrases, nullptr);
    return result;
}
