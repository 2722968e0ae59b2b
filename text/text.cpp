/*
 * Converts between UTF-8, UTF-16 and UTF-16LE bytes through one strict decoder, Utf8SequenceAt,
 * which the converters and CodePointCount share, so invalid input is treated alike: each bad byte
 * becomes one U+FFFD and counts as one character. The remaining helpers work only on bytes or
 * ASCII: character cuts by spotting continuation bytes, digit grouping, backslash path pieces,
 * splitting and a bounded integer parse.
 */
#include "text/text.h"

namespace velnor {

std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, char32_t& code) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // The lead byte is read unchecked, so `at` must be below text.size().
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // The lead byte keeps only its payload bits, and minimum is the smallest value that needs
        // this many bytes, which lets overlong forms be rejected below.
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid rather than being read past the
    // end.
    if (at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        code = (code << 6) | (byte(at + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing it; invalid or truncated sequences give U+FFFD and
// consume one byte.
char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
    char32_t cp = 0;
    const std::size_t length = Utf8SequenceAt(s, i, cp);
    // Skipping a single byte on failure lets decoding pick up again at the next byte, so each byte
    // of a broken sequence may give its own U+FFFD.
    i += length == 0 ? 1 : length;
    return length == 0 ? kReplacement : cp;
}

// Picks the byte count from the range the value falls in and spreads its bits six to each
// continuation byte, under the lead byte's marker.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // One UTF-8 byte never yields more than one UTF-16 unit (four bytes give two), so the input
    // size is always enough room.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = DecodeUtf8(utf8, i);
        if (cp >= 0x10000) {
            // U+1F600 gives v = 0xF600, so the units are 0xD83D and 0xDE00.
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // A high unit followed by a low one is joined again: 0xD83D 0xDE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

Bytes Utf8ToUtf16LeBytes(std::string_view utf8) {
    const std::u16string wide = Utf8ToUtf16(utf8);
    Bytes out;
    out.reserve(wide.size() * 2);
    for (char16_t c : wide) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

std::string Utf16LeBytesToUtf8(const std::uint8_t* data, std::size_t size) {
    std::u16string wide;
    wide.reserve(size / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        wide += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    return Utf16ToUtf8(wide);
}

std::string CodePointToUtf8(char32_t cp) {
    std::string out;
    AppendUtf8(out, cp);
    return out;
}

std::size_t CodePointCount(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        // Each invalid byte counts as one character, matching the single U+FFFD it becomes in
        // Utf8ToUtf16.
        DecodeUtf8(utf8, i);
        ++count;
    }
    return count;
}

namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string FirstChars(std::string_view text, std::size_t n) {
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        // The short-circuit decrements n only on lead bytes, so the loop stops at the lead byte of
        // character n + 1. For "aéb" (61 C3 A9 62) and n = 2 it stops at index 3 and keeps "aé".
        if (!IsContinuationByte(text[at]) && n-- == 0) break;
    }
    return std::string(text.substr(0, at));
}

std::string LastChars(std::string_view text, std::size_t n) {
    std::size_t at = text.size();
    while (n > 0 && at > 0) {
        --at;
        // Walking backwards, the count drops on each lead byte, so the cut lands on the lead byte
        // of the nth character from the end and keeps that character's continuation bytes.
        if (!IsContinuationByte(text[at])) --n;
    }
    return std::string(text.substr(at));
}

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string GroupThousands(std::uint64_t value, std::string_view separator) {
    if (value == 0) return {};
    const std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 * separator.size());
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before each digit that has a multiple of three digits after it: 1234567
        // with "," gives "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

std::string ParentFolder(std::string_view path) {
    const auto pos = path.rfind('\\');
    if (pos == std::string_view::npos) return {};
    return std::string(path.substr(0, pos));
}

std::string FileNamePart(std::string_view path) {
    const auto pos = path.rfind('\\');
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string AddBackslash(std::string_view path) {
    std::string out(path);
    if (out.empty() || out.back() != '\\') out += '\\';
    return out;
}

std::string TrimAtNul(std::string_view text) {
    const auto pos = text.find('\0');
    return std::string(pos == std::string_view::npos ? text : text.substr(0, pos));
}

std::string TrimLeadingBlank(std::string_view text) {
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return std::string(text);
}

std::vector<std::string_view> SplitPieces(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    if (text.empty()) return pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        // A separator at the very end yields a last, empty piece. The views point into text, which
        // must outlive them.
        pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

std::optional<std::int32_t> ParseInt32(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A text of only blanks or only a sign has no digits and is refused here. A blank after the
    // sign is refused by the digit check.
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Stopping once the magnitude passes 2^31 keeps the 64-bit value from overflowing on long
        // runs of digits, yet still lets 2147483648 through for "-2147483648".
        if (value > std::int64_t{1} << 31) return std::nullopt;
    }
    if (negative) value = -value;
    // "+2147483648" gets this far and is refused here, while its negated form fits as INT32_MIN.
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace velnor
