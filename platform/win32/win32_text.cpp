// Text rules of the running Windows: the user's locale for upper-casing, the ANSI code page for
// one-byte-per-character text.
#include "platform/win32/win32_handles.h"

#include <algorithm>

#include "text/text.h"
#include "platform/text.h"

namespace velnor::platform {

namespace {

using win32::Narrow;
using win32::Wide;

}  // namespace

std::string UpperCase(std::string_view utf8) {
    if (utf8.empty()) return {};
    std::wstring wide = Wide(utf8);
    // Locale upper-casing keeps the length in UTF-16 units, so the text is mapped in place.
    const int length = static_cast<int>(wide.size());
    // A result of another length means the mapping failed, and CharUpperBuffW then upper-cases the
    // same buffer instead.
    if (::LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, wide.data(), length, wide.data(), length) != length) {
        ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    }
    return Narrow(wide);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Compares the upper-cased forms, so the answer follows the user's locale.
    return UpperCase(a) == UpperCase(b);
}

std::string AnsiToUtf8(std::string_view ansi) {
    if (ansi.empty()) return {};
    const int length = static_cast<int>(ansi.size());
    // The first pass asks for the size in UTF-16 units and the second converts; input that yields
    // no characters gives an empty string.
    const int needed = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, wide.data(), needed);
    return Narrow(wide);
}

std::string Utf8ToAnsi(std::string_view utf8) {
    if (utf8.empty()) return {};
    const std::wstring wide = Wide(utf8);
    const int length = static_cast<int>(wide.size());
    // Characters that have no form in the ANSI code page become "?".
    const int needed = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, "?", nullptr);
    if (needed <= 0) return {};
    std::string ansi(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), length, ansi.data(), needed, "?", nullptr);
    return ansi;
}

}  // namespace velnor::platform

namespace velnor::platform::win32 {

// Lets Wide and Narrow treat wchar_t and char16_t buffers as each other.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");

std::wstring Wide(std::string_view utf8) {
    const std::u16string u16 = Utf8ToUtf16(utf8);
    return std::wstring(reinterpret_cast<const wchar_t*>(u16.data()), u16.size());
}

std::string Narrow(std::wstring_view utf16) {
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

std::string NarrowZ(const wchar_t* buffer, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && buffer[length] != L'\0') ++length;
    return Narrow(std::wstring_view(buffer, length));
}

void CopyCapped(wchar_t* buffer, std::size_t capacity, std::wstring_view text) {
    if (capacity == 0) return;
    // Copies at most capacity - 1 units and always terminates: capacity 4 and "abcdef" give "abc".
    // If the third unit were a high surrogate it would be dropped too, leaving two units.
    std::size_t length = std::min(text.size(), capacity - 1);
    // Never leave half of a surrogate pair at the end.
    if (length > 0 && length < text.size() && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF) --length;
    text.copy(buffer, length);
    buffer[length] = L'\0';
}

}  // namespace velnor::platform::win32
