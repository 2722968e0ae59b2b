/*
 * Tests the folder walker. Covered: HasListedExtension's suffix match, WalkFolder's counting,
 * progress and quick-scan filtering, PreCount's folder and file tallies, StopWalk cutting both
 * short, the ScanTrouble reports for entries that cannot be read, ListFolderFiles' limit and
 * ListFixedDrives' choice of drive letters. Files are written under the TestApp's temp folder and
 * passed to the walker as app.DrivePath paths. Yield hooks on the test loop let a test stop a walk
 * or delete files while it runs.
 */
#include "scan/walker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "model/context.h"
#include "model/frmMain.h"
#include "platform/posix/posix_folders.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using platform::DriveType;
using test_support::TestApp;

// The last three characters of the path are upper-cased and looked up in the list, with no dot
// needed. So "NOTEXE" matches, while "x.js" gives ".JS" and "a.c" gives "\A.C", neither of which
// is listed.
TEST(HasListedExtension, LooksAtTheLastThreeCharactersNotAtAnExtension) {
    struct Case {
        const char* path;
        bool listed;
    };
    const Case cases[] = {
        {"C:\\readme.txt", true},   {"C:\\index.html", true},  {"C:\\thumbs.db", true},
        {"C:\\NOTEXE", true},       {"C:\\x.js", false},       {"C:\\a.c", false},
        {"C:\\setup.Exe", true},    {"C:\\photo.jpg", false},  {"C:\\b.js", false},
        {"EXE", true},              {"C:\\dir.d\\a.scr", true}, {"C:\\cafe\u00E9xe", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HasListedExtension(c.path, QuickScanExtensions), c.listed) << c.path;
    // Both sides are upper-cased, so a lower-case list still matches.
    EXPECT_TRUE(HasListedExtension("C:\\a.xyz", "abc xyz")) << "the list is upper-cased too";
    // The match is by characters: three two-byte letters are compared as three characters, and
    // they match their upper-case forms rather than plain ASCII.
    EXPECT_FALSE(HasListedExtension("C:\\\u00E9\u00E9\u00E9", "EEE")) << "three characters, not three bytes";
    EXPECT_TRUE(HasListedExtension("C:\\x\u00E9\u00E9\u00E9", "\u00C9\u00C9\u00C9"));
}

class WalkerTest : public ::testing::Test {
protected:
    TestApp app;
    Context& ctx = *app.ctx;
    frmMain& f = *app.form;
};

// Files at three depths all count, and the empty folder adds none. With PreCountActive set, PB1
// moves once per file. lbObject shows the folder being listed with "\\*.*" appended.
TEST_F(WalkerTest, WalkCountsEveryFileAtEveryDepthAndShowsTheFolder) {
    app.temp.Write("data/a.exe", "x");
    app.temp.Write("data/sub/b.exe", "x");
    app.temp.Write("data/sub/deeper/c.exe", "x");
    app.temp.MakeFolder("data/empty");
    ctx.flags.PreCountActive = true;
    f.PB1->SetMax(100);
    WalkFolder(ctx, app.DrivePath("data"), *f.lbObject, true, true);
    EXPECT_EQ(ctx.counters.FilesFound, 3);
    EXPECT_EQ(ctx.counters.FilesChecked, 3);
    EXPECT_EQ(f.lbFileFound->Caption(), ": 3");
    EXPECT_EQ(f.lbFileCheck->Caption(), ": 3");
    EXPECT_EQ(f.PB1->Value(), 3);
    EXPECT_TRUE(f.lbObject->Caption().ends_with("\\*.*")) << f.lbObject->Caption();
    EXPECT_TRUE(f.lbObject->Caption().starts_with(app.DrivePath("data\\"))) << f.lbObject->Caption();
}

// With ck1 on, every file is found but only listed extensions are checked. b.js is the one
// skipped, counted in FilesIgnored and shown in lbBypass. The trailing backslash on the folder
// path is accepted.
TEST_F(WalkerTest, QuickScanChecksListedFilesOnlyButFindsAll) {
    for (const char* name : {"q/a.txt", "q/b.js", "q/c.EXE", "q/thumbs.db"}) app.temp.Write(name, "x");
    f.ck1->SetValue(1);
    WalkFolder(ctx, app.DrivePath("q\\"), *f.lbObject, true, true);
    EXPECT_EQ(ctx.counters.FilesFound, 4);
    EXPECT_EQ(ctx.counters.FilesChecked, 3);
    EXPECT_EQ(ctx.counters.FilesIgnored, 1);
    EXPECT_EQ(f.lbBypass->Caption(), ": 1");

    f.ck1->SetValue(0);
    // The counters are reset so the second walk's numbers stand on their own.
    ctx.counters = ScanCounters{};
    WalkFolder(ctx, app.DrivePath("q"), *f.lbObject, true, true);
    EXPECT_EQ(ctx.counters.FilesChecked, 4);
    EXPECT_EQ(ctx.counters.FilesIgnored, 0);
}

// A missing folder is treated exactly like an empty one by both the walk and the count.
TEST_F(WalkerTest, MissingOrEmptyFolderChangesNothing) {
    app.temp.MakeFolder("empty");
    for (const char* folder : {"empty", "missing"}) {
        WalkFolder(ctx, app.DrivePath(folder), *f.lbObject, true, true);
        PreCount(ctx, app.DrivePath(folder), true);
    }
    EXPECT_EQ(ctx.counters.FilesFound, 0);
    EXPECT_EQ(ctx.counters.PreCountFiles, 0);
    EXPECT_EQ(ctx.counters.PreCountFolders, 0);
}

// Five files against a maximum of 2 leave PB1 at 2, not 5.
TEST_F(WalkerTest, ProgressBarHoldsAtItsMaximum) {
    for (int i = 0; i < 5; ++i) app.temp.Write("p/f" + std::to_string(i), "x");
    ctx.flags.PreCountActive = true;
    f.PB1->SetMax(2);
    WalkFolder(ctx, app.DrivePath("p"), *f.lbObject, true, true);
    EXPECT_EQ(f.PB1->Value(), 2);
}

// The status caption is rewritten as each sub-folder finishes. After the first of s1 and s2 it
// reads 1 folder and 2 files, and at the end 2 folders and 4 files.
TEST_F(WalkerTest, PreCountCountsAndReportsInnermostFirst) {
    for (const char* name : {"t/s1/a", "t/s1/b", "t/s2/c", "t/s2/d"}) app.temp.Write(name, "x");
    std::vector<std::string> statuses;
    app.loop.EveryYield([&] {
        const std::string s = f.lbStatus->Caption();
        if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
    });
    PreCount(ctx, app.DrivePath("t"), true);
    EXPECT_EQ(ctx.counters.PreCountFolders, 2);
    EXPECT_EQ(ctx.counters.PreCountFiles, 4);
    EXPECT_EQ(f.lbStatus->Caption(), "Buffering [ 2 folder(s), 4 File(s) & ");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses[1], "Buffering [ 1 folder(s), 2 File(s) & ") << "each folder reports when it is done";
}

// StopWalk at the second counted file ends the count at every depth, not just the current folder.
// It also clears PreCountActive and WalkActive.
TEST_F(WalkerTest, StopWalkEndsTheCountAtEveryLevel) {
    for (int i = 0; i < 4; ++i) {
        app.temp.Write("deep/l1/l2/l3/f" + std::to_string(i), "x");
        app.temp.Write("deep/l1/g" + std::to_string(i), "x");
        app.temp.Write("deep/h" + std::to_string(i), "x");
    }
    ctx.flags.PreCountActive = true;
    app.loop.EveryYield([&] {
        if (ctx.counters.PreCountFiles == 2) StopWalk(ctx);
    });
    PreCount(ctx, app.DrivePath("deep"), true);
    EXPECT_EQ(ctx.counters.PreCountFiles, 2);
    EXPECT_FALSE(ctx.flags.PreCountActive) << "a count cut short is no complete pre-count";
    EXPECT_FALSE(ctx.flags.WalkActive);

    // The next top-level call re-arms the walk.
    app.loop.EveryYield(nullptr);
    // A fresh top-level walk runs again after the stop and finds all 12 files.
    WalkFolder(ctx, app.DrivePath("deep"), *f.lbObject, false, true);
    EXPECT_EQ(ctx.counters.FilesFound, 12);
}

TEST_F(WalkerTest, StopWalkEndsTheWalkAtEveryLevel) {
    for (int i = 0; i < 3; ++i) {
        app.temp.Write("w/a/b/f" + std::to_string(i), "x");
        app.temp.Write("w/a/g" + std::to_string(i), "x");
        app.temp.Write("w/h" + std::to_string(i), "x");
    }
    app.loop.EveryYield([&] {
        if (ctx.counters.FilesFound == 1) StopWalk(ctx);
    });
    WalkFolder(ctx, app.DrivePath("w"), *f.lbObject, true, true);
    EXPECT_EQ(ctx.counters.FilesFound, 1);
}

// Three troubles are each reported through onScanTrouble while the walk carries on. b.exe is
// listed but deleted before it is read, the FIFO is no regular file, and "gone" is deleted before
// it is entered. later/y.exe is still found, giving 4.
TEST_F(WalkerTest, WhatItCannotLookAtIsToldNotCountedAndTheWalkGoesOn) {
    for (const char* name : {"t/a.exe", "t/b.exe", "t/c.exe", "t/gone/x.exe", "t/later/y.exe"}) app.temp.Write(name, "x");
    ASSERT_EQ(mkfifo(app.temp.NativePath("t/fifo.exe").c_str(), 0644), 0);
    std::vector<std::pair<ScanTrouble, std::string>> told;
    ctx.onScanTrouble = [&](ScanTrouble trouble, std::string_view path) { told.emplace_back(trouble, path); };
    // Once the walk has listed the folder and checked a.exe, b.exe and the folder "gone" vanish.
    app.loop.EveryYield([&] {
        // The Exists check makes the deletion happen once.
        if (ctx.counters.FilesFound == 1 && app.temp.Exists("t/b.exe")) {
            std::filesystem::remove(app.temp.NativePath("t/b.exe"));
            std::filesystem::remove_all(app.temp.NativePath("t/gone"));
        }
    });
    WalkFolder(ctx, app.DrivePath("t"), *f.lbObject, true, true);
    EXPECT_EQ(told, (std::vector<std::pair<ScanTrouble, std::string>>{
                        {ScanTrouble::UnreadableFile, app.DrivePath("t\\b.exe")},
                        {ScanTrouble::NotAFile, app.DrivePath("t\\fifo.exe")},
                        {ScanTrouble::UnreadableFolder, app.DrivePath("t\\gone")},
                    }));
    EXPECT_EQ(ctx.counters.FilesFound, 4) << "a, b, c and later\\y; the FIFO is no file";
    EXPECT_EQ(ctx.counters.FilesChecked, 4);

    told.clear();
    app.loop.EveryYield(nullptr);
    // The count sees a.exe, c.exe and later/y.exe; the FIFO is not counted and nothing is
    // reported.
    PreCount(ctx, app.DrivePath("t"), true);
    EXPECT_EQ(ctx.counters.PreCountFiles, 3);
    EXPECT_TRUE(told.empty()) << "the count reads no file and tells nothing";
    // A missing top folder is reported as UnreadableFolder under the path it was given.
    WalkFolder(ctx, app.DrivePath("missing"), *f.lbObject, true, true);
    EXPECT_EQ(told, (std::vector<std::pair<ScanTrouble, std::string>>{
                        {ScanTrouble::UnreadableFolder, app.DrivePath("missing")}}));
}

TEST_F(WalkerTest, TreesDeeperThanAnyPathTheSystemTakesAreWalkedWithFewDescriptors) {
    // 300 folders of 30-character names, each holding a file: over 9,000 bytes of path.
    const std::string name(30, 'n');
    // The tree is built with openat relative to the last folder's descriptor, because the full
    // path would be too long for the system to take.
    int current = open(app.temp.Native().c_str(), O_RDONLY | O_DIRECTORY);
    mkdirat(current, "deep", 0755);
    for (int i = 0; i < 300; ++i) {
        // Each step opens the next level and closes the previous one, so the test holds one
        // descriptor at a time.
        const int next = openat(current, i == 0 ? "deep" : name.c_str(), O_RDONLY | O_DIRECTORY);
        close(current);
        current = next;
        ASSERT_GE(current, 0) << i;
        close(openat(current, "f.exe", O_WRONLY | O_CREAT, 0644));
        // Every level makes the next folder, including the last, which stays empty. That is why
        // 300 folders are counted under "deep" along with 300 files.
        mkdirat(current, name.c_str(), 0755);
    }
    close(current);
    std::size_t mostOpen = 0;
    app.loop.EveryYield([&] { mostOpen = std::max(mostOpen, app.files.Held().OpenDescriptors()); });
    WalkFolder(ctx, app.DrivePath("deep"), *f.lbObject, true, true);
    EXPECT_EQ(ctx.counters.FilesFound, 300);
    EXPECT_EQ(ctx.counters.FilesChecked, 300);
    // While walking, the open descriptors never exceed the held-folder budget, and they are all
    // closed once the walk returns.
    EXPECT_LE(mostOpen, platform::posix::HeldFolders::DefaultBudget());
    EXPECT_GT(f.lbObject->Caption().size(), 9000u);
    EXPECT_EQ(app.files.Held().OpenDescriptors(), 0u);
    PreCount(ctx, app.DrivePath("deep"), true);
    EXPECT_EQ(ctx.counters.PreCountFiles, 300);
    EXPECT_EQ(ctx.counters.PreCountFolders, 300);
}

// The return value is the number of entries placed in the table, which loses its old contents.
// Folders and FIFOs are left out, and since the order is not fixed the test sorts before
// comparing.
TEST_F(WalkerTest, ListFolderFilesTakesFilesOnlyUpToItsLimit) {
    app.temp.Write("l/one.txt", "x");
    app.temp.Write("l/two.txt", "x");
    app.temp.MakeFolder("l/sub");
    ASSERT_EQ(mkfifo(app.temp.NativePath("l/pipe.txt").c_str(), 0644), 0);
    std::vector<std::string> table{"stale"};
    ASSERT_EQ(ListFolderFiles(ctx, app.DrivePath("l"), table), 2) << "no folder, no FIFO";
    std::sort(table.begin(), table.end());
    EXPECT_EQ(table, (std::vector<std::string>{app.DrivePath("l\\one.txt"), app.DrivePath("l\\two.txt")}));
    EXPECT_EQ(ListFolderFiles(ctx, app.DrivePath("missing"), table), 0);
    EXPECT_TRUE(table.empty());

    // Writing kMaxListedFiles files lists 1001 below. One more file makes the call list nothing
    // and empty the table.
    for (std::size_t i = 0; i < kMaxListedFiles; ++i) app.temp.Write("big/f" + std::to_string(i), "");
    EXPECT_EQ(ListFolderFiles(ctx, app.DrivePath("big"), table), 1001);
    app.temp.Write("big/one-too-many", "");
    EXPECT_EQ(ListFolderFiles(ctx, app.DrivePath("big"), table), 0);
    EXPECT_TRUE(table.empty());
}

// Letters C to K are typed in turn, and only Fixed and Removable drives are kept: C, D, G, I, J
// and K make 6. B and L are Fixed but lie outside C to K, so they are skipped.
TEST_F(WalkerTest, FixedDrivesAreTheFixedAndRemovableOnesFromCToK) {
    const DriveType types[] = {DriveType::Fixed,   DriveType::Removable, DriveType::CdRom,
                               DriveType::Remote,  DriveType::Fixed,     DriveType::RamDisk,
                               DriveType::Fixed,   DriveType::Removable, DriveType::Fixed};
    for (int i = 0; i < 9; ++i) {
        app.files.Drives().Set(static_cast<char>('C' + i), {app.temp.Native(), types[i], ""});
    }
    app.files.Drives().Set('B', {app.temp.Native(), DriveType::Fixed, ""});
    app.files.Drives().Set('L', {app.temp.Native(), DriveType::Fixed, ""});
    std::vector<std::string> roots;
    EXPECT_EQ(ListFixedDrives(ctx, roots), 6);
    EXPECT_EQ(roots, (std::vector<std::string>{"C:\\", "D:\\", "G:\\", "I:\\", "J:\\", "K:\\"}))
        << "all nine letters are looked at";
}

}  // namespace
}  // namespace velnor
