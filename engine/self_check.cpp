/*
 * Recomputes the PE image checksum of the program's own executable and compares it with the value
 * stored in its header, warning the user when they differ. PeImageChecksum does the arithmetic on
 * raw bytes, OwnImageUnaltered feeds it the file read whole, and RunSelfCheck turns a failed
 * comparison into a message box.
 */
#include "engine/self_check.h"

#include "model/context.h"
#include "model/notices.h"

namespace velnor {

namespace {

// Reads a little-endian 32-bit value; the caller must make sure that at + 3 lies inside the span.
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace

std::uint32_t PeImageChecksum(std::span<const std::uint8_t> image, std::uint32_t* storedChecksum) {
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return 0;
    const std::uint32_t peOffset = Le32(image, 0x3C);
    // The checksum field lies 64 bytes into the optional header, which follows the 24-byte
    // signature and file header.
    const std::uint64_t field = static_cast<std::uint64_t>(peOffset) + 24 + 64;
    // The field bound also covers the two "PE" bytes, since they lie before the field.
    if (field + 4 > image.size() || image[peOffset] != 'P' || image[peOffset + 1] != 'E') return 0;
    if (storedChecksum) *storedChecksum = Le32(image, static_cast<std::size_t>(field));

    std::uint64_t sum = 0;
    // Adds the image as 16-bit little-endian words, folding the carry back in at each step
    // (0x1FFFE becomes 0xFFFF); an odd last byte counts as a low byte alone.
    for (std::size_t i = 0; i < image.size(); i += 2) {
        if (i >= field && i < field + 4) continue;
        std::uint32_t word = image[i];
        if (i + 1 < image.size()) word |= static_cast<std::uint32_t>(image[i + 1]) << 8;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + image.size());
}

bool OwnImageUnaltered(Context& ctx) {
    if (!ctx.verifyOwnImage) return true;
    const std::string image = ctx.files.ReadFileText(ctx.files.OwnExecutablePath());
    const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
    std::uint32_t stored = 0;
    const std::uint32_t computed = PeImageChecksum(bytes, &stored);
    // A zero result means the bytes are no PE image, so an image whose stored field is zero never
    // passes either.
    return computed != 0 && computed == stored;
}

void RunSelfCheck(Context& ctx) {
    if (OwnImageUnaltered(ctx)) return;
    OwnerMessageBox(ctx, "Velnor DireDuvuz executable file has been altered, it may be infected by virus !",
                    kAppTitle, platform::mb::kOk | platform::mb::kIconWarning);
}

}  // namespace velnor
