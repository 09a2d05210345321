// The adapter's settings: values of one registry key of the local machine,
//   HKEY_LOCAL_MACHINE\System\ControlSet001\Control\KxVedraSoundModelDll\Config
// Each value is read at a fixed point of a fixed method and kept in the
// adapter object's fields; a value is read again every time that point is
// reached, so a change takes effect at the next call that reads it.
#pragma once

#include "platform/com_base.h"
#include "platform/registry.h"

class KeywordDetectorAdapter;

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

// BaseSoundModelRootDirPath into a new `base_model_root` (the previous one is
// released first): E_OUTOFMEMORY, the registry's code, or 3
// (ERROR_PATH_NOT_FOUND) when it names no directory; on any failure
// `base_model_root` is left null.
HRESULT ReadBaseModelRoot(KeywordDetectorAdapter& adapter);

// VedraAppId, VedraPowerType (a failure of either ends the read with its
// code) and VedraDetectionMode (absent: 1; anything but 3 or 4 becomes 1).
HRESULT ReadArmingValues(KeywordDetectorAdapter& adapter);
