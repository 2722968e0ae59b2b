// Text rules on Linux: upper-casing through the C.UTF-8 locale, and Windows-1252 as the ANSI
// code page (the code page of the Windows systems whose files the scanner mostly meets).
#include <locale.h>
#include <wctype.h>

#include <array>

#include "platform/text.h"
#include "text/text.h"

namespace velnor::platform {

namespace {

locale_t Utf8Locale() {
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l != static_cast<locale_t>(0) ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return locale;
}

bool IsAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Windows-1252 bytes 0x80..0x9F; 0 where the code page has no character.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::string UpperCase(std::string_view utf8) {
    if (IsAscii(utf8)) return AsciiUpper(utf8);
    std::u16string wide = Utf8ToUtf16(utf8);
    for (char16_t& c : wide) {
        if (c < 0xD800 || c > 0xDFFF) c = static_cast<char16_t>(towupper_l(c, Utf8Locale()));
    }
    return Utf16ToUtf8(wide);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (IsAscii(a) && IsAscii(b)) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char x = a[i], y = b[i];
            if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
            if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
            if (x != y) return false;
        }
        return true;
    }
    return UpperCase(a) == UpperCase(b);
}

std::string AnsiToUtf8(std::string_view ansi) {
    // The code page's first half is ASCII: such text is UTF-8 as it stands.
    if (IsAscii(ansi)) return std::string(ansi);
    std::u16string wide;
    wide.reserve(ansi.size());
    for (char ch : ansi) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 && b < 0xA0) {
            wide += kCp1252High[b - 0x80] != 0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
        } else {
            wide += static_cast<char16_t>(b);
        }
    }
    return Utf16ToUtf8(wide);
}

std::string Utf8ToAnsi(std::string_view utf8) {
    std::string out;
    for (char16_t c : Utf8ToUtf16(utf8)) {
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        char mapped = '?';
        for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
            if (kCp1252High[i] == c) mapped = static_cast<char>(0x80 + i);
        }
        out += mapped;
    }
    return out;
}

}  // namespace velnor::platform
