// The removable-media checks on a temporary folder mapped as removable drives: autorun texts and
// shortcut targets found on a stick and their copies found elsewhere, shortcut runners, autorun
// files in a drive root and hidden objects of a walk.
#include "engine/removable_media.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <cstring>
#include <filesystem>

#include "engine/checksum.h"
#include "engine/scan_file.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "platform/text.h"
#include "scan/walker.h"
#include "tests/support/result_rows.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using platform::DriveType;
using platform::ShortcutInfo;
using test_support::Row;
using test_support::Rows;
using test_support::TestApp;
using namespace std::string_literals;

TEST(AutorunTextNames, OnlyAnOccurrenceThatStandsAloneNamesAFile) {
    struct Case {
        const char* text;
        const char* path;
        bool named;
    };
    // After a match may come the end of the text, a line break, a tab, a space, a quote, ; or a
    // comma, but not = or \. Every occurrence is tried, so a later standalone one counts even when
    // an earlier one is part of a longer name.
    const Case cases[] = {
        {"[AUTORUN]\r\nOPEN=DATA\\RUN.EXE\r\n", "DATA\\RUN.EXE", true},
        {"[AUTORUN]\r\nOPEN=DATA\\RUN.EXE\r\n", "A", false},  // the letter A of [AUTORUN] names no file A
        {"[AUTORUN]\r\nOPEN=DATA\\RUN.EXE\r\n", "RUN.EXE", false},
        {"[AUTORUN]\r\nOPEN=DATA\\RUN.EXE2\r\n", "DATA\\RUN.EXE", false},
        {"SHELLEXECUTE=\"X.EXE\",Y.EXE", "X.EXE", true},
        {"SHELLEXECUTE=\"X.EXE\",Y.EXE", "Y.EXE", false},  // a comma ends a name, it does not begin one
        {"OPEN=E:\\DATA\\RUN.EXE", "DATA\\RUN.EXE", true},
        {"OPEN=:\\DATA\\RUN.EXE", "DATA\\RUN.EXE", false},
        {"RUN.EXE", "RUN.EXE", true},
        {"OPEN=RUN.EXE\tARG", "RUN.EXE", true},
        {"OPEN= RUN.EXE /S", "RUN.EXE", true},
        {"OPEN=XRUN.EXE RUN.EXE", "RUN.EXE", true},  // the second occurrence stands alone
        {"ICON=A.ICO", "A", false},
        {"OPEN=RUN.EXE", "", false},
        // The root of the drive written out, as Windows runs it.
        {"OPEN=\\RUN.EXE", "RUN.EXE", true},
        {"OPEN=.\\RUN.EXE", "RUN.EXE", true},
        {"SHELLEXECUTE=.\\RUN.EXE", "RUN.EXE", true},
        {"OPEN=\".\\DATA\\RUN.EXE\" /S", "DATA\\RUN.EXE", true},
        {"OPEN=..\\RUN.EXE", "RUN.EXE", false},
        {"OPEN=X.\\RUN.EXE", "RUN.EXE", false},
        {"OPEN=DATA\\.\\RUN.EXE", "RUN.EXE", false},
        // What may follow a name.
        {"OPEN=RUN.EXE;COMMENT", "RUN.EXE", true},
        {"ICON=RUN.EXE,0", "RUN.EXE", true},
        {"OPEN=\"RUN.EXE\"", "RUN.EXE", true},
        {"OPEN=RUN.EXE=", "RUN.EXE", false},
        {"OPEN=RUN.EXE\\", "RUN.EXE", false},
        // A file named A: only where A stands alone.
        {"[AUTORUN]\r\nOPEN=SETUP.EXE\r\nLABEL=MY DATA\r\nACTION=AUTOPLAY\r\n", "A", false},
        {"[AUTORUN]\r\nOPEN=A\r\n", "A", true},
    };
    // Many cases share a text, so each failure prints both the text and the path.
    for (const Case& c : cases) EXPECT_EQ(AutorunTextNames(c.text, c.path), c.named) << c.text << " / " << c.path;
}

TEST(AutorunText, NulsGoTheTextIsUpperCasedFromTheAnsiCodePage) {
    // The NUL after o is dropped and the text is upper-cased. The expected U+00C9 in place of each
    // byte 0xE9 shows that the bytes are read through the ANSI code page.
    EXPECT_EQ(AutorunText("o\0pen=r\xE9sum\xE9.exe"s), "OPEN=R\u00C9SUM\u00C9.EXE");
}

TEST(HiddenAttributeSets, OnlyTheListedValuesCount) {
    // Every value below 0x100 is tried. The listed values are hidden (2) alone or together with
    // read-only (1), system (4), directory (16) or archive (32): 3, 6, 18, 19, 22, 34, 35 and 50.
    // So 38 (hidden, system, archive) does not count.
    for (std::uint32_t value = 0; value < 0x100; ++value) {
        const bool listed = value == 2 || value == 3 || value == 6 || value == 18 || value == 19 || value == 22 ||
                            value == 34 || value == 35 || value == 50;
        EXPECT_EQ(IsHiddenAttributeSet(value), listed) << value;
    }
    // The invalid-attributes value must not count as hidden either.
    EXPECT_FALSE(IsHiddenAttributeSet(platform::attr::kInvalid));
}

// The temporary folder is C: (fixed); E: and F: are removable drives in it.
class RemovableTest : public ::testing::Test {
protected:
    // Both stick folders exist before each test, so Put can write under E: and F: at once.
    RemovableTest() {
        app.temp.MakeFolder("stick");
        app.temp.MakeFolder("other");
        app.files.Drives().Set('E', {app.temp.NativePath("stick"), DriveType::Removable, ""});
        app.files.Drives().Set('F', {app.temp.NativePath("other"), DriveType::Removable, ""});
    }
    // Writes `relative` under the drive's folder ("E:" -> stick, "F:" -> other, "C:" -> the root);
    // the drive path.
    std::string Put(std::string_view drivePath, std::string_view content) {
        // ToNative's result is dereferenced as is, so drivePath must start with a letter the
        // drives table maps.
        const std::string native = *app.files.Drives().ToNative(drivePath);
        // Cuts the temp folder and its separator off the native path, because app.temp.Write takes
        // a path relative to that folder.
        app.temp.Write(native.substr(app.temp.Native().size() + 1), content);
        return std::string(drivePath);
    }
    bool SetDosAttrib(std::string_view drivePath, const char* text) {
        // Stores attribute text such as "0x2" in the user.DOSATTRIB extended attribute. It returns
        // false when the file system refuses, and the callers then skip the test.
        return setxattr(app.files.Drives().ToNative(drivePath)->c_str(), "user.DOSATTRIB", text, std::strlen(text), 0) == 0;
    }
    void Trust(std::string_view path) {
        TrustList& list = ctx.trust.TrustedFiles;
        list.entries.emplace_back(path);
        list.upper.push_back(platform::UpperCase(path));
        // TrustedFiles keeps entries, their upper-case forms and a count side by side; all three
        // must grow together.
        list.count = static_cast<std::int32_t>(list.entries.size());
    }
    std::vector<std::string> SampleNames() const {
        std::vector<std::string> names;
        for (const UserSample& s : ctx.userSamples.entries) names.push_back(s.name);
        return names;
    }

    TestApp app;
    Context& ctx = *app.ctx;
    frmMain& f = *app.form;
};

TEST_F(RemovableTest, AFileTheAutorunTextNamesFiresAndItsCopiesAreFoundElsewhere) {
    Put("E:\\Autorun.inf", "[autorun]\r\nopen=data\\run.exe\r\n");
    const std::string content = "a worm's body, whatever it holds";
    const std::string run = Put("E:\\data\\run.exe", content);
    const std::string copy = Put("C:\\temp\\holiday.exe", content);
    std::string alike = content;
    alike[5] = '#';  // the same size and sampled bytes: the same checksum, another text
    const std::string other = Put("C:\\temp\\letter.txt", alike);
    const std::string named = Put("E:\\A", "the letter A stands in [autorun]");

    // The text names data\run.exe, so that file is reported and its checksum becomes a user
    // sample. holiday.exe on the fixed C: matches that sample, which is why it is checked after
    // run.exe. The row's 32 is the content's length in bytes.
    EXPECT_TRUE(ScanFile(ctx, run));
    // E:\A is not named, because the A inside [autorun] does not stand alone.
    EXPECT_FALSE(ScanFile(ctx, named));
    EXPECT_TRUE(ScanFile(ctx, copy));
    EXPECT_FALSE(ScanFile(ctx, other)) << "a sample of a text matches that text only";
    // The named file gets a "Malware File" row with icon 1; its copy gets a "Virus file" row with
    // icon 0.
    EXPECT_EQ(Rows(*f.lvMalware), (std::vector<Row>{{"Detect With FSD", run, "32", "Malware File", 1},
                                                    {"Detect With FSD", copy, "32", "Virus file", 0}}));
    EXPECT_EQ(SampleNames(), std::vector<std::string>{"Detect With FSD"}) << "the file A became no sample";
    EXPECT_EQ(ctx.counters.VirusesFound, 2);
}

TEST_F(RemovableTest, AShortcutTargetInTheRootIsRememberedAndReportedWhenReached) {
    const std::string target = Put("E:\\x\\y.exe", "the program a shortcut runs");
    Put("E:\\Photos.lnk", "a shortcut");
    app.shell.shortcuts["E:\\Photos.lnk"] = ShortcutInfo{true, "E:\\x\\y.exe", ""};
    const std::string first = Put("E:\\a.txt", "checked first");

    // The first file checked on the drive makes the check find the root shortcut and cache its
    // upper-cased target, which is also added as a sample; a.txt itself is not reported.
    EXPECT_FALSE(ScanFile(ctx, first)) << "the first file of the drive only looks for the target";
    EXPECT_EQ(ctx.heuristicCaches.ShortcutTargetCache, "E:\\X\\Y.EXE");
    EXPECT_EQ(SampleNames(), std::vector<std::string>{"Detect With FSD"});
    EXPECT_TRUE(CheckRemovableTarget(ctx, "e:\\x\\Y.exe")) << "the cached target, whatever the case of the drive letter";
    // Reached by the walk, the target is a sample by then.
    EXPECT_TRUE(ScanFile(ctx, target));
    // The 27-byte target is reported as a "Virus file" sample match, not as a "Malware File" row.
    EXPECT_EQ(Rows(*f.lvMalware), (std::vector<Row>{{"Detect With FSD", target, "27", "Virus file", 0}}));
}

TEST_F(RemovableTest, NothingFiresOnAFixedDriveOrOnAnotherStick) {
    Put("E:\\autorun.inf", "[autorun]\r\nopen=run.exe\r\n");
    app.shell.shortcuts["E:\\go.lnk"] = ShortcutInfo{true, "E:\\run.exe", ""};
    Put("E:\\go.lnk", "a shortcut");
    const std::string onStick = Put("E:\\run.exe", "named");
    const std::string otherStick = Put("F:\\run.exe", "named on E only");
    const std::string fixed = Put("C:\\run.exe", "named on E only, and C is fixed");

    // E:'s autorun text and shortcut make run.exe fire there; the same name on stick F: and on
    // fixed C: does not.
    EXPECT_TRUE(ScanFile(ctx, onStick));
    EXPECT_FALSE(ScanFile(ctx, otherStick)) << "the caches belong to E:";
    EXPECT_FALSE(ScanFile(ctx, fixed));
    EXPECT_EQ(f.lvMalware->RowCount(), 1);

    // Back on E: the drive's text is read again (a file of another root emptied the cache).
    Put("E:\\autorun.inf", "[autorun]\r\nopen=other.exe\r\n");
    // The new text names other.exe, so E:\again\run.exe stays unreported, and the cache now holds
    // the re-read text upper-cased.
    EXPECT_FALSE(ScanFile(ctx, Put("E:\\again\\run.exe", "once more")));
    EXPECT_EQ(ctx.heuristicCaches.AutorunCache, "[AUTORUN]\r\nOPEN=OTHER.EXE\r\n");
}

TEST_F(RemovableTest, ALongAutorunTextCountsFromItsFirstOpenOrNotAtAll) {
    const std::string early = Put("E:\\early.exe", "named before OPEN");
    const std::string late = Put("E:\\late.exe", "named after OPEN");
    // The 300 semicolons make the text long. icon=early.exe comes before the first OPEN and is not
    // searched; open=late.exe comes after it and is.
    Put("E:\\autorun.inf", "[autorun]\r\nicon=early.exe\r\n" + std::string(300, ';') + "\r\nopen=late.exe\r\n");
    EXPECT_FALSE(ScanFile(ctx, early));
    EXPECT_TRUE(ScanFile(ctx, late));

    // Too long without any OPEN: no file of the drive is looked up, shortcuts neither.
    ctx.heuristicCaches = HeuristicCaches{};
    ctx.userSamples = UserSamples{};
    Put("E:\\autorun.inf", "[autorun]\r\nshellexecute=late.exe\r\n" + std::string(300, ';'));
    Put("E:\\go.lnk", "a shortcut");
    app.shell.shortcuts["E:\\go.lnk"] = ShortcutInfo{true, "E:\\late.exe", ""};
    // The file is scanned twice, so both the first read of the text and whatever it left cached
    // must answer false.
    EXPECT_FALSE(ScanFile(ctx, late));
    EXPECT_FALSE(ScanFile(ctx, late));
    EXPECT_TRUE(ctx.heuristicCaches.ShortcutTargetCache.empty());
}

// An autorun text larger than the cache keeps: nothing of it is held between files, and every
// file is looked up in the file itself with the answers of the whole text.
TEST_F(RemovableTest, AnAutorunTextTooLongToKeepGivesTheAnswersOfTheWholeText) {
    // Layout: icon=early.exe, 400 semicolons and open=first.exe, then kAutorunCacheBytes x's push
    // the text past what the cache keeps, and shellexecute=.\last.exe follows. early is expected
    // unnamed because it comes before the first OPEN.
    std::string text = "[autorun]\r\nicon=early.exe\r\n" + std::string(400, ';') + "\r\nopen=first.exe\r\n";
    text += std::string(kAutorunCacheBytes, 'x') + "\r\nshellexecute=.\\last.exe\r\n";
    Put("E:\\autorun.inf", text);
    struct Case {
        const char* file;
        bool named;
    };
    const Case cases[] = {{"E:\\early.exe", false}, {"E:\\first.exe", true}, {"E:\\last.exe", true}, {"E:\\other.exe", false}};
    for (const Case& c : cases) {
        Put(c.file, std::string("the program ") + c.file);
        EXPECT_EQ(ScanFile(ctx, c.file), c.named) << c.file;
        EXPECT_TRUE(ctx.heuristicCaches.autorunTooLong);
        EXPECT_TRUE(ctx.heuristicCaches.AutorunCache.empty());
        // The cache's storage is released for each file, not just emptied.
        EXPECT_LT(ctx.heuristicCaches.AutorunCache.capacity(), 64u) << "nothing of the text is held";
    }
    // The same text short enough to keep answers alike.
    text.replace(text.find(std::string(100, 'x')), kAutorunCacheBytes, std::string(1000, 'x'));
    Put("E:\\autorun.inf", text);
    // Caches and samples are reset so that the files reported above are looked up in the text
    // again rather than found as samples.
    ctx.heuristicCaches = HeuristicCaches{};
    ctx.userSamples = UserSamples{};
    for (const Case& c : cases) EXPECT_EQ(ScanFile(ctx, c.file), c.named) << c.file << " kept";
    EXPECT_FALSE(ctx.heuristicCaches.autorunTooLong);

    // Too long without any OPEN: no file of the drive is looked up, as for a short text.
    Put("E:\\autorun.inf", "[autorun]\r\nshellexecute=first.exe\r\n" + std::string(kAutorunCacheBytes + 10, ';'));
    ctx.heuristicCaches = HeuristicCaches{};
    ctx.userSamples = UserSamples{};
    EXPECT_FALSE(ScanFile(ctx, "E:\\first.exe"));
    EXPECT_TRUE(ctx.heuristicCaches.autorunUnusable);
}

TEST_F(RemovableTest, AFullSampleListStaysAsItIsAndTheFileStillFires) {
    // Fills the list to kMaxUserSamples entries with checksums "10", "11" and so on, each under
    // the name N.
    for (std::size_t i = 0; i < kMaxUserSamples; ++i) ASSERT_TRUE(ctx.userSamples.Append("1" + std::to_string(i), "N"));
    Put("E:\\autorun.inf", "open=run.exe");
    EXPECT_TRUE(ScanFile(ctx, Put("E:\\run.exe", "named")));
    EXPECT_EQ(ctx.userSamples.entries.size(), kMaxUserSamples);
    // The last entry is still "1" followed by kMaxUserSamples - 1, so no sample was added or
    // replaced for run.exe.
    EXPECT_EQ(ctx.userSamples.entries.back().checksum, "120");
}

// Shortcuts that start a runner: D:\photos.lnk -> wscript.exe //e:vbscript D:\x.vbs.
struct RunnerCase {
    const char* what;
    // The shell's answer for D:\photos.lnk.
    ShortcutInfo link;
    // Whether D: is mapped as removable or fixed.
    bool removable;
    // Whether D:\x.vbs is written.
    bool scriptExists;
    std::vector<Row> rows;
    // Expected VirusesFound; LastFileDetected must be set exactly when it is above 0.
    int viruses;
    // Expected number of locked files: 1 only when the script itself is reported.
    std::size_t locked;
};

TEST_F(RemovableTest, ShortcutRunnersAndTheProgramTheyStart) {
    const ShortcutInfo wscript{true, "C:\\Windows\\System32\\WScript.exe", "//e:vbscript D:\\x.vbs"};
    const Row shortcut1{"Detect With FSD1", "D:\\photos.lnk", "N/A", "Malware Runner", 1};
    const Row script{"Detect With FSD", "D:\\x.vbs", "9", "Suspected", 1};
    // The runner row comes whatever the drive; the script named in the arguments, 9 bytes, is
    // added as "Suspected" only on a removable D: where it exists. A target made of a carriage
    // return and .COM on E: gives the name ending in 0 instead of 1.
    const RunnerCase cases[] = {
        {"script host on a stick", wscript, true, true, {shortcut1, script}, 2, 1},
        {"fixed drive: the shortcut only", wscript, false, true, {shortcut1}, 1, 0},
        {"script missing: the shortcut only", wscript, true, false, {shortcut1}, 1, 0},
        {"script on another drive", {true, "C:\\x\\wscript.exe", "//E:VBScript C:\\x.vbs"}, true, true, {shortcut1}, 1, 0},
        {"carriage return .com", {true, "E:\\\r.COM", ""}, true, true, {{"Detect With FSD0", "D:\\photos.lnk", "N/A", "Malware Runner", 1}}, 1, 0},
        {"an ordinary program", {true, "C:\\Windows\\notepad.exe", ""}, true, true, {}, 0, 0},
        {"no target", {true, "", ""}, true, true, {}, 0, 0},
    };
    for (const RunnerCase& c : cases) {
        SCOPED_TRACE(c.what);
        app.temp.MakeFolder("d");
        app.files.Drives().Set('D', {app.temp.NativePath("d"), c.removable ? DriveType::Removable : DriveType::Fixed, ""});
        // The shortcut's bytes are never parsed; app.shell.shortcuts supplies its target and
        // arguments.
        Put("D:\\photos.lnk", "not read: the shell answers");
        if (c.scriptExists) Put("D:\\x.vbs", "msgbox 1\n");
        app.shell.shortcuts["D:\\photos.lnk"] = c.link;

        ScanFile(ctx, "D:\\photos.lnk");
        EXPECT_EQ(Rows(*f.lvMalware), c.rows);
        EXPECT_EQ(ctx.counters.VirusesFound, c.viruses);
        EXPECT_EQ(ctx.flags.LastFileDetected, c.viruses > 0);
        // A reported script stays locked until ReleaseLockedFiles is called.
        EXPECT_EQ(ctx.files.LockedFileCount(), c.locked);

        // Locks, rows, counters and folder d are cleared so that each case starts afresh;
        // MakeFolder remakes d at the top of the loop.
        ctx.files.ReleaseLockedFiles();
        f.lvMalware->Clear();
        ctx.counters = ScanCounters{};
        std::filesystem::remove_all(app.temp.NativePath("d"));
    }
}

TEST_F(RemovableTest, ATrustedRunnerIsCheckedAsAnOrdinaryFileAndTheGuardCountsNothing) {
    // The shortcut holds the EICAR test text, so only trust keeps the file's own content check
    // from reporting it.
    Put("E:\\photos.LNK", "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
    app.shell.shortcuts["E:\\photos.LNK"] = ShortcutInfo{true, "C:\\wscript.exe", ""};
    Trust("E:\\photos.LNK");
    EXPECT_FALSE(ScanFile(ctx, "E:\\photos.LNK")) << "trusted: no runner row, and the file's own check trusts it too";
    EXPECT_EQ(f.lvMalware->RowCount(), 0);

    ctx.trust.TrustedFiles = TrustList{};
    // With trust dropped, the guard check writes the runner row to the guard's list and leaves the
    // scan's counters and malware label at zero.
    GuardScanFile(ctx, "E:\\photos.LNK");
    EXPECT_EQ(Rows(*app.rtp->lvRTP), (std::vector<Row>{{"Detect With FSD1", "E:\\photos.LNK", "N/A", "Malware Runner", 1}}));
    EXPECT_EQ(ctx.counters.VirusesFound, 0);
    EXPECT_EQ(f.lbMalware->Caption(), ": 0 File(s)");
}

// Autorun files of a drive root, through the root phase of a run (E: lies in C..K).
TEST_F(RemovableTest, AnAutorunFileInADriveRootIsReportedWhenHiddenOrWhenItRunsTheScriptHost) {
    struct Case {
        const char* attributes;
        std::string content;
        bool trusted;
        bool reported;
    };
    // A hidden value from the listed set reports the file unless it is trusted, and 38 is not in
    // that set. Otherwise only a text running WScript.exe reports it, trusted or not, even with a
    // NUL inside the name; cscript.exe does not.
    const Case cases[] = {
        {"0x22", "[autorun]\r\nlabel=harmless\r\n", false, true},  // hidden, archive: 34
        {"0x2", "[autorun]\r\nlabel=harmless\r\n", true, false},   // trusted
        {"0x6", "[autorun]\r\nlabel=harmless\r\n", false, true},    // hidden, system: 6
        {"0x26", "[autorun]\r\nlabel=harmless\r\n", false, false},  // hidden, system, archive: 38
        {"0x26", "[autorun]\r\nopen=WScript.exe go.vbs\r\n", true, true},  // not hidden: no trust asked
        {"0x0", "[autorun]\r\nshell\\open\\command=w\0script.exe x.js\r\n"s, false, true},
        {"0x0", "[autorun]\r\nopen=cscript.exe x.js\r\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attributes) + " " + c.content);
        const std::string autorun = Put("E:\\AUTORUN.inf", c.content);
        if (!SetDosAttrib(autorun, c.attributes)) GTEST_SKIP() << "the file system keeps no user attributes";
        if (c.trusted) Trust(autorun);
        // ScanStopped is cleared so that each ScanRoots run goes through.
        ctx.flags.ScanStopped = false;
        // ScanRoots checks the drive roots, E: among them; FilesChecked 1 shows that only
        // AUTORUN.inf is checked in each run.
        ScanRoots(ctx, *f.lbObject);
        std::vector<Row> expected;
        // A reported row shows the file's size, which is the content's length.
        if (c.reported) expected.push_back({"Detect With FSD", autorun, std::to_string(c.content.size()), "Malware Runner", 1});
        EXPECT_EQ(Rows(*f.lvMalware), expected);
        EXPECT_EQ(ctx.counters.VirusesFound, c.reported ? 1 : 0);
        EXPECT_EQ(ctx.counters.FilesChecked, 1);
        f.lvMalware->Clear();
        ctx.counters = ScanCounters{};
        ctx.trust.TrustedFiles = TrustList{};
    }
}

// Hidden objects of a walk, marked the way Windows marks them on a Linux disk.
class HiddenWalkTest : public RemovableTest {
protected:
    void SetUp() override {
        Put("C:\\w\\Secret\\inside.txt", "still walked");
        Put("C:\\w\\notes.txt", "hidden notes");
        Put("C:\\w\\eicar.com", "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
        Put("C:\\w\\song.mp3", "hidden and not checked by a quick scan");
        Put("C:\\w\\system.dat", "hidden and system");
        app.temp.MakeFolder("w/System Volume");
        // Secret, notes.txt and eicar.com get hidden (2), song.mp3 hidden archive (34), and
        // system.dat hidden system (6). System Volume gets 0x36 (54), which is outside the hidden
        // set and must not be listed.
        if (!SetDosAttrib("C:\\w\\Secret", "0x2") || !SetDosAttrib("C:\\w\\notes.txt", "0x2") ||
            !SetDosAttrib("C:\\w\\eicar.com", "0x2") || !SetDosAttrib("C:\\w\\song.mp3", "0x22") ||
            !SetDosAttrib("C:\\w\\system.dat", "0x6") || !SetDosAttrib("C:\\w\\System Volume", "0x36")) {
            GTEST_SKIP() << "the file system keeps no user attributes";
        }
    }
};

TEST_F(HiddenWalkTest, HiddenFoldersAndFilesTheCheckDidNotReportAreListedDimmed) {
    f.ck1->SetValue(1);  // QuickScan: song.mp3 is not checked, but still looked at
    WalkFolder(ctx, "C:\\w", *f.lbObject, false, true);
    // 12 and 17 are the byte lengths of the notes and system.dat texts; the folder row shows N/A
    // and icon 1.
    EXPECT_EQ(Rows(*f.lvHidden), (std::vector<Row>{{"notes.txt", "C:\\w\\notes.txt", "12", "Hidden File", 0},
                                                   {"Secret", "C:\\w\\Secret", "N/A", "Hidden Folder", 1},
                                                   {"song.mp3", "C:\\w\\song.mp3", "38", "Hidden File", 0},
                                                   {"system.dat", "C:\\w\\system.dat", "17", "Hidden File", 0}}));
    // Cut must be true for every hidden row.
    for (int row = 0; row < f.lvHidden->RowCount(); ++row) EXPECT_TRUE(f.lvHidden->Cut(row)) << row;
    EXPECT_EQ(Rows(*f.lvMalware).size(), 1u) << "eicar.com is malware, not also a hidden file";
    EXPECT_EQ(ctx.counters.HiddenFound, 4);
    EXPECT_EQ(f.lbHidden->Caption(), ": 4 File(s)");
    // The five are inside.txt in the hidden folder and the four hidden files at the top.
    EXPECT_EQ(ctx.counters.FilesFound, 5) << "the hidden folder is walked";
    EXPECT_EQ(ctx.counters.FilesIgnored, 2);
}

TEST_F(HiddenWalkTest, WithoutTheOptionNothingIsListed) {
    // With ck4 at 0, no hidden row is made.
    f.ck4->SetValue(0);
    WalkFolder(ctx, "C:\\w", *f.lbObject, false, true);
    EXPECT_EQ(f.lvHidden->RowCount(), 0);
    EXPECT_EQ(ctx.counters.HiddenFound, 0);
    // Switched on in the middle of a folder's walk: the entries listed without their bits are
    // asked one by one.
    f.ck4->SetValue(0);
    // AtYield(1, ...) sets ck4 at the walk's first yield. HiddenFound was 0, so reaching 4 shows
    // that every hidden object was still found.
    app.loop.AtYield(1, [&] { f.ck4->SetValue(1); });
    WalkFolder(ctx, "C:\\w", *f.lbObject, false, true);
    EXPECT_EQ(ctx.counters.HiddenFound, 4);
}

}  // namespace
}  // namespace velnor
