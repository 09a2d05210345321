// Wide strings, their conversion, and the bounded copy and format calls.
#include <gtest/gtest.h>

#include "platform/strsafe.h"
#include "platform/wide_string.h"
#include "platform_test_support.h"

namespace {

// Exercises the wide-string calls in two groups. The StringCch calls take a capacity counted in
// characters, terminator included, and report through their return value. The conversion calls
// return a count instead, with 0 for failure and the reason left in GetLastError, so that code is
// read straight after the failing call. The tests share no buffers and can run in any order.
TEST(StringSafety, FormatsPathsAndRefusesToCut) {
    WCHAR path[260];
    ASSERT_EQ(
        StringCchPrintfW(path, 260, KX_WSTR("%s\\%s\\%s"), KX_WSTR("C:\\Models"), KX_WSTR("en-US"), KX_WSTR("config")),
        S_OK);
    EXPECT_EQ(KxWideStringView(path), KxWideStringView(u"C:\\Models\\en-US\\config"));
    WCHAR small[8];
    // The full result needs 9 + 2 characters and a terminator, 12 in all, so a capacity of 8 keeps
    // the first seven and a zero.
    EXPECT_EQ(StringCchPrintfW(small, 8, KX_WSTR("%s\\*"), KX_WSTR("C:\\Models")), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(KxWideStringView(small), KxWideStringView(u"C:\\Mode")) << "the part that fits, terminated";
    EXPECT_EQ(StringCchPrintfW(small, 0, KX_WSTR("x")), STRSAFE_E_INVALID_PARAMETER);
}

TEST(StringSafety, NumbersAndNarrowStrings) {
    WCHAR text[64];
    ASSERT_EQ(StringCchPrintfW(text, 64, KX_WSTR("%d|%u|%08X|%5s|%-3d|%hs|%c|%%|%lld"), -7, 7u, 0xBEEFu, KX_WSTR("ab"),
                               4, "narrow", u'W', -9000000000LL),
              S_OK);
    EXPECT_EQ(Narrow(text), "-7|7|0000BEEF|   ab|4  |narrow|W|%|-9000000000");
    EXPECT_EQ(StringCchPrintfW(text, 64, KX_WSTR("%q")), STRSAFE_E_INVALID_PARAMETER);
}

TEST(StringSafety, CopyCatAndLength) {
    WCHAR text[6];
    EXPECT_EQ(StringCchCopyW(text, 6, KX_WSTR("abc")), S_OK);
    EXPECT_EQ(StringCchCatW(text, 6, KX_WSTR("de")), S_OK);
    // "abcde" and its terminator already fill all six places, and the refused append leaves them
    // as they were.
    EXPECT_EQ(StringCchCatW(text, 6, KX_WSTR("f")), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(KxWideStringView(text), KxWideStringView(u"abcde"));
    size_t length = 0;
    EXPECT_EQ(StringCchLengthW(text, 6, &length), S_OK);
    EXPECT_EQ(length, 5u);
    // The terminator sits at index 5, outside a limit of 5, so the text counts as unterminated.
    EXPECT_EQ(StringCchLengthW(text, 5, &length), STRSAFE_E_INVALID_PARAMETER);
}

TEST(WideStrings, ConvertBothWays) {
    WCHAR wide[16];
    // A length of -1 converts the terminator too: ü is two bytes in UTF-8 but one wide unit,
    // giving 6 + 1.
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "m\xC3\xBC.bin", -1, wide, 16);
    EXPECT_EQ(units, 7);  // with the terminator
    EXPECT_EQ(KxWideStringView(wide), KxWideStringView(u"mü.bin"));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3", 1, wide, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // With an explicit length of 3 no terminator is converted, yet three units still do not fit in
    // two.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    char narrow[16];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"mü", -1, narrow, 16, nullptr, nullptr), 4);
    EXPECT_STREQ(narrow, "m\xC3\xBC");
    EXPECT_EQ(lstrcmpiW(u"EN-us", u"en-US"), 0);
    EXPECT_LT(lstrcmpW(u"A", u"a"), 0);
    EXPECT_EQ(lstrlenW(nullptr), 0);
}

}  // namespace
