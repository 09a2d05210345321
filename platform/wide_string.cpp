/*
 * Converts between UTF-8 and UTF-16 and measures, compares and case-folds wide strings. Both
 * conversions decode one code point, append it in the other encoding and repeat; a strict flag
 * decides whether invalid input stops them or becomes U+FFFD. The Kx converters are strict, while
 * MultiByteToWideChar and WideCharToMultiByte take strictness from their flags and report failure
 * as 0 plus a last-error code. Those two convert into a temporary string first, so the caller's
 * buffer is written only when the whole result fits.
 */
#include "platform/wide_string.h"

#include <climits>

namespace {

// Decodes one UTF-8 sequence at text[*at]; false for an invalid one (bad
// lead, bad continuation, overlong form, surrogate, beyond U+10FFFF).
bool DecodeUtf8(std::string_view text, size_t* at, char32_t* code_point) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    size_t i = *at;
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        *code_point = lead;
        *at = i + 1;
        return true;
    }
    int extra;
    char32_t value;
    char32_t minimum;
    // The lead's high bits give the number of continuation bytes, and `minimum` is the smallest
    // value that needs that length. A stray continuation byte or a lead from 0xF8 up matches no
    // case.
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    // The remaining size includes the lead, so it must exceed `extra`; this check keeps the loop
    // inside the text.
    if (text.size() - i <= static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
        unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, below its minimum of 0x80, and is refused as overlong. On failure the
    // position has not moved; the caller decides how far to skip.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    *code_point = value;
    *at = i + 1 + extra;
    return true;
}

void AppendUtf16(char32_t code_point, KxWideString* out) {
    if (code_point < 0x10000) {
        out->push_back(static_cast<WCHAR>(code_point));
    } else {
        // Twenty bits are left and split in two halves: U+1F600 becomes 0xF600, giving 0xD83D and
        // 0xDE00.
        code_point -= 0x10000;
        out->push_back(static_cast<WCHAR>(0xD800 + (code_point >> 10)));
        out->push_back(static_cast<WCHAR>(0xDC00 + (code_point & 0x3FF)));
    }
}

// Decodes one UTF-16 code point at text[*at]; false for a lone surrogate.
bool DecodeUtf16(KxWideStringView text, size_t* at, char32_t* code_point) {
    char32_t unit = text[*at];
    // A high surrogate counts only with a low one right after it; D83D DE00 joins back to U+1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (*at + 1 >= text.size()) return false;
        char32_t low = text[*at + 1];
        if (low < 0xDC00 || low > 0xDFFF) return false;
        *code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        *at += 2;
        return true;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    *code_point = unit;
    *at += 1;
    return true;
}

void AppendUtf8(char32_t code_point, std::string* out) {
    // The caller passes only values DecodeUtf16 accepted or U+FFFD, so surrogates and values over
    // 0x10FFFF do not occur. U+00E9 takes the two-byte form C3 A9.
    if (code_point < 0x80) {
        out->push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// Converts with or without replacement of invalid sequences; false when
// `strict` and the text is invalid.
bool Utf8ToUtf16(std::string_view text, bool strict, KxWideString* out) {
    out->clear();
    // Enough for any input, since UTF-16 never needs more units than UTF-8 has bytes, replacements
    // included.
    out->reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        char32_t code_point = 0;
        if (!DecodeUtf8(text, &at, &code_point)) {
            // `out` keeps what was converted before the bad sequence.
            if (strict) return false;
            code_point = 0xFFFD;
            // Skips a single byte so that the next one is tried as a lead: E2 41 gives U+FFFD and
            // "A", while a cut E2 82 gives two U+FFFD.
            ++at;
        }
        AppendUtf16(code_point, out);
    }
    return true;
}

bool Utf16ToUtf8(KxWideStringView text, bool strict, std::string* out) {
    out->clear();
    // Only a starting size; one unit can need three bytes.
    out->reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        char32_t code_point = 0;
        if (!DecodeUtf16(text, &at, &code_point)) {
            if (strict) return false;
            code_point = 0xFFFD;
            ++at;
        }
        AppendUtf8(code_point, out);
    }
    return true;
}

}  // namespace

bool KxUtf8ToUtf16(std::string_view text, KxWideString* out) { return Utf8ToUtf16(text, true, out); }

bool KxUtf16ToUtf8(KxWideStringView text, std::string* out) { return Utf16ToUtf8(text, true, out); }

size_t KxWideLength(LPCWSTR text, size_t max_units) {
    if (text == nullptr) return 0;
    size_t length = 0;
    while (length < max_units && text[length] != 0) ++length;
    return length;
}

WCHAR KxWideFold(WCHAR unit) {
    // Upper and lower case lie 32 apart in both ranges handled here. Letters outside them are
    // returned unchanged and so compare by exact value.
    if (unit >= 'A' && unit <= 'Z') return static_cast<WCHAR>(unit + 32);
    // Latin-1 capitals U+00C0..U+00DE except the multiplication sign U+00D7.
    if (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7) return static_cast<WCHAR>(unit + 32);
    return unit;
}

bool KxWideEqualNocase(KxWideStringView a, KxWideStringView b) {
    // Folding maps one unit to one unit, so strings of different length cannot be equal.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (KxWideFold(a[i]) != KxWideFold(b[i])) return false;
    }
    return true;
}

#if !defined(_WIN32)

int WINAPI lstrlenW(LPCWSTR lpString) {
    // The cap keeps the cast to int in range; null gives 0.
    size_t length = KxWideLength(lpString, INT_MAX);
    return static_cast<int>(length);
}

int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
    KxWideStringView a(lpString1 ? lpString1 : u"");
    KxWideStringView b(lpString2 ? lpString2 : u"");
    // Orders by unit value, without any locale rules, and reduces the result to -1, 0 or 1.
    int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
    KxWideStringView a(lpString1 ? lpString1 : u"");
    KxWideStringView b(lpString2 ? lpString2 : u"");
    size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        WCHAR x = KxWideFold(a[i]);
        WCHAR y = KxWideFold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // With an equal common part the shorter string sorts first: "ab" against "ABC" gives -1.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    // CP_ACP is handled as UTF-8 too. Unsupported flags are refused rather than ignored.
    if ((CodePage != CP_UTF8 && CodePage != CP_ACP) || lpMultiByteStr == nullptr || cbMultiByte == 0 ||
        cbMultiByte < -1 || cchWideChar < 0 || (lpWideCharStr == nullptr && cchWideChar != 0) ||
        (dwFlags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is part of the input, so it is converted and counted: "ab" returns 3.
    // With an explicit count no terminator is added.
    std::string_view text = cbMultiByte == -1
                                ? std::string_view(lpMultiByteStr, std::char_traits<char>::length(lpMultiByteStr) + 1)
                                : std::string_view(lpMultiByteStr, static_cast<size_t>(cbMultiByte));
    KxWideString wide;
    if (!Utf8ToUtf16(text, (dwFlags & MB_ERR_INVALID_CHARS) != 0, &wide)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (wide.size() > INT_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A size query runs the full conversion first, so it returns the exact count and also fails on
    // invalid text in strict mode.
    if (cchWideChar == 0) return static_cast<int>(wide.size());
    if (wide.size() > static_cast<size_t>(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    wide.copy(lpWideCharStr, wide.size());
    return static_cast<int>(wide.size());
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    // The default-character arguments must be null; nothing here could honour them.
    if ((CodePage != CP_UTF8 && CodePage != CP_ACP) || lpWideCharStr == nullptr || cchWideChar == 0 ||
        cchWideChar < -1 || cbMultiByte < 0 || (lpMultiByteStr == nullptr && cbMultiByte != 0) ||
        lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr ||
        (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // As above, -1 includes the terminator: "é" returns 3, two bytes and the zero.
    KxWideStringView wide = cchWideChar == -1 ? KxWideStringView(lpWideCharStr, KxWideLength(lpWideCharStr) + 1)
                                              : KxWideStringView(lpWideCharStr, static_cast<size_t>(cchWideChar));
    std::string text;
    if (!Utf16ToUtf8(wide, (dwFlags & WC_ERR_INVALID_CHARS) != 0, &text)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (text.size() > INT_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cbMultiByte == 0) return static_cast<int>(text.size());
    // A buffer that is too small stays untouched.
    if (text.size() > static_cast<size_t>(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    text.copy(lpMultiByteStr, text.size());
    return static_cast<int>(text.size());
}

#endif
