#include "platform/posix/posix_names.h"

#include <cstdint>

#include "text/text.h"

namespace velnor::platform::posix {

namespace {

constexpr char32_t kEscapeBase = 0xF000;

// The values that an escape U+F000 + value stands for: what a Windows name cannot hold, and the
// bytes 0x80-0xFF (a byte outside valid UTF-8, or a byte of a literal U+F080-U+F0FF).
bool IsEscapedValue(std::uint32_t value) {
    if (value >= 0x80) return value <= 0xFF;
    if (value >= 1 && value < 0x20) return true;
    switch (value) {
        case '\\': case ':': case '|': case '*': case '?': case '"': case '<': case '>': return true;
        default: return false;
    }
}

// A plain byte that needs no escape: printable ASCII other than the refused characters.
bool IsPlainByte(unsigned char c) { return c >= 0x20 && c < 0x80 && !IsEscapedValue(c); }

// U+F000 + value in UTF-8: EF, 80 | (value >> 6), 80 | (value & 3F).
void AppendEscape(std::string& out, std::uint32_t value) {
    out += static_cast<char>(0xEF);
    out += static_cast<char>(0x80 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
}

}  // namespace

void AppendNameToDrive(std::string& out, std::string_view native) {
    std::size_t plain = 0;
    while (plain < native.size() && IsPlainByte(static_cast<unsigned char>(native[plain]))) ++plain;
    out.append(native.substr(0, plain));
    for (std::size_t at = plain; at < native.size();) {
        char32_t code = 0;
        const std::size_t length = Utf8SequenceAt(native, at, code);
        if (length == 0) {
            AppendEscape(out, static_cast<unsigned char>(native[at]));
            ++at;
            continue;
        }
        if (length == 1 && IsEscapedValue(code)) {
            AppendEscape(out, code);
        } else if (code >= kEscapeBase && code - kEscapeBase <= 0xFF && IsEscapedValue(code - kEscapeBase)) {
            // Literal, it would read back as an escape: its bytes are escaped one by one.
            for (std::size_t i = 0; i < length; ++i) AppendEscape(out, static_cast<unsigned char>(native[at + i]));
        } else {
            out.append(native.substr(at, length));
        }
        at += length;
    }
}

void AppendNameToNative(std::string& out, std::string_view drive) {
    // Every escape begins with the byte EF; a name without one is its own Linux name.
    std::size_t plain = drive.find('\xEF');
    if (plain == std::string_view::npos) plain = drive.size();
    out.append(drive.substr(0, plain));
    for (std::size_t at = plain; at < drive.size();) {
        char32_t code = 0;
        const std::size_t length = Utf8SequenceAt(drive, at, code);
        if (length == 3 && code >= kEscapeBase && code - kEscapeBase <= 0xFF && IsEscapedValue(code - kEscapeBase)) {
            out += static_cast<char>(code - kEscapeBase);
        } else {
            out.append(drive.substr(at, length == 0 ? 1 : length));
        }
        at += length == 0 ? 1 : length;
    }
}

std::string NameToDrive(std::string_view native) {
    std::string out;
    AppendNameToDrive(out, native);
    return out;
}

std::string NameToNative(std::string_view drive) {
    std::string out;
    AppendNameToNative(out, drive);
    return out;
}

}  // namespace velnor::platform::posix
