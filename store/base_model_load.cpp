// Loading one language of the base model store: its configuration record
// and its model file.
#include <cstring>

#include "platform/file_system.h"
#include "platform/locale_names.h"
#include "platform/strsafe.h"
#include "platform/text_file.h"
#include "platform/wide_string.h"
#include "sml/sml.h"
#include "store/base_model_store.h"
#include "store/module_trace.h"
#include "store/whole_file.h"

namespace {

// A path for a trace message.
std::string PathText(const WCHAR* path) {
    std::string text;
    // A path that does not convert still yields text, so a trace call has something to print.
    if (!KxUtf16ToUtf8(KxWideStringView(path), &text)) text = "(a path that is not UTF-16)";
    return text;
}

// Names a model file the library cannot read, for the trace: the methods
// that load it fail later, far from the file. Only when errors are traced.
void TraceUnreadableModel(const WCHAR* path, BYTE* model, DWORD model_size) {
    // Reading the model information serves the trace alone, so that work is skipped when errors
    // are not traced.
    if (!ModuleTraceEnabled(kTraceError)) return;
    const SmlModelBlob blob = {model, model_size};
    SmlModelInfo info = {};
    const SmlStatus status = sml_get_model_info(&blob, &info);
    if (status == SML_STATUS_SUCCESS) {
        // Only the status was of interest, but a successful call fills the info, which has to be
        // released again.
        sml_release_model_info(&info);
        return;
    }
    StoreTraceError("LoadBaseModel: model file %s is not a sound model the library reads (library status %u)",
                    PathText(path).c_str(), static_cast<unsigned>(status));
}

// Reads the whole model file at `path` into a new block.
HRESULT ReadModelFile(BlockAllocator& allocator, const WCHAR* path, BYTE** model, DWORD* model_size) {
    // On success the block at *model comes from `allocator` and passes to the caller. The switch
    // below turns the reader's status into a trace line and a result.
    const WholeFileResult read = ReadWholeFile(allocator, path, model, model_size);
    switch (read.status) {
    case WholeFileStatus::Read:
        StoreTraceInfo("LoadBaseModel: model of %lu bytes", static_cast<unsigned long>(read.wanted));
        // This only adds a trace line. A file that was read whole but is no sound model still
        // returns S_OK, and the later model calls are the ones that fail.
        TraceUnreadableModel(path, *model, *model_size);
        return S_OK;
    case WholeFileStatus::OpenFailed:
        StoreTraceError(
            "LoadBaseModel: model file %s cannot be opened (%s, %lu)", PathText(path).c_str(),
            read.error == ERROR_FILE_NOT_FOUND || read.error == ERROR_PATH_NOT_FOUND ? "no such file" : "error",
            static_cast<unsigned long>(read.error));
        // The plain Win32 code, such as 2 for a missing file. It is a positive number that
        // SUCCEEDED would accept, so callers must compare the result with S_OK.
        return static_cast<HRESULT>(read.error);
    case WholeFileStatus::Empty:
        StoreTraceError("LoadBaseModel: model file %s is empty or cannot be measured", PathText(path).c_str());
        return E_FAIL;
    case WholeFileStatus::TooLarge:
        // The size travels as a DWORD, which cannot express 4 GiB.
        StoreTraceError("LoadBaseModel: model file %s of 4 GiB or more", PathText(path).c_str());
        return E_FAIL;
    case WholeFileStatus::OutOfMemory: return E_OUTOFMEMORY;
    // A short read leaves the switch for the shared trace and E_FAIL below it.
    case WholeFileStatus::ShortRead: break;
    }
    StoreTraceError("LoadBaseModel: model file %s: short read, %lu of %lu bytes", PathText(path).c_str(),
                    static_cast<unsigned long>(read.total), static_cast<unsigned long>(read.wanted));
    return E_FAIL;
}

}  // namespace

bool BuildStorePath(WCHAR* path, const WCHAR* root, const WCHAR* locale, const WCHAR* file) {
    if (path == nullptr || root == nullptr || locale == nullptr || file == nullptr) return false;
    // The root comes from a fixed buffer; it must end inside the path limit.
    size_t root_length = 0;
    // Fails when no terminator is found within 260 characters, so the formatting below never runs
    // on an unterminated root. The length itself is not used further.
    if (FAILED(StringCchLengthW(root, kStorePathCapacity, &root_length))) {
        path[0] = 0;
        return false;
    }
    // The limit counts separators and terminator. A root of 240 characters with "en-US" and
    // "config" needs 240 + 1 + 5 + 1 + 6 + 1 = 254 and fits; a root of 250 needs 264 and does not.
    if (FAILED(StringCchPrintfW(path, kStorePathCapacity, KX_WSTR("%s\\%s\\%s"), root, locale, file))) {
        // The failed call leaves a truncated path in the buffer. It is emptied so that it cannot
        // be opened by mistake.
        path[0] = 0;
        return false;
    }
    return true;
}

// Works in a fixed order: identifier to locale name, locale name to configuration, configuration
// to model file. The configuration has to come first because it alone gives the model's file name.
HRESULT LoadBaseModel(const BaseModelStore& store, LCID language, BaseModelConfig** config, BYTE** model,
                      DWORD* model_size) {
    // Outputs are cleared before the arguments are checked, so even a refused call leaves the
    // non-null ones empty.
    if (config != nullptr) *config = nullptr;
    if (model != nullptr) *model = nullptr;
    if (model_size != nullptr) *model_size = 0;
    if (language == 0 || store.root == nullptr || config == nullptr || model == nullptr || model_size == nullptr) {
        StoreTraceError("LoadBaseModel: missing language, root or output");
        return E_FAIL;
    }

    // Neutral names are allowed so that a folder named "en" loads back from
    // the identifier the scan gave it.
    WCHAR locale[kLocaleNameCapacity] = {};
    if (LCIDToLocaleName(language, locale, kLocaleNameCapacity, LOCALE_ALLOW_NEUTRAL_NAMES) == 0) {
        // Read before tracing, since the trace's own calls may replace the thread's last error.
        const DWORD error = GetLastError();
        StoreTraceError("LoadBaseModel: no locale name for 0x%04lX (%lu)", static_cast<unsigned long>(language),
                        static_cast<unsigned long>(error));
        return static_cast<HRESULT>(error);
    }

    // One buffer serves both paths: first the configuration's, then, once that file is closed, the
    // model's.
    WCHAR path[kStorePathCapacity];
    if (!BuildStorePath(path, store.root, locale, KX_WSTR("config"))) {
        StoreTraceError("LoadBaseModel: configuration path does not fit");
        return E_FAIL;
    }
    BaseModelConfig* record = nullptr;
    {
        TextFileReader reader;
        if (const DWORD opened = reader.Open(path); opened != ERROR_SUCCESS) {
            StoreTraceError("LoadBaseModel: configuration file %s cannot be opened (%s, %lu)", PathText(path).c_str(),
                            opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND ? "no such file" : "error",
                            static_cast<unsigned long>(opened));
            // The open error goes to the trace only. This differs from a model file that cannot be
            // opened, whose Win32 code is returned.
            return E_FAIL;
        }
        uint32_t record_size = 0;
        const HRESULT parsed =
            ParseBaseModelConfig(&reader, store.max_num_keywords, store.allocator, &record, &record_size);
        reader.Close();
        // Compared with S_OK rather than tested with FAILED, so a positive code from the parser
        // also stops the load.
        if (parsed != S_OK) {
            StoreTraceError("LoadBaseModel: configuration file %s refused (0x%08X)", PathText(path).c_str(),
                            static_cast<uint32_t>(parsed));
            return parsed;
        }
        // The parser may report S_OK without a record, and the next step reads model_name from it.
        if (record == nullptr) {
            StoreTraceError("LoadBaseModel: configuration yields no record");
            return E_FAIL;
        }
    }

    // The model file is looked for in the same language folder as its configuration.
    if (!BuildStorePath(path, store.root, locale, record->model_name)) {
        StoreTraceError("LoadBaseModel: model path does not fit");
        store.allocator.Free(record);
        return E_FAIL;
    }
    const HRESULT read = ReadModelFile(store.allocator, path, model, model_size);
    // The record is already allocated here, so a failed model read must give it back. *config is
    // assigned only after this point and therefore stays null on failure.
    if (read != S_OK) {
        store.allocator.Free(record);
        return read;
    }
    *config = record;
    return S_OK;
}
