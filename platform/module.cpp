/*
 * Maps a code address to the shared object that holds it, and a module handle to a file path, both
 * by way of dladdr. The handle is the load address, so the second function can pass a handle from
 * the first straight back to dladdr. A null handle stands for the running program, whose path is
 * read from /proc/self/exe. Paths are converted to UTF-16 before the length checks, so sizes count
 * UTF-16 units. Failures leave their reason in the last error.
 */
#include "platform/module.h"

#if !defined(_WIN32)

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/wide_string.h"

BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
    if (phModule == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0 || lpModuleName == nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    Dl_info info;
    if (dladdr(reinterpret_cast<const void*>(lpModuleName), &info) == 0 || info.dli_fbase == nullptr) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    // The module's load address is its handle, as on the platform.
    *phModule = static_cast<HMODULE>(info.dli_fbase);
    return TRUE;
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (lpFilename == nullptr && nSize > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path;
    if (hModule == nullptr) {
        char buffer[PATH_MAX];
        ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
        if (length <= 0) {
            SetLastError(ERROR_NOT_FOUND);
            return 0;
        }
        // readlink writes no terminator, so the string is built from the returned length.
        path.assign(buffer, static_cast<size_t>(length));
    } else {
        Dl_info info;
        // dladdr accepts any address inside a module, so the base is compared too: only the exact
        // load address is a valid handle.
        if (dladdr(reinterpret_cast<const void*>(hModule), &info) == 0 || info.dli_fname == nullptr ||
            info.dli_fbase != reinterpret_cast<void*>(hModule)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        path = info.dli_fname;
        if (!path.empty() && path[0] != '/') {
            char resolved[PATH_MAX];
            // If resolving fails, the relative name is kept.
            if (realpath(path.c_str(), resolved) != nullptr) path = resolved;
        }
        // The main program is reported with an empty name by the loader.
        if (path.empty()) return GetModuleFileNameW(nullptr, lpFilename, nSize);
    }
    KxWideString wide;
    if (!KxUtf8ToUtf16(path, &wide)) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    // Must come before the truncation below, where nSize - 1 would wrap for zero and the buffer
    // may be null.
    if (nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The terminator needs a unit of its own: a 10-unit path fits in 11. With nSize 10, 9 units
    // and the terminator are written and 10 is returned.
    if (wide.size() + 1 > nSize) {
        wide.copy(lpFilename, nSize - 1);
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    wide.copy(lpFilename, wide.size());
    lpFilename[wide.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(wide.size());
}

#endif
