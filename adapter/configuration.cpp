#include "adapter/configuration.h"

#include <cstring>

#include "adapter/adapter_trace.h"
#include "adapter/keyword_detector_adapter.h"
#include "platform/file_system.h"

namespace {

// At most 99 UTF-16 characters and the terminator.
constexpr DWORD kBaseModelRootReadBytes = 200;

HRESULT ReadConfigDword(const WCHAR* name, DWORD accepted_types, ULONG* field) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    const HRESULT status = ReadConfigValue(name, accepted_types, &value, &size);
    if (status == 0) *field = value;
    return status;
}

}  // namespace

HRESULT ReadConfigValue(const WCHAR* value_name, DWORD accepted_types, void* buffer, DWORD* byte_count) {
    if (value_name == nullptr || buffer == nullptr || byte_count == nullptr) return E_FAIL;
    const DWORD capacity = *byte_count;
    const LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyPath, value_name, accepted_types, nullptr, buffer, byte_count);
    if (status != ERROR_SUCCESS) {
        std::memset(buffer, 0, capacity);
        *byte_count = 0;
        AdapterTraceError("ReadConfigValue: registry read failed with %ld", static_cast<long>(status));
        return static_cast<HRESULT>(status);
    }
    return S_OK;
}

void ReadDumpSetting(KeywordDetectorAdapter& adapter) {
    if (ReadConfigDword(KX_WSTR("DumpSoundModelData"), RRF_RT_DWORD, &adapter.dump_sound_model_data) != 0) {
        adapter.dump_sound_model_data = 0;
    }
    AdapterTraceInfo("DumpSoundModelData = %lu", static_cast<unsigned long>(adapter.dump_sound_model_data));
}

HRESULT ReadKeywordLimits(KeywordDetectorAdapter& adapter) {
    HRESULT status = ReadConfigDword(KX_WSTR("MaxNumKeywords"), RRF_RT_REG_DWORD, &adapter.max_num_keywords);
    if (status != 0) return status;
    status = ReadConfigDword(KX_WSTR("MaxNumUsers"), RRF_RT_REG_DWORD, &adapter.max_num_users);
    if (status != 0) return status;
    AdapterTraceInfo("MaxNumKeywords = %lu, MaxNumUsers = %lu", static_cast<unsigned long>(adapter.max_num_keywords),
                     static_cast<unsigned long>(adapter.max_num_users));
    return S_OK;
}

HRESULT ReadBaseModelRoot(KeywordDetectorAdapter& adapter) {
    if (adapter.base_model_root != nullptr) {
        adapter.Free(adapter.base_model_root);
        adapter.base_model_root = nullptr;
    }
    auto* root = static_cast<WCHAR*>(adapter.Allocate(kBaseModelRootBytes));
    if (root == nullptr) return E_OUTOFMEMORY;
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
        return status;
    }
    adapter.base_model_root = root;
    return S_OK;
}

HRESULT ReadArmingValues(KeywordDetectorAdapter& adapter) {
    HRESULT status = ReadConfigDword(KX_WSTR("VedraAppId"), RRF_RT_REG_DWORD, &adapter.vedra_app_id);
    if (status != 0) return status;
    status = ReadConfigDword(KX_WSTR("VedraPowerType"), RRF_RT_REG_DWORD, &adapter.vedra_power_type);
    if (status != 0) return status;
    if (ReadConfigDword(KX_WSTR("VedraDetectionMode"), RRF_RT_REG_DWORD, &adapter.vedra_detection_mode) != 0) {
        adapter.vedra_detection_mode = 1;
    }
    // Modes 3 and 4 stay; any other value, read as unsigned, becomes 1.
    if (adapter.vedra_detection_mode - 3u > 1u) adapter.vedra_detection_mode = 1;
    AdapterTraceInfo("VedraAppId = %lu, VedraPowerType = %lu, VedraDetectionMode = %lu",
                     static_cast<unsigned long>(adapter.vedra_app_id),
                     static_cast<unsigned long>(adapter.vedra_power_type),
                     static_cast<unsigned long>(adapter.vedra_detection_mode));
    return S_OK;
}
