/*
 * Checks the repair of programs hit by two entry-point infectors, using PE images built in memory
 * and written into the test app's temporary drive. The tests read the repaired file back and
 * compare its headers, sections and length with the clean build it came from. The clean layout is
 * filled by BuildPe from the clean program and then handed to InfectedProgram, so each test builds
 * its clean image before the infected one. Faulty files and contexts show that a failed read,
 * write, flush, replace or self-undoing repair leaves the infected file as it was, with no
 * temporary file left behind.
 */
#include "heal/entry_point_cleaner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>

#include <filesystem>
#include <functional>

#include "tests/support/faulty_files.h"
#include "tests/support/infected_images.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using test_support::BuildPe;
using test_support::PeImage;
using test_support::PeLayout;
using test_support::FaultyContext;
using test_support::FaultyFiles;
using test_support::TestApp;
namespace sect = test_support::sect;

// Reads a little-endian 32-bit value from four bytes; the top byte is widened to 32 bits before
// shifting so that a high bit does not pass through a signed int.
std::uint32_t U32(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
           static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
// Writes v little-endian into four existing bytes; the caller must make sure at + 3 lies inside
// the image.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Where the fields of an image lie.
struct Fields {
    std::size_t optional, table;
    // The 32-bit value at byte 60 is the PE header offset. The optional header follows the 4-byte
    // signature and the 20-byte file header (+24), and the section table follows a 224-byte
    // optional header (+248).
    explicit Fields(const std::string& image) : optional(U32(image, 60) + 24), table(U32(image, 60) + 248) {}
    // Each section header is 40 bytes long. The fields used below are 8 (virtual size), 16 (raw
    // size), 20 (raw pointer) and 36 (characteristics).
    std::size_t Section(int k, std::size_t field) const { return table + static_cast<std::size_t>(k) * 40 + field; }
};

using Virus = test_support::EntryPointVirus;

PeImage CleanProgram() { return test_support::CleanThreeSectionProgram(); }
PeImage Infected(Virus virus, PeLayout& clean) { return test_support::InfectedProgram(virus, clean); }

class EntryPointCleanerTest : public ::testing::Test {
protected:
    // The context is taken through app so that each call sees the app's current context.
    Context& ctx() { return *app.ctx; }
    std::string Write(const std::string& name, const Bytes& image) {
        app.temp.Write(name, image);
        // Returns the path the program sees on its drive, not the native one that temp writes to.
        return app.DrivePath(name);
    }
    TestApp app;
};

TEST_F(EntryPointCleanerTest, BothInfectorsGiveBackTheHostsEntryPointAndSections) {
    for (const Virus virus : {Virus::Gaelicum, Virus::Chirb}) {
        SCOPED_TRACE(virus == Virus::Gaelicum ? "Gaelicum" : "Chirb");
        PeLayout clean;
        // The clean layout recorded here gives the expected entry point, raw pointers and raw
        // sizes, and it is also the input that Infected builds on.
        const Bytes cleanImage = BuildPe(CleanProgram(), &clean);
        const std::string path = Write("victim.exe", BuildPe(Infected(virus, clean)));

        const int result = virus == Virus::Gaelicum ? CleanGaelicum(ctx(), path) : CleanChirb(ctx(), path);
        ASSERT_EQ(result, 1);
        const std::string repaired = app.temp.Read("victim.exe");
        const Fields at(repaired);
        // Optional header offset 16 is the entry point, which must be the host's again.
        EXPECT_EQ(U32(repaired, at.optional + 16), clean.entryPoint);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(U32(repaired, at.Section(k, 16)), clean.rawSize[static_cast<std::size_t>(k)]) << "section " << k;
            const std::size_t from = clean.rawPointer[static_cast<std::size_t>(k)];
            const std::size_t size = clean.rawSize[static_cast<std::size_t>(k)];
            EXPECT_EQ(repaired.substr(from, size), Text(cleanImage).substr(from, size)) << "section " << k;
        }
        EXPECT_EQ(repaired.size(), cleanImage.size()) << "the virus code is cut off";
        const std::uint32_t characteristics = U32(repaired, at.Section(2, 36));
        // Both infectors leave the last section with the execute flag in the infected image; after
        // repair only the Chirb path clears it.
        EXPECT_EQ((characteristics & sect::kExecute) == 0, virus == Virus::Chirb) << "only Chirb clears the flag";
        // SizeOfImage from the headers and every section's virtual size, each rounded up.
        const std::uint32_t lastVirtual = U32(repaired, at.Section(2, 8));
        // Three header/section slots each count one 0x1000 alignment, and the last section's
        // virtual size is rounded up: for example, 0x1234 becomes 0x2000, so the total is 0x5000.
        const std::uint32_t expected = 0x1000 + 0x1000 + 0x1000 + (lastVirtual + 0xFFF) / 0x1000 * 0x1000;
        EXPECT_EQ(U32(repaired, at.optional + 56), expected);
        // The stub between the DOS header and the PE header does not come back.
        EXPECT_EQ(repaired.substr(64, U32(repaired, 60) - 64), std::string(U32(repaired, 60) - 64, '\0'));
    }
}

TEST_F(EntryPointCleanerTest, SectionWithoutVirtualSizeCountsOneAlignment) {
    PeLayout clean;
    PeImage shape = Infected(Virus::Gaelicum, clean);
    // A virtual size of 0 in the middle section must still count as one alignment. The last
    // section's address is reset to the clean one so the layout stays in line.
    shape.sections[1].virtualSize = 0;
    shape.sections[2].virtualAddress = clean.virtualAddress[2];
    const std::string path = Write("zero.exe", BuildPe(shape));
    ASSERT_EQ(RepairEntryPointInfection(ctx(), path, EntryPointVariant::Gaelicum), kRepairDone);
    const std::string repaired = app.temp.Read("zero.exe");
    const Fields at(repaired);
    const std::uint32_t lastVirtual = U32(repaired, at.Section(2, 8));
    // With the middle section at 0x1000, the sum matches the one in the test above.
    EXPECT_EQ(U32(repaired, at.optional + 56), 0x1000u * 3 + (lastVirtual + 0xFFF) / 0x1000 * 0x1000);
}

TEST_F(EntryPointCleanerTest, ImagesThatAreNotThisInfectionAreLeftAsTheyAre) {
    PeLayout clean;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        EntryPointVariant variant;
        int result;
    };
    // Reads only the low two bytes of the PE header offset, which is enough for these small built
    // images.
    const auto lfanew = [](const Bytes& b) { return static_cast<std::size_t>(b[60] | b[61] << 8); };
    const auto optionalAt = [&](const Bytes& b) { return lfanew(b) + 24; };
    const Case cases[] = {
        {"the other infector's bytes", [](Bytes&) {}, EntryPointVariant::Chirb, kRepairNotInfected},
        {"byte 16 of the entry differs", [&](Bytes& b) { b[clean.rawPointer[2] + clean.rawSize[2] + 16] = 0xFE; },
         EntryPointVariant::Gaelicum, kRepairNotInfected},
        {"an optional header of another size", [&](Bytes& b) { b[lfanew(b) + 20] = 240; }, EntryPointVariant::Gaelicum,
         kRepairNotInfected},
        {"no PE signature", [&](Bytes& b) { b[lfanew(b)] = 'N'; }, EntryPointVariant::Gaelicum, kRepairNotInfected},
        {"no sections", [&](Bytes& b) { b[lfanew(b) + 6] = 0; }, EntryPointVariant::Gaelicum, kRepairNotInfected},
        {"an entry point in no section", [&](Bytes& b) { Put32(b, optionalAt(b) + 16, 0x90000); },
         EntryPointVariant::Gaelicum, kRepairNotInfected},
        {"a file alignment of 0", [&](Bytes& b) { Put32(b, optionalAt(b) + 36, 0); }, EntryPointVariant::Gaelicum,
         kRepairNotInfected},
        {"cut inside the DOS header", [](Bytes& b) { b.resize(64); }, EntryPointVariant::Gaelicum, kRepairNotInfected},
        {"empty", [](Bytes& b) { b.clear(); }, EntryPointVariant::Gaelicum, kRepairCannotOpen},
        // Confirmed, but a section's raw data lies past the end of the file.
        {"a section beyond the end", [&](Bytes& b) { Put32(b, optionalAt(b) + 224 + 1 * 40 + 20, 0x7FFF0000); },
         EntryPointVariant::Gaelicum, kRepairFailed},
        {"a file alignment far beyond the file", [&](Bytes& b) { Put32(b, optionalAt(b) + 36, 0x40000000); },
         EntryPointVariant::Gaelicum, kRepairFailed},
    };
    for (const Case& c : cases) {
        Bytes image = BuildPe(Infected(Virus::Gaelicum, clean));
        c.spoil(image);
        const std::string path = Write("odd.exe", image);
        EXPECT_EQ(RepairEntryPointInfection(ctx(), path, c.variant), c.result) << c.what;
        // Whatever the result, the file must be byte-for-byte the spoiled image that was written.
        EXPECT_EQ(app.temp.Read("odd.exe"), Text(image)) << c.what;
    }
    EXPECT_EQ(RepairEntryPointInfection(ctx(), app.DrivePath("missing.exe"), EntryPointVariant::Chirb), kRepairCannotOpen);
}

TEST_F(EntryPointCleanerTest, EveryFailedReadOrWriteLeavesTheInfectedFileAsItWas) {
    PeLayout clean;
    const Bytes infected = BuildPe(Infected(Virus::Chirb, clean));
    // The faulty context shares app's platform, so the faults act on the same files that app.temp
    // reads.
    FaultyContext faulty(app.platform);
    const std::pair<const char*, std::function<void(FaultyFiles&)>> faults[] = {
        {"the disk fills up in the write", [](FaultyFiles& f) { f.failWrite = 1; }},
        {"no file can be created", [](FaultyFiles& f) { f.refuseCreate = true; }},
        {"the flush is refused", [](FaultyFiles& f) { f.refuseFlush = true; }},
        {"the replace is refused", [](FaultyFiles& f) { f.failReplace = 1; }},
        {"the read of the contents stops early", [&](FaultyFiles& f) { f.readFailsAt = infected.size() - 100; }},
    };
    for (const auto& [what, set] : faults) {
        const std::string path = Write("victim.exe", infected);
        // Faults are cleared before each case so that only the one named fault is in force.
        faulty.files.Heal();
        set(faulty.files);
        EXPECT_EQ(RepairEntryPointInfection(faulty.ctx, path, EntryPointVariant::Chirb), kRepairFailed) << what;
        EXPECT_EQ(app.temp.Read("victim.exe"), Text(infected)) << what;
        // Any name that starts with victim.exe but is not it would be a temporary file that the
        // failed repair left behind.
        for (const auto& entry : std::filesystem::directory_iterator(app.temp.Native())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "victim.exe" || !name.starts_with("victim.exe")) << what << ": " << name << " left behind";
        }
    }
    faulty.files.Heal();
    EXPECT_EQ(RepairEntryPointInfection(faulty.ctx, Write("victim.exe", infected), EntryPointVariant::Chirb), kRepairDone);
    // Counts the writes made through the faulty files once no fault is set.
    EXPECT_EQ(faulty.files.writes, 1) << "the repaired image is written in one piece into a new file";
    EXPECT_EQ(app.temp.Read("victim.exe").size(), BuildPe(CleanProgram()).size());
}

TEST_F(EntryPointCleanerTest, DataAppendedAfterTheSectionsIsKeptByteForByte) {
    PeLayout clean;
    const Bytes cleanImage = BuildPe(CleanProgram(), &clean);
    PeImage shape = Infected(Virus::Gaelicum, clean);
    // Three MiB of bytes that change with both i and i >> 12, so a lost, shifted or repeated block
    // would show in the comparison.
    for (std::size_t i = 0; i < 3 * 1024 * 1024; ++i) shape.overlay.push_back(static_cast<std::uint8_t>(i * 131 + (i >> 12)));
    const std::string path = Write("setup.exe", BuildPe(shape));
    ASSERT_EQ(CleanGaelicum(ctx(), path), 1);
    const std::string repaired = app.temp.Read("setup.exe");
    // The repaired file is the clean image followed by the overlay, so only the virus code was
    // removed.
    ASSERT_EQ(repaired.size(), cleanImage.size() + shape.overlay.size()) << "only the virus code is gone";
    EXPECT_TRUE(repaired.compare(cleanImage.size(), std::string::npos, Text(shape.overlay)) == 0)
        << "the payload follows the repaired last section";
    EXPECT_EQ(U32(repaired, Fields(repaired).optional + 16), clean.entryPoint);
}

TEST_F(EntryPointCleanerTest, RepairThatItsOwnLayoutUndoesIsAFailureAndTheFileStays) {
    // The first section's raw data starts at the file's first byte: copied back last, it brings
    // the infected headers (the virus's entry point) back over the repaired ones.
    PeLayout clean;
    Bytes infected = BuildPe(Infected(Virus::Gaelicum, clean));
    // Sets the raw pointer of section 0 to 0.
    Put32(infected, Fields(Text(infected)).Section(0, 20), 0);
    const std::string path = Write("odd.exe", infected);
    EXPECT_EQ(RepairEntryPointInfection(ctx(), path, EntryPointVariant::Gaelicum), kRepairFailed);
    EXPECT_EQ(app.temp.Read("odd.exe"), Text(infected));
    for (const auto& entry : std::filesystem::directory_iterator(app.temp.Native())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "odd.exe" || !name.starts_with("odd.exe")) << name << " left behind";
    }
}

TEST_F(EntryPointCleanerTest, RepairedProgramKeepsItsModeAndDosAttributes) {
    PeLayout clean;
    const Bytes infected = BuildPe(Infected(Virus::Chirb, clean));
    struct Case {
        mode_t mode;
        const char* dosattrib;
    };
    // Covers a plain mode, a read-only mode with its own DOS attribute value, and a file with no
    // DOS attribute, which must still have none after repair.
    for (const Case c : {Case{0755, "0x2"}, Case{0555, "0x23"}, Case{0640, nullptr}}) {
        SCOPED_TRACE(c.mode);
        const std::string path = Write("tool.exe", infected);
        const std::string native = app.temp.NativePath("tool.exe");
        // The mode and the attribute are set on the native file after Write, so they belong to the
        // infected file that the repair replaces.
        ASSERT_EQ(chmod(native.c_str(), c.mode), 0);
        if (c.dosattrib) {
            ASSERT_EQ(setxattr(native.c_str(), "user.DOSATTRIB", c.dosattrib, std::strlen(c.dosattrib), 0), 0);
        }
        ASSERT_EQ(CleanChirb(ctx(), path), 1);
        struct stat info {};
        ASSERT_EQ(stat(native.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        char value[32] = {};
        const ssize_t length = getxattr(native.c_str(), "user.DOSATTRIB", value, sizeof value);
        EXPECT_EQ(length < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(length)),
                  c.dosattrib ? c.dosattrib : "(none)");
        EXPECT_EQ(app.temp.Read("tool.exe").size(), BuildPe(CleanProgram()).size()) << "and it was repaired";
        // Gives write permission back before removal, so the next case writes tool.exe afresh with
        // its own mode.
        chmod(native.c_str(), 0644);
        std::filesystem::remove(native);
    }
}

TEST_F(EntryPointCleanerTest, RepairTwiceFindsNothingTheSecondTime) {
    PeLayout clean;
    const std::string path = Write("victim.exe", BuildPe(Infected(Virus::Gaelicum, clean)));
    ASSERT_EQ(CleanGaelicum(ctx(), path), 1);
    const std::string once = app.temp.Read("victim.exe");
    // Once repaired, the program no longer matches: the result is 0 and the file stays as it was
    // after the first repair.
    EXPECT_EQ(CleanGaelicum(ctx(), path), 0);
    EXPECT_EQ(app.temp.Read("victim.exe"), once);
}

}  // namespace
}  // namespace velnor
