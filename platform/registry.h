// The registry: keys under the predefined roots, typed values, reads and
// writes with the platform's signatures and error codes.
//
// This build keeps the registry in one text file in the format of the
// platform registry editor's exports ("Windows Registry Editor Version
// 5.00"), so a device maker configures the module with the same .reg file
// they would import on the platform. The file is named by the environment
// variable KXVEDRA_REGISTRY; without it, $XDG_DATA_HOME/kxvedra/registry.reg
// (XDG_DATA_HOME defaulting to $HOME/.local/share). Every call sees the file
// as it is on disk at that moment; every change rewrites it atomically (a
// temporary file renamed over it), so a crash never leaves half a registry.
//
// A malformed file is refused whole: the calls fail with
// ERROR_REGISTRY_CORRUPT and standard error names the file and line
// (KxRegistryLastError() returns the same text). A missing file is an
// empty registry, whose keys all read as missing; standard error says so
// once per file, and KxRegistryLastError() names it too.
//
// HKEY_CLASSES_ROOT is the platform's merged view: reads look in
// HKEY_CURRENT_USER\Software\Classes first and then in
// HKEY_LOCAL_MACHINE\Software\Classes; writes and removals go to the latter.
#pragma once

#include <string>

#include "platform/com_base.h"

#if !defined(_WIN32)

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)((LONG)0x80000005))

// Value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11
#define REG_QWORD_LITTLE_ENDIAN 11

// Type restrictions and options of RegGetValueW.
#define RRF_RT_REG_NONE 0x00000001
#define RRF_RT_REG_SZ 0x00000002
#define RRF_RT_REG_EXPAND_SZ 0x00000004
#define RRF_RT_REG_BINARY 0x00000008
#define RRF_RT_REG_DWORD 0x00000010
#define RRF_RT_REG_MULTI_SZ 0x00000020
#define RRF_RT_REG_QWORD 0x00000040
#define RRF_RT_DWORD (RRF_RT_REG_BINARY | RRF_RT_REG_DWORD)
#define RRF_RT_QWORD (RRF_RT_REG_BINARY | RRF_RT_REG_QWORD)
#define RRF_RT_ANY 0x0000FFFF
#define RRF_NOEXPAND 0x10000000
#define RRF_ZEROONFAILURE 0x20000000

// Access rights (checked only in that a key opened for reading refuses
// writes) and key options.
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0x000F003F
#define DELETE 0x00010000
#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_OPTION_VOLATILE 0x00000001
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

// Platform limits: a key name of 255 units, a value name of 16383.
#define KX_REG_MAX_KEY_NAME 255
#define KX_REG_MAX_VALUE_NAME 16383

extern "C" {
// Reads one value of `hkey`\`lpSubKey` (null or empty: the key itself; a null
// or empty value name: the default value). `dwFlags` must name at least one
// RRF_RT_ type; a value of another type gives ERROR_UNSUPPORTED_TYPE. With
// RRF_RT_DWORD (RRF_RT_QWORD) a REG_BINARY value is accepted only with 4 (8)
// bytes, else ERROR_DATATYPE_MISMATCH. On entry *pcbData is the capacity of
// `pvData`, on return the bytes written or, with ERROR_MORE_DATA or a null
// `pvData`, the bytes needed. Strings always come back zero-terminated.
// REG_EXPAND_SZ is expanded (%NAME% from the environment) and reported as
// REG_SZ unless RRF_NOEXPAND is given. RRF_ZEROONFAILURE zero-fills
// `pvData` over the capacity on failure. A missing key or value:
// ERROR_FILE_NOT_FOUND.
LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                            LPDWORD pcbData);

// Reads a value of an open key without type restriction; strings come back
// as stored.
LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData);

// Opens an existing key; the handle is released with RegCloseKey.
LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);

// Opens a key, creating it and any missing parents. *lpdwDisposition (may
// be null) tells REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition);

LSTATUS WINAPI RegCloseKey(HKEY hKey);

// Writes one value (REG_SZ data counts its terminator in `cbData`).
LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                              DWORD cbData);

// Writes one value of `hKey`\`lpSubKey`, creating the key when needed.
LSTATUS WINAPI RegSetKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType, LPCVOID lpData,
                               DWORD cbData);

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Removes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise).
LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

// Removes a key with all its subkeys and values; with a null `lpSubKey`,
// the subkeys and values of `hKey` itself (the key stays).
LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

// The `dwIndex`-th subkey name (ERROR_NO_MORE_ITEMS past the last). On entry
// *lpcchName is the capacity in units, on return the length without the
// terminator.
LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);

// The `dwIndex`-th value: its name and optionally its type and data.
LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
}

// The host file that holds the registry (see the top of this file).
std::string KxRegistryFilePath();
// The text of the last refusal of a malformed registry file ("FILE:LINE:
// reason"), empty when the last load succeeded.
std::string KxRegistryLastError();

#endif  // !_WIN32
