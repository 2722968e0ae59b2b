/*
 * Runs ScanFile, GuardScanFile and WalkFolder on files written into a TestApp's temporary folder,
 * and loads the database at start-up. Results are read back as rows of the malware, information
 * and guard lists, together with counters, labels and ctx.flags.LastFileDetected. Known files are
 * made with SignFile under a given name, and infected ones by placing infector bytes at a PE entry
 * point. ScanFileCostTest runs ScanFile over the engine fixture's counting file system to bound
 * opens, size queries and reads per file. DatabaseStartUpTest writes or copies database files
 * under Program\Data before calling InitializeProgram.
 */
#include "engine/scan_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "app/main_window.h"
#include "engine/checksum.h"
#include "engine/database_writer.h"
#include "engine/file_check_context.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "platform/text.h"
#include "scan/walker.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/pe_builder.h"
#include "tests/support/result_rows.h"
#include "tests/support/signing.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using test_support::TestApp;
using test_support::BuildPe;
using test_support::PeImage;
using test_support::PeSection;
using test_support::Row;
using test_support::Rows;

// Entry-point bytes of two file infectors: a host infected by Sality.A, and the Mabezat.A body.
const Bytes kSality = {0x60, 0xE8, 0x01, 0x02, 0x03, 0x04, 0x33, 0xC9, 0x8B, 0x2C,
                       0x24, 0x90, 0x81, 0xAA, 0xBB, 0x0C, 0xDD, 0x0E, 0x81};
const Bytes kMabezatA = {0x53, 0x83, 0xEC, 0x44, 0xB8, 0x23, 0x10, 0x40, 0x00, 0xB9, 0x00, 0x00, 0x00, 0x00};

// A one-section image whose entry point holds `entry`.
PeImage EntryImage(const Bytes& entry, std::uint32_t e_lfanew = 0x80) {
    PeImage shape;
    shape.e_lfanew = e_lfanew;
    PeSection text;
    text.data = Bytes(0x200, 0x90);
    std::copy(entry.begin(), entry.end(), text.data.begin() + 0x10);
    shape.sections.push_back(text);
    shape.entryOffset = 0x10;
    return shape;
}

class ScanFileTest : public ::testing::Test {
protected:
    TestApp app;
    Context& ctx = *app.ctx;
    frmMain& f = *app.form;

    // Writes under the temp folder and returns the same file's drive path, which is the form the
    // engine takes.
    std::string Put(std::string_view name, const Bytes& bytes) {
        app.temp.Write(name, bytes);
        return app.DrivePath(name);
    }
    std::string ChecksumOf(std::string_view path) { return test_support::ChecksumOf(ctx, path); }
    void Sign(std::string_view path, std::string_view name) { test_support::SignFile(ctx, path, name); }
    void Trust(std::string_view path) {
        TrustList& list = ctx.trust.TrustedFiles;
        list.entries.emplace_back(path);
        list.upper.push_back(platform::UpperCase(path));
        list.count = static_cast<std::int32_t>(list.entries.size());
    }
};

TEST_F(ScanFileTest, WalkReportsADatabasePeButNotTheSameChecksumInOtherData) {
    const Bytes image = BuildPe(test_support::TestSampleImage());
    const std::string pe = Put("walk/sample.exe", image);
    // The same sampled bytes without the PE signature: no image any more.
    Bytes data = image;
    // image[60] | image[61] << 8 reads the low 16 bits of e_lfanew, which is enough for this
    // image; + 1 reaches the E of the PE signature.
    data[static_cast<std::size_t>(image[60] | (image[61] << 8)) + 1] = 'X';
    const std::string other = Put("walk/sample.dat", data);
    ASSERT_EQ(ChecksumOf(pe), ChecksumOf(other)) << "the two files must share their checksum";
    Sign(pe, "Win32/Test.Known");
    // 1,234,566 + 1 gives 1,234,567, and the label shows its last six digits, 234567.
    ctx.counters.VirusesFound = 1234566;  // the label shows the last six digits

    WalkFolder(ctx, app.DrivePath("walk"), *f.lbObject, false, true);

    EXPECT_EQ(Rows(*f.lvMalware),
              (std::vector<Row>{{"Win32/Test.Known", pe, GroupThousands(image.size(), ","), "Virus file", 0}}));
    // Both files are checked; only the one that is still a PE image is reported.
    EXPECT_EQ(ctx.counters.FilesChecked, 2);
    EXPECT_EQ(ctx.counters.VirusesFound, 1234567);
    EXPECT_EQ(f.lbMalware->Caption(), ": 234567 File(s)");
}

TEST_F(ScanFileTest, DatabaseWalkYieldsAfterEachMissOfTheBucketOnly) {
    const std::string pe = Put("sample.exe", BuildPe(test_support::TestSampleImage()));
    const std::string checksum = ChecksumOf(pe);
    auto& bucket = ctx.database.buckets[static_cast<std::size_t>(BucketOf(checksum))];
    // Misses in the same bucket: a checksum cut short, one in lower case, one with a digit more.
    std::string lower = checksum;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Three misses come before two hits. The lookup yields once per miss (3) and stops at the
    // first hit, so "Second" is never reported; the lower-case miss shows that the comparison
    // keeps case.
    bucket = {{checksum.substr(0, 3), "Short"}, {lower, "Lower"}, {checksum + "0", "Longer"},
              {checksum, "Win32/Test.Known"}, {checksum, "Second"}};
    // The next bucket, wrapping at kBucketCount, gets an entry that must add no yields.
    ctx.database.buckets[static_cast<std::size_t>((BucketOf(checksum) + 1) % kBucketCount)] = {{"F", "Other"}};

    const std::uint64_t before = app.loop.Yields();
    ASSERT_TRUE(ScanFile(ctx, pe));
    EXPECT_EQ(app.loop.Yields() - before, 3u);
    EXPECT_EQ(f.lvMalware->Text(0, 0), "Win32/Test.Known");
}

TEST_F(ScanFileTest, InfectorPassComesFirstAndOnlyFromPeOffset65) {
    struct Case {
        const char* what;
        Bytes entry;
        std::uint32_t e_lfanew;
        bool signed_;
        Row expected;  // name, information, icon; no row when the name is empty
    };
    // The infector pass runs before the database lookup and only when the PE header lies at offset
    // 65 or later. Sality at 64 is missed, yet a signed file at 64 is still found through the
    // database.
    const Case cases[] = {
        {"Sality host", kSality, 0x80, false, {"Win32/Sality.A", "", "", "Infected file", 2}},
        {"Mabezat.A body: PW: cut off", kMabezatA, 0x80, false, {"Win32/Mabezat.A", "", "", "Virus file", 0}},
        {"the infector wins over the database", kSality, 0x80, true, {"Win32/Sality.A", "", "", "Infected file", 2}},
        {"header at 64: no infector pass", kSality, 64, false, {}},
        {"header at 64: still looked up", kSality, 64, true, {"Win32/Test.Known", "", "", "Virus file", 0}},
        {"header at 65", kSality, 65, false, {"Win32/Sality.A", "", "", "Infected file", 2}},
    };
    // n gives each case a file of its own.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes image = BuildPe(EntryImage(c.entry, c.e_lfanew));
        const std::string path = Put("case" + std::to_string(++n) + ".exe", image);
        if (c.signed_) Sign(path, "Win32/Test.Known");
        f.lvMalware->Clear();
        ctx.counters.VirusesFound = 0;

        const bool reported = ScanFile(ctx, path);

        const bool expected = !c.expected.name.empty();
        EXPECT_EQ(reported, expected);
        EXPECT_EQ(ctx.flags.LastFileDetected, expected);
        EXPECT_EQ(ctx.counters.VirusesFound, expected ? 1 : 0);
        if (!expected) {
            EXPECT_EQ(f.lvMalware->RowCount(), 0);
            continue;
        }
        // Path and size are known only here, so the loop fills them into the expected row.
        Row row = c.expected;
        row.path = path;
        row.size = GroupThousands(image.size(), ",");
        EXPECT_EQ(Rows(*f.lvMalware), std::vector<Row>{row});
    }
}

TEST_F(ScanFileTest, UnopenableFileClearsLastFileDetected) {
    const std::string infected = Put("infected.exe", BuildPe(EntryImage(kSality)));
    ASSERT_TRUE(ScanFile(ctx, infected));
    ASSERT_TRUE(ctx.flags.LastFileDetected);

    // A missing file gives false and clears LastFileDetected, but leaves the earlier row and
    // count.
    EXPECT_FALSE(ScanFile(ctx, app.DrivePath("missing.exe")));
    EXPECT_FALSE(ctx.flags.LastFileDetected);
    EXPECT_EQ(f.lvMalware->RowCount(), 1);
    EXPECT_EQ(ctx.counters.VirusesFound, 1);
}

TEST_F(ScanFileTest, SizeUsesTheUsersThousandsSeparator) {
    PeImage shape = EntryImage(Bytes{0x90});
    const std::size_t headerAndText = BuildPe(shape).size();
    // The overlay makes the file exactly 1,234,567 bytes, whatever its headers and section take.
    shape.overlay = Bytes(1'234'567 - headerAndText, 0x5A);
    const std::string path = Put("big.exe", BuildPe(shape));
    Sign(path, "Win32/Test.Big");
    // The system's separator is used as is, and an empty one gives no grouping.
    for (const auto& [separator, text] : {std::pair{",", "1,234,567"}, {".", "1.234.567"}, {"", "1234567"}}) {
        app.system.thousandsSeparator = separator;
        f.lvMalware->Clear();
        ASSERT_TRUE(ScanFile(ctx, path));
        EXPECT_EQ(f.lvMalware->Text(0, 2), text);
    }
    // Size 0 gives empty text, not "0".
    EXPECT_EQ(SizeText(ctx, 0), "");
}

TEST_F(ScanFileTest, TrustedFileIsNotReported) {
    const std::string known = Put("known.exe", BuildPe(test_support::TestSampleImage()));
    Sign(known, "Win32/Test.Known");
    const std::string infected = Put("infected.exe", BuildPe(EntryImage(kSality)));
    Trust(known);
    // The trust list matches regardless of case: the infected file is trusted through its
    // upper-cased path.
    Trust(platform::UpperCase(infected));

    for (const std::string& path : {known, infected}) {
        EXPECT_FALSE(ScanFile(ctx, path)) << path;
        EXPECT_FALSE(ctx.flags.LastFileDetected);
    }
    EXPECT_EQ(f.lvMalware->RowCount(), 0);
    EXPECT_EQ(ctx.counters.VirusesFound, 0);
    EXPECT_EQ(f.lbMalware->Caption(), ": 0 File(s)");
}

TEST_F(ScanFileTest, GuardRowsGoToTheAlertListAndCountNothing) {
    const Bytes known = BuildPe(test_support::TestSampleImage());
    const Bytes infected = BuildPe(EntryImage(kSality));
    const Bytes body = BuildPe(EntryImage(kMabezatA));
    const std::string knownPath = Put("guard/known.exe", known);
    const std::string infectedPath = Put("guard/infected.exe", infected);
    const std::string bodyPath = Put("guard/body.exe", body);
    Put("guard/readme.txt", Bytes{'h', 'i'});
    Sign(knownPath, "Win32/Test.Known");
    // Set beforehand so that the last check can show the guard leaves it alone.
    ctx.flags.LastFileDetected = true;

    // readme.txt and the missing file add no rows.
    for (const std::string& path : {knownPath, infectedPath, bodyPath, app.DrivePath("guard\\readme.txt"),
                                    app.DrivePath("guard\\missing.exe")}) {
        GuardScanFile(ctx, path);
    }

    const auto size = [](const Bytes& b) { return GroupThousands(b.size(), ","); };
    EXPECT_EQ(Rows(*app.rtp->lvRTP), (std::vector<Row>{
                                         {"Win32/Test.Known", knownPath, size(known), "Virus file", 0},
                                         {"Win32/Sality.A", infectedPath, size(infected), "Infected file", 2},
                                         {"Win32/Mabezat.A", bodyPath, size(body), "Virus file", 0},
                                     }));
    EXPECT_EQ(f.lvMalware->RowCount(), 0);
    EXPECT_EQ(ctx.counters.VirusesFound, 0);
    EXPECT_EQ(f.lbMalware->Caption(), ": 0 File(s)");
    EXPECT_TRUE(ctx.flags.LastFileDetected) << "the guard leaves the scan's flag alone";
}

TEST_F(ScanFileTest, WalkReportsHeuristicFindingsUnderTheirOptions) {
    // A fake double extension is malware; a program with far more bytes behind its sections
    // than in them is suspicious.
    const std::string fake = Put("walk/holiday.JPG.exe", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'});
    PeImage dirty = EntryImage(Bytes{0x90});
    dirty.overlay = Bytes(200'000, 0);
    const Bytes dirtyImage = BuildPe(dirty);
    // The section's raw data ends at 1,024 and 200,000 overlay bytes follow; the info text starts
    // with that count.
    ASSERT_EQ(dirtyImage.size(), 201'024u) << "the section's raw data ends at 1,024";
    const std::string dirtyPath = Put("walk/setup.exe", dirtyImage);
    Put("walk/clean.exe", BuildPe(EntryImage(Bytes{0x90})));

    WalkFolder(ctx, app.DrivePath("walk"), *f.lbObject, false, true);

    EXPECT_EQ(Rows(*f.lvMalware), (std::vector<Row>{{"Fake Extension", fake, "11", "Malware File", 3}}));
    EXPECT_EQ(Rows(*f.lvInfo),
              (std::vector<Row>{{"Dirty PE File", dirtyPath, "201,024",
                                 "200000B.Contain too much additonal bytes - Potensial Dropper/Installer", 0}}));
    EXPECT_EQ(ctx.counters.VirusesFound, 1);
    EXPECT_EQ(ctx.counters.SuspiciousFound, 1);
    EXPECT_EQ(f.lbMalware->Caption(), ": 1 File(s)");
    EXPECT_EQ(f.lbInfo->Caption(), ": 1 File(s)");

    // Heuristics off, layout on: only the layout row; both off: nothing.
    f.ck2->SetValue(0);
    EXPECT_FALSE(ScanFile(ctx, fake));
    EXPECT_FALSE(ScanFile(ctx, dirtyPath));
    EXPECT_EQ(f.lvMalware->RowCount(), 1);
    EXPECT_EQ(f.lvInfo->RowCount(), 2);
    f.ck5->SetValue(0);
    // With ck5 at 0 as well, no further info row is added.
    ScanFile(ctx, dirtyPath);
    EXPECT_EQ(f.lvInfo->RowCount(), 2);
}

// The hot path's cost per file, whatever the outcome: one open, one close, the size asked once
// (twice for a reported file, whose row shows it), and a few small reads. The heuristics are
// off here: they read whole files by design, within their size limits.
class ScanFileCostTest : public test_support::EngineTest {
protected:
    Context ctx{platform};
    frmMain form{ctx};
    // ctx.main is set to the form before the form's options are changed.
    ScanFileCostTest() {
        ctx.main = &form;
        form.ck2->SetValue(0);
        form.ck5->SetValue(0);
    }
};

TEST_F(ScanFileCostTest, OneOpenOneCloseOneSizeQueryAndAFewSmallReads) {
    const Bytes sample = BuildPe(test_support::TestSampleImage());
    PeImage big = EntryImage(Bytes{0x90});
    // The entry point at 0x1000 lies beyond the first kilobyte, which allows up to 3 reads.
    big.sections[0].data.resize(0x3000, 0x90);  // entry point and checksum window beyond the first kilobyte
    big.entryOffset = 0x1000;
    PeImage cut = EntryImage(Bytes{0x90});
    cut.truncateTo = 0x90;  // the headers run past the end
    Bytes noise(100'000);
    // i * 31 + i / 7 truncated to 8 bits begins 0, 31 and so on, so the data has no MZ header and
    // varies throughout.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
    const std::string signedPath = Write("signed.exe", BuildPe(EntryImage(Bytes{0x91})));
    {
        FileCheckContext check;
        FileCheckScope scope(files, check, signedPath);
        const std::string checksum = FileChecksumOrFallback(scope.Bytes());
        ctx.database.buckets[static_cast<std::size_t>(BucketOf(checksum))].push_back({checksum, "Win32/Test.Known"});
    }
    struct Case {
        std::string path;
        std::uint64_t reads;  // at most
        bool reported;        // a row asks for the real size once more
    };
    const Case cases[] = {
        {Write("sample.exe", sample), 1, false},
        {Write("big.exe", BuildPe(big)), 3, false},
        {Write("cut.exe", BuildPe(cut)), 1, false},
        {Write("infected.exe", BuildPe(EntryImage(kSality))), 1, true},
        {signedPath, 1, true},
        {Write("noise.jpg", noise), 2, false},
        {Write("empty.txt", Bytes{}), 0, false},
    };
    for (const Case& c : cases) {
        fs.ResetCounts();
        EXPECT_EQ(ScanFile(ctx, c.path), c.reported) << c.path;
        EXPECT_EQ(fs.openHandles, 0) << c.path;
        // A reported file's row asks for the size once more: 2 queries instead of 1.
        EXPECT_EQ(fs.sizeQueries, c.reported ? 2u : 1u) << c.path;
        EXPECT_LE(fs.reads, c.reads) << c.path;
        EXPECT_LE(fs.largestRead, static_cast<std::uint64_t>(FileBytes::kHeadSize)) << c.path;
    }
    // Only infected.exe and signed.exe are reported.
    EXPECT_EQ(form.lvMalware->RowCount(), 2);
}

// ------------------------------------------------------------------ the database at start-up

const std::filesystem::path kShippedData = std::filesystem::path(VELNOR_SOURCE_DIR) / "resources" / "Data";
const std::filesystem::path kShippedSample =
    std::filesystem::path(VELNOR_SOURCE_DIR) / "resources" / "samples" / "velnor-test-sample.exe";

std::vector<std::string> Items(const ui::ListBox& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(list.Item(i));
    return items;
}

class DatabaseStartUpTest : public ScanFileTest {
protected:
    // Native form of the drive path Program\Data that WriteDatabase and InitializeProgram use.
    std::filesystem::path DataFolder() const { return std::filesystem::path(app.temp.Native()) / "Program" / "Data"; }
    void WriteDatabase(const std::vector<SignatureListEntry>& entries) {
        std::string error;
        // ASSERT in a void helper leaves only the helper; the calling test goes on.
        ASSERT_TRUE(WriteDatabaseFiles(ctx.files, app.DrivePath("Program\\Data"), entries, error)) << error;
    }
};

TEST_F(DatabaseStartUpTest, ShippedDatabaseIsLoadedListedAndFindsTheSample) {
    std::filesystem::create_directories(DataFolder());
    for (const auto& file : std::filesystem::directory_iterator(kShippedData)) {
        std::filesystem::copy_file(file.path(), DataFolder() / file.path().filename());
    }
    std::filesystem::create_directories(std::filesystem::path(app.temp.Native()) / "scan");
    std::filesystem::copy_file(kShippedSample, std::filesystem::path(app.temp.Native()) / "scan" / "sample.exe");

    InitializeProgram(ctx);

    // No dialog means every database file loaded.
    EXPECT_TRUE(app.dialogs.shown.empty());
    EXPECT_EQ(f.lbWorm->Caption(), ": 1");
    EXPECT_EQ(Items(*f.lstListWorm), std::vector<std::string>{"00001 - Velnor.TestSample"});
    WalkFolder(ctx, app.DrivePath("scan"), *f.lbObject, false, true);
    ASSERT_EQ(f.lvMalware->RowCount(), 1);
    EXPECT_EQ(f.lvMalware->Text(0, 0), "Velnor.TestSample");
    EXPECT_EQ(f.lvMalware->Text(0, 1), app.DrivePath("scan\\sample.exe"));
}

TEST_F(DatabaseStartUpTest, PanelListsNamesSortedAndNumberedAndStopsAtAMissingFile) {
    // Names are listed sorted with case ignored and A before a, each numbered with five digits.
    WriteDatabase({{"1A", "b"}, {"3B", "A"}, {"5C", "Five"}, {"C0", "c"}, {"3D", "a"}});
    {
        // A second TestApp loads a complete copy before a file is removed, so both outcomes are
        // seen.
        TestApp full;
        std::filesystem::copy(DataFolder(), std::filesystem::path(full.temp.Native()) / "Program" / "Data");
        InitializeProgram(*full.ctx);
        EXPECT_EQ(full.form->lbWorm->Caption(), ": 5");
        EXPECT_EQ(Items(*full.form->lstListWorm),
                  (std::vector<std::string>{"00001 - A", "00002 - a", "00003 - b", "00004 - c", "00005 - Five"}));
    }

    // Without 5x.vdf the load stops: one stop-icon dialog names the file and the count shows "-".
    // Only the names of 1A, 3B and 3D are listed, and every bucket from 5 on stays empty.
    std::filesystem::remove(DataFolder() / "5x.vdf");
    InitializeProgram(ctx);

    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    EXPECT_EQ(app.dialogs.shown[0].text, "External Database fail to load ( 5x.vdf )");
    EXPECT_EQ(app.dialogs.shown[0].style & platform::mb::kIconStop, platform::mb::kIconStop);
    EXPECT_EQ(f.lbWorm->Caption(), ": -");
    EXPECT_EQ(Items(*f.lstListWorm), (std::vector<std::string>{"00001 - A", "00002 - a", "00003 - b"}));
    for (int bucket = 5; bucket < kBucketCount; ++bucket) EXPECT_EQ(ctx.database.Count(bucket), 0) << bucket;
}

}  // namespace
}  // namespace velnor
