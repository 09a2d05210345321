// The scan of the base model store that GetCapabilities reports from: which
// KEYWORDIDs and languages the installed base models offer.
#include <cstring>

#include "platform/file_system.h"
#include "platform/locale_names.h"
#include "platform/strsafe.h"
#include "platform/wide_string.h"
#include "sml/sml.h"
#include "store/base_model_store.h"
#include "store/block_list.h"
#include "store/configured_keywords.h"
#include "store/module_trace.h"

namespace {

// The folder's locale identifier, or 0 when the entry is no language folder.
LCID LanguageFolderId(const WIN32_FIND_DATAW& entry) {
    // Plain files in the root are not languages, whatever they are called.
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return 0;
    size_t length = 0;
    if (FAILED(StringCchLengthW(entry.cFileName, MAX_PATH, &length)) || length == 0) return 0;
    if (!IsValidLocaleName(entry.cFileName)) return 0;
    // This call also returns 0 when it fails, so the scan needs just one test for "no language
    // folder". Neutral names are allowed here as in LoadBaseModel; the two flags must stay alike
    // for the identifier to lead back to the folder.
    return LocaleNameToLCID(entry.cFileName, LOCALE_ALLOW_NEUTRAL_NAMES);
}

// The folder's name for a trace message.
std::string FolderText(const WCHAR* name) {
    std::string text;
    if (!KxUtf16ToUtf8(KxWideStringView(name), &text)) text = "(a name that is not UTF-16)";
    return text;
}

// Why a model the configuration names cannot serve, for the trace: no sound
// model at all (LoadBaseModel has named the file and the library's status),
// or one whose keywords the config does not name.
void TraceUnusableModel(const BaseModelStore& store, const WCHAR* folder, const BaseModelConfig& config,
                        const SmlModelBlob& blob) {
    // The model is read again below just to choose the message, which is wasted work when errors
    // are not traced.
    if (!ModuleTraceEnabled(kTraceError)) return;
    SmlModelInfo info = {};
    // Tells the two causes apart: if even the model information cannot be read, the file is at
    // fault; otherwise its keywords and the table do not meet.
    if (sml_get_model_info(&blob, &info) != SML_STATUS_SUCCESS) {
        StoreTraceError("EnumerateBaseModels: folder %s skipped, its model file is no sound model",
                        FolderText(folder).c_str());
        return;
    }
    sml_release_model_info(&info);
    WCHAR path[kStorePathCapacity] = {};
    // LoadBaseModel does not hand back the path it used, so it is built again for the message. If
    // that fails, a general phrase takes its place.
    const std::string file =
        BuildStorePath(path, store.root, folder, config.model_name) ? FolderText(path) : std::string("its model file");
    StoreTraceError("EnumerateBaseModels: folder %s skipped: no KeywordIDStr of its config names a keyword of %s",
                    FolderText(folder).c_str(), file.c_str());
}

// Adds one language folder to the lists when its model names a keyword of
// the folder's own language. A folder without a usable configuration or
// model is skipped; false when memory ran out, which ends the scan rather
// than report a partial list.
bool ScanLanguageFolder(const BaseModelStore& store, const WCHAR* folder, LCID language,
                        BlockList<uint32_t>& keyword_ids, BlockList<uint16_t>& languages) {
    BaseModelConfig* config = nullptr;
    BYTE* model = nullptr;
    DWORD model_size = 0;
    // The folder is passed on as its identifier, not its name: "en-US" becomes 0x0409 and
    // LoadBaseModel turns that back into "en-US". `folder` itself is used only in trace messages.
    HRESULT status = LoadBaseModel(store, language, &config, &model, &model_size);
    // Exhausted memory is the one load failure that ends the scan. The others return true below,
    // so a single broken folder does not hide the rest.
    if (status == E_OUTOFMEMORY) return false;
    if (status != S_OK) {
        StoreTraceError("EnumerateBaseModels: folder %s (0x%04lX) skipped, load failed with 0x%08X",
                        FolderText(folder).c_str(), static_cast<unsigned long>(language),
                        static_cast<uint32_t>(status));
        return true;
    }
    uint32_t count = 0;
    uint32_t* listed_ids = nullptr;
    uint16_t* listed_languages = nullptr;
    const SmlModelBlob blob = {model, model_size};
    status =
        ListConfiguredKeywords(store.allocator, &blob, &config->keyword_table, &count, &listed_ids, &listed_languages);
    // Kept in a flag instead of returned at once, because the model and the configuration still
    // have to be freed below.
    bool memory_ok = status != E_OUTOFMEMORY;
    if (status == S_OK && count != 0) {
        bool own_language = false;
        // One keyword of the folder's language is enough. With listed languages 0x0409, 0x0407 and
        // 0x0407 in folder en-US (0x0409), the first one matches, and all three ids are then added
        // with the single language 0x0409.
        for (uint32_t i = 0; i < count; ++i) own_language = own_language || listed_languages[i] == language;
        if (own_language) {
            const uint16_t folder_language = static_cast<uint16_t>(language);
            // If the ids were added but the language was not, the two lists disagree. That does no
            // harm, because the false result makes the caller drop both. Ids are not checked for
            // duplicates across folders.
            memory_ok = keyword_ids.Append(listed_ids, count) && languages.Append(&folder_language, 1);
            StoreTraceInfo("EnumerateBaseModels: folder %s (0x%04lX) adds %lu keywords", FolderText(folder).c_str(),
                           static_cast<unsigned long>(language), static_cast<unsigned long>(count));
        } else {
            StoreTraceError("EnumerateBaseModels: folder %s (0x%04lX) skipped, its keywords are of other languages",
                            FolderText(folder).c_str(), static_cast<unsigned long>(language));
        }
    } else if (memory_ok) {
        // Must run before the frees below, since it reads both the configuration and the model
        // bytes.
        TraceUnusableModel(store, folder, *config, blob);
    }
    // Every path after a successful load ends here. Lists that were not filled are still null,
    // which Free ignores.
    store.allocator.Free(listed_ids);
    store.allocator.Free(listed_languages);
    store.allocator.Free(model);
    store.allocator.Free(config);
    return memory_ok;
}

}  // namespace

HRESULT EnumerateBaseModels(const BaseModelStore& store, uint32_t** keyword_ids, ULONG* keyword_count,
                            uint16_t** languages, ULONG* language_count) {
    if (keyword_ids != nullptr) *keyword_ids = nullptr;
    if (keyword_count != nullptr) *keyword_count = 0;
    if (languages != nullptr) *languages = nullptr;
    if (language_count != nullptr) *language_count = 0;
    if (keyword_ids == nullptr || keyword_count == nullptr || languages == nullptr || language_count == nullptr ||
        store.root == nullptr) {
        StoreTraceError("EnumerateBaseModels: missing output or root");
        return E_FAIL;
    }

    size_t root_length = 0;
    // The limit includes the terminator, so 209 characters pass and 210 are refused.
    if (FAILED(StringCchLengthW(store.root, kScanRootLimit, &root_length))) {
        StoreTraceError("EnumerateBaseModels: root of %zu characters or more", kScanRootLimit);
        return E_INVALIDARG;
    }
    WCHAR pattern[kStorePathCapacity];
    HRESULT status = StringCchCopyW(pattern, kStorePathCapacity, store.root);
    // The longest accepted root gives 209 + 2 characters and a terminator, 212 of the 260
    // available.
    if (SUCCEEDED(status)) status = StringCchCatW(pattern, kStorePathCapacity, KX_WSTR("\\*"));
    if (FAILED(status)) {
        StoreTraceError("EnumerateBaseModels: search pattern does not fit");
        return status;
    }

    WIN32_FIND_DATAW entry;
    std::memset(&entry, 0, sizeof(entry));
    HANDLE listing = FindFirstFileW(pattern, &entry);
    if (listing == INVALID_HANDLE_VALUE) {
        StoreTraceError("EnumerateBaseModels: root cannot be listed (%lu)", static_cast<unsigned long>(GetLastError()));
        // A fixed plain code, whatever the cause; the real error is in the trace. Being positive
        // it passes SUCCEEDED, so callers have to compare with S_OK.
        return ERROR_FILE_NOT_FOUND;
    }
    BlockList<uint32_t> id_list(store.allocator);
    BlockList<uint16_t> language_list(store.allocator);
    bool memory_ok = true;
    // FindFirstFileW has already delivered the first entry, so the body runs once before the next
    // one is asked for.
    do {
        const LCID language = LanguageFolderId(entry);
        if (language != 0) {
            memory_ok = ScanLanguageFolder(store, entry.cFileName, language, id_list, language_list);
        } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && entry.cFileName[0] != u'.') {
            // Names that begin with a dot, such as the "." and ".." entries, are passed over
            // without this message.
            StoreTraceInfo("EnumerateBaseModels: folder %s skipped, its name is no locale name",
                           FolderText(entry.cFileName).c_str());
        }
    } while (memory_ok && FindNextFileW(listing, &entry));
    // The loop has no early return, so the listing is closed here even when memory ran out.
    FindClose(listing);

    // The lists free their own blocks on return, so a partial result is dropped whole.
    if (!memory_ok) return E_OUTOFMEMORY;
    if (id_list.size() == 0 || language_list.size() == 0) {
        StoreTraceError("EnumerateBaseModels: no language folder yields a keyword");
        return E_FAIL;
    }
    // The lists keep their blocks and free them on return, so the caller gets copies of the exact
    // size. Twenty ids added at once sit in a block for 32 (16 doubled), or 128 bytes, while the
    // copy takes 80.
    auto* ids = static_cast<uint32_t*>(store.allocator.Allocate(id_list.size() * sizeof(uint32_t)));
    auto* langs = static_cast<uint16_t*>(store.allocator.Allocate(language_list.size() * sizeof(uint16_t)));
    if (ids == nullptr || langs == nullptr) {
        // Either block may be the one that failed; Free ignores the null one. The outputs have not
        // been set yet and stay cleared.
        store.allocator.Free(ids);
        store.allocator.Free(langs);
        return E_OUTOFMEMORY;
    }
    std::memcpy(ids, id_list.data(), id_list.size() * sizeof(uint32_t));
    std::memcpy(langs, language_list.data(), language_list.size() * sizeof(uint16_t));
    *keyword_ids = ids;
    *keyword_count = static_cast<ULONG>(id_list.size());
    *languages = langs;
    *language_count = static_cast<ULONG>(language_list.size());
    StoreTraceInfo("EnumerateBaseModels: %lu keywords in %lu languages", static_cast<unsigned long>(*keyword_count),
                   static_cast<unsigned long>(*language_count));
    return S_OK;
}
