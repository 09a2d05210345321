// Bounded wide string copy, concatenation and formatting with the platform's
// string-safety signatures: the destination always ends with a terminator,
// and text that does not fit is reported, not silently cut
// (STRSAFE_E_INSUFFICIENT_BUFFER, the buffer then holds the part that fits).
#pragma once

#include <cstdarg>

#include "platform/com_base.h"

#if !defined(_WIN32)

#define STRSAFE_MAX_CCH 2147483647
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007Au)
#define STRSAFE_E_INVALID_PARAMETER ((HRESULT)0x80070057u)
#define STRSAFE_E_END_OF_FILE ((HRESULT)0x80070026u)

extern "C" {
HRESULT StringCchCopyW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc);
HRESULT StringCchCopyNW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc, size_t cchToCopy);
HRESULT StringCchCatW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc);
// Length without the terminator; STRSAFE_E_INVALID_PARAMETER when no
// terminator lies within `cchMax` units.
HRESULT StringCchLengthW(LPCWSTR psz, size_t cchMax, size_t* pcchLength);
// Formats into `pszDest`. The conversions of the platform's wide printf that
// this build knows: %s and %ls (a wide string), %hs and %S (an 8-bit
// string), %c (a wide unit), %d %i %u %x %X %o with the h, l, ll, I64 and z
// size prefixes, %p, %%, with flags "-+ 0#", width and precision ("*"
// taken from the arguments). An unknown conversion is
// STRSAFE_E_INVALID_PARAMETER.
HRESULT StringCchPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, ...);
HRESULT StringCchVPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, va_list argList);
}

#endif  // !_WIN32
