// Which module (shared object) holds a piece of code, and its file name: how
// a module finds its own path for registration.
#pragma once

#include "platform/com_base.h"

#if !defined(_WIN32)

typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

extern "C" {
// Only GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS is supported: `lpModuleName`
// is then an address inside the module. The handle needs no release.
BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
// The module's file as a host path (UTF-16); a null module names the
// program. Returns the units written without the terminator; when the path
// does not fit, the cut path is written, `nSize` returned and the last error
// set to ERROR_INSUFFICIENT_BUFFER. 0 on failure.
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
}

#endif  // !_WIN32
