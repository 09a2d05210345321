/*
 * Copies, joins, measures and formats zero-terminated wide strings within a capacity given by the
 * caller. Copying, concatenation and formatting all finish in CopyBounded, which keeps the last
 * unit for the terminator and reports text that was cut. Formatting builds the whole result in a
 * growable string first: StringCchVPrintfW walks the format, ParseConversion fills a Conversion
 * for each directive, then AppendPadded handles text and FormatNumber handles numbers. Parser and
 * formatter share one argument list through a pointer, so arguments must be taken strictly in the
 * order the format names them.
 */
#include "platform/strsafe.h"

#if !defined(_WIN32)

#include <cstdio>
#include <string>

#include "platform/wide_string.h"

namespace {

// Copies up to `count` units of `source` into `dest` (capacity `capacity` >
// 0), always terminating; the HRESULT tells whether everything fitted.
HRESULT CopyBounded(LPWSTR dest, size_t capacity, LPCWSTR source, size_t count) {
    size_t at = 0;
    while (at < count && source[at] != 0) {
        // The last slot is kept for the terminator. With capacity 4, "abc" fits and returns S_OK;
        // "abcd" stores "abc", ends it at index 3 and reports the cut.
        if (at + 1 == capacity) {
            dest[at] = 0;
            return STRSAFE_E_INSUFFICIENT_BUFFER;
        }
        dest[at] = source[at];
        ++at;
    }
    dest[at] = 0;
    return S_OK;
}

bool ValidDestination(LPWSTR dest, size_t capacity) {
    // The upper bound also catches a negative count that was converted to size_t, which arrives as
    // a huge value.
    return dest != nullptr && capacity != 0 && capacity <= STRSAFE_MAX_CCH;
}

// One conversion directive, parsed.
struct Conversion {
    std::string flags;
    // For width and precision, -1 means the directive gave none; this differs from 0, since a
    // precision of 0 prints no characters of a string.
    int width = -1;
    int precision = -1;
    enum { kNone, kShort, kLong, kLongLong, kSize } size = kNone;
    // Chosen by ParseConversion from the letter and the size prefix together; it decides which
    // pointer type is taken from the arguments.
    bool narrow_string = false;
    char conversion = 0;
};

// Appends `text` padded to the conv's width.
void AppendPadded(KxWideString* out, KxWideStringView text, const Conversion& conv) {
    // Width is a minimum: longer text passes uncut. "abc" with width 5 gets two spaces, in front
    // unless the "-" flag is set. The "0" flag has no effect here.
    size_t width = conv.width > 0 ? static_cast<size_t>(conv.width) : 0;
    bool left = conv.flags.find('-') != std::string::npos;
    size_t pad = width > text.size() ? width - text.size() : 0;
    if (!left) out->append(pad, u' ');
    out->append(text);
    if (left) out->append(pad, u' ');
}

// Formats one numeric conversion through the C library's narrow printf; the
// result is plain ASCII.
bool FormatNumber(const Conversion& conv, va_list* args, KxWideString* out) {
    // Rebuilds a directive the C library understands from the parsed parts, so "%-6I64d" becomes
    // "%-6lld". A width taken from "*" is already a plain number here and uses up no further
    // argument.
    std::string format = "%" + conv.flags;
    if (conv.width >= 0) format += std::to_string(conv.width);
    if (conv.precision >= 0) format += "." + std::to_string(conv.precision);
    char buffer[128];
    int length = 0;
    // Signedness selects the type given to va_arg, which has to match what the caller passed.
    bool is_signed = conv.conversion == 'd' || conv.conversion == 'i';
    if (conv.conversion == 'p') {
        format += 'p';
        length = std::snprintf(buffer, sizeof(buffer), format.c_str(), va_arg(*args, void*));
    } else if (conv.size == Conversion::kLongLong) {
        format += "ll";
        format += conv.conversion;
        length = is_signed ? std::snprintf(buffer, sizeof(buffer), format.c_str(), va_arg(*args, long long))
                           : std::snprintf(buffer, sizeof(buffer), format.c_str(), va_arg(*args, unsigned long long));
    } else if (conv.size == Conversion::kSize) {
        format += 'z';
        format += conv.conversion;
        length = std::snprintf(buffer, sizeof(buffer), format.c_str(), va_arg(*args, size_t));
    } else {
        // The platform's `long` is 32 bits, so %ld takes an int here too.
        format += conv.size == Conversion::kShort ? "h" : "";
        // Variadic calls promote a short to int, so an int is read even for "h"; the prefix then
        // makes snprintf narrow it, and %hx of 0x12345 prints 2345.
        format += conv.conversion;
        length = is_signed ? std::snprintf(buffer, sizeof(buffer), format.c_str(), va_arg(*args, int))
                           : std::snprintf(buffer, sizeof(buffer), format.c_str(), va_arg(*args, unsigned int));
    }
    // snprintf returns the length it wanted to write, so 128 or more means the buffer holds a cut
    // number. Refusing it makes the whole format call fail.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(buffer)) return false;
    for (int i = 0; i < length; ++i) out->push_back(static_cast<WCHAR>(static_cast<unsigned char>(buffer[i])));
    return true;
}

// Parses the conversion directive after '%' at format[*at]; false for one this
// build does not know.
bool ParseConversion(LPCWSTR format, size_t* at, va_list* args, Conversion* conv) {
    // Works on a local index and stores it back only on success. Values for "*" are taken from the
    // list as they are met: width, then precision, before the value itself.
    size_t i = *at;
    // Leading zeros are consumed as flags, so "%08x" gives flag "0" and width 8.
    while (format[i] == '-' || format[i] == '+' || format[i] == ' ' || format[i] == '0' || format[i] == '#') {
        conv->flags += static_cast<char>(format[i]);
        ++i;
    }
    if (format[i] == '*') {
        int width = va_arg(*args, int);
        // As in C, a negative "*" width means left-justified with the absolute value.
        if (width < 0) {
            conv->flags += '-';
            width = -width;
        }
        conv->width = width;
        ++i;
    } else {
        while (format[i] >= '0' && format[i] <= '9') {
            // The first digit replaces the -1 marker by 0: "%12d" goes from -1 to 1 to 12. The
            // limit below stops the value long before it could overflow.
            conv->width = (conv->width < 0 ? 0 : conv->width) * 10 + (format[i] - '0');
            if (conv->width > 4096) return false;
            ++i;
        }
    }
    if (format[i] == '.') {
        ++i;
        // A point without digits counts as precision 0.
        conv->precision = 0;
        if (format[i] == '*') {
            int precision = va_arg(*args, int);
            // A negative "*" precision counts as none given, as in C.
            conv->precision = precision < 0 ? -1 : precision;
            ++i;
        } else {
            while (format[i] >= '0' && format[i] <= '9') {
                conv->precision = conv->precision * 10 + (format[i] - '0');
                if (conv->precision > 1 << 30) return false;
                ++i;
            }
        }
    }
    if (format[i] == 'h') {
        conv->size = Conversion::kShort;
        ++i;
    } else if (format[i] == 'l') {
        conv->size = Conversion::kLong;
        ++i;
        if (format[i] == 'l') {
            conv->size = Conversion::kLongLong;
            ++i;
        }
    } else if (format[i] == 'I' && format[i + 1] == '6' && format[i + 2] == '4') {
        conv->size = Conversion::kLongLong;
        i += 3;
    } else if (format[i] == 'z') {
        conv->size = Conversion::kSize;
        ++i;
    }
    WCHAR conversion = format[i];
    // The format ended inside a directive, as in "100%".
    if (conversion == 0) return false;
    switch (conversion) {
    // %s is wide unless "h" is given and %S is narrow unless "l" is given. %S is then stored as
    // "s", so the formatter needs one string case.
    case 's': conv->narrow_string = conv->size == Conversion::kShort; break;
    case 'S':
        conv->narrow_string = conv->size != Conversion::kLong;
        conversion = 's';
        break;
    case 'c':
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
    case 'p':
    case '%': break;
    default: return false;
    }
    conv->conversion = static_cast<char>(conversion);
    *at = i + 1;
    return true;
}

}  // namespace

HRESULT StringCchCopyW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc) {
    if (!ValidDestination(pszDest, cchDest)) return STRSAFE_E_INVALID_PARAMETER;
    if (pszSrc == nullptr) pszSrc = u"";
    return CopyBounded(pszDest, cchDest, pszSrc, static_cast<size_t>(-1));
}

HRESULT StringCchCopyNW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc, size_t cchToCopy) {
    if (!ValidDestination(pszDest, cchDest) || cchToCopy > STRSAFE_MAX_CCH) {
        // The destination is emptied if it is usable, which here means that only the copy count
        // was out of range.
        if (pszDest != nullptr && cchDest != 0 && cchDest <= STRSAFE_MAX_CCH) pszDest[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    if (pszSrc == nullptr) pszSrc = u"";
    return CopyBounded(pszDest, cchDest, pszSrc, cchToCopy);
}

HRESULT StringCchCatW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc) {
    if (!ValidDestination(pszDest, cchDest)) return STRSAFE_E_INVALID_PARAMETER;
    // The search stops at the capacity, so a destination without a terminator is detected rather
    // than read past. Otherwise at least one unit remains, as CopyBounded requires: with capacity
    // 6, "abc" plus "xyz" gives "abcxy" and the insufficient-buffer error.
    size_t length = KxWideLength(pszDest, cchDest);
    if (length == cchDest) return STRSAFE_E_INVALID_PARAMETER;  // not terminated within its buffer
    if (pszSrc == nullptr) pszSrc = u"";
    return CopyBounded(pszDest + length, cchDest - length, pszSrc, static_cast<size_t>(-1));
}

HRESULT StringCchLengthW(LPCWSTR psz, size_t cchMax, size_t* pcchLength) {
    if (psz == nullptr || cchMax > STRSAFE_MAX_CCH) {
        if (pcchLength != nullptr) *pcchLength = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    size_t length = KxWideLength(psz, cchMax);
    // No terminator was found within the limit; a limit of 0 always ends here.
    if (length == cchMax) {
        if (pcchLength != nullptr) *pcchLength = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    if (pcchLength != nullptr) *pcchLength = length;
    return S_OK;
}

HRESULT StringCchVPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, va_list argList) {
    if (!ValidDestination(pszDest, cchDest)) return STRSAFE_E_INVALID_PARAMETER;
    if (pszFormat == nullptr) {
        pszDest[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    va_list args;
    // The copy is a true local va_list, so its address can be handed to the helpers even where
    // va_list is an array type and a parameter decays to a pointer.
    va_copy(args, argList);
    KxWideString out;
    size_t at = 0;
    bool ok = true;
    while (ok && pszFormat[at] != 0) {
        if (pszFormat[at] != '%') {
            out.push_back(pszFormat[at++]);
            continue;
        }
        ++at;
        Conversion conv;
        if (!ParseConversion(pszFormat, &at, &args, &conv)) {
            ok = false;
            // Failures leave the loop instead of returning, so that va_end below runs on every
            // path.
            break;
        }
        switch (conv.conversion) {
        case '%': out.push_back(u'%'); break;
        case 'c': {
            WCHAR unit = static_cast<WCHAR>(va_arg(args, int));
            AppendPadded(&out, KxWideStringView(&unit, 1), conv);
            break;
        }
        case 's': {
            size_t limit = conv.precision >= 0 ? static_cast<size_t>(conv.precision) : static_cast<size_t>(-1);
            if (conv.narrow_string) {
                const char* text = va_arg(args, const char*);
                if (text == nullptr) text = "(null)";
                std::string_view narrow(text);
                KxWideString wide;
                if (!KxUtf8ToUtf16(narrow.substr(0, limit), &wide)) {
                    ok = false;  // not UTF-8: refuse rather than print garbage
                    break;
                }
                AppendPadded(&out, wide, conv);
            } else {
                LPCWSTR text = va_arg(args, LPCWSTR);
                if (text == nullptr) text = u"(null)";
                // The length search stops at the precision, so a wide string needs no terminator
                // when the precision covers only valid units.
                AppendPadded(&out, KxWideStringView(text, KxWideLength(text, limit)), conv);
            }
            break;
        }
        default: ok = FormatNumber(conv, &args, &out); break;
        }
    }
    va_end(args);
    if (!ok) {
        // A failed format leaves an empty string, never the part built so far.
        pszDest[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return CopyBounded(pszDest, cchDest, out.c_str(), out.size());
}

HRESULT StringCchPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    HRESULT hr = StringCchVPrintfW(pszDest, cchDest, pszFormat, args);
    va_end(args);
    return hr;
}

#endif
