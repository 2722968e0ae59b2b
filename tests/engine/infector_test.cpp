/*
 * Checks the infector pass and its parts. EntryPointText turns entry-point bytes into
 * comma-separated hex text, MatchEntryPoint maps that text to a detection name, and TanatosLevel
 * rates two section names and a raw and a virtual size. RunInfectorPass runs on a file opened
 * through FileCheckScope after PeHeaderOffset; it returns a name or an empty string and writes
 * ImageDataEnd, TanatosSuspicion and PeHeurSuspicion into the FileCheckContext. Other tests pin
 * the Tanatos byte search and when it fails, the Alman window in the last section, the PEHeur
 * rule, how few bytes are read, and FileBytes::Find and FindEach across read pieces.
 */
#include "engine/infector.h"

#include <gtest/gtest.h>

#include "engine/pe_reader.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/pe_builder.h"

namespace velnor {
namespace {

using test_support::BuildPe;
using test_support::EngineTest;
using test_support::PeLayout;
using test_support::PeSection;
using test_support::PeImage;
namespace sect = test_support::sect;

// Entry-point byte rows, each paired below with the name MatchEntryPoint must return for it.
const Bytes kMabezatA = {0x53, 0x83, 0xEC, 0x44, 0xB8, 0x23, 0x10, 0x40, 0x00, 0xB9, 0x00, 0x00, 0x00, 0x00};
const Bytes kSality = {0x60, 0xE8, 0x01, 0x02, 0x03, 0x04, 0x33, 0xC9, 0x8B, 0x2C,
                       0x24, 0x90, 0x81, 0xAA, 0xBB, 0x0C, 0xDD, 0x0E, 0x81};
const Bytes kChirb = {0x60, 0xE8, 0xE6, 0x19, 0x00, 0x00, 0x8B, 0x11, 0x02,
                      0x33, 0xE8, 0x44, 0x05, 0x66, 0x77, 0x61, 0x68};
const Bytes kGaelicum = {0x52, 0x60, 0xB9, 0x11, 0x22, 0x03, 0x44, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x4F, 0x66};
const Bytes kDownloader = {0x53, 0x60, 0x83, 0x11, 0x02, 0x54, 0x5B, 0x53,
                           0xE8, 0x11, 0x22, 0x33, 0x44, 0x33, 0x05, 0xE8};
const Bytes kMabezat = {0xBB, 0x11, 0x02, 0x33, 0x44, 0x93, 0xE9};
const Bytes kExpiro = {0x60, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x61, 0xE9};

// Concatenates the parts in order, building entries with a prefix in front of a row.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
Bytes Filler(std::size_t n, std::uint8_t value = 0x90) { return Bytes(n, value); }
// Copy with one byte replaced; used to change a row's last byte for near misses.
Bytes With(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// What the pass sees at the entry point: 40 bytes.
std::string EntryText(const Bytes& bytes) {
    // Pads with 0x90 up to 40 bytes and cuts anything longer, so Filler(22) plus the 19-byte
    // Sality row (41 bytes) loses the row's last byte.
    Bytes entry = bytes;
    entry.resize(std::max<std::size_t>(entry.size(), 40), 0x90);
    entry.resize(40);
    return EntryPointText(entry);
}

// Each byte gets a leading comma and uppercase hex without a leading zero: 0x00 becomes 0 and 0x0A
// becomes A; no bytes give an empty string.
TEST(EntryPointText, CommaAndHexWithoutLeadingZero) {
    EXPECT_EQ(EntryPointText(Bytes{0x60, 0xE8, 0x00, 0x0A}), ",60,E8,0,A");
    EXPECT_EQ(EntryPointText(Bytes{}), "");
}

// Position limits, worked: the 4-byte prefix 90 90 09 09 is 10 characters and the Expiro text is
// 20, ending at 30 and matching; 90 90 90 09 is 11 characters, ending at 31, and fails. Chirb
// needs 23 + 17 = 40 bytes, just inside the window.
TEST(MatchEntryPoint, EveryRowAndItsNearMisses) {
    struct Case {
        const char* what;
        Bytes entry;
        const char* name;
    };
    const Case cases[] = {
        {"Mabezat.A body", kMabezatA, "PW:Win32/Mabezat.A"},
        {"Sality.A", kSality, "Win32/Sality.A"},
        {"Chirb", kChirb, "Chirb@mm"},
        {"Gaelicum.A", kGaelicum, "Win32/Gaelicum.A"},
        {"Downloader.NAE", kDownloader, "Win32/Downloader.NAE"},
        {"Mabezat", kMabezat, "Win32/Mabezat"},
        {"Expiro, after Sality's prefix failed", kExpiro, "Win32/Expiro"},
        {"Sality at the sixth byte", Join({Filler(5), kSality}), "Win32/Sality.A"},
        {"Sality behind a failing 60 E8", Join({Bytes{0x60, 0xE8, 0xFF, 0x60, 0xE8}, kSality}), "Win32/Sality.A"},
        {"Chirb ending at the 40th byte", Join({Filler(23), kChirb}), "Chirb@mm"},
        {"Expiro within 30 characters", Join({Bytes{0x90, 0x90, 0x09, 0x09}, kExpiro}), "Win32/Expiro"},

        {"Mabezat.A one byte late", Join({Filler(1), kMabezatA}), ""},
        {"Mabezat.A last byte", With(kMabezatA, 13, 0x01), ""},
        {"Sality last byte", With(kSality, 18, 0x82), ""},
        {"Sality cut by the end of the 40 bytes", Join({Filler(22), kSality}), ""},
        {"Chirb last byte", With(kChirb, 16, 0x69), ""},
        {"Gaelicum last byte", With(kGaelicum, 14, 0x67), ""},
        {"Downloader last byte", With(kDownloader, 15, 0xE9), ""},
        {"Mabezat last byte", With(kMabezat, 6, 0xEA), ""},
        {"Expiro last byte", With(kExpiro, 7, 0xEA), ""},
        {"Expiro one character beyond 30", Join({Bytes{0x90, 0x90, 0x90, 0x09}, kExpiro}), ""},
        {"Expiro after twelve two-digit bytes", Join({Filler(12), kExpiro}), ""},
        {"Mabezat beyond 30 characters", Join({Filler(9), kMabezat}), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchEntryPoint(EntryText(c.entry)), c.name) << c.what;
}

// Taken from the cases: "same name" means b minus its first character equals a, case-sensitively,
// and "same sizes" means raw equals virtual. Both hold: above 60,000 gives 70%, above 20,000 50%,
// above 10,000 40%. One holds: above 60,000 gives 50%, above 10,000 40%. Neither: above 20,000
// gives 40%. Two empty names count as the same name.
TEST(TanatosLevel, WholeTable) {
    struct Case {
        const char *a, *b;
        std::uint32_t raw, virt;
        const char* level;
    };
    const Case cases[] = {
        // same name (b without its first character) and same sizes
        {"rdata", "xrdata", 60'001, 60'001, "70% Suspect Tanatos"},
        {"rdata", "xrdata", 60'000, 60'000, "50% Suspect Tanatos"},
        {"rdata", "xrdata", 20'001, 20'001, "50% Suspect Tanatos"},
        {"rdata", "xrdata", 20'000, 20'000, "40% Suspect Tanatos"},
        {"rdata", "xrdata", 10'001, 10'001, "40% Suspect Tanatos"},
        {"rdata", "xrdata", 10'000, 10'000, ""},
        // exactly one of them
        {"rdata", "xrdata", 60'001, 1, "50% Suspect Tanatos"},
        {"rdata", "xrdata", 60'000, 1, "40% Suspect Tanatos"},
        {"text", "data", 10'001, 10'001, "40% Suspect Tanatos"},
        {"text", "data", 10'000, 10'000, ""},
        // neither
        {"text", "data", 20'001, 1, "40% Suspect Tanatos"},
        {"text", "data", 20'000, 1, ""},
        {"rdata", "xRdata", 70'000, 70'000, "50% Suspect Tanatos"},  // names compare case-sensitively
        {"", "", 60'001, 60'001, "70% Suspect Tanatos"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TanatosLevel(c.a, c.b, c.raw, c.virt), c.level) << c.a << "/" << c.b << " " << c.raw << " " << c.virt;
    }
}

// Runs the pass on built images and checks its result and what it left in the context.
class InfectorPassTest : public EngineTest {
protected:
    struct Outcome {
        std::string name;
        FileCheckContext context;
        // A pass that stops early leaves no name and ImageDataEnd at 0; a pass that runs through
        // sets ImageDataEnd, as the tests below check.
        bool Failed() const { return name.empty() && context.ImageDataEnd == 0; }
    };
    Outcome Pass(const Bytes& image) {
        Outcome outcome;
        FileCheckScope scope(files, outcome.context, Write("image.exe", image));
        // A returned header offset below 65 means the built image was not read as a PE.
        EXPECT_GE(PeHeaderOffset(scope.Bytes(), outcome.context), 65);
        outcome.name = RunInfectorPass(scope.Bytes(), outcome.context);
        return outcome;
    }

    static PeSection Section(std::string name, Bytes data, std::uint32_t characteristics) {
        PeSection section;
        section.name = std::move(name);
        section.data = std::move(data);
        section.characteristics = characteristics;
        return section;
    }
    // .text holding `entry` at offset 0x10 (the entry point), then the given sections.
    static PeImage EntryImage(const Bytes& entry, std::vector<PeSection> more = {}) {
        PeImage shape;
        Bytes text = Filler(0x200);
        // The entry bytes sit at 0x10 of a 0x200-byte .text, so an entry row can be at most 0x1F0
        // bytes.
        std::copy(entry.begin(), entry.end(), text.begin() + 0x10);
        shape.sections.push_back(Section(".text", text, sect::kCode | sect::kExecute | sect::kRead));
        for (auto& section : more) shape.sections.push_back(std::move(section));
        shape.entryOffset = 0x10;
        return shape;
    }
    // A last section of exactly `data` (no alignment padding, so the file ends with it).
    static PeSection Last(Bytes data, std::uint32_t characteristics = sect::kCode | sect::kExecute) {
        PeSection section = Section(".last", std::move(data), characteristics);
        // The raw size equals the data, so no padding follows and the section's bytes end the
        // file.
        section.rawSize = static_cast<std::uint32_t>(section.data.size());
        return section;
    }
};

TEST_F(InfectorPassTest, FindsEveryRowAtTheEntryPointAndLeavesTheImageDataEnd) {
    const std::pair<Bytes, const char*> rows[] = {
        {kMabezatA, "PW:Win32/Mabezat.A"}, {kSality, "Win32/Sality.A"}, {kChirb, "Chirb@mm"},
        {kGaelicum, "Win32/Gaelicum.A"},   {kDownloader, "Win32/Downloader.NAE"},
        {kMabezat, "Win32/Mabezat"},       {kExpiro, "Win32/Expiro"},
    };
    for (const auto& [entry, name] : rows) {
        PeLayout layout;
        const Outcome outcome = Pass(BuildPe(EntryImage(entry, {Section(".data", Filler(0x300, 0), sect::kData)}), &layout));
        EXPECT_EQ(outcome.name, name);
        // ImageDataEnd must equal the end of the image data as the builder laid it out.
        EXPECT_EQ(outcome.context.ImageDataEnd, static_cast<std::int64_t>(layout.imageDataEnd)) << name;
    }
}

TEST_F(InfectorPassTest, ChoosesTheLastSectionHoldingTheEntryPoint) {
    PeImage shape = EntryImage(kSality);
    // 0x10 + 8 + 0x1E8 = 0x200 bytes, the size of .text, with the Expiro row at the same 0x10
    // offset as Sality's.
    PeSection overlapping = Section(".over", Join({Filler(0x10), kExpiro, Filler(0x1E8)}), sect::kCode);
    overlapping.virtualAddress = 0x1000;  // the same addresses as .text
    shape.sections.push_back(overlapping);
    EXPECT_EQ(Pass(BuildPe(shape)).name, "Win32/Expiro");

    // No section holds the entry point: nothing to match, but the pass did not fail.
    PeImage nowhere = EntryImage(kSality);
    // An entry point outside every section makes no match but still counts as a completed pass.
    nowhere.entryPoint = 0x9000;
    const Outcome outcome = Pass(BuildPe(nowhere));
    EXPECT_EQ(outcome.name, "");
    EXPECT_FALSE(outcome.Failed());
}

TEST_F(InfectorPassTest, EntryPointNearTheEndReadsWhatIsThereAndPastItFails) {
    PeImage shortRead = EntryImage(Filler(1));
    // 9 filler bytes plus the 7-byte Mabezat row; entry offset 9 leaves exactly the row before end
    // of file, and the pass matches on those 7 bytes.
    PeSection tail = Last(Join({Filler(9), kMabezat}), sect::kCode);
    shortRead.sections.push_back(tail);
    shortRead.entrySection = 1;
    shortRead.entryOffset = 9;  // seven bytes before the end of the file
    EXPECT_EQ(Pass(BuildPe(shortRead)).name, "Win32/Mabezat");

    PeImage beyond = shortRead;
    // The entry section's raw data starts beyond the file and holds nothing, so reading the entry
    // fails.
    beyond.sections[1].rawPointer = 0x10000;
    beyond.sections[1].storedSize = 0;
    beyond.sections[1].data.clear();
    beyond.sections[1].virtualSize = 0x100;
    EXPECT_TRUE(Pass(BuildPe(beyond)).Failed());

    PeImage noSections = EntryImage(kSality);
    // Zero sections, 0x8000 sections and a table longer than the file must each make the pass
    // fail.
    noSections.numberOfSections = 0;
    EXPECT_TRUE(Pass(BuildPe(noSections)).Failed());
    noSections.numberOfSections = 0x8000;
    EXPECT_TRUE(Pass(BuildPe(noSections)).Failed());
    noSections.numberOfSections = 300;  // a table running past the end of the file
    EXPECT_TRUE(Pass(BuildPe(noSections)).Failed());
}

// The search looks in the last section for the head 8A 44 05 00 followed, anywhere later, by 30
// 07. Data that ends partway through a possible head or tail leaves the answer open and counts as
// a failure.
TEST_F(InfectorPassTest, TanatosSearchAndItsFailureRules) {
    enum Result { Found, None, Fails };
    struct Case {
        const char* what;
        Bytes last;
        Result result;
    };
    Bytes acrossPieces(200'000, 0x11);  // head and tail both cut by the 64 KiB read pieces
    // The head covers 65,534 to 65,537, across 65,536; the tail lies at 131,073 and 131,074,
    // 65,535 bytes after the head's end.
    const std::size_t head = 65'534, tail = head + 4 + 65'535;
    std::copy_n(Bytes{0x8A, 0x44, 0x05, 0x00}.begin(), 4, acrossPieces.begin() + head);
    acrossPieces[tail] = 0x30, acrossPieces[tail + 1] = 0x07;
    const Case cases[] = {
        {"tail right after the head", {0x8A, 0x44, 0x05, 0x00, 0x30, 0x07}, Found},
        {"tail later, a lone 30 skipped", {0x11, 0x8A, 0x44, 0x05, 0x00, 0x30, 0x11, 0x30, 0x07, 0x22}, Found},
        {"tail only before the head", {0x30, 0x07, 0x11, 0x8A, 0x44, 0x05, 0x00, 0x22}, None},
        {"head ending the data", {0x11, 0x8A, 0x44, 0x05, 0x00}, None},
        {"8A as the last byte", {0x11, 0x22, 0x8A}, Fails},
        {"8A 44 at the end", {0x11, 0x8A, 0x44}, Fails},
        {"8A 44 05 at the end", {0x8A, 0x44, 0x05}, Fails},
        {"head, then 30 as the last byte", {0x8A, 0x44, 0x05, 0x00, 0x11, 0x30}, Fails},
        {"head, no tail, 8A at the end", {0x8A, 0x44, 0x05, 0x00, 0x11, 0x8A}, Fails},
        {"no head, 30 as the last byte", {0x11, 0x22, 0x30}, None},
        {"across read pieces", acrossPieces, Found},
    };
    for (const Case& c : cases) {
        // Entry starting with 60 and, by Last's default, an executable code section last: the two
        // conditions for the search.
        const Outcome outcome = Pass(BuildPe(EntryImage({0x60, 0x90}, {Last(c.last)})));
        EXPECT_EQ(outcome.name, c.result == Found ? "Win32/Tanatos.M" : "") << c.what;
        EXPECT_EQ(outcome.Failed(), c.result == Fails) << c.what;
    }

    // The file ends before the section's raw data does: a find in what is there counts, anything
    // else fails. A raw size of 4 GB is not read (nor allocated) beyond the file.
    for (std::uint32_t claimed : {0x1000u, 0xFFFFFFFFu}) {
        PeSection found = Last({0x8A, 0x44, 0x05, 0x00, 0x30, 0x07, 0x11});
        found.rawSize = claimed;
        found.storedSize = 7;
        EXPECT_EQ(Pass(BuildPe(EntryImage({0x60}, {found}))).name, "Win32/Tanatos.M") << claimed;
        PeSection clean = Last({0x11, 0x22, 0x33});
        clean.rawSize = claimed;
        clean.storedSize = 3;
        EXPECT_TRUE(Pass(BuildPe(EntryImage({0x60}, {clean}))).Failed()) << claimed;
    }

    // Only for an entry point starting with 60 and an executable last section.
    const Bytes trailing8A = {0x11, 0x8A};
    // A trailing 8A does not fail when the entry starts with 61 or the last section is not
    // executable, because no search runs.
    EXPECT_FALSE(Pass(BuildPe(EntryImage({0x61}, {Last(trailing8A)}))).Failed());
    EXPECT_FALSE(Pass(BuildPe(EntryImage({0x60}, {Last(trailing8A, sect::kCode)}))).Failed());
}

// Raw size 70,000 equal to the virtual size rates as "same sizes"; a virtual size of 70,001 drops
// the rating from 70% to 50%.
TEST_F(InfectorPassTest, TanatosSuspicionFromTheSecondAndLastSections) {
    const auto image = [](std::string second, std::string last, std::uint32_t virtualSize) {
        PeSection lastSection = Last(Filler(70'000, 0), sect::kCode | sect::kExecute);
        lastSection.name = std::move(last);
        lastSection.virtualSize = virtualSize;
        return BuildPe(EntryImage({0x60, 0x90}, {Section(std::move(second), Filler(0x200, 0), sect::kData), lastSection}));
    };
    struct Case {
        const char *second, *last;
        std::uint32_t virtualSize;
        const char* level;
    };
    const Case cases[] = {
        {".rdata", ".xrdata", 70'000, "70% Suspect Tanatos"},
        {".rdata", ".xrdata", 70'001, "50% Suspect Tanatos"},
        {".abcdefg", "xabcdefg", 70'000, "70% Suspect Tanatos"},  // eight characters, no NUL
        {".abcdefg", "xabcdefh", 70'000, "50% Suspect Tanatos"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Pass(image(c.second, c.last, c.virtualSize));
        EXPECT_EQ(outcome.name, "") << c.last;
        EXPECT_EQ(outcome.context.TanatosSuspicion, c.level) << c.last;
    }

    // Not rated: the last section not code, or the entry point not starting with 60.
    PeSection notCode = Last(Filler(70'000, 0), sect::kExecute);
    notCode.name = ".xrdata";
    EXPECT_EQ(Pass(BuildPe(EntryImage({0x60}, {Section(".rdata", Filler(0x200, 0), sect::kData), notCode})))
                  .context.TanatosSuspicion,
              "");
    PeSection code = notCode;
    code.characteristics = sect::kCode | sect::kExecute;
    EXPECT_EQ(Pass(BuildPe(EntryImage({0x61}, {Section(".rdata", Filler(0x200, 0), sect::kData), code})))
                  .context.TanatosSuspicion,
              "");
}

TEST_F(InfectorPassTest, AlmanWindowOfTheLastSection) {
    // Alman byte strings; each must lie wholly inside the window to match.
    const Bytes almanA = {0xB5, 0xED, 0xA7, 0xB6, 0xFD, 0x14, 0xDA, 0xFF, 0xD7, 0xD0, 0xFE, 0xFF, 0xFF,
                          0xB7, 0x68, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xA1, 0xF9, 0xFF, 0xFF,
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1E, 0x80};
    const Bytes almanB = {0x34, 0x78, 0xDB, 0x20, 0x33, 0x35, 0x10, 0x89, 0xFA, 0x50, 0x43, 0xA7, 0xE3,
                          0xE0, 0x6E, 0x86, 0xA1, 0xFA, 0x74, 0x01, 0x82, 0x74, 0x28, 0x5A, 0x8A, 0x10,
                          0xF0, 0xA0, 0xD0, 0xF8, 0x1C, 0xC8, 0xD4, 0xAF, 0xE9, 0xFA, 0xB2, 0x2F, 0x81};
    // rawSize bytes of section, `string` at `at`; `stored` bytes really in the file.
    const auto image = [](std::uint32_t rawSize, const Bytes& string, std::size_t at,
                          std::optional<std::uint32_t> stored = {}, std::optional<std::uint32_t> pointer = {}) {
        // Only `stored` bytes, or rawSize if none is given, are really written, so the file can
        // end before the section's claimed raw size.
        PeSection last = Last(Filler(stored.value_or(rawSize), 0));
        std::copy(string.begin(), string.end(), last.data.begin() + static_cast<std::ptrdiff_t>(at));
        last.rawSize = rawSize;
        last.storedSize = stored;
        last.rawPointer = pointer;
        PeImage shape = EntryImage(Filler(4));
        // With an explicit raw pointer, this section is the only one and also holds the entry
        // point.
        if (pointer) shape.sections.clear(), shape.entryOffset = 0;
        shape.sections.push_back(last);
        return BuildPe(shape);
    };
    struct Case {
        const char* what;
        Bytes image;
        const char* name;
    };
    const std::uint32_t big = 50'000;  // window: [13,135, 25,135) of the section
    const Case cases[] = {
        {"36,000 raw bytes", image(36'000, almanA, 100), "Win32/Alman.A"},
        {"35,999 raw bytes", image(35'999, almanA, 100), ""},
        {"Alman.B", image(36'000, almanB, 100), "Win32/Alman.B"},
        {"at the window's start", image(big, almanA, 13'135), "Win32/Alman.A"},
        {"one byte before it", image(big, almanA, 13'134), ""},
        {"ending at the window's end", image(big, almanA, 25'135 - 38), "Win32/Alman.A"},
        {"one byte beyond it", image(big, almanA, 25'135 - 37), ""},
        {"window running past the end of the file", image(big, almanA, 14'000, 15'000), "Win32/Alman.A"},
        {"file shorter than the window", image(36'000, almanA, 100, 5'000), ""},
        {"window starting before the file", image(36'000, almanA, 100, {}, 0x200), ""},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Pass(c.image);
        EXPECT_EQ(outcome.name, c.name) << c.what;
        // An Alman miss never fails the pass, even when the window runs past the file.
        EXPECT_FALSE(outcome.Failed()) << c.what;
    }
}

// Rated only with at least three sections and the entry in the last one: code plus executable
// gives PEHeur.2, just one of the two gives PEHeur.1.
TEST_F(InfectorPassTest, PeHeuristicWhenTheEntryPointIsInTheLastOfThreeOrMoreSections) {
    const auto image = [](int sections, std::uint32_t lastFlags, int entrySection) {
        PeImage shape;
        for (int i = 0; i < sections; ++i) {
            // Every section but the last is executable code, so only the last section's flags
            // vary.
            shape.sections.push_back(Section(".s" + std::to_string(i), Filler(0x200),
                                            i == sections - 1 ? lastFlags : sect::kCode | sect::kExecute));
        }
        shape.entrySection = entrySection;
        return BuildPe(shape);
    };
    struct Case {
        const char* what;
        Bytes image;
        const char* suspicion;
    };
    const Case cases[] = {
        {"three, code and executable", image(3, sect::kCode | sect::kExecute, 2), "Suspect.PEHeur.2"},
        {"three, code only", image(3, sect::kCode, 2), "Suspect.PEHeur.1"},
        {"three, executable only", image(3, sect::kExecute, 2), "Suspect.PEHeur.1"},
        {"three, neither", image(3, sect::kData, 2), ""},
        {"two sections", image(2, sect::kCode | sect::kExecute, 1), ""},
        {"entry in the third of four", image(4, sect::kCode | sect::kExecute, 2), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Pass(c.image).context.PeHeurSuspicion, c.suspicion) << c.what;
}

TEST_F(InfectorPassTest, ReadsTheHeadersOnceAndFortyEntryBytes) {
    const std::string path = Write("plain.exe", BuildPe(EntryImage(Filler(8), {Section(".data", Filler(0x8000, 0), sect::kData)})));
    // Counts start after Write, so only the pass's own reads are measured.
    fs.ResetCounts();
    FileCheckContext context;
    FileCheckScope scope(files, context, path);
    ASSERT_EQ(PeHeaderOffset(scope.Bytes(), context), 0x80);
    EXPECT_EQ(RunInfectorPass(scope.Bytes(), context), "");
    // At most the header read and the 40 entry bytes; the 0x8000 bytes of .data are never read.
    EXPECT_LE(fs.reads, 2u);
    EXPECT_LE(fs.bytesRead, static_cast<std::uint64_t>(FileBytes::kHeadSize) + 40);
    // The last section's 0x8000 bytes counted from 0x400, ending at 0x8400.
    EXPECT_EQ(context.ImageDataEnd, 0x400 + 0x8000);
}

TEST_F(InfectorPassTest, FileBytesFindsPatternsCutByItsPieces) {
    Bytes data(10'000, 0);
    // The pattern crosses 4,096, the end of one read piece.
    data[4'095] = 0xAB, data[4'096] = 0xCD;
    FileCheckContext context;
    FileCheckScope scope(files, context, Write("find.bin", data));
    std::array<std::uint8_t, 64> scratch;
    const Bytes pattern = {0xAB, 0xCD};
    // Find returns the match's offset or -1, and the match must lie wholly in [from, end):
    // starting at 4,096 misses the match at 4,095, and ending at 4,096 cuts off its second byte.
    for (std::int64_t from : {0, 4'000, 4'095}) EXPECT_EQ(scope.Bytes().Find(from, 10'000, pattern, scratch), 4'095) << from;
    EXPECT_EQ(scope.Bytes().Find(4'096, 10'000, pattern, scratch), -1);
    EXPECT_EQ(scope.Bytes().Find(0, 4'096, pattern, scratch), -1);  // must lie wholly inside
}

// Each needle carries the earliest offset it may start at and gets its own found flag; the return
// value tells whether the search could run.
TEST_F(InfectorPassTest, FileBytesFindEachMarksEveryNeedleInOnePass) {
    using Needle = FileBytes::Needle;
    Bytes data(1'000, 0);
    data[63] = 'A', data[64] = 'B';    // cut by the end of the first 64-byte piece
    data[10] = 'C', data[11] = 'D';    // too early for its needle
    data[500] = 'C', data[501] = 'D';
    data[900] = 'E', data[901] = 'F';  // past the end of the search
    FileCheckContext context;
    FileCheckScope scope(files, context, Write("each.bin", data));
    std::array<std::uint8_t, 64> scratch;

    // AB crosses the 64-byte scratch piece; CD at 10 is before 100 but CD at 500 counts; EF at 900
    // lies past the 800-byte end.
    std::array<Needle, 3> needles = {Needle{"AB", 0}, Needle{"CD", 100}, Needle{"EF", 0}};
    EXPECT_TRUE(scope.Bytes().FindEach(800, needles, scratch));
    EXPECT_TRUE(needles[0].found);
    EXPECT_TRUE(needles[1].found);
    EXPECT_FALSE(needles[2].found);

    // The only CD starts at 500, one byte before the allowed start of 501, so it is not found.
    std::array<Needle, 1> late = {Needle{"CD", 501}};
    EXPECT_TRUE(scope.Bytes().FindEach(1'000, late, scratch));
    EXPECT_FALSE(late[0].found);
    std::array<std::uint8_t, 3> tooSmall;
    // A 3-byte scratch buffer makes FindEach return false instead of searching.
    EXPECT_FALSE(scope.Bytes().FindEach(1'000, late, tooSmall));
}

}  // namespace
}  // namespace velnor
