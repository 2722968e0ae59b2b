/*
 * Checks the PE reader against images made by the test PE builder and against byte buffers patched
 * by hand. ProbeOf writes the bytes to a file, opens it through a FileCheckScope and asks
 * PeHeaderOffset and PeImageKind. ReadImageDataEnd and OverlaySize are called directly by path,
 * and the fake file system's counters show how much was read and whether every handle was closed.
 * Each table-driven test labels its failures with the case name.
 */
#include "engine/pe_reader.h"

#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"
#include "tests/support/pe_builder.h"

namespace velnor {
namespace {

using test_support::BuildPe;
using test_support::EngineTest;
using test_support::PeSection;
using test_support::PeImage;

// Gives one section per size, each filled with 0x90 bytes; raw pointers and headers are left to
// BuildPe.
PeImage Sections(std::initializer_list<std::size_t> sizes) {
    PeImage shape;
    for (std::size_t size : sizes) {
        PeSection section;
        section.data = Bytes(size, 0x90);
        shape.sections.push_back(section);
    }
    return shape;
}

// Writes value little-endian at offset at, so 0x80000000 becomes 00 00 00 80; the buffer must
// already hold at + 4 bytes.
void Patch32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

class PeReaderTest : public EngineTest {
protected:
    struct Probe {
        std::int32_t offset;
        bool executable;
        int kind;
    };
    // Probes through the same FileCheckContext the scanner uses. The EXPECT_EQ ties the returned
    // offset to context.peOffset, so every case below also checks that both report the same value.
    Probe ProbeOf(const Bytes& bytes) {
        FileCheckContext context;
        FileCheckScope scope(files, context, Write("probe.exe", bytes));
        const std::int32_t offset = PeHeaderOffset(scope.Bytes(), context);
        EXPECT_EQ(offset, context.peOffset);
        return {offset, context.IsExecutableImage, PeImageKind(scope.Bytes())};
    }
};

TEST_F(PeReaderTest, ProbeTellsThirtyTwoBitImagesAndExecutables) {
    const Bytes exe = BuildPe(Sections({0x200}));
    PeImage dll = Sections({0x200});
    dll.characteristics = 0x2102;
    PeImage plus = Sections({0x200});
    // The cases expect this PE32+ image to give offset 0 and no executable flag, yet a non-zero
    // PeImageKind.
    plus.pe32plus = true, plus.machine = 0x8664, plus.characteristics = 0x0022;
    PeImage oddSignature = Sections({0x200});
    oddSignature.signature = {'P', 'E', 'x', 0x7F};
    PeImage wrongSignature = Sections({0x200});
    wrongSignature.signature = {'P', 'F', 0, 0};
    PeImage at64 = Sections({0x200});
    at64.e_lfanew = 64;
    PeImage headersOnly;  // no sections, the file ending exactly 248 bytes after the PE header
    // 248 bytes are the 4-byte signature, the 20-byte file header and the 224-byte PE32 optional
    // header, so the file stops where the section table would begin.
    headersOnly.truncateTo = 0x80 + 248;
    Bytes pastEnd = exe;
    // Offset 60 holds e_lfanew; pointing it 100 bytes past the file's end must give offset 0.
    Patch32(pastEnd, 60, static_cast<std::uint32_t>(exe.size()) + 100);
    Bytes negative = exe;
    // 0x80000000 read as a signed 32-bit e_lfanew is negative and must be rejected.
    Patch32(negative, 60, 0x80000000);
    Bytes notMz = exe;
    notMz[1] = 'X';
    Bytes cutInFileHeader = exe;
    // 0x80 + 10 cuts the file inside the 20-byte file header that follows the signature at 0x80.
    cutInFileHeader.resize(0x80 + 10);
    Bytes dosOnly(64, 0);
    dosOnly[0] = 'M', dosOnly[1] = 'Z';

    struct Case {
        const char* name;
        Bytes bytes;
        Probe expected;
    };
    const Case cases[] = {
        {"32-bit executable", exe, {0x80, true, kPeImage}},
        {"32-bit DLL", BuildPe(dll), {0x80, false, kPeImage}},
        {"PE32+ image", BuildPe(plus), {0, false, kPeImage}},
        {"PE followed by two non-zero bytes", BuildPe(oddSignature), {0x80, true, kPeImage}},
        {"PF signature", BuildPe(wrongSignature), {0, false, 0}},
        {"PE header at 64", BuildPe(at64), {64, true, kPeImage}},
        {"headers end with the file", BuildPe(headersOnly), {0x80, true, 0}},
        {"e_lfanew past the end", pastEnd, {0, false, 0}},
        {"e_lfanew negative", negative, {0, false, 0}},
        {"no MZ", notMz, {0, false, 0}},
        {"file ends inside the file header", cutInFileHeader, {0, false, 0}},
        {"64-byte DOS header only", dosOnly, {0, false, 0}},
        {"empty file", Bytes{}, {0, false, 0}},
    };
    for (const Case& c : cases) {
        const Probe probe = ProbeOf(c.bytes);
        EXPECT_EQ(probe.offset, c.expected.offset) << c.name;
        EXPECT_EQ(probe.executable, c.expected.executable) << c.name;
        // Only whether PeImageKind returns zero is compared, not which kind it returns.
        EXPECT_EQ(probe.kind != 0, c.expected.kind != 0) << c.name;
    }
}

TEST_F(PeReaderTest, ImageDataEndIsThatOfTheHighestRawPointerEarlierWinningTies) {
    // Both sections start at 0x400. The first is 0x200 long and gives 0x600; the second would give
    // 0x800, so the expected 0x600 shows that the earlier section wins a tie.
    PeImage equal = Sections({0x200, 0x400});
    equal.sections[0].rawPointer = 0x400;
    equal.sections[1].rawPointer = 0x400;
    // The expected 0x400 + 0x400 is the second section's pointer plus its 0x400 size: the highest
    // pointer decides, even with a later section behind it.
    PeImage laterHigher = Sections({0x200, 0x400, 0x200});
    laterHigher.sections[2].rawPointer = 0x200;  // back to the first section's data
    PeImage noSections = Sections({0x200});
    noSections.numberOfSections = 0;
    PeImage negativeCount = Sections({0x200});
    // 0x8000 is negative as a signed 16-bit count and must give end 0, like no sections at all.
    negativeCount.numberOfSections = 0x8000;
    PeImage tablePastEnd = Sections({0x200});
    // Two hundred section headers reach past the end of a file that holds one.
    tablePastEnd.numberOfSections = 200;
    PeImage plus = Sections({0x200});
    // Characteristics 0x0022 lack the 32-bit machine flag, and the reader then gives end 0.
    plus.characteristics = 0x0022;

    struct Case {
        const char* name;
        Bytes bytes;
        std::int64_t end;
    };
    const Case cases[] = {
        {"equal raw pointers", BuildPe(equal), 0x600},
        {"highest pointer in the middle", BuildPe(laterHigher), 0x400 + 0x400},
        {"offsets and sizes at their maximum", [&] {
             // The first section header starts at 0x80 + 248; its fields at 16 and 20 are
             // SizeOfRawData and PointerToRawData. With both at 0xFFFFFFFF, the end 0x1FFFFFFFE
             // shows that their sum is taken in 64 bits without wrapping.
             Bytes b = BuildPe(Sections({0x200}));
             Patch32(b, 0x80 + 248 + 16, 0xFFFFFFFF);
             Patch32(b, 0x80 + 248 + 20, 0xFFFFFFFF);
             return b;
         }(), 0x1FFFFFFFELL},
        {"no sections", BuildPe(noSections), 0},
        {"section count negative as 16 bits", BuildPe(negativeCount), 0},
        {"section table past the end", BuildPe(tablePastEnd), 0},
        {"no 32-bit machine flag", BuildPe(plus), 0},
    };
    for (const Case& c : cases) {
        const ImageExtent extent = ReadImageDataEnd(files, Write("image.exe", c.bytes));
        EXPECT_EQ(extent.end, c.end) << c.name;
        // length is the file's size whenever an end was found, and 0 otherwise.
        EXPECT_EQ(extent.length, c.end == 0 ? 0 : static_cast<std::int64_t>(c.bytes.size())) << c.name;
    }
    // Every ReadImageDataEnd call must have closed its file.
    EXPECT_EQ(fs.openHandles, 0);
}

TEST_F(PeReaderTest, OverlayIsWhatLiesBeyondTheSections) {
    PeImage withOverlay = Sections({0x200, 0x800});
    withOverlay.overlay = Bytes(1'024, 0x55);
    PeImage cut = Sections({0x200, 0x800});
    const std::size_t full = BuildPe(cut).size();
    cut.truncateTo = full - 1'024;

    const std::string own = "T:\\DurereDI.exe";
    // OverlaySize is the file's size minus the image data end: 1,024 bytes appended give 1,024,
    // and 1,024 bytes cut give -1,024. A file named like the own path's file, a text file and a
    // missing file each give 0.
    EXPECT_EQ(OverlaySize(files, Write("overlay.exe", BuildPe(withOverlay)), own), 1'024);
    EXPECT_EQ(OverlaySize(files, Write("cut.exe", BuildPe(cut)), own), -1'024);
    EXPECT_EQ(OverlaySize(files, Write("DurereDI.exe", BuildPe(withOverlay)), own), 0);
    EXPECT_EQ(OverlaySize(files, Write("text.txt", std::string(5'000, 'x')), own), 0);
    EXPECT_EQ(OverlaySize(files, PathOf("missing.exe"), own), 0);

    // The headers and the table are all that is read, whatever the image's size.
    PeImage big = Sections({0x200, 3'000'000});
    const std::string path = Write("big.exe", BuildPe(big));
    // Counts are reset after Write, so only the reads made by ReadImageDataEnd are measured.
    fs.ResetCounts();
    EXPECT_GT(ReadImageDataEnd(files, path).end, 3'000'000);
    EXPECT_LE(fs.bytesRead, static_cast<std::uint64_t>(FileBytes::kHeadSize));
}

TEST(SectionNames, StopAtNulAndLoseOneLeadingDot) {
    struct Case {
        std::array<std::uint8_t, 8> raw;
        const char* name;
    };
    const Case cases[] = {
        {{'.', 't', 'e', 'x', 't', 0, 0, 0}, "text"},
        {{'.', '.', 'x', 0, 'y', 0, 0, 0}, ".x"},
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, "abcdefgh"},
        {{0, 'a', 0, 0, 0, 0, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        // SectionName strips one leading dot and stops at the first NUL; an 8-byte name without a
        // NUL is taken whole.
        SectionHeader section;
        section.Name = c.raw;
        EXPECT_EQ(SectionName(section), c.name);
    }
}

}  // namespace
}  // namespace velnor
