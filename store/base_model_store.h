// The base model store on disk: one folder per language under the root
// folder, each holding its "config" file and the sound model file it names.
//
//   root\en-US\config        the language's configuration text
//   root\en-US\<MODEL_NAME>  its base sound model
//
// A folder's name is a locale name; its locale identifier is the LANGID the
// adapter reports. Files and folders that do not fit this layout are ignored.
// Every path is built as "root\locale\file" into 260 characters; a path that
// does not fit is an error, never a truncated path.
#pragma once

#include <cstdint>

#include "platform/com_base.h"
#include "store/block_allocator.h"
#include "store/model_config.h"

// Characters (with the terminator) of every path the store builds.
inline constexpr size_t kStorePathCapacity = 260;
// The root of a directory scan must be shorter than this, so that the search
// pattern and the folder names below it fit.
inline constexpr size_t kScanRootLimit = 210;
// Characters of a locale name with its terminator.
inline constexpr int kLocaleNameCapacity = 85;

// What the store's functions need of the adapter object: its allocator (the
// ModelDataStore's Allocate and Free), the root folder and the limits read
// from the configuration.
struct BaseModelStore {
    BlockAllocator& allocator;
    const WCHAR* root;  // base_model_root, zero-terminated; null until read
    uint32_t max_num_keywords;
    uint32_t max_num_users;
};

// Formats root\locale\file into `path` (kStorePathCapacity characters).
// False when the text does not fit; `path` then holds no usable path.
bool BuildStorePath(WCHAR* path, const WCHAR* root, const WCHAR* locale, const WCHAR* file);

// Loads the configuration and the model file of one language. On success
// *config (a parsed record) and *model (*model_size bytes, the whole file)
// are blocks from the store's allocator that the caller releases; on failure
// all three outputs are cleared and nothing stays allocated.
//
// E_FAIL: language 0, no root, a null output, a path that does not fit, a
// config file that cannot be opened, a config without a record, an empty
// model file or one of 4 GiB or more, a failed or short read. The
// identifier's locale name unknown: the locale call's Win32 code (plain). The
// model file cannot be opened: the file system's Win32 code (plain; 2 for a
// missing file). A parse failure: the parser's code. E_OUTOFMEMORY.
HRESULT LoadBaseModel(const BaseModelStore& store, LCID language, BaseModelConfig** config, BYTE** model,
                      DWORD* model_size);

// Scans the root folder for language folders whose model names, in the
// configuration's keyword table, a keyword of the folder's own language. On
// success *keyword_ids holds every configured KEYWORDID of every accepted
// folder in scan order and *languages the identifier of each accepted folder
// (16 bits); both are blocks from the store's allocator (task memory under
// the adapter, freed by the platform with CoTaskMemFree). Folders without a
// usable configuration or model are skipped.
//
// E_FAIL: a null output, no root, no accepted folder. E_INVALIDARG: a root of
// kScanRootLimit characters or more. 0x8007007A: the search pattern does not
// fit. 2 (plain): the root cannot be listed, whatever the cause.
// E_OUTOFMEMORY.
HRESULT EnumerateBaseModels(const BaseModelStore& store, uint32_t** keyword_ids, ULONG* keyword_count,
                            uint16_t** languages, ULONG* language_count);

// Debug dump: writes `size` bytes to a new file at `path` (replacing an
// existing one). Does nothing without a path, bytes or size; failures are
// traced only.
void WriteDumpFile(LPCWSTR path, const BYTE* bytes, DWORD size);
