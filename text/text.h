// Small text helpers shared by every module: UTF-8 <-> UTF-16, first and last characters,
// number formats and path pieces. Pure functions, no platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor {

using Bytes = std::vector<std::uint8_t>;

// UTF-8 <-> UTF-16 (invalid sequences become U+FFFD).
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// UTF-16LE bytes (no BOM) of a text and back; an odd trailing byte is dropped.
Bytes Utf8ToUtf16LeBytes(std::string_view utf8);
std::string Utf16LeBytesToUtf8(const std::uint8_t* data, std::size_t size);
// Encodes one code point as UTF-8.
std::string CodePointToUtf8(char32_t cp);
// The length of the valid UTF-8 sequence that starts at `at`, with its code point; 0 when the
// bytes there form none (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, char32_t& code);
// Number of code points in a UTF-8 text.
std::size_t CodePointCount(std::string_view utf8);

// The first and the last n characters (code points) of a UTF-8 text, the whole text when it is
// shorter. A continuation byte belongs to the character before it, so no character is cut.
std::string FirstChars(std::string_view text, std::size_t n);
std::string LastChars(std::string_view text, std::size_t n);
// ASCII upper-casing, for texts that are bytes (file content) rather than user text.
std::string AsciiUpper(std::string_view text);
// Groups of three digits with the separator ("#,#"); the empty text for 0.
std::string GroupThousands(std::uint64_t value, std::string_view separator);

// Path pieces on Windows path texts.
// ParentFolder: the path without its last "\"-component: C:\Tools\a.exe -> C:\Tools,
// C:\a.exe -> C:, C:\Tools\ -> C:\Tools; no backslash at all -> "".
std::string ParentFolder(std::string_view path);
// The text after the last "\", or the whole path.
std::string FileNamePart(std::string_view path);
// The path with a "\" at its end.
std::string AddBackslash(std::string_view path);
// The text before its first NUL.
std::string TrimAtNul(std::string_view text);
// Removes one leading blank at most.
std::string TrimLeadingBlank(std::string_view text);

// The pieces between the separators, as the classic split gives them: "a~~b" has three pieces
// (the middle one empty), and an empty text splits into no pieces at all.
std::vector<std::string_view> SplitPieces(std::string_view text, char separator);
// A whole number in 32 bits: blanks around it and a sign allowed, nothing else; nullopt for any
// other text and for values outside the 32-bit range.
std::optional<std::int32_t> ParseInt32(std::string_view text);

}  // namespace velnor
