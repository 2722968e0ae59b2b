/*
 * Assembles a minimal .lnk image: a fixed 0x4C-byte header with class identifier and flags, a link
 * info block that holds the target as a local base path, the arguments as a counted UTF-16 string,
 * and a zero terminal block. Offsets in the link info are counted from the start of that block, so
 * it is built and patched on its own before being appended. Put32 writes little-endian into bytes
 * that already exist, so `at + 4` must not exceed the size.
 */
#include "tests/support/shortcut_file.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace velnor::test_support {

namespace {

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

Bytes ShortcutFile(std::string_view target, std::string_view arguments) {
    // The header is zero-filled first, so every field not set below stays 0.
    Bytes out(0x4C, 0);
    Put32(out, 0, 0x4C);
    const std::uint8_t clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    std::copy(std::begin(clsid), std::end(clsid), out.begin() + 4);
    Put32(out, 0x14, 0x02 | 0x20 | 0x80);  // link info, arguments, unicode
    Put32(out, 0x3C, 1);                    // show normal
    // Link info: header (0x1C), volume id (0x11), local base path, common path suffix "".
    Bytes info(0x1C, 0);
    const Bytes volume = {0x11, 0, 0, 0, 3, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x10, 0, 0, 0, 0};
    const std::size_t volumeAt = info.size();
    info.insert(info.end(), volume.begin(), volume.end());
    const std::size_t baseAt = info.size();
    info.insert(info.end(), target.begin(), target.end());
    info.push_back(0);
    const std::size_t suffixAt = info.size();
    info.push_back(0);
    // The offsets are patched once the sizes are known. For target "C:\\a.exe" (8 bytes), the
    // volume id starts at 0x1C, the base path at 0x2D, the suffix at 0x36, and the size is 0x37.
    // The field at 20 stays 0.
    Put32(info, 0, static_cast<std::uint32_t>(info.size()));
    Put32(info, 4, 0x1C);
    Put32(info, 8, 1);
    Put32(info, 12, static_cast<std::uint32_t>(volumeAt));
    Put32(info, 16, static_cast<std::uint32_t>(baseAt));
    Put32(info, 24, static_cast<std::uint32_t>(suffixAt));
    out.insert(out.end(), info.begin(), info.end());
    const std::u16string wide = Utf8ToUtf16(arguments);
    // The count is in UTF-16 units and stored as 16 bits little-endian, so it only covers up to
    // 65535 units.
    out.push_back(static_cast<std::uint8_t>(wide.size() & 0xFF));
    out.push_back(static_cast<std::uint8_t>(wide.size() >> 8));
    for (const char16_t c : wide) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.insert(out.end(), 4, 0);  // terminal block
    return out;
}

}  // namespace velnor::test_support
