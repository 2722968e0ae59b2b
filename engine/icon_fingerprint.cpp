/*
 * Computes the icon fingerprint of a PE image: FindFirstIconImage walks the file's resource
 * directory with ResourceTree down to one icon image, RenderIconBitmap draws that image on a white
 * 17 x 17 canvas, EncodeCanvas turns the canvas into a fixed bitmap file image, and
 * IconFingerprint sums it with FallbackChecksum. Every step reads the file through FileBytes and
 * gives up on any read that falls outside it, so a broken or hostile layout yields an empty
 * fingerprint rather than an error. IsIconSignature then compares the result exactly against a
 * fixed table, and never matches an empty fingerprint.
 */
#include "engine/icon_fingerprint.h"

#include <algorithm>

#include "engine/checksum.h"
#include "engine/pe_reader.h"

namespace velnor {

namespace {

// Resource type ids from the PE resource format: single icon images are stored under type 3, the
// groups that list them under type 14.
constexpr std::uint32_t kTypeIcon = 3;
constexpr std::uint32_t kTypeGroupIcon = 14;
// In a directory entry: the name field names a string instead of an id; the target field
// points at a further directory instead of a data entry.
constexpr std::uint32_t kNamedEntry = 0x80000000u;
// The same high bit as kNamedEntry, but tested on the target word of an entry rather than its name
// word.
constexpr std::uint32_t kSubdirectory = 0x80000000u;
// The resource table's address and size among the data directories of a 32-bit optional
// header, as an offset into the 248-byte NT headers block.
constexpr std::size_t kResourceDirectoryField = 24 + 96 + 2 * 8;
constexpr std::size_t kDirectoryHeaderSize = 16;
constexpr std::size_t kDirectoryEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
// Directory entries are read in batches of 64 (512 bytes) into a fixed buffer, so a directory of
// any declared size needs no heap memory.
constexpr int kEntriesPerRead = 64;
// A group header holds a reserved word that must be 0, a type word that must be 1 and the image
// count. Each 14-byte group entry has the width at byte 0, the height at byte 1 and the icon's
// resource id at byte 12.
constexpr std::size_t kGroupHeaderSize = 6;
constexpr std::size_t kGroupEntrySize = 14;
constexpr std::uint8_t kSmallIconSide = 16;
constexpr std::uint32_t kDibHeaderSize = 40;
constexpr std::size_t kMaxPaletteColours = 256;
// The widest row of the largest image drawn: 256 pixels of 32 bits.
constexpr std::size_t kMaxImageRow = static_cast<std::size_t>(kMaxIconSide) * 4;
// The AND mask has one bit per pixel, padded to 32 bits: (256 + 31) / 32 * 4 = 32 bytes for the
// widest row.
constexpr std::size_t kMaxMaskRow = (static_cast<std::size_t>(kMaxIconSide) + 31) / 32 * 4;

// The raw name and target words of one directory entry. IsId matches only numeric entries, since a
// set high bit marks a named one.
struct ResourceEntry {
    std::uint32_t name = 0;
    std::uint32_t target = 0;
    bool IsId(std::uint32_t id) const { return (name & kNamedEntry) == 0 && name == id; }
    bool IsDirectory() const { return (target & kSubdirectory) != 0; }
    std::uint32_t Offset() const { return target & ~kSubdirectory; }
};

// The resource directory of one image. Directory and data-entry offsets count from the root
// directory; data entries hold addresses, which the section table maps to file offsets.
class ResourceTree {
public:
    // `sectionTable` is the file offset of the first section header. Open must succeed before Find
    // or Lookup, because root_ stays -1 until then.
    ResourceTree(FileBytes& file, std::int64_t sectionTable, int sectionCount)
        : file_(file), sectionTable_(sectionTable), sectionCount_(sectionCount) {}

    // Fails when no section's raw data holds the root address.
    bool Open(std::uint32_t rootAddress) {
        root_ = Map(rootAddress);
        return root_ >= 0;
    }

    // File offset of an address: in the first section (table order) whose raw data holds it;
    // -1 when none does.
    std::int64_t Map(std::uint32_t address) const {
        std::int64_t offset = -1;
        ForEachSection(file_, sectionTable_, sectionCount_, [&](int, const SectionHeader& s) {
            // The subtraction runs only after address >= VirtualAddress, so it cannot wrap.
            // Example: VirtualAddress 0x2000, PointerToRawData 0x600, SizeOfRawData 0x400; address
            // 0x2150 maps to 0x750.
            if (offset < 0 && address >= s.VirtualAddress && address - s.VirtualAddress < s.SizeOfRawData) {
                offset = static_cast<std::int64_t>(s.PointerToRawData) + (address - s.VirtualAddress);
            }
        });
        return offset;
    }

    // The first entry of the directory at `directory` that `accept` takes; entries past
    // kMaxResourceEntries are not looked at.
    template <class Accept>
    std::optional<ResourceEntry> Find(std::uint32_t directory, Accept accept) {
        // Directory offsets in entries are relative to the root, not to the file.
        const std::int64_t at = root_ + directory;
        std::array<std::uint8_t, kDirectoryHeaderSize> header;
        if (!file_.ReadExact(at, header)) return std::nullopt;
        // The header's words at 12 and 14 count named and numeric entries. Both kinds follow the
        // header, so their sum is the number of entries to look at.
        const int count = std::min<int>(ReadU16(header.data() + 12) + ReadU16(header.data() + 14), kMaxResourceEntries);
        std::array<std::uint8_t, kEntriesPerRead * kDirectoryEntrySize> piece;
        for (int first = 0; first < count; first += kEntriesPerRead) {
            const int n = std::min(kEntriesPerRead, count - first);
            const auto bytes = std::span(piece).first(static_cast<std::size_t>(n) * kDirectoryEntrySize);
            if (!file_.ReadExact(at + static_cast<std::int64_t>(kDirectoryHeaderSize + first * kDirectoryEntrySize), bytes)) {
                return std::nullopt;
            }
            for (int i = 0; i < n; ++i) {
                const std::uint8_t* p = bytes.data() + static_cast<std::size_t>(i) * kDirectoryEntrySize;
                const ResourceEntry entry{ReadU32(p), ReadU32(p + 4)};
                // The index passed to `accept` counts across the whole directory, not within the
                // batch, so `index == 0` takes the directory's first entry.
                if (accept(first + i, entry)) return entry;
            }
        }
        return std::nullopt;
    }

    // The bytes of the resource reached through type `type`, the name entry `name` accepts and
    // the first language under it.
    template <class Accept>
    std::optional<IconImageLocation> Lookup(std::uint32_t type, Accept name) {
        // The three levels of the tree are type, then name or id, then language; the first two
        // must lead to subdirectories.
        const auto typeEntry = Find(0, [type](int, const ResourceEntry& e) { return e.IsId(type); });
        if (!typeEntry || !typeEntry->IsDirectory()) return std::nullopt;
        const auto nameEntry = Find(typeEntry->Offset(), name);
        if (!nameEntry || !nameEntry->IsDirectory()) return std::nullopt;
        const auto language = Find(nameEntry->Offset(), [](int index, const ResourceEntry&) { return index == 0; });
        // The language entry must point at a data entry, whose first word is an address and whose
        // second is the size.
        if (!language || language->IsDirectory()) return std::nullopt;
        std::array<std::uint8_t, kDataEntrySize> data;
        if (!file_.ReadExact(root_ + language->Offset(), data)) return std::nullopt;
        const std::int64_t offset = Map(ReadU32(data.data()));
        // The size is not checked against the file here; a later ReadExact of the image fails if
        // it reaches past the end.
        if (offset < 0) return std::nullopt;
        return IconImageLocation{offset, ReadU32(data.data() + 4)};
    }

private:
    FileBytes& file_;
    std::int64_t sectionTable_;
    int sectionCount_;
    std::int64_t root_ = -1;
};

// Defaults to white, so `Canvas canvas{}` starts all white and the cells an icon smaller than 17 x
// 17 leaves untouched stay white.
struct Rgb {
    std::uint8_t r = 255, g = 255, b = 255;
};
using Canvas = std::array<std::array<Rgb, kIconCanvasSide>, kIconCanvasSide>;  // [y][x], y = 0 at the top

// Little-endian stores, as the bitmap file format requires.
void Put16(IconBitmap& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(IconBitmap& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void EncodeCanvas(const Canvas& canvas, IconBitmap& out) {
    // Zeroing first makes the unset header fields and the one padding byte of each row fixed. Rows
    // are (17 * 3 + 3) / 4 * 4 = 52 bytes, so the image is 54 + 52 * 17 = 938 bytes.
    out.fill(0);
    out[0] = 'B', out[1] = 'M';
    Put32(out, 2, static_cast<std::uint32_t>(kIconBitmapSize));
    Put32(out, 10, static_cast<std::uint32_t>(kIconBitmapHeaderSize));
    Put32(out, 14, kDibHeaderSize);
    Put32(out, 18, kIconCanvasSide);
    Put32(out, 22, kIconCanvasSide);
    Put16(out, 26, 1);   // planes
    Put16(out, 28, 24);  // bits per pixel
    Put32(out, 34, static_cast<std::uint32_t>(kIconBitmapRowSize * kIconCanvasSide));
    for (int row = 0; row < kIconCanvasSide; ++row) {
        const auto& line = canvas[static_cast<std::size_t>(kIconCanvasSide - 1 - row)];
        std::size_t at = kIconBitmapHeaderSize + static_cast<std::size_t>(row) * kIconBitmapRowSize;
        for (const Rgb& pixel : line) {
            out[at++] = pixel.b;
            out[at++] = pixel.g;
            out[at++] = pixel.r;
        }
    }
}

std::uint8_t Blend(std::uint8_t colour, std::uint8_t alpha) {
    // Composites over white with rounding. Example: colour 0 at alpha 128 gives (0 + 255 * 127 +
    // 127) / 255 = 127.
    return static_cast<std::uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

}  // namespace

std::optional<IconImageLocation> FindFirstIconImage(FileBytes& file, std::int64_t peOffset) {
    std::array<std::uint8_t, pe::kNtHeadersSize> ntBytes;
    // A peOffset of 0 or less means the file has no PE header to follow.
    if (peOffset <= 0 || !file.ReadExact(peOffset, ntBytes)) return std::nullopt;
    const NtHeaders nt = ParseNtHeaders(ntBytes);
    const std::uint32_t resourceAddress = ReadU32(ntBytes.data() + kResourceDirectoryField);
    // A resource address of 0 means the image declares no resource table.
    if (nt.NumberOfSections <= 0 || resourceAddress == 0) return std::nullopt;

    // The section table starts right after the 248-byte NT headers.
    ResourceTree tree(file, peOffset + static_cast<std::int64_t>(pe::kNtHeadersSize), nt.NumberOfSections);
    if (!tree.Open(resourceAddress)) return std::nullopt;
    const auto group = tree.Lookup(kTypeGroupIcon, [](int index, const ResourceEntry&) { return index == 0; });
    // The group must hold at least its 6-byte header.
    if (!group || group->size < kGroupHeaderSize) return std::nullopt;

    std::array<std::uint8_t, kGroupHeaderSize + kMaxIconGroupEntries * kGroupEntrySize> bytes;
    std::array<std::uint8_t, kGroupHeaderSize> header;
    if (!file.ReadExact(group->offset, header)) return std::nullopt;
    if (ReadU16(header.data()) != 0 || ReadU16(header.data() + 2) != 1) return std::nullopt;
    // The entry count is the smallest of the declared count, the entries that fit in the group's
    // size and 256. Example: 5 declared in a group of 48 bytes gives (48 - 6) / 14 = 3.
    const std::size_t count = std::min<std::size_t>(
        {ReadU16(header.data() + 4), (group->size - kGroupHeaderSize) / kGroupEntrySize, kMaxIconGroupEntries});
    if (count == 0) return std::nullopt;
    const auto entries = std::span(bytes).first(count * kGroupEntrySize);
    if (!file.ReadExact(group->offset + static_cast<std::int64_t>(kGroupHeaderSize), entries)) return std::nullopt;

    // Stays 0 when no entry is 16 x 16, so the group's first image is used.
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = entries.data() + i * kGroupEntrySize;
        if (e[0] == kSmallIconSide && e[1] == kSmallIconSide) {
            chosen = i;
            break;
        }
    }
    const std::uint16_t id = ReadU16(entries.data() + chosen * kGroupEntrySize + 12);
    // The icon is found by its numeric id among the entries of the icon type, not by its position.
    return tree.Lookup(kTypeIcon, [id](int, const ResourceEntry& e) { return e.IsId(id); });
}

bool RenderIconBitmap(FileBytes& file, const IconImageLocation& image, IconBitmap& out) {
    std::array<std::uint8_t, kDibHeaderSize> header;
    // The image must be at least 40 bytes long for its info header to be read.
    if (image.size < kDibHeaderSize || !file.ReadExact(image.offset, header)) return false;
    const std::uint32_t headerSize = ReadU32(header.data());
    const auto width = static_cast<std::int32_t>(ReadU32(header.data() + 4));
    const auto doubleHeight = static_cast<std::int32_t>(ReadU32(header.data() + 8));
    const std::uint16_t bits = ReadU16(header.data() + 14);
    const std::uint32_t compression = ReadU32(header.data() + 16);
    const std::uint32_t coloursUsed = ReadU32(header.data() + 32);
    // A PNG image starts with 0x89 "PNG", which reads as a header size far beyond any DIB's.
    if (headerSize < kDibHeaderSize || headerSize > image.size || compression != 0) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
    // The DIB of an icon is twice as high as the picture: the colour rows, then the mask rows.
    const std::int32_t height = doubleHeight / 2;
    // Height comes from the halved DIB height; both sides must lie in 1..256.
    if (width < 1 || width > kMaxIconSide || height < 1 || height > kMaxIconSide) return false;

    // With no explicit colour count, 1-, 4- and 8-bit images have 2, 16 or 256 palette entries;
    // 24- and 32-bit images have none.
    const std::size_t colours = coloursUsed != 0 ? coloursUsed : (bits <= 8 ? std::size_t{1} << bits : 0);
    if (colours > kMaxPaletteColours) return false;
    // Rows are padded to 32 bits. Example: a 16-wide 4-bit image has (64 + 31) / 32 * 4 = 8-byte
    // colour rows and 4-byte mask rows, so it needs 40 + 64 + 12 * 16 = 296 bytes.
    const std::size_t rowSize = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    const std::size_t maskRowSize = (static_cast<std::size_t>(width) + 31) / 32 * 4;
    // Computed in 64 bits so that a large declared header or colour count cannot wrap the sum.
    const std::uint64_t needed = std::uint64_t{headerSize} + colours * 4 + (rowSize + maskRowSize) * static_cast<std::size_t>(height);
    if (needed > image.size) return false;

    // Zero-filled; only colours * 4 bytes are read into it.
    std::array<std::uint8_t, kMaxPaletteColours * 4> palette{};
    const std::int64_t paletteAt = image.offset + headerSize;
    if (!file.ReadExact(paletteAt, std::span(palette).first(colours * 4))) return false;

    // Only the rows and columns that reach the canvas are read: the top rows of the picture,
    // which a bottom-up DIB stores last.
    const int visibleWidth = std::min(width, kIconCanvasSide);
    const int visibleHeight = std::min(height, kIconCanvasSide);
    // Example: a 32 x 32 picture shows 17 rows, so the 15 bottom rows of both the colour and the
    // mask block are skipped.
    const std::size_t skippedRows = static_cast<std::size_t>(height - visibleHeight);
    const std::int64_t pixelsAt = paletteAt + static_cast<std::int64_t>(colours * 4);
    // The mask block follows all colour rows of the full picture, not just the visible ones.
    const std::int64_t maskAt = pixelsAt + static_cast<std::int64_t>(rowSize * static_cast<std::size_t>(height));
    std::array<std::uint8_t, kMaxImageRow * kIconCanvasSide> pixels;
    std::array<std::uint8_t, kMaxMaskRow * kIconCanvasSide> mask;
    const auto pixelRows = std::span(pixels).first(rowSize * static_cast<std::size_t>(visibleHeight));
    const auto maskRows = std::span(mask).first(maskRowSize * static_cast<std::size_t>(visibleHeight));
    if (!file.ReadExact(pixelsAt + static_cast<std::int64_t>(rowSize * skippedRows), pixelRows) ||
        !file.ReadExact(maskAt + static_cast<std::int64_t>(maskRowSize * skippedRows), maskRows)) {
        return false;
    }

    // Row of the canvas (0 = top) -> its colour and mask rows in the blocks read.
    const auto pixelRow = [&](int y) { return pixelRows.data() + static_cast<std::size_t>(visibleHeight - 1 - y) * rowSize; };
    const auto maskRow = [&](int y) { return maskRows.data() + static_cast<std::size_t>(visibleHeight - 1 - y) * maskRowSize; };
    struct Bgra {
        std::uint8_t b, g, r, a;
    };
    // Palette indices are packed from the high bits down. Example: 4 bits at x = 3 is bit 12,
    // shift 8 - 4 - 4 = 0, the low nibble of byte 1. An index past the palette reads as black;
    // 24-bit and palette pixels carry alpha 0.
    const auto pixelAt = [&](int x, int y) -> Bgra {
        const std::uint8_t* row = pixelRow(y);
        if (bits == 32) return {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
        if (bits == 24) return {row[x * 3], row[x * 3 + 1], row[x * 3 + 2], 0};
        const std::size_t bit = static_cast<std::size_t>(x) * bits;
        const int shift = 8 - bits - static_cast<int>(bit % 8);
        const std::size_t index = (row[bit / 8] >> shift) & ((1u << bits) - 1);
        if (index >= colours) return {0, 0, 0, 0};
        return {palette[index * 4], palette[index * 4 + 1], palette[index * 4 + 2], 0};
    };

    // Only a 32-bit image, and only its visible part, can switch to alpha blending. If every
    // visible alpha is 0, the mask rule applies instead.
    bool alpha = false;
    for (int y = 0; y < visibleHeight && bits == 32 && !alpha; ++y) {
        for (int x = 0; x < visibleWidth && !alpha; ++x) alpha = pixelAt(x, y).a != 0;
    }

    Canvas canvas{};
    for (int y = 0; y < visibleHeight; ++y) {
        for (int x = 0; x < visibleWidth; ++x) {
            const Bgra p = pixelAt(x, y);
            Rgb& c = canvas[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            if (alpha) {
                c = {Blend(p.r, p.a), Blend(p.g, p.a), Blend(p.b, p.a)};
            } else {
                // White AND mask, XOR colour.
                const bool transparent = (maskRow(y)[x / 8] >> (7 - x % 8)) & 1;
                // With the mask bit set, the colour inverts white: black stays white, and (255, 0,
                // 0) becomes (0, 255, 255).
                const std::uint8_t background = transparent ? 255 : 0;
                c = {static_cast<std::uint8_t>(background ^ p.r), static_cast<std::uint8_t>(background ^ p.g),
                     static_cast<std::uint8_t>(background ^ p.b)};
            }
        }
    }
    EncodeCanvas(canvas, out);
    return true;
}

// Empty whenever no icon is found or the image cannot be drawn.
std::string IconFingerprint(FileBytes& file, std::int64_t peOffset) {
    const auto image = FindFirstIconImage(file, peOffset);
    if (!image) return {};
    IconBitmap bitmap;
    if (!RenderIconBitmap(file, *image, bitmap)) return {};
    return FallbackChecksum(bitmap);
}

// Built once on first call; the table is fixed at nine entries.
const std::array<std::string_view, kIconSignatureCount>& IconSignatures() {
    // The fifth family is listed twice.
    static constexpr std::array<std::string_view, kIconSignatureCount> kSignatures = {
        "15A550412FF69A", "12CD58F10C578B", "12C64AA11F31D5", "15A55041309047", "179B281181FE83",
        "179B281181FE83", "18CB20E10D6585", "1166113170EEA5", "1888F08178DF96",
    };
    return kSignatures;
}

bool IsIconSignature(std::string_view fingerprint) {
    const auto& table = IconSignatures();
    // An empty fingerprint never matches, so a file without a drawable icon is never reported by
    // this test.
    return !fingerprint.empty() && std::find(table.begin(), table.end(), fingerprint) != table.end();
}

}  // namespace velnor
