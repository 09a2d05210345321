// Locale names and locale identifiers.
//
// The table is the platform's published list of locale identifiers: every
// language-region locale that has a name, and the neutral language names
// ("en" 0x0009). Names compare without regard to case.
#pragma once

#include "platform/com_base.h"

#if !defined(_WIN32)

#define LOCALE_NAME_MAX_LENGTH 85
#define LOCALE_ALLOW_NEUTRAL_NAMES 0x08000000

#define LANG_NEUTRAL 0x00
#define LANG_INVARIANT 0x7F
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SORT_DEFAULT 0x0

#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(lgid) ((WORD)(lgid)&0x3FF)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))
#define LANGIDFROMLCID(lcid) ((WORD)(lcid))
#define SORTIDFROMLCID(lcid) ((WORD)((((DWORD)(lcid)) >> 16) & 0xF))

#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_INVARIANT 0x007F
#define LOCALE_CUSTOM_DEFAULT 0x0C00
#define LOCALE_CUSTOM_UNSPECIFIED 0x1000
#define LOCALE_CUSTOM_UI_DEFAULT 0x1400
#define LOCALE_NAME_INVARIANT KX_WSTR("")
#define LOCALE_NAME_USER_DEFAULT nullptr

extern "C" {
// Writes the name of `Locale` into `lpName` (capacity `cchName` units with
// the terminator) and returns the units written with the terminator; with
// `cchName` 0 returns the units needed and writes nothing. Without
// LOCALE_ALLOW_NEUTRAL_NAMES a neutral identifier gives its default
// language-region name ("en" -> "en-US"). 0 on failure, with
// ERROR_INVALID_PARAMETER (unknown identifier, bad arguments) or
// ERROR_INSUFFICIENT_BUFFER as the last error. LOCALE_USER_DEFAULT and
// LOCALE_SYSTEM_DEFAULT name the user's locale (from LC_ALL, LC_MESSAGES or
// LANG when it names a known locale, else "en-US").
int WINAPI LCIDToLocaleName(LCID Locale, LPWSTR lpName, int cchName, DWORD dwFlags);

// The identifier of a locale name; a neutral name gives its neutral
// identifier only with LOCALE_ALLOW_NEUTRAL_NAMES (else its default
// language-region identifier). 0 with ERROR_INVALID_PARAMETER for an unknown
// name. A null name gives the user's locale, the empty name LOCALE_INVARIANT.
LCID WINAPI LocaleNameToLCID(LPCWSTR lpName, DWORD dwFlags);

// TRUE for a name of the table (neutral or with a region) and for the
// invariant (empty) name.
BOOL WINAPI IsValidLocaleName(LPCWSTR lpLocaleName);
}

#endif  // !_WIN32
