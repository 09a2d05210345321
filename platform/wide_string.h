// Wide strings: the platform's 16-bit WCHAR text, its length and comparison
// calls, and conversion from and to 8-bit text.
#pragma once

#include <string>
#include <string_view>

#include "platform/com_base.h"

#if !defined(_WIN32)

#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

extern "C" {
// Length in units without the terminator; 0 for null.
int WINAPI lstrlenW(LPCWSTR lpString);
// Ordinal comparison (<0, 0, >0); lstrcmpiW folds case for the Latin
// letters (ASCII and Latin-1) first.
int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);

// 8-bit text to UTF-16. The code pages this build knows are CP_UTF8 and
// CP_ACP, which is UTF-8 here (as on a platform set to UTF-8). `cbMultiByte`
// -1 converts through the terminator (counted). `cchWideChar` 0 returns the
// units needed. With MB_ERR_INVALID_CHARS an invalid sequence fails with
// ERROR_NO_UNICODE_TRANSLATION; without it, it becomes U+FFFD. 0 on failure
// (ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER).
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
// UTF-16 to 8-bit text, the same conventions; `lpDefaultChar` and
// `lpUsedDefaultChar` must be null for UTF-8.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);
}

#define ERROR_NO_UNICODE_TRANSLATION 1113L

#endif  // !_WIN32

typedef std::basic_string<WCHAR> KxWideString;
typedef std::basic_string_view<WCHAR> KxWideStringView;

// UTF-8 <-> UTF-16 (both builds). False for invalid input (a lone surrogate,
// a bad UTF-8 sequence); *out is then unspecified.
bool KxUtf8ToUtf16(std::string_view text, KxWideString* out);
bool KxUtf16ToUtf8(KxWideStringView text, std::string* out);
// Length of a zero-terminated wide string, at most `max_units` (0 for null).
size_t KxWideLength(LPCWSTR text, size_t max_units = static_cast<size_t>(-1));
// Folds A-Z and the Latin-1 capitals to lower case; other units unchanged.
WCHAR KxWideFold(WCHAR unit);
// Equality without regard to case (KxWideFold).
bool KxWideEqualNocase(KxWideStringView a, KxWideStringView b);
