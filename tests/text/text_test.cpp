/*
 * Checks the plain text helpers: splitting a Windows path at its last backslash, adding a trailing
 * backslash, cutting at the first NUL, dropping one leading blank, taking the first or last n
 * characters, grouping digits in threes, and converting between UTF-8, UTF-16 and UTF-16LE bytes.
 * Each helper is a pure function, so every test only compares outputs with literal expectations.
 */
#include "text/text.h"

#include <gtest/gtest.h>

namespace velnor {
namespace {

// The parent never keeps its trailing backslash, even for "C:\a.exe", whose parent is "C:". A path
// ending in "\" has an empty name, and a text without any backslash is all name.
TEST(PathPieces, ParentFolderAndFileName) {
    struct Case {
        const char* path;
        const char* parent;
        const char* name;
    };
    const Case cases[] = {
        {"C:\\Tools\\a.exe", "C:\\Tools", "a.exe"},
        {"C:\\a.exe", "C:", "a.exe"},
        {"C:\\Tools\\", "C:\\Tools", ""},
        {"a.exe", "", "a.exe"},
        {"", "", ""},
        {"\\\\server\\share\\x", "\\\\server\\share", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParentFolder(c.path), c.parent) << c.path;
        EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
    }
}

// TrimLeadingBlank removes a single leading blank, not all of them: "  x" keeps one.
TEST(PathPieces, BackslashNulAndBlank) {
    EXPECT_EQ(AddBackslash("C:"), "C:\\");
    EXPECT_EQ(AddBackslash("C:\\"), "C:\\");
    EXPECT_EQ(AddBackslash(""), "\\");
    EXPECT_EQ(TrimAtNul(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(TrimAtNul("abc"), "abc");
    EXPECT_EQ(TrimLeadingBlank("  x"), " x");
    EXPECT_EQ(TrimLeadingBlank("x "), "x ");
}

TEST(Numbers, LastCharsAndThousands) {
    EXPECT_EQ(LastChars("123456789", 8), "23456789");
    EXPECT_EQ(LastChars("12", 8), "12");
    // Zero gives an empty text rather than "0".
    EXPECT_EQ(GroupThousands(0, ","), "");
    EXPECT_EQ(GroupThousands(7, ","), "7");
    EXPECT_EQ(GroupThousands(1234567, ","), "1,234,567");
    EXPECT_EQ(GroupThousands(123456, "."), "123.456");
}

// n counts code points, not bytes: for "a\xC3\xA9b" with n = 2, the first two characters are "a"
// and the two-byte "é", four bytes in all.
TEST(Unicode, FirstAndLastCharsCountCharactersNotBytes) {
    struct Case {
        std::string_view text;
        std::size_t n;
        std::string_view first, last;
    };
    // "é" is two bytes, "€" three, the emoji four: a cut by bytes would split them.
    const Case cases[] = {
        {"C:\\Caf\xC3\xA9.exe", 3, "C:\\", "exe"},
        {"a\xC3\xA9" "b", 2, "a\xC3\xA9", "\xC3\xA9" "b"},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80x", 2, "\xE2\x82\xAC\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80x"},
        {"\xC3\xA9", 3, "\xC3\xA9", "\xC3\xA9"},
        {"", 3, "", ""},
        {"abc", 0, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FirstChars(c.text, c.n), c.first) << c.text << " " << c.n;
        EXPECT_EQ(LastChars(c.text, c.n), c.last) << c.text << " " << c.n;
    }
}

TEST(Unicode, RoundTripsAndRepairsInvalidInput) {
    const std::string text = "R\xE2\x82\xAC\xE2\x82\xAA" "d \xF0\x9F\x98\x80";  // R€₪d 😀
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
    const Bytes le = Utf8ToUtf16LeBytes("A\xDB\x9E");  // A U+06DE
    EXPECT_EQ(le, (Bytes{0x41, 0x00, 0xDE, 0x06}));
    EXPECT_EQ(Utf16LeBytesToUtf8(le.data(), le.size()), "A\xDB\x9E");
    // A lone lead byte with nothing after it becomes U+FFFD instead of being dropped.
    EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\xFFFD");
    // The six code points are R, €, ₪, d, the blank and the emoji, held in 1 + 3 + 3 + 1 + 1 + 4 =
    // 13 bytes.
    EXPECT_EQ(CodePointCount(text), 6u);
}

}  // namespace
}  // namespace velnor
