// The icon fingerprint of an executable: its first icon, found in the file's own resource
// directory, drawn at natural size on a small white canvas, encoded as a bitmap file image in
// memory and summed by FallbackChecksum. Known malware families dress their droppers in the
// same few icons; the fingerprint recognises the picture whatever else changes in the file.
//
// The fingerprint is fixed to one picture format (below) so that it is the same on every
// platform and needs no display and no file on disk.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/file_bytes.h"

namespace velnor {

// The canvas: 17 x 17 pixels, white, the icon's top-left corner at (0, 0).
inline constexpr int kIconCanvasSide = 17;
// Its bitmap file image: a 14-byte file header, a 40-byte info header, then 24-bit pixels,
// bottom row first, each row padded to a multiple of four bytes.
inline constexpr std::size_t kIconBitmapHeaderSize = 54;
inline constexpr std::size_t kIconBitmapRowSize = (kIconCanvasSide * 3 + 3) / 4 * 4;
inline constexpr std::size_t kIconBitmapSize = kIconBitmapHeaderSize + kIconBitmapRowSize * kIconCanvasSide;
using IconBitmap = std::array<std::uint8_t, kIconBitmapSize>;

// Limits on what the resource parser takes from a file: entries looked at per resource
// directory, images looked at per icon group, and the largest icon side drawn.
inline constexpr int kMaxResourceEntries = 4096;
inline constexpr int kMaxIconGroupEntries = 256;
inline constexpr std::int32_t kMaxIconSide = 256;

// Where an icon image's bytes lie in the file.
struct IconImageLocation {
    std::int64_t offset = 0;
    std::uint32_t size = 0;
};

// The image the fingerprint draws: in the file's first icon group (first entry of the group
// icon type, its first language), the first 16 x 16 image, else the group's first image.
// Nothing when the image whose PE header lies at `peOffset` has no such icon or any structure
// on the way lies outside the file.
std::optional<IconImageLocation> FindFirstIconImage(FileBytes& file, std::int64_t peOffset);

// Draws the icon image (an uncompressed DIB of 1, 4, 8, 24 or 32 bits per pixel with its AND
// mask) on the white canvas and encodes the canvas. Pixels with alpha are blended over white
// when the visible part of a 32-bit image has any alpha; otherwise the AND mask applies as the
// display applies it: a set bit inverts the white background by the image's colour, a clear
// bit shows the colour. False when the image is no drawable DIB (PNG images included).
bool RenderIconBitmap(FileBytes& file, const IconImageLocation& image, IconBitmap& out);

// FallbackChecksum of the icon's bitmap file image; empty when the file has no drawable icon.
std::string IconFingerprint(FileBytes& file, std::int64_t peOffset);

// The fingerprints of the icons that mark malware; compared exactly.
inline constexpr int kIconSignatureCount = 9;
const std::array<std::string_view, kIconSignatureCount>& IconSignatures();
bool IsIconSignature(std::string_view fingerprint);

}  // namespace velnor
