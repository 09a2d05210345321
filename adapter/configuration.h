// The adapter's settings: values of one registry key of the local machine,
//   HKEY_LOCAL_MACHINE\System\ControlSet001\Control\KxVedraSoundModelDll\Config
// Each value is read at a fixed point of a fixed method and kept in the
// adapter object's fields; a value is read again every time that point is
// reached, so a change takes effect at the next call that reads it.
//
// Calls on one object may run on several threads at once, so the fields are
// stored and copied only under the module's critical section, and a method
// works on its own copy (AdapterSettings): a GetCapabilities that replaces
// the root folder cannot free it under another call.
#pragma once

#include "adapter/model_data_store.h"
#include "platform/com_base.h"
#include "platform/registry.h"

class KeywordDetectorAdapter;

// A method's copy of the object's configuration fields.
struct AdapterSettings {
    ULONG bytes_per_sample = 0;
    ULONG max_num_keywords = 0;
    ULONG max_num_users = 0;
    ULONG vedra_app_id = 0;
    ULONG vedra_power_type = 0;
    ULONG vedra_detection_mode = 0;
    bool has_root = false;  // base_model_root was set
    WCHAR base_model_root[kBaseModelRootBytes / sizeof(WCHAR)] = {};

    // The root for the base model store: null until one was read.
    const WCHAR* root() const { return has_root ? base_model_root : nullptr; }
};

// The object's configuration fields as they are now.
AdapterSettings SettingsOf(KeywordDetectorAdapter& adapter);

// bytes_per_sample, set by GetCapabilities.
void SetBytesPerSample(KeywordDetectorAdapter& adapter, ULONG bytes_per_sample);

inline constexpr const WCHAR* kConfigKeyPath = KX_WSTR("System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config");

// Reads one value of the configuration key, restricted to `accepted_types`
// (RRF_RT_ flags), into `buffer`; *byte_count is the capacity on entry and
// the bytes written on return. Returns 0, or on failure the registry's plain
// Win32 code (2 for a missing value, 234 for a buffer too small) with the
// buffer zero-filled over its capacity and *byte_count 0. A null name,
// buffer or byte count gives E_FAIL without touching the registry.
HRESULT ReadConfigValue(const WCHAR* value_name, DWORD accepted_types, void* buffer, DWORD* byte_count);

// DumpSoundModelData (a DWORD or a 4-byte binary), read by the constructor;
// absent or unreadable leaves 0.
void ReadDumpSetting(KeywordDetectorAdapter& adapter);

// MaxNumKeywords, then MaxNumUsers; the first failure ends the read with its
// code.
HRESULT ReadKeywordLimits(KeywordDetectorAdapter& adapter);

// BaseSoundModelRootDirPath into a new `base_model_root`, which replaces the
// previous one (released): E_OUTOFMEMORY, the registry's code, or 3
// (ERROR_PATH_NOT_FOUND) when it names no directory; on any failure
// `base_model_root` is left null.
HRESULT ReadBaseModelRoot(KeywordDetectorAdapter& adapter);

// VedraAppId, VedraPowerType (a failure of either ends the read with its
// code) and VedraDetectionMode (absent: 1; anything but 3 or 4 becomes 1).
HRESULT ReadArmingValues(KeywordDetectorAdapter& adapter);
