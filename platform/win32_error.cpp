/*
 * Keeps one last-error code per thread for builds outside the platform.
 */
#include "platform/win32_error.h"

#if !defined(_WIN32)

namespace {
thread_local DWORD t_last_error = ERROR_SUCCESS;
}

DWORD WINAPI GetLastError(void) { return t_last_error; }

void WINAPI SetLastError(DWORD error) { t_last_error = error; }

#endif
