// Icons for tests: icon images as DIBs, a resource section with icon groups, the project's
// harmless stand-in pictures, and pictures made to give a chosen fingerprint.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tests/support/pe_builder.h"

namespace velnor::test_support {

// One icon image. Pixels and mask run top row first, left to right.
struct IconPicture {
    int width = 16;
    int height = 16;
    int bits = 32;                        // 1, 4, 8, 24 or 32
    std::vector<std::uint32_t> palette;   // 0xRRGGBB, for 8 bits and fewer
    std::vector<std::uint32_t> pixels;    // palette indices, or 0xAARRGGBB
    std::vector<std::uint8_t> mask;       // 1 = AND bit set; empty: all clear
};

// The image's DIB as an icon resource holds it: info header, palette, colour rows and AND-mask
// rows, both bottom row first.
Bytes IconDib(const IconPicture& picture);

// One image of an icon group: the size its group entry states and the image's bytes.
struct IconEntry {
    std::uint8_t width = 16;
    std::uint8_t height = 16;
    std::uint16_t bits = 32;
    Bytes data;
};
IconEntry EntryOf(const IconPicture& picture);

// Where the resource section goes in the image's address space.
inline constexpr std::uint32_t kResourceSectionAddress = 0x00100000;

// A resource section at `address`: the groups in order (group ids 1, 2, ...), their images as
// icon resources numbered 1, 2, ... across all groups, each under one language.
Bytes IconResourceSection(const std::vector<std::vector<IconEntry>>& groups, std::uint32_t address);

// `image` with such a section appended as ".rsrc" and the resource table pointing at it.
PeImage WithIcons(PeImage image, const std::vector<std::vector<IconEntry>>& groups);

// The project's stand-in picture number `family` (0 to 7): a 16 x 16 pattern in a format of its
// own. Ordinary icons that no fingerprint of the heuristic marks.
inline constexpr int kStandInFamilies = 8;
IconPicture StandInIcon(int family);

// A 32 x 32, 24-bit picture whose drawn canvas has the fingerprint `fingerprint` (two sums of
// seven hex digits each). The canvas bytes are chosen so that the rounded b^2.2 of the bitmap's
// bytes 0-199 and 200-399 add up to the two sums; nothing when they cannot.
std::optional<IconPicture> IconWithFingerprint(std::string_view fingerprint);

// A 16 x 16, 4-bit icon whose fingerprint was worked out by hand: the top eight rows blue; below,
// the left half black under a set mask bit (transparent: white shows) and the right half green.
IconPicture HandCheckedIcon();
inline constexpr const char* kHandCheckedFingerprint = "15EF25019BBF0D";

}  // namespace velnor::test_support
