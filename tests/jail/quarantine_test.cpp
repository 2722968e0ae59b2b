/*
 * Tests the quarantine store end to end through a headless application. SendToQuarantine writes
 * records into a hidden folder on the drive root. ListQuarantineRecords and LoadQuarantineList
 * read them back into the list view, and ReleaseRecord, DeleteQuarantineRecord and the form's
 * buttons take them out again. Each test gets a fresh TestApp through the fixture, whose
 * constructor runs InitializeProgram, so the folder and its note exist before the test body
 * starts. Records come either from quarantining real files under "Work" or from hand-built bytes
 * (Record, Masked, Encoded), which lets tests feed headers and bodies the store would never write.
 * Dialog answers are queued before a click and the shown texts are read back afterwards, while
 * FaultyContext swaps in a file layer that fails on demand.
 */
#include "jail/quarantine.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "app/main_window.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "tests/support/faulty_files.h"
#include "tests/support/test_app.h"
#include "tests/support/utf16_by_hand.h"

namespace velnor {
namespace {

namespace mb = platform::mb;
using test_support::TestApp;

using test_support::Le;

// Native paths and every expected string are UTF-8, so each UTF-16 name passes through here before
// it is compared or used as a path.
std::string U8(std::u16string_view text) { return Utf16ToUtf8(text); }

// Names that production code must produce exactly; the fixture only ever compares them in their U8
// form.
const std::u16string kFolderName = u"\u06DEVelnor DireDuvuz\u06DE";
const std::u16string kExtension = u".\u06BC\u0695\u06BE";
const std::u16string kNoteName = u"R\u20AC\u20AAd.txt";

std::string Masked(std::string content) {
    // Only the first min(size, 100) bytes are XORed, so a 150-byte input keeps bytes 100..149 as
    // they are, and a 40-byte input is masked whole. XOR is its own inverse, so masking twice
    // gives the input back.
    for (std::size_t i = 0; i < std::min<std::size_t>(content.size(), 100); ++i) content[i] ^= kQuarantineMask;
    return content;
}

std::string Encoded(const std::string& plain) {
    // The codec works in place on a byte copy. EXPECT_TRUE records a failed encode but does not
    // stop the helper, which still returns whatever b holds.
    Bytes b(plain.begin(), plain.end());
    classHuffman codec;
    EXPECT_TRUE(codec.EncodeByte(b));
    return std::string(b.begin(), b.end());
}

// A record as the store writes it: header, separator, body.
std::string Record(std::u16string_view path, std::u16string_view size, std::u16string_view name,
                   const std::string& body) {
    // Only the header goes through Le; the "*****|" separator and the body are appended as raw
    // bytes. Each header field, the last one included, ends in "|".
    return Le(u"VDQ!" + std::u16string(path) + u"|" + std::u16string(size) + u"|" + std::u16string(name) + u"|") +
           "*****|" + body;
}

// Plain text that the codec compresses, and content of one repeated byte (stored).
std::string Compressible(std::size_t n) {
    // Appending the running length keeps the text repetitive without being a single repeated byte.
    // resize then cuts it to exactly n, so n = 0 gives an empty string.
    std::string s;
    while (s.size() < n) s += "The quarantine keeps what the fix took away. " + std::to_string(s.size()) + "\r\n";
    s.resize(n);
    return s;
}

// Shared setup and small readers for the folder, the list view and the dialogs, all built on one
// TestApp.
class QuarantineTest : public ::testing::Test {
protected:
    // InitializeProgram creates the quarantine folder and its note. FormLoaded is set because the
    // quarantine tab only reloads the list once start-up has finished.
    QuarantineTest() {
        InitializeProgram(ctx());
        app.form->FormLoaded = true;
    }

    Context& ctx() { return *app.ctx; }
    // A drive-style path such as "C:\\" followed by the folder name, as production code sees it,
    // unlike the native relative paths InJail gives to app.temp.
    const std::string& Folder() { return ctx().jail.QuarantineFolder; }
    // Native-relative paths inside the quarantine folder.
    std::string InJail(std::u16string_view name = u"") {
        // An empty name yields the folder itself.
        return U8(kFolderName) + (name.empty() ? std::string() : "/" + U8(name));
    }
    // Records the store writes are named by one character plus kExtension; the first one in an
    // empty store is U+0100.
    std::string RecordRel(char16_t c) { return InJail(std::u16string(1, c) + kExtension); }
    std::string RecordName(char16_t c) { return U8(std::u16string(1, c) + kExtension); }

    // The names in the quarantine folder other than the note.
    std::set<std::string> Records() {
        std::set<std::string> names;
        // Subfolders and files that are not records are counted as well; only the note is left
        // out.
        for (const auto& e : std::filesystem::directory_iterator(app.temp.NativePath(InJail()))) {
            const std::string name = e.path().filename().string();
            if (name != U8(kNoteName)) names.insert(name);
        }
        return names;
    }

    // Writes the file under "Work" and quarantines it; the answer of SendToQuarantine.
    std::int32_t Quarantine(std::string_view name, const std::string& content,
                            std::string_view malware = "Win32/Test") {
        app.temp.Write("Work/" + std::string(name), content);
        // The file is written through the native "Work/" path but handed to the store as a drive
        // path with a backslash.
        return SendToQuarantine(ctx(), app.DrivePath("Work\\" + std::string(name)), Folder(), malware);
    }

    headless::HeadlessListView& Jail() { return app.List(app.form->lvJail); }
    // The frame caption is where list loading reports "Count ( n )".
    std::string Count() { return app.form->frJail->Caption(); }
    void Click(const std::unique_ptr<ui::Button>& b) { app.Button(b).Click(); }
    // Loads the list and selects the row of a record.
    void Select(std::string_view recordName) {
        // Reloading first makes the rows reflect what is on disk now. Column 3 holds the record
        // name, and every other row is deselected so only the wanted record is acted on.
        LoadQuarantineList(ctx(), Folder());
        for (int r = 0; r < Jail().RowCount(); ++r) Jail().SetSelected(r, Jail().Text(r, 3) == recordName);
    }
    std::vector<std::string> Shown() {
        std::vector<std::string> texts;
        // Texts come back in the order the dialogs appeared, so tests clear the log before the
        // step they check.
        for (const auto& s : app.dialogs.shown) texts.push_back(s.text);
        return texts;
    }

    TestApp app;
};

// ------------------------------------------------------------------------ folder and names

TEST_F(QuarantineTest, StartUpMakesTheHiddenFolderWithItsNoteAndAnEmptyList) {
    // The folder sits on the drive root, carries the hidden attribute, and holds the note text as
    // UTF-16.
    EXPECT_EQ(Folder(), "C:\\" + U8(kFolderName));
    EXPECT_EQ(ctx().jail.QuarantineExtension, U8(kExtension));
    EXPECT_NE(app.files.GetAttributes(Folder()) & platform::attr::kHidden, 0u);
    EXPECT_EQ(app.temp.Read(InJail(kNoteName)),
              Le(u" - Halvorine Malware Cleaner - \r\n\r\nFolder ini adalah folder karantina ! \u263A\r\n\r\n"
                 u"\u2665 Velnor DireDuvuz \u2665"));
    // The note is not a record, so the freshly loaded list counts zero.
    EXPECT_EQ(Count(), "Count ( 0 )");

    // An existing folder is hidden again, and no note is written into it.
    std::filesystem::remove(app.temp.NativePath(InJail(kNoteName)));
    // The note is deleted and the hidden attribute is cleared first, so a later re-hide and a
    // missing note can both be seen.
    ASSERT_TRUE(app.files.SetAttributes(Folder(), platform::attr::kNormal));
    PrepareQuarantineFolder(ctx());
    EXPECT_NE(app.files.GetAttributes(Folder()) & platform::attr::kHidden, 0u);
    EXPECT_FALSE(app.temp.Exists(InJail(kNoteName)));

    // The drive root is the first three characters of the Windows folder.
    EXPECT_EQ(QuarantineFolderFor("D:\\WINNT"), "D:\\" + U8(kFolderName));
}

TEST_F(QuarantineTest, FilesBelowOneHundredBytesAreRefusedAndLeftInPlace) {
    struct Case {
        std::size_t size;
        std::int32_t result;
    };
    // The boundary cases 0, 99 and 100 show that 100 bytes is the smallest size accepted.
    for (const Case c : {Case{0, kQuarantineFailed}, Case{99, kQuarantineFailed}, Case{100, kQuarantineDone}}) {
        const std::string name = "f" + std::to_string(c.size) + ".bin";
        const std::size_t before = Records().size();
        EXPECT_EQ(Quarantine(name, Compressible(c.size)), c.result) << c.size;
        // The source stays in place only when quarantining fails, and the record count grows only
        // when it succeeds.
        EXPECT_EQ(app.temp.Exists("Work/" + name), c.result == kQuarantineFailed) << c.size;
        EXPECT_EQ(Records().size(), before + (c.result == kQuarantineDone ? 1 : 0)) << c.size;
    }
    // A source that does not exist fails the same way as one that is too small.
    EXPECT_EQ(SendToQuarantine(ctx(), app.DrivePath("Work\\missing.exe"), Folder(), "X"), kQuarantineFailed);
}

TEST_F(QuarantineTest, RecordHoldsTheHeaderTheSeparatorAndTheMaskedStream) {
    // 100 equal bytes mask to 100 equal bytes: a stored stream, checked byte for byte. Past the
    // first 100 bytes the content is not masked.
    const std::string stored(100, 'A');
    // 150 bytes: the first 100 get masked and the last 50 'B' bytes stay plain.
    const std::string longer = std::string(100, 'A') + std::string(50, 'B');
    ASSERT_EQ(Quarantine("a.bin", stored, "Trojan.Test"), kQuarantineDone);
    ASSERT_EQ(Quarantine("b.bin", longer, "Worm.Test"), kQuarantineDone);

    // The size field is the decimal byte count of the original file, "100" here and "150" below.
    EXPECT_EQ(app.temp.Read(RecordRel(u'\u0100')),
              Record(u"C:\\Work\\a.bin", u"100", u"Trojan.Test",
                     std::string("HE0\r") + std::string(100, 'A' ^ kQuarantineMask)));
    // U+0101 is the lower case of U+0100: the same name to the file system, so the next free name
    // is U+0102.
    EXPECT_EQ(app.temp.Read(RecordRel(u'\u0102')),
              Record(u"C:\\Work\\b.bin", u"150", u"Worm.Test",
                     Encoded(std::string(100, 'A' ^ kQuarantineMask) + std::string(50, 'B'))));
    // Exactly two records, which shows the name U+0101 was skipped.
    EXPECT_EQ(Records(), (std::set<std::string>{RecordName(u'\u0100'), RecordName(u'\u0102')}));
    // U+0103 is the lower case of U+0102.
    EXPECT_EQ(NextQuarantineName(ctx(), Folder()), U8(u"\u0104"));
}

// ------------------------------------------------------------------------ release

TEST_F(QuarantineTest, CompressedAndStoredRecordsReleaseByteIdentical) {
    struct Case {
        const char* file;
        std::string content;
        const char* stream;
    };
    // Compressible text is expected to produce an "HE3" stream, and 100 identical bytes an "HE0"
    // stored stream.
    const Case cases[] = {
        {"text.txt", Compressible(5000), "HE3"},
        {"same.bin", std::string(100, '\x90'), "HE0"},
    };
    for (const Case& c : cases) {
        // The log is cleared per case so that Shown holds only this case's two dialogs.
        app.dialogs.shown.clear();
        ASSERT_EQ(Quarantine(c.file, c.content), kQuarantineDone) << c.file;
        // The previous case released its record, so the store holds just the one written now.
        const std::string record = *Records().begin();
        const std::string bytes = app.temp.Read(InJail(Utf8ToUtf16(record)));
        EXPECT_NE(bytes.find(std::string("*****|") + c.stream), std::string::npos) << c.file;

        Select(record);
        // One Yes answers the confirmation. The message that follows names the folder of the
        // original path, without the file name.
        app.dialogs.answers = {mb::kIdYes};
        Click(app.form->cmdRelease);
        EXPECT_EQ(app.temp.Read("Work/" + std::string(c.file)), c.content) << c.file;
        EXPECT_TRUE(Records().empty()) << c.file;
        EXPECT_EQ(Shown(), (std::vector<std::string>{"Are you sure to release selected file?",
                                                     "File released to ( C:\\Work )"}));
        EXPECT_EQ(Count(), "Count ( 0 )");
    }
}

TEST_F(QuarantineTest, ReleaseChecksWritesAndNamesOneFolderWhateverSeparatorsTheRecordHolds) {
    // A stored stream of 100 'r' bytes, reused by every case below.
    const std::string body = "HE0\r" + Masked(std::string(100, 'r'));
    app.temp.MakeFolder("Work/sub");
    struct Case {
        std::string path;   // the record's original path
        const char* file;   // where the file lands
        std::string shown;  // the folder the message names
    };
    // Both "\" and "/" act as separators and ".." is resolved. A path that climbs out of Work
    // lands on the drive root, reported as "C:" with no backslash, and ".." above the root stays
    // at the root.
    const Case cases[] = {
        {app.DrivePath("Work\\sub/../../escaped.bin"), "escaped.bin", "C:"},
        {app.DrivePath("Work/sub\\./deep.bin"), "Work/sub/deep.bin", "C:\\Work\\sub"},
        {app.DrivePath("..\\..\\Work\\up.bin"), "Work/up.bin", "C:\\Work"},
    };
    for (const Case& c : cases) {
        // Each case rewrites the same record name, which the previous successful release removed.
        app.temp.Write(RecordRel(u'\u0100'), Record(Utf8ToUtf16(c.path), u"100", u"Evil", body));
        Select(RecordName(u'\u0100'));
        app.dialogs.shown.clear();
        app.dialogs.answers = {mb::kIdYes};
        Click(app.form->cmdRelease);
        EXPECT_EQ(app.temp.Read(c.file), std::string(100, 'r')) << c.path;
        EXPECT_EQ(Shown().back(), "File released to ( " + c.shown + " )") << c.path;
    }
    // The climbing path landed on the temp root, never under Work.
    EXPECT_FALSE(app.temp.Exists("Work/escaped.bin"));

    // A name that is no file name says so, for "Release..." as for "Release To...".
    for (const std::u16string path : {u"C:\\Work\\..", u"C:\\Work/", u""}) {
        app.temp.Write(RecordRel(u'\u0100'), Record(path, u"100", u"Evil", body));
        Select(RecordName(u'\u0100'));
        app.dialogs.shown.clear();
        app.dialogs.answers = {mb::kIdYes};
        Click(app.form->cmdRelease);
        // Whatever the refused form (a last part of "..", a trailing separator, or an empty path),
        // nothing is written and the record stays.
        EXPECT_EQ(Shown().back(), kReleaseNameRefused) << U8(path);
        EXPECT_TRUE(app.temp.Exists(RecordRel(u'\u0100'))) << U8(path);
    }
}

TEST_F(QuarantineTest, ALinkAtTheReleasedNameIsReplacedItselfNotFollowed) {
    ASSERT_EQ(Quarantine("doc.txt", Compressible(400)), kQuarantineDone);
    app.temp.Write("elsewhere/target.txt", "someone else's file");
    // A relative symlink at the destination points at a file outside Work.
    std::filesystem::create_symlink("../elsewhere/target.txt", app.temp.NativePath("Work/doc.txt"));
    // Without the overwrite flag, a link at the name counts as an existing destination.
    EXPECT_EQ(ReleaseRecord(ctx(), Folder(), RecordName(u'\u0100'), app.DrivePath("Work\\doc.txt"), false),
              ReleaseResult::DestinationExists);
    EXPECT_EQ(ReleaseRecord(ctx(), Folder(), RecordName(u'\u0100'), app.DrivePath("Work\\doc.txt"), true),
              ReleaseResult::Released);
    // With overwrite, the link itself is replaced: its target keeps its content and the name
    // becomes a regular file.
    EXPECT_EQ(app.temp.Read("elsewhere/target.txt"), "someone else's file");
    EXPECT_FALSE(std::filesystem::is_symlink(app.temp.NativePath("Work/doc.txt")));
    EXPECT_EQ(app.temp.Read("Work/doc.txt"), Compressible(400));
}

TEST_F(QuarantineTest, ReleaseOverAReadOnlyFileKeepsWhatItCarries) {
    ASSERT_EQ(Quarantine("tool.exe", Compressible(400)), kQuarantineDone);
    const std::string native = app.temp.Write("Work/tool.exe", "a read-only file of the same name");
    // 0555 makes the destination read-only before it is overwritten.
    ASSERT_EQ(chmod(native.c_str(), 0555), 0);
    // Filesystems without user extended attributes reject setxattr, and the test is then skipped
    // rather than failed.
    if (setxattr(native.c_str(), "user.DOSATTRIB", "0x3", 3, 0) != 0) GTEST_SKIP() << "no user attributes here";
    EXPECT_EQ(ReleaseRecord(ctx(), Folder(), RecordName(u'\u0100'), app.DrivePath("Work\\tool.exe"), true),
              ReleaseResult::Released);
    EXPECT_EQ(app.temp.Read("Work/tool.exe"), Compressible(400));
    struct stat info {};
    ASSERT_EQ(stat(native.c_str(), &info), 0);
    // The permission bits of the replaced file survive the release.
    EXPECT_EQ(info.st_mode & 07777, 0555u);
    char value[16] = {};
    // One byte of the buffer is kept for the terminator so EXPECT_STREQ reads a proper C string;
    // the call returns the 3 bytes stored.
    EXPECT_EQ(getxattr(native.c_str(), "user.DOSATTRIB", value, sizeof value - 1), 3);
    EXPECT_STREQ(value, "0x3");
}

TEST_F(QuarantineTest, ReleaseToAVanishedFolderKeepsTheRecordAndReleaseToThenSucceeds) {
    const std::string content = Compressible(3000);
    app.temp.Write("Gone/tool.exe", content);
    ASSERT_EQ(SendToQuarantine(ctx(), app.DrivePath("Gone\\tool.exe"), Folder(), "Win32/Test"), kQuarantineDone);
    // The whole original folder disappears after storing, so Release has nowhere to write.
    std::filesystem::remove_all(app.temp.NativePath("Gone"));
    const std::string record = RecordName(u'\u0100');

    Select(record);
    app.dialogs.answers = {mb::kIdYes};
    Click(app.form->cmdRelease);
    EXPECT_EQ(Shown().back(), "Original path is not avalaible  - use custom path to release file");
    // The warning is an owned dialog with the program's title and an OK button, and the record is
    // kept for a second try.
    EXPECT_TRUE(app.dialogs.shown.back().owned);
    EXPECT_EQ(app.dialogs.shown.back().title, "Velnor DireDuvuz");
    EXPECT_EQ(app.dialogs.shown.back().style, mb::kOk | mb::kIconWarning);
    EXPECT_EQ(Records(), std::set<std::string>{record});

    app.temp.MakeFolder("Other");
    app.dialogs.shown.clear();
    // The folder picker answer supplies the destination; the file name comes from the record's
    // original path.
    app.dialogs.folderAnswers = {app.DrivePath("Other")};
    app.dialogs.answers = {mb::kIdYes};
    Click(app.form->cmdReleaseTo);
    EXPECT_EQ(app.temp.Read("Other/tool.exe"), content);
    EXPECT_TRUE(Records().empty());
    // Release To asks its own confirmation text and reports the chosen folder.
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Are you sure to release selected file here ?",
                                                 "File released to ( C:\\Other )"}));
}

TEST_F(QuarantineTest, OverwriteIsAskedAndNoLeavesBothFiles) {
    const std::string original = Compressible(400);
    ASSERT_EQ(Quarantine("doc.txt", original), kQuarantineDone);
    const std::string record = RecordName(u'\u0100');
    const std::string recordBytes = app.temp.Read(RecordRel(u'\u0100'));
    // A different file now occupies the original name.
    app.temp.Write("Work/doc.txt", "a newer file of the same name");

    // Without a window the overwrite must be allowed explicitly.
    EXPECT_EQ(ReleaseRecord(ctx(), Folder(), record, app.DrivePath("Work\\doc.txt"), false),
              ReleaseResult::DestinationExists);

    Select(record);
    // Yes confirms the release and No declines the overwrite, so both the newer file and the
    // record bytes stay unchanged.
    app.dialogs.answers = {mb::kIdYes, mb::kIdNo};
    Click(app.form->cmdRelease);
    EXPECT_EQ(Shown().back(), "File is already exist. Do you want to over write?");
    EXPECT_EQ(app.temp.Read("Work/doc.txt"), "a newer file of the same name");
    EXPECT_EQ(app.temp.Read(RecordRel(u'\u0100')), recordBytes);

    // Yes twice overwrites the newer file and removes the record.
    app.dialogs.answers = {mb::kIdYes, mb::kIdYes};
    Click(app.form->cmdRelease);
    EXPECT_EQ(app.temp.Read("Work/doc.txt"), original);
    EXPECT_TRUE(Records().empty());
}

TEST_F(QuarantineTest, ABodyThatDoesNotDecodeKeepsItsRecordAndTellsTheUser) {
    std::string body = Encoded(Masked(Compressible(2000)));
    body[body.size() - 3] ^= 0x5A;  // the checksum no longer matches
    const std::string bytes = Record(u"C:\\Work\\bad.exe", u"2000", u"Bad", body);
    app.temp.Write(RecordRel(u'\u0100'), bytes);
    // Work exists and is empty, so is_empty proves no partial output was left behind.
    app.temp.MakeFolder("Work");

    Select(RecordName(u'\u0100'));
    app.dialogs.answers = {mb::kIdYes};
    Click(app.form->cmdRelease);
    // The record bytes are compared whole, so a failed decode neither deletes nor rewrites the
    // record.
    EXPECT_EQ(Shown().back(), "Quarantined file is damaged and cannot be released, it stays in quarantine !");
    EXPECT_EQ(app.temp.Read(RecordRel(u'\u0100')), bytes);
    EXPECT_TRUE(std::filesystem::is_empty(app.temp.NativePath("Work")));
}

// ------------------------------------------------------------------------ the list

// A header is anyone's to write: its size field may say anything. The list shows what the body
// releases, and a file is listed exactly when it can be released.
TEST_F(QuarantineTest, ListedExactlyWhenReleasableWithTheSizeTheBodyHas) {
    const std::string plain = Compressible(300);
    const std::string stored = "HE0\r" + Masked(plain);
    const std::string packed = Encoded(Masked(plain));
    // The three overwritten bytes are the length field the comment describes; nothing else in the
    // stream changes.
    std::string mBeyondData = packed;  // M says 2,000,000 bytes: no data section holds that many
    mBeyondData[5] = '\x80';
    mBeyondData[6] = '\x84';
    mBeyondData[7] = '\x1E';
    const std::u16string longPath = u"C:\\" + std::u16string(700, u'd') + u"\\long.exe";  // header past 1,000 bytes
    struct Case {
        const char* what;
        std::u16string name;
        std::string bytes;
        bool record;
    };
    // The records are named without kExtension, so listing depends on content, not on the name.
    // The size field only has to parse as a number (negative, twenty digits and zero all pass);
    // its value is never what is listed.
    const Case cases[] = {
        {"the size it says", u"a", Record(u"C:\\a.exe", u"300", u"A", packed), true},
        {"a size far beyond the body", u"b", Record(u"C:\\b.exe", u"2147483647", u"B", packed), true},
        {"a negative size", u"c", Record(u"C:\\c.exe", u"-5", u"C", stored), true},
        {"twenty digits", u"d", Record(u"C:\\d.exe", u"99999999999999999999", u"D", stored), true},
        {"a header past the first 1,000 bytes", u"e", Record(longPath, u"0", u"E", packed), true},
        {"no separator within the bound", u"far",
         Le(u"VDQ!C:\\far.exe|1|Far|") + std::string(kMaxQuarantineHeaderBytes, 'z') + "*****|" + stored, false},
        {"a size field that is no number", u"nan", Record(u"C:\\n.exe", u"12a", u"NaN", stored), false},
        {"an empty size field", u"none", Record(u"C:\\n.exe", u"", u"NaN", stored), false},
        {"two fields", u"two", Le(u"VDQ!C:\\t.exe|12") + "*****|" + stored, false},
        {"a NUL in the path", u"nul", Record(std::u16string(u"C:\\a.exe\0.txt", 13), u"1", u"Nul", stored), false},
        {"a body that is no stream", u"junk", Record(u"C:\\j.exe", u"300", u"J", "MZ" + plain), false},
        {"a body whose length cannot be", u"long", Record(u"C:\\l.exe", u"300", u"L", mBeyondData), false},
        {"an empty file", u"empty", "", false},
    };
    for (const Case& c : cases) app.temp.Write(InJail(c.name), c.bytes);
    // A subfolder inside the store must not be taken for a record.
    app.temp.MakeFolder(InJail(u"sub"));
    app.temp.MakeFolder("Out");

    std::set<std::string> listed;
    for (const QuarantineEntry& e : ListQuarantineRecords(ctx(), Folder())) {
        listed.insert(e.recordName);
        // Every listed entry reports 300, the length its body decodes to, whatever its header
        // said.
        EXPECT_EQ(e.size, 300) << e.recordName;
    }
    for (const Case& c : cases) {
        const std::string name = U8(c.name);
        EXPECT_EQ(listed.count(name) == 1, c.record) << c.what;
        // Every unlisted file answers NoSuchRecord on release and stays in the store, while each
        // listed one is released into Out and removed.
        const ReleaseResult released = ReleaseRecord(ctx(), Folder(), name, app.DrivePath("Out\\" + name), true);
        EXPECT_EQ(released, c.record ? ReleaseResult::Released : ReleaseResult::NoSuchRecord) << c.what;
        EXPECT_EQ(app.temp.Read("Out/" + name), c.record ? plain : "") << c.what;
        EXPECT_EQ(app.temp.Exists(InJail(c.name)), !c.record) << c.what;
    }
    // Exactly the five cases marked as records, none of the eight others.
    EXPECT_EQ(listed.size(), 5u);

    // The list's row of such a record.
    app.temp.Write(RecordRel(u'\u0100'), Record(u"C:\\Apps\\b.exe", u"2147483647", u"Win32/Big", packed));
    LoadQuarantineList(ctx(), Folder());
    ASSERT_EQ(Jail().RowCount(), 1);
    // Columns are malware name, original path, decoded size and record name, and the size column
    // ignores the 2147483647 in the header.
    EXPECT_EQ(Jail().Text(0, 0), "Win32/Big");
    EXPECT_EQ(Jail().Text(0, 1), "C:\\Apps\\b.exe");
    EXPECT_EQ(Jail().Text(0, 2), "300");
    EXPECT_EQ(Jail().Text(0, 3), RecordName(u'\u0100'));
    EXPECT_EQ(Count(), "Count ( 1 )");
}

TEST_F(QuarantineTest, TheSizeColumnGroupsThousandsWithTheLocalesSeparator) {
    // The separator comes from the system settings the test app provides, not from a fixed comma.
    app.system.thousandsSeparator = ".";
    ASSERT_EQ(Quarantine("big.exe", Compressible(1'234'567)), kQuarantineDone);
    LoadQuarantineList(ctx(), Folder());
    ASSERT_EQ(Jail().RowCount(), 1);
    EXPECT_EQ(Jail().Text(0, 2), "1.234.567");
    // A zero size is shown as an empty cell.
    EXPECT_EQ(QuarantineSizeText(0, ","), "");
    EXPECT_EQ(QuarantineSizeText(999, ","), "999");
    // A value past the 32-bit signed range still formats, three digits per group.
    EXPECT_EQ(QuarantineSizeText(2'147'483'648, ","), "2,147,483,648");
}

TEST_F(QuarantineTest, NoteAndTwoRecordsCountTwoAndTheListHasNoCap) {
    ASSERT_EQ(Quarantine("one.exe", Compressible(300)), kQuarantineDone);
    ASSERT_EQ(Quarantine("two.exe", Compressible(300)), kQuarantineDone);
    LoadQuarantineList(ctx(), Folder());
    // The note is in the folder but not in the count.
    EXPECT_EQ(Count(), "Count ( 2 )");
    EXPECT_EQ(Jail().Text(0, 2), "300");

    const std::string record = Record(u"C:\\m.exe", u"100", u"Many", "HE0\r" + Masked(std::string(100, 'm')));
    // A thousand more valid records, named r0 to r999 without the extension, all get listed.
    for (int i = 0; i < 1000; ++i) app.temp.Write(InJail(u"r" + Utf8ToUtf16(std::to_string(i))), record);
    LoadQuarantineList(ctx(), Folder());
    EXPECT_EQ(Count(), "Count ( 1002 )");
}

TEST_F(QuarantineTest, TheQuarantineTabReloadsOnlyOnceStartUpHasFinished) {
    auto& tabs = TestApp::H<headless::HeadlessTabStrip>(app.form->TabTool);
    int earlier = 0;
    // A handler the tab strip already had keeps running.
    app.form->TabTool->onTabChange = [&earlier](int) { ++earlier; };
    WireQuarantine(ctx());
    app.temp.Write(RecordRel(u'\u0100'), Record(u"C:\\a.exe", u"100", u"A", "HE0\r" + Masked(std::string(100, 'a'))));

    // While start-up is unfinished, choosing the quarantine tab must not load the record already
    // on disk.
    app.form->FormLoaded = false;
    tabs.UserSelect(kTabQuarantine);
    EXPECT_EQ(Count(), "Count ( 0 )");
    app.form->FormLoaded = true;
    // Choosing another tab after start-up does not reload either.
    tabs.UserSelect(kTabProcesses);
    EXPECT_EQ(Count(), "Count ( 0 )");
    tabs.UserSelect(kTabQuarantine);
    EXPECT_EQ(Count(), "Count ( 1 )");
    // The earlier handler ran on all three selections, so wiring chains it rather than replacing
    // it.
    EXPECT_EQ(earlier, 3);
}

TEST_F(QuarantineTest, HeaderClicksSortAscendingThenDescending) {
    // Column 0 shows the malware name, which here equals the file name, written in the order b, c,
    // a.
    for (const char* name : {"b", "c", "a"}) {
        app.temp.Write(InJail(Utf8ToUtf16(name)),
                       Record(u"C:\\x.exe", u"100", Utf8ToUtf16(name), "HE0\r" + Masked(std::string(100, 'q'))));
    }
    LoadQuarantineList(ctx(), Folder());
    const auto names = [&] {
        std::string s;
        for (int r = 0; r < Jail().RowCount(); ++r) s += Jail().Text(r, 0);
        return s;
    };
    // The first click sorts ascending and the second one reverses it.
    Jail().ClickColumn(0);
    EXPECT_EQ(names(), "abc");
    Jail().ClickColumn(0);
    EXPECT_EQ(names(), "cba");
}

// ------------------------------------------------------------------------ kill and clear

TEST_F(QuarantineTest, KillDeletesTheSelectedRecordsAndClearAllEveryListedOne) {
    for (const char* name : {"a.exe", "b.exe", "c.exe"}) {
        ASSERT_EQ(Quarantine(name, Compressible(200)), kQuarantineDone);
    }
    // A file that is not a record is never listed, so neither kill nor clear ever touches it.
    app.temp.Write(InJail(u"junk.bin"), "not a record");
    LoadQuarantineList(ctx(), Folder());
    // Rows 0 and 2 are selected; row 1's record name is kept to check it survives.
    Jail().SetSelected(0, true);
    Jail().SetSelected(2, true);
    const std::string kept = Jail().Text(1, 3);

    // No answers the confirmation, so all three records plus the junk file stay.
    app.dialogs.answers = {mb::kIdNo};
    Click(app.form->cmdKillPris);
    EXPECT_EQ(Records().size(), 4u);
    app.dialogs.answers = {mb::kIdYes};
    Click(app.form->cmdKillPris);
    EXPECT_EQ(Records(), (std::set<std::string>{kept, "junk.bin"}));
    EXPECT_EQ(Count(), "Count ( 1 )");

    app.dialogs.shown.clear();
    app.dialogs.answers = {mb::kIdYes};
    // Clear All deletes every listed record but leaves the unlisted junk file and the note.
    Click(app.form->cmdClearJail);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Are you sure to clear all file(s) in Velnor DireDuvuz Quarantine ?",
                                                 "All file(s) killed !"}));
    EXPECT_EQ(Records(), std::set<std::string>{"junk.bin"});
    EXPECT_TRUE(app.temp.Exists(InJail(kNoteName)));
    EXPECT_EQ(Count(), "Count ( 0 )");

    // An empty list: the question, and nothing after it.
    app.dialogs.shown.clear();
    app.dialogs.answers = {mb::kIdYes};
    Click(app.form->cmdClearJail);
    EXPECT_EQ(Shown().size(), 1u);
}

// ------------------------------------------------------------------------ names from outside

TEST_F(QuarantineTest, RecordNamesAndReleasedNamesStayInsideTheirFolders) {
    app.temp.Write("Work/keep.txt", "keep");
    // A record name that climbs out of the store is refused both for delete and for release, and
    // the file it names stays intact.
    EXPECT_FALSE(DeleteQuarantineRecord(ctx(), Folder(), "..\\Work\\keep.txt"));
    EXPECT_EQ(ReleaseRecord(ctx(), Folder(), "../Work/keep.txt", app.DrivePath("Work\\out.txt"), true),
              ReleaseResult::NoSuchRecord);
    EXPECT_EQ(app.temp.Read("Work/keep.txt"), "keep");

    // "Release To..." takes the file name from the record, after its last "\" or "/": a name that
    // would leave the chosen folder releases nothing and says why.
    app.temp.MakeFolder("Other");
    const std::string body = "HE0\r" + Masked(std::string(100, 'e'));
    struct Case {
        std::u16string path;
        const char* released;  // nullptr: nothing
    };
    // Refused forms are a last part of ".", "..", ". .", "...", one with ":", an empty last part
    // and an empty path. Any ".." before the last separator is dropped, so only the final
    // component is used inside Other.
    const Case cases[] = {
        {u"C:\\x\\..", nullptr},
        {u"C:\\x/.", nullptr},
        {u"C:\\x\\. .", nullptr},
        {u"C:\\x\\...", nullptr},
        {u"C:\\x\\a:stream", nullptr},
        {u"C:\\x\\", nullptr},
        {u"", nullptr},
        {u"C:\\x/../../evil.dll", "Other/evil.dll"},
        {u"Z:\\tmp\\x/../../../PWNED", "Other/PWNED"},
        {u"bare.exe", "Other/bare.exe"},
    };
    for (const Case& c : cases) {
        app.temp.Write(RecordRel(u'\u0100'), Record(c.path, u"100", u"Evil", body));
        Select(RecordName(u'\u0100'));
        app.dialogs.shown.clear();
        app.dialogs.folderAnswers = {app.DrivePath("Other")};
        app.dialogs.answers = {mb::kIdYes};
        Click(app.form->cmdReleaseTo);
        if (c.released == nullptr) {
            // The refusal is the only dialog, so the name is checked before the confirmation is
            // asked.
            EXPECT_EQ(Shown(), std::vector<std::string>{kReleaseNameRefused}) << U8(c.path);
        }
        EXPECT_EQ(app.temp.Exists(RecordRel(u'\u0100')), c.released == nullptr) << U8(c.path);
        if (c.released) {
            EXPECT_EQ(app.temp.Read(c.released), std::string(100, 'e')) << U8(c.path);
        }
    }
    // Only the three accepted names reached Other.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app.temp.NativePath("Other")),
                            std::filesystem::directory_iterator()),
              3);
    EXPECT_FALSE(app.temp.Exists("evil.dll"));
    EXPECT_FALSE(app.temp.Exists("PWNED"));
}

// ------------------------------------------------------------------------ failures while storing

TEST_F(QuarantineTest, AFailedRecordWriteLeavesTheSourceAndNoRecordAndAKeptSourceIsReported) {
    // The faulty context shares the platform but routes file calls through FaultyFiles.
    test_support::FaultyContext faulty(app.platform);
    Context& store = faulty.ctx;
    // Filling the texts gives the faulty context the same quarantine folder as the app, as the
    // next line asserts.
    BuildQuarantineTexts(store);
    ASSERT_EQ(store.jail.QuarantineFolder, Folder());

    const std::string content = Compressible(4000);
    app.temp.Write("Work/victim.doc", content);
    const std::string path = app.DrivePath("Work\\victim.doc");
    struct Case {
        const char* what;
        std::function<void(test_support::FaultyFiles&)> fault;
    };
    const Case cases[] = {
        {"read-only folder", [](auto& f) { f.refuseCreate = true; }},
        {"full disk at the header", [](auto& f) { f.failWrite = 1; }},
        {"full disk in the body", [](auto& f) { f.failWrite = 3; }},
        {"flush refused", [](auto& f) { f.refuseFlush = true; }},
    };
    for (const Case& c : cases) {
        // Heal clears the previous case's fault before the next one is set.
        faulty.files.Heal();
        c.fault(faulty.files);
        EXPECT_EQ(SendToQuarantine(store, path, store.jail.QuarantineFolder, "Win32/Test"), kQuarantineFailed)
            << c.what;
        // On every failure the source is untouched and no partial record remains in the store.
        EXPECT_EQ(app.temp.Read("Work/victim.doc"), content) << c.what;
        EXPECT_TRUE(Records().empty()) << c.what;
    }

    // A source that will not go is reported, and its record is kept.
    faulty.files.Heal();
    // The record is written but the source will not delete, which is reported as
    // kQuarantineSourceKept.
    faulty.files.refuseDelete = true;
    EXPECT_EQ(SendToQuarantine(store, path, store.jail.QuarantineFolder, "Win32/Test"), kQuarantineSourceKept);
    EXPECT_EQ(app.temp.Read("Work/victim.doc"), content);
    EXPECT_EQ(Records(), std::set<std::string>{RecordName(u'\u0100')});

    faulty.files.refuseDelete = false;
    // The second attempt succeeds and takes the next free name, so the store holds two records.
    EXPECT_EQ(SendToQuarantine(store, path, store.jail.QuarantineFolder, "Win32/Test"), kQuarantineDone);
    EXPECT_FALSE(app.temp.Exists("Work/victim.doc"));
    EXPECT_EQ(Records().size(), 2u);
}

// A file that someone goes on writing while it is stored: the record keeps what was read, and
// the source, which now holds more or other bytes, is not deleted.
TEST_F(QuarantineTest, ASourceThatChangesWhileStoredIsKept) {
    test_support::FaultyContext faulty(app.platform);
    Context& store = faulty.ctx;
    BuildQuarantineTexts(store);
    const std::string content = Compressible(6000);
    const std::string path = app.DrivePath("Work\\log.txt");
    const std::string native = app.temp.NativePath("Work/log.txt");
    struct Case {
        const char* what;
        std::function<void()> change;  // done after the source's first read
        std::int32_t result;
        std::string sourceAfter;
    };
    // Appending or replacing the file keeps the source and the record. Rewriting two bytes in
    // place, same length, fails the whole store.
    const Case cases[] = {
        {"appended to", [&] { std::ofstream(native, std::ios::app) << "and more lines"; }, kQuarantineSourceKept,
         content + "and more lines"},
        {"rewritten in place between the two passes",
         [&] { std::fstream(native, std::ios::in | std::ios::out | std::ios::binary).write("\x01\x02", 2); },
         kQuarantineFailed, "\x01\x02" + content.substr(2)},
        {"replaced by another file",
         [&] {
             app.temp.Write("Work/new.txt", "the new file");
             std::filesystem::rename(app.temp.NativePath("Work/new.txt"), native);
         },
         kQuarantineSourceKept, "the new file"},
    };
    for (const Case& c : cases) {
        // Removing the folder gives each case an empty store, so Records can expect exactly one
        // entry.
        std::filesystem::remove_all(app.temp.NativePath(InJail()));
        app.temp.Write("Work/log.txt", content);
        bool changed = false;
        // The hook fires on each read, but the flag and the path check make the change happen
        // once, after the source's first read.
        faulty.files.afterRead = [&](std::string_view read, std::uint64_t) {
            if (read == path && !changed) {
                changed = true;
                c.change();
            }
        };
        EXPECT_EQ(SendToQuarantine(store, path, Folder(), "Win32/Test"), c.result) << c.what;
        // The hook is cleared so the release below reads without interference.
        faulty.files.afterRead = nullptr;
        EXPECT_EQ(app.temp.Read("Work/log.txt"), c.sourceAfter) << c.what;
        if (c.result == kQuarantineFailed) {
            EXPECT_TRUE(Records().empty()) << c.what;
            continue;
        }
        // The record releases exactly the bytes there were when storing began.
        ASSERT_EQ(Records().size(), 1u) << c.what;
        app.temp.MakeFolder("Out");
        // Release goes through the app's own context, not the faulty one.
        ASSERT_EQ(ReleaseRecord(ctx(), Folder(), *Records().begin(), app.DrivePath("Out\\log.txt"), true),
                  ReleaseResult::Released)
            << c.what;
        EXPECT_EQ(app.temp.Read("Out/log.txt"), content) << c.what;
    }
}

// A link in the store is no record: it is neither listed nor released, and deleting it removes
// the link alone; its target keeps its content, mode and attributes.
TEST_F(QuarantineTest, ALinkInTheStoreIsRemovedItselfAndNeverFollowed) {
    ASSERT_EQ(Quarantine("real.exe", Compressible(500)), kQuarantineDone);
    const std::string real = app.temp.NativePath(RecordRel(u'\u0100'));
    const std::string target = app.temp.Write("Work/precious.doc", "the user's own document");
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    // The result is recorded instead of skipping, since the test still holds on filesystems
    // without user attributes.
    const bool attributes = setxattr(target.c_str(), "user.DOSATTRIB", "0x2", 3, 0) == 0;
    struct Link {
        const char* name;
        std::string to;
    };
    // One link to a real record, one to a user document, and one dangling.
    const Link links[] = {{"to-a-record", real}, {"to-a-document", target}, {"to-nothing", target + ".gone"}};
    for (const Link& l : links) ASSERT_EQ(symlink(l.to.c_str(), app.temp.NativePath(InJail(Utf8ToUtf16(l.name))).c_str()), 0);

    // Only the real record is listed; none of the three links is.
    const auto listed = ListQuarantineRecords(ctx(), Folder());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].recordName, RecordName(u'\u0100'));
    app.temp.MakeFolder("Out");
    for (const Link& l : links) {
        EXPECT_EQ(ReleaseRecord(ctx(), Folder(), l.name, app.DrivePath("Out\\x"), true), ReleaseResult::NoSuchRecord)
            << l.name;
        // Deleting succeeds for each link, and lstat failing afterwards shows the link itself is
        // gone.
        EXPECT_TRUE(DeleteQuarantineRecord(ctx(), Folder(), l.name)) << l.name;
        struct stat info {};
        EXPECT_NE(lstat(app.temp.NativePath(InJail(Utf8ToUtf16(l.name))).c_str(), &info), 0) << l.name;
    }
    EXPECT_FALSE(app.temp.Exists("Out/x"));
    EXPECT_EQ(app.temp.Read("Work/precious.doc"), "the user's own document");
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The document's read-only mode is unchanged, so deleting the link did not touch its target.
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    if (attributes) {
        char text[16] = {};
        ASSERT_GT(getxattr(target.c_str(), "user.DOSATTRIB", text, sizeof text - 1), 0);
        EXPECT_STREQ(text, "0x2");
    }
    // Deleting the link to the record did not remove the record it pointed at.
    EXPECT_TRUE(std::filesystem::exists(real)) << "the record a link pointed at stays";
}

}  // namespace
}  // namespace velnor
