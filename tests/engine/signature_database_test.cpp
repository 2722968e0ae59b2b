/*
 * Tests reading, parsing, loading, listing and writing of the signature database. DatabaseFile
 * builds a bucket file as the reader expects it. The DatabaseTest fixture writes such files into
 * T:\Data and loads all buckets through LoadSignatureDatabase. Later tests produce the files with
 * WriteDatabaseFiles and load them back, and the SignatureList tests cover the text list the
 * writer's entries come from.
 */
#include "engine/signature_database.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "engine/checksum.h"
#include "engine/database_writer.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/faulty_files.h"

namespace velnor {
namespace {

using test_support::EngineTest;

// A database file as the program reads it: magic, length digits, fillers, scrambled payload.
Bytes DatabaseFile(std::string_view payload, std::string_view lengthDigits = {}, std::string_view magic = "QZ") {
    // Eight bytes hold six digits and the terminator. For example, a 23-byte payload gives
    // "000023".
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(payload.size()));
    // A non-empty lengthDigits replaces the real length, so a case can forge a header that
    // disagrees with the file size.
    std::string head = std::string(magic) + (lengthDigits.empty() ? std::string(digits) : std::string(lengthDigits)) + "%%";
    Bytes bytes(head.begin(), head.end());
    // Every payload byte is XORed with the key; the header stays plain.
    for (char c : payload) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) ^ kDatabaseKey));
    return bytes;
}

class DatabaseTest : public EngineTest {
protected:
    // The preset caption lets a failed load be seen to leave it unchanged.
    DatabaseTest() { lbWorm.SetCaption(": -"); }

    // Writes bucket files into T:\Data (payload per bucket; a missing key leaves the file out).
    void WriteBuckets(const std::map<int, std::string>& payloads) {
        for (const auto& [bucket, payload] : payloads) Write("Data\\" + DatabaseFileName(bucket), DatabaseFile(payload));
    }
    // An empty payload is refused, so each bucket gets a header-only payload to let a load succeed
    // with no entries.
    std::map<int, std::string> HeaderOnly() {
        std::map<int, std::string> payloads;
        for (int i = 0; i < kBucketCount; ++i) payloads[i] = "header";
        return payloads;
    }
    // Passing the owner window makes error dialogs owned, which FirstBadFileStopsLoading checks.
    bool Load() { return LoadSignatureDatabase(database, bas, dialogs, &owner, lbWorm, "T:\\"); }

    SignatureDatabase database;
    headless::HeadlessWindow owner{ui::WindowDescription{"frmMain", "Velnor DireDuvuz"}};
    headless::HeadlessLabel lbWorm{"lbWorm", ""};
};

TEST_F(DatabaseTest, ReadDatabaseFileAcceptsOnlyAnExactHeader) {
    const std::string payload = "header\r\nA0D4=Win32/Test";
    struct Case {
        const char* name;
        Bytes bytes;
        bool valid;
    };
    Bytes longer = DatabaseFile(payload);
    longer.push_back('x');
    Bytes shorter = DatabaseFile(payload);
    shorter.pop_back();
    const Case cases[] = {
        {"valid", DatabaseFile(payload), true},
        {"wrong magic", DatabaseFile(payload, {}, "QY"), false},
        {"lower-case magic", DatabaseFile(payload, {}, "qz"), false},
        {"length not a number", DatabaseFile(payload, "00a023"), false},
        {"length with a blank", DatabaseFile(payload, " 00023"), false},
        {"length one byte more than the file holds", DatabaseFile(payload, "000024"), false},
        {"file one byte longer", longer, false},
        {"file one byte shorter", shorter, false},
        {"empty payload", DatabaseFile(""), false},
        {"shorter than the header", Bytes{'Q', 'Z', '0'}, false},
        {"empty file", Bytes{}, false},
    };
    for (const Case& c : cases) {
        // Every case overwrites the same file; Write returns the path the reader opens.
        const std::string read = ReadDatabaseFile(files, Write("db.vdf", c.bytes));
        EXPECT_EQ(read, c.valid ? payload : "") << c.name;
    }
    EXPECT_EQ(ReadDatabaseFile(files, PathOf("missing.vdf")), "");
    // No case, including the failures, may leave a handle open.
    EXPECT_EQ(fs.openHandles, 0);
}

TEST_F(DatabaseTest, LinesSplitAtCrAndLoseTheirFirstCharacter) {
    std::vector<SignatureEntry> bucket;
    // The two-entry example: header, one entry, and the empty entry after the final CR LF.
    LoadBucketFromPayload("header\r\nA0D4=Win32/Test\r\n", bucket);
    ASSERT_EQ(bucket.size(), 2u);
    EXPECT_EQ(bucket[0].checksum, "A0D4");
    EXPECT_EQ(bucket[0].name, "Win32/Test");
    EXPECT_EQ(bucket[1].checksum, "");
    EXPECT_EQ(bucket[1].name, "");

    // CR alone: the first character of every checksum is lost. No "=": an empty name. A second
    // "=" ends the name.
    LoadBucketFromPayload("h\rA0D4=One\r\nB1\r\nC2=Two=extra\r\n=NoSum", bucket);
    ASSERT_EQ(bucket.size(), 4u);
    EXPECT_EQ(bucket[0].checksum, "0D4");
    EXPECT_EQ(bucket[1].checksum, "B1");
    EXPECT_EQ(bucket[1].name, "");
    EXPECT_EQ(bucket[2].name, "Two");
    EXPECT_EQ(bucket[3].checksum, "");
    EXPECT_EQ(bucket[3].name, "NoSum");

    // Names are ANSI in the file and UTF-8 in the program.
    LoadBucketFromPayload("h\r\nA=W\xF6rm", bucket);
    // The single code-page byte becomes a two-byte UTF-8 sequence.
    EXPECT_EQ(bucket[0].name, "W\xC3\xB6rm");
}

TEST_F(DatabaseTest, LoadsAllSixteenBucketsAndShowsTheTotal) {
    auto payloads = HeaderOnly();
    payloads[10] = "header\r\nA0D4=Win32/Test\r\n";
    payloads[3] = "header\r\n3F=First\r\n3F=Second";
    WriteBuckets(payloads);
    ASSERT_TRUE(Load());
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(database.Count(10), 2);
    EXPECT_EQ(database.Count(3), 2);
    // Bucket 10 holds its entry plus the empty trailing one, and bucket 3 holds two. Header-only
    // buckets add nothing, which gives 4.
    EXPECT_EQ(database.DatabaseTotal, 4);
    EXPECT_EQ(lbWorm.Caption(), ": 4");

    ASSERT_NE(database.Find("A0D4"), nullptr);
    EXPECT_EQ(database.Find("A0D4")->name, "Win32/Test");
    EXPECT_EQ(database.Find("3F")->name, "First");  // the first equal entry wins
    EXPECT_EQ(database.Find(""), nullptr);           // the empty trailing entry never matches
}

TEST_F(DatabaseTest, LookupIsCaseSensitiveAndSearchesOnlyTheChecksumsBucket) {
    auto payloads = HeaderOnly();
    // Lower-case "a0d4" goes to bucket 0, while "A0D4" is looked up in bucket 10, which holds only
    // B0D4, so the upper-case entry in bucket 0 is never reached.
    payloads[0] = "header\r\na0d4=Lower\r\nA0D4=InBucketZero";  // "a0d4" is bucket 0, and so is this file
    payloads[10] = "header\r\nB0D4=Other";
    WriteBuckets(payloads);
    ASSERT_TRUE(Load());
    EXPECT_EQ(database.Find("A0D4"), nullptr);
    ASSERT_NE(database.Find("a0d4"), nullptr);  // only text that is itself lower case finds it
}

TEST_F(DatabaseTest, FirstBadFileStopsLoadingWithAMessageNamingIt) {
    auto payloads = HeaderOnly();
    payloads[2] = "header\r\n2A=Two";
    payloads[7] = "header\r\n7A=Seven";
    payloads.erase(5);
    // Bucket 5's file is left out, while bucket 7's file exists but lies after it.
    WriteBuckets(payloads);

    EXPECT_FALSE(Load());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "External Database fail to load ( 5x.vdf )");
    EXPECT_EQ(dialogs.shown[0].style, platform::mb::kOk | platform::mb::kIconStop);
    EXPECT_TRUE(dialogs.shown[0].owned);
    EXPECT_EQ(lbWorm.Caption(), ": -");
    EXPECT_EQ(database.Count(2), 1);
    // Buckets are loaded in order and loading stops at 5, so bucket 7 stays empty even though its
    // file is valid.
    for (int bucket = 5; bucket < kBucketCount; ++bucket) EXPECT_EQ(database.Count(bucket), 0) << bucket;
    // The total counts only the entries loaded before the stop, but the caption keeps ": -".
    EXPECT_EQ(database.DatabaseTotal, 1);

    // An invalid file stops it the same way.
    Write("Data\\5x.vdf", DatabaseFile("header", "000099"));
    dialogs.shown.clear();
    EXPECT_FALSE(Load());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "External Database fail to load ( 5x.vdf )");
}

TEST_F(DatabaseTest, StoresAndCountsAtMost400EntriesPerBucket) {
    std::string payload = "header";
    // 450 entries A0 to A449 go to bucket 10. Only A0 to A399 are kept, and the rest are neither
    // stored nor counted.
    for (int i = 0; i < 450; ++i) payload += "\r\nA" + std::to_string(i) + "=N" + std::to_string(i);
    auto payloads = HeaderOnly();
    payloads[10] = payload;
    WriteBuckets(payloads);
    ASSERT_TRUE(Load());
    EXPECT_EQ(database.Count(10), 400);
    EXPECT_EQ(database.DatabaseTotal, 400);
    EXPECT_EQ(lbWorm.Caption(), ": 400");
    EXPECT_NE(database.Find("A399"), nullptr);
    EXPECT_EQ(database.Find("A400"), nullptr);
}

TEST_F(DatabaseTest, NameListIsSortedWithoutCaseAndThenNumbered) {
    database.buckets[12] = {{"C1", "c"}, {"C2", "b"}};
    // Rows are ordered ignoring case: "!" (33) and "1" (49) sort before letters, and "A", "b", "c"
    // follow in alphabetical order.
    database.buckets[1] = {{"11", "A"}, {"12", "!first"}, {"13", "10 digits"}};
    database.DatabaseTotal = 5;
    const std::vector<std::string> expected = {"00001 - !first", "00002 - 10 digits", "00003 - A", "00004 - b",
                                               "00005 - c"};
    // The result is the same whether or not the list box sorts by itself, and the stale row is
    // always removed.
    for (bool sorted : {true, false}) {
        headless::HeadlessListBox list("lstListWorm", sorted);
        list.AddItem("stale row");
        FillMalwareNameList(database, list);
        std::vector<std::string> rows;
        for (int i = 0; i < list.Count(); ++i) rows.push_back(list.Item(i));
        EXPECT_EQ(rows, expected) << (sorted ? "sorted list box" : "plain list box");
    }
}

TEST_F(DatabaseTest, WrittenFilesLoadBackEntryForEntry) {
    const std::vector<SignatureListEntry> entries = {
        {"A0D4", "Win32/Test"}, {"1F", "W\xC3\xB6rm"}, {"A1", "Second in A"}, {"0", "Zero"}, {"a1", "lower"}};
    std::string error;
    ASSERT_TRUE(WriteDatabaseFiles(bas, "T:\\Data", entries, error)) << error;
    ASSERT_TRUE(Load());
    // The writer ends the files without a trailing CR LF, so no empty entries are added to the
    // five.
    EXPECT_EQ(database.DatabaseTotal, 5);  // no empty trailing entries
    EXPECT_EQ(database.Count(10), 2);
    // Within a bucket, entries keep the order of the input list.
    EXPECT_EQ(database.buckets[10][1].name, "Second in A");
    EXPECT_EQ(database.Find("1F")->name, "W\xC3\xB6rm");
    // "0" and lower-case "a1" both go to bucket 0, while "A0D4" and "A1" go to bucket 10.
    EXPECT_EQ(database.Count(0), 2);  // "0" and "a1"
    for (int bucket : {2, 9, 15}) EXPECT_EQ(database.Count(bucket), 0);
}

TEST_F(DatabaseTest, WriterRefusesWhatCannotBeLoadedBackAndWritesNothing) {
    const std::vector<SignatureListEntry> good = {{"A0D4", "Fine"}};
    struct Case {
        const char* name;
        std::vector<SignatureListEntry> entries;
    };
    std::vector<SignatureListEntry> full, overfull;
    for (int i = 0; i < 401; ++i) overfull.push_back({"B" + std::to_string(i), "N"});
    full.assign(overfull.begin(), overfull.end() - 1);
    const Case cases[] = {
        {"name with =", {{"A0D4", "a=b"}}},
        {"name with CR", {{"A0D4", "a\rb"}}},
        {"name with LF", {{"A0D4", "a\nb"}}},
        {"checksum with =", {{"A=0", "a"}}},
        {"name outside the code page", {{"A0D4", "W\xC5\x8Drm"}}},  // U+014D
        {"checksum outside the code page", {{"A0\xC4\x80", "a"}}},
        {"401 entries in one bucket", overfull},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(WriteDatabaseFiles(bas, "T:\\Data", c.entries, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        // The writer produces all sixteen files, even empty ones, so a missing 0x.vdf shows that
        // nothing at all was written.
        EXPECT_FALSE(Exists("Data/0x.vdf")) << c.name;
        EXPECT_FALSE(Exists("Data/Bx.vdf")) << c.name;
    }
    std::array<Bytes, kBucketCount> images;
    std::string error;
    // Exactly 400 entries in one bucket are accepted, so the limit lies at the 401st.
    EXPECT_TRUE(BuildDatabaseFiles(full, images, error)) << error;
}

TEST_F(DatabaseTest, AFailedWriteOrReplaceLeavesTheWholeOldDatabase) {
    const std::vector<SignatureListEntry> old = {{"A0D4", "Old.A"}, {"1F", "Old.1"}, {"EE", "Old.E"}};
    const std::vector<SignatureListEntry> replacement = {{"A0D4", "New.A"}, {"2F", "New.2"}, {"FF", "New.F"}};
    std::string error;
    ASSERT_TRUE(WriteDatabaseFiles(bas, "T:\\Data", old, error)) << error;
    std::map<int, Bytes> before;
    // Snapshot of every old file, which each failed attempt must leave byte for byte.
    for (int bucket = 0; bucket < kBucketCount; ++bucket) before[bucket] = Read("Data\\" + DatabaseFileName(bucket));

    struct Fault {
        const char* what;
        std::function<void(test_support::FaultyFiles&)> set;
    };
    const Fault faults[] = {
        {"the disk fills up at the tenth file", [](auto& f) { f.failWrite = 10; }},
        {"the disk fills up at the last file", [](auto& f) { f.failWrite = 16; }},
        {"the fifteenth file cannot be put in place", [](auto& f) { f.failReplace = 15; }},
    };
    for (const Fault& f : faults) {
        test_support::FaultyFiles faulty(fs);
        f.set(faulty);
        // A copy of the platform that swaps only the file service for the faulty one.
        const platform::Platform withFaults{faulty,           platform.system,   platform.shell,
                                            platform.dialogs, platform.tray,     platform.loop,
                                            platform.widgets, platform.registry, platform.protection,
                                            platform.network, platform.processes, platform.services,
                                            platform.shellWindows};
        basFile files(withFaults);
        EXPECT_FALSE(WriteDatabaseFiles(files, "T:\\Data", replacement, error)) << f.what;
        EXPECT_NE(error.find("as they were"), std::string::npos) << error;
        for (int bucket = 0; bucket < kBucketCount; ++bucket) {
            EXPECT_EQ(Read("Data\\" + DatabaseFileName(bucket)), before[bucket]) << f.what << " " << bucket;
        }
        // Temporary files from the failed attempt must be gone too, leaving only the sixteen
        // database files.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(NativeOf("Data")), std::filesystem::directory_iterator()),
                  kBucketCount)
            << f.what << ": nothing left behind";
        ASSERT_TRUE(Load());
        EXPECT_EQ(database.Find("A0D4")->name, "Old.A") << f.what;
    }
}

TEST(SignatureList, ParsesHeaderThenEntriesWithEitherLineEnd) {
    std::vector<SignatureListEntry> entries;
    std::string error;
    // The first line is always the header, even when it looks like an entry. The blank line is
    // skipped, only the first "=" splits, and "3D=" gives an empty name.
    ASSERT_TRUE(ParseSignatureList("A0D4=looks like an entry but is the header\n1F=One\r\n\r\n2E=Two=x\n3D=", entries, error));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].checksum, "1F");
    EXPECT_EQ(entries[0].name, "One");
    EXPECT_EQ(entries[1].name, "Two=x");  // kept, and refused by the writer
    EXPECT_EQ(entries[2].name, "");

    EXPECT_FALSE(ParseSignatureList("header\n1F=One\nno equals sign\n", entries, error));
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
    EXPECT_TRUE(entries.empty());

    // Every line end, alone or mixed: CR alone, LF alone, CR LF.
    struct Case {
        const char* text;
        std::vector<std::string> checksums;  // empty: refused
    };
    const Case cases[] = {
        {"header\r1F=One\r2E=Two\r", {"1F", "2E"}},
        {"header\r\n1F=One\r\n2E=Two", {"1F", "2E"}},
        {"header\n1F=One\r2E=Two\r\n\r\n3D=Three\n", {"1F", "2E", "3D"}},
        {"header only", {}},
        {"header\r\n\r\n\n\r", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const bool parsed = ParseSignatureList(c.text, entries, error);
        EXPECT_EQ(parsed, !c.checksums.empty()) << c.text;
        std::vector<std::string> checksums;
        // The entries vector is reused across cases, so a refused parse must leave it empty for
        // this comparison to hold.
        for (const auto& e : entries) checksums.push_back(e.checksum);
        EXPECT_EQ(checksums, c.checksums) << c.text;
        if (!parsed) {
            EXPECT_NE(error.find("no entry"), std::string::npos) << error;
        }
    }
}

}  // namespace
}  // namespace velnor
