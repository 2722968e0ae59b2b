/*
 * Checks the icon path from a built PE to a fingerprint string. Each image is written to a file
 * and opened through FileCheckScope, and PeHeaderOffset runs first because every icon call takes
 * the PE offset it stores in the check context. FindFirstIconImage then picks an image, and
 * RenderIconBitmap draws it onto a white 17 x 17, 24-bit bitmap that IconFingerprint reduces to a
 * string. Tests compare whole bitmaps, single canvas pixels read back by PixelOf, fingerprints,
 * the empty fingerprint of files with no drawable icon, and IsIconSignature's verdicts.
 */
#include "engine/icon_fingerprint.h"

#include <gtest/gtest.h>

#include "engine/checksum.h"
#include "engine/pe_reader.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/icon_builder.h"
#include "tests/support/pe_builder.h"

namespace velnor {
namespace {

using test_support::BuildPe;
using test_support::EngineTest;
using test_support::EntryOf;
using test_support::IconEntry;
using test_support::IconPicture;
using test_support::PeImage;
using test_support::PeSection;
using test_support::WithIcons;

// Canvas background as 0xRRGGBB; any canvas pixel the icon does not cover must read back as this.
constexpr std::uint32_t kWhite = 0xFFFFFF;

// One section of 64 bytes of 0xC3 and no resources, so every icon in a test comes from WithIcons
// alone.
PeImage PlainImage() {
    PeImage shape;
    PeSection text;
    text.data = Bytes(64, 0xC3);
    shape.sections.push_back(text);
    return shape;
}

// A picture of one colour (or palette index) everywhere, mask clear.
IconPicture Solid(int width, int height, int bits, std::uint32_t value, std::vector<std::uint32_t> palette = {}) {
    // Every pixel gets `value`, read by the renderer as a palette index for 1, 4 and 8 bits and as
    // a colour for 24 and 32 bits, with alpha in the top byte for 32.
    IconPicture p;
    p.width = width, p.height = height, p.bits = bits, p.palette = std::move(palette);
    p.pixels.assign(static_cast<std::size_t>(width * height), value);
    return p;
}

// The canvas pixel (x, y from the top left) of a bitmap file image, as 0xRRGGBB.
std::uint32_t PixelOf(const IconBitmap& bmp, int x, int y) {
    // Rows are stored bottom first, so y is flipped: with 52-byte rows (17 pixels of 3 bytes plus
    // 1 padding byte), pixel (0, 0) starts at 54 + 16 * 52 = 886, and its bytes run B, G, R.
    const std::size_t at = kIconBitmapHeaderSize + static_cast<std::size_t>(kIconCanvasSide - 1 - y) * kIconBitmapRowSize +
                           static_cast<std::size_t>(x) * 3;
    return static_cast<std::uint32_t>(bmp[at + 2]) << 16 | static_cast<std::uint32_t>(bmp[at + 1]) << 8 | bmp[at];
}

// Uses EngineTest's `files` and `Write` to put each built image on disk before it is read.
class IconFingerprintTest : public EngineTest {
protected:
    // Opens the image file and hands its reader and PE header offset to `use`.
    template <class Use>
    auto WithFile(const Bytes& image, Use use) {
        FileCheckContext check;
        FileCheckScope scope(files, check, Write("icon.exe", image));
        // Non-fatal, so `use` still runs on a file that failed to open and reports its own
        // failure.
        EXPECT_TRUE(scope.IsOpen());
        // Fills check.peOffset, which `use` needs; the returned offset is not checked here.
        PeHeaderOffset(scope.Bytes(), check);
        return use(scope.Bytes(), check.peOffset);
    }
    std::string FingerprintOf(const Bytes& image) {
        return WithFile(image, [](FileBytes& bytes, std::int64_t pe) { return IconFingerprint(bytes, pe); });
    }
    // Yields nullopt both when no icon image is found and when rendering it fails, and copies
    // `out` only on success.
    std::optional<IconBitmap> BitmapOf(const std::vector<std::vector<IconEntry>>& groups) {
        return WithFile(BuildPe(WithIcons(PlainImage(), groups)), [](FileBytes& bytes, std::int64_t pe) {
            std::optional<IconBitmap> bitmap;
            const auto image = FindFirstIconImage(bytes, pe);
            IconBitmap out;
            if (image && RenderIconBitmap(bytes, *image, out)) bitmap = out;
            return bitmap;
        });
    }
};

TEST_F(IconFingerprintTest, KnownIconGivesTheFingerprintOfItsBitmapComputedByHand) {
    const IconPicture icon = test_support::HandCheckedIcon();

    // The bitmap it must produce: headers, then the 17 canvas rows bottom first, B G R per
    // pixel and one padding byte per row.
    Bytes expected = {'B', 'M', 0xAA, 0x03, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0,     // 938 bytes, pixels at 54
                      0x28, 0, 0, 0, 0x11, 0, 0, 0, 0x11, 0, 0, 0, 1, 0, 0x18, 0,  // 40-byte header, 17 x 17, 1 plane, 24 bits
                      0, 0, 0, 0, 0x74, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // 884 bytes of pixels
    // Appends `count` copies of one B, G, R triple to `expected`.
    const auto pixels = [&expected](int count, std::initializer_list<std::uint8_t> bgr) {
        for (int i = 0; i < count; ++i) expected.insert(expected.end(), bgr);
    };
    // The first stored row is canvas row 16, below a 16 x 16 icon, so all 17 pixels are white.
    pixels(17, {0xFF, 0xFF, 0xFF}), expected.push_back(0);  // the canvas row below the icon
    // The icon's bottom eight rows: eight white pixels, eight green ones, then the white column
    // 16.
    for (int row = 0; row < 8; ++row) {
        pixels(8, {0xFF, 0xFF, 0xFF}), pixels(8, {0x00, 0xFF, 0x00}), pixels(1, {0xFF, 0xFF, 0xFF}), expected.push_back(0);
    }
    // The icon's top eight rows: sixteen blue pixels and the white column 16; stored last because
    // rows run bottom first.
    for (int row = 0; row < 8; ++row) pixels(16, {0xFF, 0x00, 0x00}), pixels(1, {0xFF, 0xFF, 0xFF}), expected.push_back(0);
    // 54 header bytes plus 17 rows of 52 bytes give 938.
    ASSERT_EQ(expected.size(), kIconBitmapSize);

    const auto bitmap = BitmapOf({{EntryOf(icon)}});
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(Bytes(bitmap->begin(), bitmap->end()), expected);

    // By hand: every FF byte adds 255^2.2 = 196,964.699..., rounded up to 196,965; zeros add
    // nothing. Bytes 0-199: the header's 42 4D AA 03 36 28 11 11 01 18 74 03 add 10,069 +
    // 14,134 + 80,721 + 11 + 6,475 + 3,346 + 509 + 509 + 1 + 1,088 + 34,818 + 11 = 151,692,
    // and its 116 FF bytes 22,847,940: 22,999,632 = 15EF250. Bytes 200-399 hold 137 FF bytes:
    // 26,984,205 = 19BBF0D.
    EXPECT_EQ(FingerprintOf(BuildPe(WithIcons(PlainImage(), {{EntryOf(icon)}}))), test_support::kHandCheckedFingerprint);
}

// Each case reads pixel (0, 0), plus column 16 and row 16, which a 16 x 16 picture never reaches.
TEST_F(IconFingerprintTest, DrawsEachFormatOverWhite) {
    struct Case {
        const char* what;
        IconPicture picture;
        std::uint32_t topLeft;  // the canvas pixel at (0, 0)
    };
    IconPicture masked = Solid(16, 16, 24, 0x000000);
    masked.mask.assign(256, 1);
    IconPicture inverted = Solid(16, 16, 24, 0x102030);
    inverted.mask.assign(256, 1);
    IconPicture beyondPalette = Solid(16, 16, 4, 5, {0x112233, 0x445566});
    IconPicture opaqueMaskIgnored = Solid(16, 16, 32, 0xFF336699);
    opaqueMaskIgnored.mask.assign(256, 1);
    IconPicture noAlphaUsesMask = Solid(16, 16, 32, 0x00336699);
    noAlphaUsesMask.mask.assign(256, 1);
    // One bit per pixel: even pixels index black, odd pixels index 0xABCDEF, so pixel 1 shows
    // whether the high bit comes first.
    IconPicture oneBit = Solid(16, 16, 1, 0, {0x000000, 0xABCDEF});
    for (std::size_t i = 1; i < 256; i += 2) oneBit.pixels[i] = 1;

    // Worked values: white XOR 0x102030 gives 0xEFDFCF; half alpha over white leaves 255 * 127 /
    // 255 = 127 = 0x7F per channel; white XOR 0x336699 gives 0xCC9966.
    const Case cases[] = {
        {"24 bits, mask clear: the colour", Solid(16, 16, 24, 0x123456), 0x123456},
        {"mask set over black: white shows", masked, kWhite},
        {"mask set over a colour: white inverted by it", inverted, 0xEFDFCF},
        {"8 bits: palette colour", Solid(16, 16, 8, 3, {0, 0, 0, 0xC0FFEE}), 0xC0FFEE},
        {"4 bits: an index beyond the palette is black", beyondPalette, 0x000000},
        {"32 bits with alpha: blended over white, the mask ignored", opaqueMaskIgnored, 0x336699},
        {"32 bits, half alpha", Solid(16, 16, 32, 0x80000000), 0x7F7F7F},
        {"32 bits without alpha: the mask applies", noAlphaUsesMask, 0xCC9966},
        {"1 bit: most significant bit first", oneBit, 0x000000},
    };
    for (const Case& c : cases) {
        const auto bitmap = BitmapOf({{EntryOf(c.picture)}});
        ASSERT_TRUE(bitmap.has_value()) << c.what;
        EXPECT_EQ(PixelOf(*bitmap, 0, 0), c.topLeft) << c.what;
        EXPECT_EQ(PixelOf(*bitmap, 16, 0), kWhite) << c.what << ": column 16 stays white";
        EXPECT_EQ(PixelOf(*bitmap, 0, 16), kWhite) << c.what << ": row 16 stays white";
    }
    const auto oneBitBitmap = BitmapOf({{EntryOf(oneBit)}});
    // Pixel 0 was black in the loop; pixel 1 must take palette entry 1, proving the bit order.
    EXPECT_EQ(PixelOf(*oneBitBitmap, 1, 0), 0xABCDEFu);
}

// The canvas shows only the picture's top-left 17 x 17 corner and never scales it.
TEST_F(IconFingerprintTest, DrawsAtNaturalSizeFromTheTopLeft) {
    // 32 x 32: the picture's top rows (stored last) fill the canvas, cut at 17 pixels.
    IconPicture large = Solid(32, 32, 24, 0x0000FF);
    // Pixel index 0 to 31 is the picture's top row as IconPicture holds it.
    for (int x = 0; x < 32; ++x) large.pixels[static_cast<std::size_t>(x)] = 0xFF0000;  // top row red
    // Row 16, column 16 is the last pixel that still fits on the 17 x 17 canvas.
    large.pixels[16 * 32 + 16] = 0x00FF00;
    const auto big = BitmapOf({{EntryOf(large)}});
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(PixelOf(*big, 0, 0), 0xFF0000u);
    EXPECT_EQ(PixelOf(*big, 16, 0), 0xFF0000u);
    EXPECT_EQ(PixelOf(*big, 0, 1), 0x0000FFu);
    EXPECT_EQ(PixelOf(*big, 16, 16), 0x00FF00u);

    // 8 x 8: the rest of the canvas stays white.
    const auto small = BitmapOf({{EntryOf(Solid(8, 8, 24, 0x0000FF))}});
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(PixelOf(*small, 7, 7), 0x0000FFu);
    EXPECT_EQ(PixelOf(*small, 8, 0), kWhite);
    EXPECT_EQ(PixelOf(*small, 0, 8), kWhite);
}

// Only the first group counts; within it, the first 16 x 16 image wins, otherwise the group's
// first image.
TEST_F(IconFingerprintTest, TakesTheFirstGroupsSmallImageElseItsFirst) {
    const IconEntry red16 = EntryOf(Solid(16, 16, 24, 0xFF0000));
    const IconEntry green32 = EntryOf(Solid(32, 32, 24, 0x00FF00));
    const IconEntry blue48 = EntryOf(Solid(48, 48, 24, 0x0000FF));
    const IconEntry grey16 = EntryOf(Solid(16, 16, 24, 0x808080));
    struct Case {
        const char* what;
        std::vector<std::vector<IconEntry>> groups;
        std::uint32_t colour;
    };
    const Case cases[] = {
        {"16 x 16 after a larger image", {{green32, red16}}, 0xFF0000},
        {"the first of two 16 x 16 images", {{green32, grey16, red16}}, 0x808080},
        {"no 16 x 16 image: the first", {{blue48, green32}}, 0x0000FF},
        {"the first group only", {{green32}, {red16}}, 0x00FF00},
    };
    for (const Case& c : cases) {
        const auto bitmap = BitmapOf(c.groups);
        ASSERT_TRUE(bitmap.has_value()) << c.what;
        EXPECT_EQ(PixelOf(*bitmap, 0, 0), c.colour) << c.what;
    }
}

// Each case must give the empty fingerprint, which marks a file without an icon that can be drawn.
TEST_F(IconFingerprintTest, NoFingerprintWithoutADrawableIcon) {
    const auto withImage = [](Bytes data) {
        IconEntry entry;
        entry.data = std::move(data);
        return BuildPe(WithIcons(PlainImage(), {{entry}}));
    };
    // Copies the DIB and changes one byte: offset 16 is the header's compression field and offset
    // 14 its bit count.
    const auto patched = [](Bytes dib, std::size_t at, std::uint8_t value) {
        dib[at] = value;
        return dib;
    };
    const Bytes dib = IconDib(Solid(16, 16, 24, 0x123456));
    Bytes cut = dib;
    // One byte short, so the last AND-mask row is incomplete.
    cut.resize(dib.size() - 1);
    // Starts with the PNG file signature, a format the renderer does not draw.
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    png.resize(200, 0);
    PeImage resourcesOutside = WithIcons(PlainImage(), {{EntryOf(Solid(16, 16, 24, 0))}});
    // Entry 2 is the resource directory; its address moves where no section lies.
    resourcesOutside.dataDirectories[2].first = 0x00F00000;
    PeImage truncated = WithIcons(PlainImage(), {{EntryOf(Solid(16, 16, 24, 0))}});
    // The file ends at 0x600, inside the resource section.
    truncated.truncateTo = 0x600;

    struct Case {
        const char* what;
        Bytes image;
    };
    const Case cases[] = {
        {"no resources", BuildPe(PlainImage())},
        {"resource table at an address no section holds", BuildPe(resourcesOutside)},
        {"resource section cut off by the end of the file", BuildPe(truncated)},
        {"PNG image", withImage(png)},
        {"compressed DIB", withImage(patched(dib, 16, 1))},
        {"16 bits per pixel", withImage(patched(dib, 14, 16))},
        {"mask rows missing", withImage(cut)},
        {"no image", withImage({})},
    };
    for (const Case& c : cases) EXPECT_EQ(FingerprintOf(c.image), "") << c.what;
}

TEST_F(IconFingerprintTest, PicturesDrawnToTheMarkedFingerprintsAreMarkedAndNoOthers) {
    const std::string_view marked[] = {"15A550412FF69A", "12CD58F10C578B", "12C64AA11F31D5",
                                       "15A55041309047", "179B281181FE83", "18CB20E10D6585",
                                       "1166113170EEA5", "1888F08178DF96"};
    // IconWithFingerprint yields a picture whose drawing must reproduce the fingerprint exactly,
    // and that fingerprint must be marked.
    for (const std::string_view fingerprint : marked) {
        const auto picture = test_support::IconWithFingerprint(fingerprint);
        ASSERT_TRUE(picture.has_value()) << fingerprint;
        const std::string drawn = FingerprintOf(BuildPe(WithIcons(PlainImage(), {{EntryOf(*picture)}})));
        EXPECT_EQ(drawn, fingerprint);
        EXPECT_TRUE(IsIconSignature(drawn)) << fingerprint;
    }
    // A fingerprint one step away from a marked one, the project's own pictures, a plain icon.
    const auto nearly = test_support::IconWithFingerprint("15A550412FF69B");
    // The last hex digit differs by one and the result is not marked, so marking needs an exact
    // match.
    ASSERT_TRUE(nearly.has_value());
    EXPECT_FALSE(IsIconSignature(FingerprintOf(BuildPe(WithIcons(PlainImage(), {{EntryOf(*nearly)}})))));
    // Each StandInIcon family must draw to a non-empty fingerprint that is not marked.
    for (int family = 0; family < test_support::kStandInFamilies; ++family) {
        const std::string drawn = FingerprintOf(BuildPe(WithIcons(PlainImage(), {{EntryOf(test_support::StandInIcon(family))}})));
        EXPECT_FALSE(drawn.empty()) << "stand-in " << family;
        EXPECT_FALSE(IsIconSignature(drawn)) << "stand-in " << family;
    }
    EXPECT_FALSE(IsIconSignature(FingerprintOf(BuildPe(WithIcons(PlainImage(), {{EntryOf(Solid(16, 16, 24, 0))}})))));
    // An empty fingerprint, the result for files without an icon, is never marked.
    EXPECT_FALSE(IsIconSignature(""));
}

}  // namespace
}  // namespace velnor
