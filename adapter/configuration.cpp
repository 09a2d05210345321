/*
 * Reads the adapter's settings from the registry into the object's fields and copies those fields
 * out for the methods that use them. Each read goes through ReadConfigValue into memory no other
 * thread sees, except the dump setting, which is read before the object is shared. The result is
 * then stored under the module's critical section, and SettingsOf takes its copy under the same
 * one. The section is a plain mutex that its holder must not lock again, so SettingsOf is called
 * only after a store has released it.
 */
#include "adapter/configuration.h"

#include <cstring>
#include <iterator>
#include <mutex>

#include "adapter/adapter_trace.h"
#include "adapter/keyword_detector_adapter.h"
#include "adapter/module_lock.h"
#include "platform/file_system.h"

namespace {

// At most 99 UTF-16 characters and the terminator.
constexpr DWORD kBaseModelRootReadBytes = 200;

HRESULT ReadConfigDword(const WCHAR* name, DWORD accepted_types, ULONG* value) {
    DWORD read = 0;
    DWORD size = sizeof(read);
    const HRESULT status = ReadConfigValue(name, accepted_types, &read, &size);
    // ReadConfigValue zeroes its buffer on failure, so the value arrives in a local and *value
    // keeps what it held before.
    if (status == 0) *value = read;
    return status;
}

// Reads one DWORD and, when it was read, stores it into the object's field
// under the module's critical section.
HRESULT ReadConfigField(const WCHAR* name, DWORD accepted_types, ULONG* field) {
    ULONG value = 0;
    const HRESULT status = ReadConfigDword(name, accepted_types, &value);
    if (status == 0) {
        // Taken only after the registry read, so other threads wait for the store alone.
        const std::lock_guard<std::mutex> section(ModuleCriticalSection());
        *field = value;
    }
    return status;
}

}  // namespace

HRESULT ReadConfigValue(const WCHAR* value_name, DWORD accepted_types, void* buffer, DWORD* byte_count) {
    if (value_name == nullptr || buffer == nullptr || byte_count == nullptr) return E_FAIL;
    // RegGetValueW overwrites *byte_count even when it fails: for a 200-byte buffer and a value of
    // 300 bytes it reports 300. Clearing by that number would run past the buffer, so the capacity
    // is kept here.
    const DWORD capacity = *byte_count;
    const LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyPath, value_name, accepted_types, nullptr, buffer, byte_count);
    if (status != ERROR_SUCCESS) {
        std::memset(buffer, 0, capacity);
        *byte_count = 0;
        AdapterTraceError("ReadConfigValue: registry read failed with %ld", static_cast<long>(status));
        // The Win32 code is passed on as it is, so it is positive and FAILED() does not catch it:
        // a missing value gives 2. Callers have to compare with 0.
        return static_cast<HRESULT>(status);
    }
    return S_OK;
}

AdapterSettings SettingsOf(KeywordDetectorAdapter& adapter) {
    AdapterSettings settings;
    const std::lock_guard<std::mutex> section(ModuleCriticalSection());
    settings.bytes_per_sample = adapter.bytes_per_sample;
    settings.max_num_keywords = adapter.max_num_keywords;
    settings.max_num_users = adapter.max_num_users;
    settings.vedra_app_id = adapter.vedra_app_id;
    settings.vedra_power_type = adapter.vedra_power_type;
    settings.vedra_detection_mode = adapter.vedra_detection_mode;
    if (adapter.base_model_root != nullptr) {
        // Copies the characters and not the pointer, because ReplaceBaseModelRoot may free the
        // block once the section is left.
        std::memcpy(settings.base_model_root, adapter.base_model_root, sizeof(settings.base_model_root));
        settings.base_model_root[std::size(settings.base_model_root) - 1] = 0;
        settings.has_root = true;
    }
    return settings;
}

void SetBytesPerSample(KeywordDetectorAdapter& adapter, ULONG bytes_per_sample) {
    const std::lock_guard<std::mutex> section(ModuleCriticalSection());
    adapter.bytes_per_sample = bytes_per_sample;
}

// The constructor's read: the object is not shared yet.
void ReadDumpSetting(KeywordDetectorAdapter& adapter) {
    // A failed read leaves the field untouched, so the 0 is set explicitly.
    if (ReadConfigDword(KX_WSTR("DumpSoundModelData"), RRF_RT_DWORD, &adapter.dump_sound_model_data) != 0) {
        adapter.dump_sound_model_data = 0;
    }
    AdapterTraceInfo("DumpSoundModelData = %lu", static_cast<unsigned long>(adapter.dump_sound_model_data));
}

HRESULT ReadKeywordLimits(KeywordDetectorAdapter& adapter) {
    HRESULT status = ReadConfigField(KX_WSTR("MaxNumKeywords"), RRF_RT_REG_DWORD, &adapter.max_num_keywords);
    if (status != 0) return status;
    // A failure here does not take back MaxNumKeywords, which is already stored.
    status = ReadConfigField(KX_WSTR("MaxNumUsers"), RRF_RT_REG_DWORD, &adapter.max_num_users);
    if (status != 0) return status;
    // The trace uses a copy because another thread may be storing the fields at this moment.
    const AdapterSettings settings = SettingsOf(adapter);
    AdapterTraceInfo("MaxNumKeywords = %lu, MaxNumUsers = %lu", static_cast<unsigned long>(settings.max_num_keywords),
                     static_cast<unsigned long>(settings.max_num_users));
    return S_OK;
}

namespace {

// Puts `root` (or null) in place of the object's root folder and releases the
// one it replaces: a call that copied the old one keeps its copy.
void ReplaceBaseModelRoot(KeywordDetectorAdapter& adapter, WCHAR* root) {
    // The pointers are swapped inside the section and the old block is freed outside it. Each
    // replaced pointer is handed to exactly one call, so two threads replacing the root at once
    // cannot free the same block.
    WCHAR* replaced = nullptr;
    {
        const std::lock_guard<std::mutex> section(ModuleCriticalSection());
        replaced = adapter.base_model_root;
        adapter.base_model_root = root;
    }
    adapter.Free(replaced);
}

}  // namespace

// The new root is read and checked in a block of its own and reaches the object only at the end. A
// failure stores null, so the earlier root is dropped and not kept.
HRESULT ReadBaseModelRoot(KeywordDetectorAdapter& adapter) {
    auto* root = static_cast<WCHAR*>(adapter.Allocate(kBaseModelRootBytes));
    if (root == nullptr) {
        ReplaceBaseModelRoot(adapter, nullptr);
        return E_OUTOFMEMORY;
    }
    // SettingsOf copies the whole block, so the bytes behind the string must be defined too.
    std::memset(root, 0, kBaseModelRootBytes);
    DWORD size = kBaseModelRootReadBytes;
    HRESULT status = ReadConfigValue(KX_WSTR("BaseSoundModelRootDirPath"), RRF_RT_REG_SZ, root, &size);
    if (status != 0) {
        std::memset(root, 0, kBaseModelRootBytes);
    } else if (!PathIsDirectoryW(root)) {
        AdapterTraceError("BaseSoundModelRootDirPath names no directory");
        status = ERROR_PATH_NOT_FOUND;
    }
    if (status != 0) {
        adapter.Free(root);
        root = nullptr;
    }
    ReplaceBaseModelRoot(adapter, root);
    return status;
}

HRESULT ReadArmingValues(KeywordDetectorAdapter& adapter) {
    HRESULT status = ReadConfigField(KX_WSTR("VedraAppId"), RRF_RT_REG_DWORD, &adapter.vedra_app_id);
    if (status != 0) return status;
    status = ReadConfigField(KX_WSTR("VedraPowerType"), RRF_RT_REG_DWORD, &adapter.vedra_power_type);
    if (status != 0) return status;
    // The mode is settled in a local, so only 1, 3 or 4 is stored, and a failed read does not fail
    // the method. In the test below, 3 and 4 give 0 and 1 and stay; 5 gives 2, and 0 wraps around
    // to 4294967293, so both become 1.
    ULONG mode = 1;
    if (ReadConfigDword(KX_WSTR("VedraDetectionMode"), RRF_RT_REG_DWORD, &mode) != 0) mode = 1;
    // Modes 3 and 4 stay; any other value, read as unsigned, becomes 1.
    if (mode - 3u > 1u) mode = 1;
    {
        const std::lock_guard<std::mutex> section(ModuleCriticalSection());
        adapter.vedra_detection_mode = mode;
    }
    const AdapterSettings settings = SettingsOf(adapter);
    AdapterTraceInfo("VedraAppId = %lu, VedraPowerType = %lu, VedraDetectionMode = %lu",
                     static_cast<unsigned long>(settings.vedra_app_id),
                     static_cast<unsigned long>(settings.vedra_power_type),
                     static_cast<unsigned long>(settings.vedra_detection_mode));
    return S_OK;
}
