/*
 * Builds icon test data. IconDib turns an IconPicture into the bitmap an icon image holds, and
 * EntryOf pairs that with the size and depth a group lists. IconResourceSection lays out a
 * resource section whose icon and group resources hold those images, and WithIcons adds it to a
 * PeImage as .rsrc. StandInIcon and HandCheckedIcon make pictures to feed in, while
 * IconWithFingerprint works back from a fingerprint to a picture whose canvas bitmap sums to it.
 * Every multi-byte value is written little-endian through Add16, Add32 and Set32.
 */
#include "tests/support/icon_builder.h"

#include <cmath>
#include <cstring>
#include <string>

namespace velnor::test_support {

namespace {

void Add16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Add32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void Set32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Bytes per row, rounded up to a whole 32-bit unit. Width 16 at 4 bits gives (64 + 31) / 32 * 4 =
// 8 bytes, and its 1-bit mask row gives (16 + 31) / 32 * 4 = 4.
std::size_t RowSize(int width, int bits) { return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32 * 4; }

}  // namespace

Bytes IconDib(const IconPicture& p) {
    Bytes out;
    Add32(out, 40);
    Add32(out, static_cast<std::uint32_t>(p.width));
    // The height is doubled because the colour rows are followed by mask rows of the same height.
    Add32(out, static_cast<std::uint32_t>(p.height * 2));
    Add16(out, 1);
    Add16(out, static_cast<std::uint32_t>(p.bits));
    Add32(out, 0);  // uncompressed
    const std::size_t rowSize = RowSize(p.width, p.bits), maskRowSize = RowSize(p.width, 1);
    Add32(out, static_cast<std::uint32_t>((rowSize + maskRowSize) * static_cast<std::size_t>(p.height)));
    Add32(out, 0);
    Add32(out, 0);
    Add32(out, p.bits <= 8 ? static_cast<std::uint32_t>(p.palette.size()) : 0);
    Add32(out, 0);
    for (std::uint32_t colour : p.palette) Add32(out, colour & 0xFFFFFF);  // B, G, R, 0

    // Rows go out bottom row first, while pixels are indexed top row first as y * width + x.
    for (int y = p.height - 1; y >= 0; --y) {
        Bytes row(rowSize, 0);
        for (int x = 0; x < p.width; ++x) {
            const std::uint32_t v = p.pixels[static_cast<std::size_t>(y * p.width + x)];
            const auto ux = static_cast<std::size_t>(x);
            if (p.bits == 32) {
                for (std::size_t i = 0; i < 4; ++i) row[ux * 4 + i] = static_cast<std::uint8_t>(v >> (8 * i));
            } else if (p.bits == 24) {
                for (std::size_t i = 0; i < 3; ++i) row[ux * 3 + i] = static_cast<std::uint8_t>(v >> (8 * i));
            } else {
                const std::size_t bit = ux * static_cast<std::size_t>(p.bits);
                // Sub-byte pixels fill each byte from its high bits. At 4 bits, x = 0 shifts by 8
                // - 4 - 0 = 4 and x = 1 by 8 - 4 - 4 = 0.
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - p.bits - static_cast<int>(bit % 8)));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    for (int y = p.height - 1; y >= 0; --y) {
        Bytes row(maskRowSize, 0);
        // A non-zero mask value sets the pixel's bit, with the first pixel in the high bit. An
        // empty mask leaves every mask row zero.
        for (int x = 0; x < p.width && !p.mask.empty(); ++x) {
            if (p.mask[static_cast<std::size_t>(y * p.width + x)] != 0) {
                row[static_cast<std::size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

IconEntry EntryOf(const IconPicture& picture) {
    // The casts keep only the low byte of width and height, so a side of 256 is listed as 0.
    return IconEntry{static_cast<std::uint8_t>(picture.width), static_cast<std::uint8_t>(picture.height),
                     static_cast<std::uint16_t>(picture.bits), IconDib(picture)};
}

Bytes IconResourceSection(const std::vector<std::vector<IconEntry>>& groups, std::uint32_t address) {
    std::vector<const IconEntry*> images;
    for (const auto& group : groups) {
        for (const IconEntry& entry : group) images.push_back(&entry);
    }
    const std::size_t n = images.size(), g = groups.size();
    // Layout: root, the two type directories, one name directory per resource (holding its
    // language entry), the data entries, then the data.
    const std::size_t root = 0;
    // E.g. with n = 2 images in g = 1 group: iconType is 32, groupType is 32 + 16 + 16 = 64, names
    // is 64 + 16 + 8 = 88, dataEntries is 88 + 3 * 24 = 160, and the data starts at 160 + 3 * 16 =
    // 208.
    const std::size_t iconType = root + 16 + 2 * 8;
    const std::size_t groupType = iconType + 16 + n * 8;
    const std::size_t names = groupType + 16 + g * 8;
    const std::size_t dataEntries = names + (n + g) * 24;
    std::size_t dataAt = dataEntries + (n + g) * 16;

    Bytes out(dataAt, 0);
    // A directory is a 16-byte header whose last two bytes count its id entries, followed by
    // 8-byte entries of name and target.
    const auto directory = [&out](std::size_t at, std::size_t ids) {
        out[at + 14] = static_cast<std::uint8_t>(ids);
        out[at + 15] = static_cast<std::uint8_t>(ids >> 8);
    };
    const auto entry = [&out](std::size_t directoryAt, std::size_t index, std::uint32_t name, std::uint32_t target) {
        Set32(out, directoryAt + 16 + index * 8, name);
        Set32(out, directoryAt + 16 + index * 8 + 4, target);
    };
    // The high bit of a target marks a subdirectory. A language entry's target lacks it and points
    // at a data entry.
    constexpr std::uint32_t kSub = 0x80000000u;
    directory(root, 2);
    entry(root, 0, 3, kSub | static_cast<std::uint32_t>(iconType));
    entry(root, 1, 14, kSub | static_cast<std::uint32_t>(groupType));
    directory(iconType, n);
    directory(groupType, g);

    // Resource k (images first, then groups): its name directory, language entry, data entry.
    const auto resource = [&](std::size_t k, std::size_t typeDirectory, std::size_t index, std::uint32_t id, const Bytes& data) {
        const std::size_t name = names + k * 24, dataEntry = dataEntries + k * 16;
        entry(typeDirectory, index, id, kSub | static_cast<std::uint32_t>(name));
        directory(name, 1);
        entry(name, 0, 0x409, static_cast<std::uint32_t>(dataEntry));
        // A data entry holds the data's address (the section address plus the data's start in out)
        // and its size. Each piece of data is padded to a multiple of 4, so the next one starts
        // aligned.
        Set32(out, dataEntry, address + static_cast<std::uint32_t>(out.size()));
        Set32(out, dataEntry + 4, static_cast<std::uint32_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
        out.resize((out.size() + 3) / 4 * 4, 0);
    };
    // Images get ids 1 to n in the order of the flattened groups. That is why the group entries
    // below take their ids from one counter shared by all the groups.
    for (std::size_t i = 0; i < n; ++i) resource(i, iconType, i, static_cast<std::uint32_t>(i + 1), images[i]->data);
    std::uint32_t nextImage = 1;
    for (std::size_t j = 0; j < g; ++j) {
        Bytes group;
        Add16(group, 0);
        Add16(group, 1);
        Add16(group, static_cast<std::uint32_t>(groups[j].size()));
        for (const IconEntry& e : groups[j]) {
            group.push_back(e.width);
            group.push_back(e.height);
            group.push_back(0);  // colour count
            group.push_back(0);
            Add16(group, 1);     // planes
            Add16(group, e.bits);
            Add32(group, static_cast<std::uint32_t>(e.data.size()));
            Add16(group, nextImage++);
        }
        resource(n + j, groupType, j, static_cast<std::uint32_t>(j + 1), group);
    }
    return out;
}

PeImage WithIcons(PeImage image, const std::vector<std::vector<IconEntry>>& groups) {
    PeSection section;
    section.name = ".rsrc";
    section.data = IconResourceSection(groups, kResourceSectionAddress);
    section.virtualAddress = kResourceSectionAddress;
    section.characteristics = sect::kData | sect::kRead;
    image.dataDirectories[2] = {kResourceSectionAddress, static_cast<std::uint32_t>(section.data.size())};
    image.sections.push_back(section);
    return image;
}

IconPicture StandInIcon(int family) {
    // Each family: its own format, and a pattern from a small generator seeded by the family.
    static constexpr int kBits[kStandInFamilies] = {4, 8, 24, 32, 1, 32, 8, 24};
    // The state depends only on the family, so a family always yields the same picture. family
    // also indexes kBits, so it must be below kStandInFamilies.
    std::uint32_t state = 0x9E3779B9u * static_cast<std::uint32_t>(family + 1);
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    IconPicture p;
    p.bits = kBits[family];
    if (p.bits <= 8) {
        // A paletted family gets 1 << bits colours, e.g. 16 at 4 bits, and its pixel values are
        // indices taken modulo that count.
        p.palette.resize(std::size_t{1} << p.bits);
        for (std::uint32_t& colour : p.palette) colour = next() & 0xFFFFFF;
    }
    const std::size_t count = static_cast<std::size_t>(p.width * p.height);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v = next();
        if (p.bits <= 8) {
            v %= static_cast<std::uint32_t>(p.palette.size());
        } else if (p.bits == 32 && family == 3) {
            v = (v & 0xFFFFFF) | ((next() & 0xFF) << 24);  // with alpha
        } else {
            v &= 0xFFFFFF;
        }
        p.pixels.push_back(v);
        p.mask.push_back(static_cast<std::uint8_t>(next() % 3 == 0));
    }
    return p;
}

IconPicture HandCheckedIcon() {
    IconPicture icon;
    icon.width = 16, icon.height = 16, icon.bits = 4;
    icon.palette = {0x000000, 0x0000FF, 0x00FF00};
    // The top eight rows are all index 1 and unmasked. In the bottom eight rows, the left half is
    // index 0 and masked, and the right half is index 2 and unmasked.
    icon.pixels.assign(256, 1);
    icon.mask.assign(256, 0);
    for (int y = 8; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const auto i = static_cast<std::size_t>(y * 16 + x);
            icon.pixels[i] = x < 8 ? 0 : 2;
            icon.mask[i] = x < 8 ? 1 : 0;
        }
    }
    return icon;
}

namespace {

// The bitmap the fingerprint sums: a 54-byte header, then 17 rows of 17 pixels (B, G, R) and
// one padding byte each, bottom row first.
constexpr int kCanvasSide = 17;
constexpr std::size_t kHeaderBytes = 54;
// 17 pixels of 3 bytes make 51 bytes, padded to 52 so each row is a multiple of 4.
constexpr std::size_t kRowBytes = 52;
// Canvas bytes before offset 200 count toward the first sum, and those from 200 to 399 toward the
// second.
constexpr std::size_t kHalf = 200;

Bytes CanvasBitmapHeader() {
    Bytes h = {'B', 'M'};
    Add32(h, kHeaderBytes + kRowBytes * kCanvasSide);
    Add32(h, 0);
    Add32(h, kHeaderBytes);
    Add32(h, 40);
    Add32(h, kCanvasSide);
    Add32(h, kCanvasSide);
    Add16(h, 1);
    Add16(h, 24);
    Add32(h, 0);
    Add32(h, kRowBytes * kCanvasSide);
    h.resize(kHeaderBytes, 0);
    return h;
}

// A byte's weight in a sum is the byte raised to 2.2 and rounded. Power(0) is 0 and Power(1) is 1,
// so any remaining sum can be worked down to zero one step at a time.
std::uint32_t Power(std::uint8_t b) { return static_cast<std::uint32_t>(std::lround(std::pow(b, 2.2))); }

// The largest byte whose power is at most `sum`.
std::uint8_t LargestWithin(std::uint32_t sum) {
    int b = 255;
    while (b > 0 && Power(static_cast<std::uint8_t>(b)) > sum) --b;
    return static_cast<std::uint8_t>(b);
}

}  // namespace

std::optional<IconPicture> IconWithFingerprint(std::string_view fingerprint) {
    constexpr std::size_t kDigits = 7;
    // Two sums of 7 hex digits each, e.g. "00012ab0003f00" splits into 0x00012ab and 0x0003f00.
    if (fingerprint.size() != 2 * kDigits) return std::nullopt;
    const std::uint32_t sums[2] = {static_cast<std::uint32_t>(std::stoul(std::string(fingerprint.substr(0, kDigits)), nullptr, 16)),
                                   static_cast<std::uint32_t>(std::stoul(std::string(fingerprint.substr(kDigits)), nullptr, 16))};
    std::uint32_t header = 0;
    for (std::uint8_t b : CanvasBitmapHeader()) header += Power(b);
    // The header's weights count toward the first sum, so a first sum below them cannot be met.
    if (sums[0] < header) return std::nullopt;
    std::uint32_t left[2] = {sums[0] - header, sums[1]};

    IconPicture p;
    p.width = 32, p.height = 32, p.bits = 24;
    p.pixels.assign(32 * 32, 0);
    // Each canvas byte from 54 to 399 is chosen greedily, as the largest byte whose weight fits
    // what is left of its sum. Padding bytes stay 0.
    for (std::size_t at = kHeaderBytes; at < 2 * kHalf; ++at) {
        const std::size_t k = at - kHeaderBytes;
        const std::size_t column = k % kRowBytes;
        if (column == kRowBytes - 1) continue;  // padding
        std::uint32_t& sum = left[at < kHalf ? 0 : 1];
        const std::uint8_t b = LargestWithin(sum);
        sum -= Power(b);
        // Canvas rows are bottom first, so canvas row k / 52 is picture row 16 minus it. Byte k %
        // 52 is colour byte k % 52 % 3 (shift 0, 8 or 16) of pixel k % 52 / 3. E.g. offset 200
        // gives k = 146, row 2, so y = 14, x = 14, shift 0. Only the first 17 columns of picture
        // rows 10 to 16 are set.
        const std::size_t y = static_cast<std::size_t>(kCanvasSide - 1) - k / kRowBytes;
        const std::size_t x = column / 3;
        p.pixels[y * 32 + x] |= static_cast<std::uint32_t>(b) << (8 * (column % 3));
    }
    // A sum not used up within its bytes means no canvas matches, so no picture is returned.
    if (left[0] != 0 || left[1] != 0) return std::nullopt;
    return p;
}

}  // namespace velnor::test_support
