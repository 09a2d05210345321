/*
 * Translates between locale identifiers and names by scanning one constant table in both
 * directions. An entry with a nonzero default_lcid is a neutral language, and both conversions
 * swap it for that default unless LOCALE_ALLOW_NEUTRAL_NAMES is given. The invariant locale is
 * answered before the table is consulted, and the user's locale is read from the environment on
 * each call that needs it. The conversions report failure as 0 plus a last error; the validity
 * check sets none itself.
 */
#include "platform/locale_names.h"

#if !defined(_WIN32)

#include <cstdlib>
#include <string>

#include "platform/locale_table.h"
#include "platform/wide_string.h"

namespace {

const KxLocaleEntry* ByLcid(LCID lcid) {
    for (size_t i = 0; i < kKxLocaleTableSize; ++i) {
        if (kKxLocaleTable[i].lcid == lcid) return &kKxLocaleTable[i];
    }
    return nullptr;
}

const KxLocaleEntry* ByName(KxWideStringView name) {
    for (size_t i = 0; i < kKxLocaleTableSize; ++i) {
        if (KxWideEqualNocase(name, kKxLocaleTable[i].name)) return &kKxLocaleTable[i];
    }
    return nullptr;
}

// The user's locale from the C library's settings ("de_DE.UTF-8@euro" ->
// "de-DE"), else en-US.
LCID UserDefaultLcid() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* setting = std::getenv(variable);
        if (setting == nullptr || setting[0] == 0) continue;
        std::string text(setting);
        // Cuts at the encoding or the modifier, whichever comes first; with neither, npos keeps
        // the whole text.
        text = text.substr(0, text.find_first_of(".@"));
        for (char& c : text) {
            if (c == '_') c = '-';
        }
        KxWideString name;
        if (!KxUtf8ToUtf16(text, &name)) break;
        const KxLocaleEntry* entry = ByName(name);
        // LANG=en yields the default region, 0x0409, rather than the neutral 0x0009.
        if (entry != nullptr) return entry->default_lcid != 0 ? entry->default_lcid : entry->lcid;
        break;  // the first variable that is set decides, as in the C library
    }
    return 0x0409;
}

}  // namespace

int WINAPI LCIDToLocaleName(LCID Locale, LPWSTR lpName, int cchName, DWORD dwFlags) {
    if (cchName < 0 || (cchName > 0 && lpName == nullptr) || (dwFlags & ~LOCALE_ALLOW_NEUTRAL_NAMES) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char16_t* name = nullptr;
    if (Locale == LOCALE_INVARIANT) {
        name = u"";
    } else {
        if (Locale == LOCALE_USER_DEFAULT || Locale == LOCALE_SYSTEM_DEFAULT) Locale = UserDefaultLcid();
        const KxLocaleEntry* entry = ByLcid(Locale);
        // The second lookup can also come back null, so the null test stands after it and serves
        // both.
        if (entry != nullptr && entry->default_lcid != 0 && (dwFlags & LOCALE_ALLOW_NEUTRAL_NAMES) == 0) {
            entry = ByLcid(entry->default_lcid);
        }
        if (entry == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        name = entry->name;
    }
    // Counts the terminator: "en-US" needs 6 units, the invariant name 1.
    int needed = static_cast<int>(KxWideLength(name)) + 1;
    if (cchName == 0) return needed;
    if (cchName < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (int i = 0; i < needed; ++i) lpName[i] = name[i];
    return needed;
}

LCID WINAPI LocaleNameToLCID(LPCWSTR lpName, DWORD dwFlags) {
    if ((dwFlags & ~LOCALE_ALLOW_NEUTRAL_NAMES) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (lpName == nullptr) return UserDefaultLcid();
    // The limit keeps an overlong name from being scanned past 85 units; a length of 85 is refused
    // below, so a name holds at most 84 plus its terminator.
    size_t length = KxWideLength(lpName, LOCALE_NAME_MAX_LENGTH);
    if (length == 0) return LOCALE_INVARIANT;
    const KxLocaleEntry* entry = length < LOCALE_NAME_MAX_LENGTH ? ByName(KxWideStringView(lpName, length)) : nullptr;
    if (entry == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With flags 0, "en" returns 0x0409; with the neutral flag it returns 0x0009.
    if (entry->default_lcid != 0 && (dwFlags & LOCALE_ALLOW_NEUTRAL_NAMES) == 0) return entry->default_lcid;
    return entry->lcid;
}

BOOL WINAPI IsValidLocaleName(LPCWSTR lpLocaleName) {
    if (lpLocaleName == nullptr) return FALSE;
    size_t length = KxWideLength(lpLocaleName, LOCALE_NAME_MAX_LENGTH);
    if (length == 0) return TRUE;  // the invariant locale
    if (length >= LOCALE_NAME_MAX_LENGTH) return FALSE;
    return ByName(KxWideStringView(lpLocaleName, length)) != nullptr ? TRUE : FALSE;
}

#endif
