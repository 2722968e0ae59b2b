// Fixes act only on what the scan checked, inside the folder it was found in: a tree changed
// between the scan and the fix (a folder swapped for a link, a file replaced, a restore folder
// planted as a link) is not followed, files the fixes create never replace anything, and a delete
// changes nothing else of a file that has other names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/main_window.h"
#include "engine/scan_file.h"
#include "engine/user_samples.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "remedy/fix_actions.h"
#include "scan/dir_tree.h"
#include "scan/walker.h"
#include "tests/support/pe_builder.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;
namespace mb = platform::mb;
using test_support::TestApp;

// The name column of a row starts with kDone once its fix succeeded and with kFailed once it
// failed, so the tests compare whole texts built from these prefixes.
const std::string kDone = "\u221A - ";
const std::string kFailed = "! - ";

// Builds the test sample image and returns its bytes as a string for app.temp.Write. The fixture
// registers this sample, so a walk reports every copy of it as "Velnor.TestSample".
std::string Sample() {
    const Bytes image = test_support::BuildPe(test_support::TestSampleImage());
    return std::string(image.begin(), image.end());
}

class ContainedFixTest : public ::testing::Test {
protected:
    // Order matters: the program is initialized before the form is marked loaded, and every Yes/No
    // box answers Yes so each fix goes past its confirmation. The sample is registered from
    // "samples", a folder none of the walks below enter, so the walks do not report it.
    ContainedFixTest() {
        InitializeProgram(ctx());
        app.form->FormLoaded = true;
        app.dialogs.defaultYesNo = mb::kIdYes;
        // What the walks below must find: a temporary sample of the user's, kept outside them.
        app.temp.Write("samples/e.com", Sample());
        // EXPECT rather than ASSERT: if registration fails, the later row-count assertions still
        // stop the test.
        EXPECT_TRUE(AddUserSample(ctx(), app.DrivePath("samples\\e.com"), "Velnor.TestSample"));
    }

    Context& ctx() { return *app.ctx; }
    frmMain& f() { return *app.form; }
    headless::HeadlessListView& Malware() { return app.List(f().lvMalware); }
    headless::HeadlessListView& Hidden() { return app.List(f().lvHidden); }
    std::string Native(const std::string& rel) { return app.temp.NativePath(rel); }

    // The scan of one folder as a run walks it.
    void Walk(const std::string& rel) {
        // DrivePath takes drive-style paths, so "T/a" becomes "T\\a".
        std::string drive = rel;
        for (char& c : drive) c = c == '/' ? '\\' : c;
        WalkFolder(ctx(), app.DrivePath(drive), *f().lbObject, false, true);
    }
    // A row as the detector that reported the object adds it (for names the database lacks).
    int Finding(ui::ListView& list, const std::string& name, const std::string& rel, const std::string& info) {
        std::string drive = rel;
        for (char& c : drive) c = c == '/' ? '\\' : c;
        const std::string path = app.DrivePath(drive);
        // The row is added with icon 1. RememberObject then stores the identity of the object now
        // at the path, and the fix checks against that identity. A row added without it cannot be
        // fixed (see ARowWithoutAnIdentityIsNotActedOn).
        const int row = AddFinding(list, name, path, "", info, 1, kMainScrollThreshold);
        RememberObject(ctx(), list, row, path);
        return row;
    }
    void FixAll() { app.Button(f().cmdFixMalwareAll).Click(); }
    // Writes the 3 bytes "0x2" with no terminating NUL. setxattr fails where the file system has
    // no user attributes, and the callers then skip the test.
    bool Hide(const std::string& rel) { return setxattr(Native(rel).c_str(), "user.DOSATTRIB", "0x2", 3, 0) == 0; }
    std::string DosAttrib(const std::string& rel) {
        char buffer[32] = {};
        // Reads at most 31 bytes into a zeroed buffer. A missing attribute or an error gives n <=
        // 0 and so an empty string.
        const ssize_t n = getxattr(Native(rel).c_str(), "user.DOSATTRIB", buffer, sizeof buffer - 1);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    // T/a swapped for a link to the victim's folder, the way an attacker with write access to T
    // does it once the walk has passed.
    void SwapForLink() {
        // Renaming first keeps the walked contents at T/a.moved, where the test checks they
        // survive. The link target "../victim" is relative to T, so T/a now leads to the victim
        // folder.
        fs::rename(Native("T/a"), Native("T/a.moved"));
        fs::create_directory_symlink("../victim", Native("T/a"));
    }

    TestApp app;
};

// ------------------------------------------------------------------------ the tree changed

TEST_F(ContainedFixTest, AFolderSwappedForALinkAfterTheWalkLeadsTheFixNowhere) {
    app.temp.Write("T/a/e.com", Sample());
    app.temp.Write("victim/e.com", Sample());
    // The walk covers only T, so only T/a/e.com is reported. The copy in "victim" is the one the
    // swapped link would reach.
    Walk("T");
    ASSERT_EQ(Malware().RowCount(), 1);
    SwapForLink();

    FixAll();
    // The fix refuses to go through the link: the row is marked failed and the info says the
    // object was reached through a link.
    EXPECT_EQ(Malware().Text(0, kColumnName), kFailed + "Velnor.TestSample");
    EXPECT_EQ(Malware().Text(0, kColumnInfo), kObjectViaLinkInfo);
    EXPECT_TRUE(app.temp.Exists("victim/e.com"));
    // Neither the copy behind the link nor the originally walked file is removed.
    EXPECT_TRUE(app.temp.Exists("T/a.moved/e.com"));
    // The row is already marked failed, so the second click does not act on it again.
    FixAll();
    EXPECT_TRUE(app.temp.Exists("victim/e.com")) << "a second click changes nothing";
}

TEST_F(ContainedFixTest, AFolderSwappedDuringTheWalkLeavesTheFileOutsideAlone) {
    app.temp.Write("T/a/e.com", Sample());
    app.temp.Write("T/b/zz.txt", "walked after a");
    app.temp.Write("victim/e.com", Sample());
    // The walk is held on T\b's entry, after T\a\e.com was checked: the swap happens there.
    bool swapped = false;
    // The callback runs at every yield of the walk. The first row appears once T/a/e.com has been
    // checked, and the swap happens at that point. The flag keeps it to a single swap, because a
    // second rename would find T/a.moved already present.
    app.loop.EveryYield([&] {
        if (!swapped && Malware().RowCount() == 1) {
            SwapForLink();
            swapped = true;
        }
    });
    Walk("T");
    // Clearing the callback keeps FixAll's own yields from running it.
    app.loop.EveryYield(nullptr);
    ASSERT_TRUE(swapped);
    FixAll();
    EXPECT_EQ(Malware().Text(0, kColumnInfo), kObjectViaLinkInfo);
    EXPECT_TRUE(app.temp.Exists("victim/e.com"));
}

TEST_F(ContainedFixTest, UnhideThroughASwappedFolderTouchesNothingOutside) {
    app.temp.Write("T/a/h.txt", "hidden inside");
    app.temp.Write("victim/h.txt", "hidden outside");
    // Both files are hidden before the walk. Only the one inside T is reported, and the other
    // shows whether the unhide went through the link.
    if (!Hide("T/a/h.txt") || !Hide("victim/h.txt")) GTEST_SKIP() << "no user attributes here";
    f().ck4->SetValue(1);  // ScanHidden
    Walk("T");
    ASSERT_EQ(Hidden().RowCount(), 1);
    SwapForLink();

    app.Button(f().cmdFixHiddenAll).Click();
    EXPECT_EQ(Hidden().Text(0, kColumnName), kFailed + "h.txt");
    EXPECT_EQ(Hidden().Text(0, kColumnInfo), kObjectViaLinkInfo);
    // The attribute of the file behind the link is still the value Hide wrote.
    EXPECT_EQ(DosAttrib("victim/h.txt"), "0x2");
}

TEST_F(ContainedFixTest, AFileReplacedOrRewrittenAfterTheScanIsNotTheOneThatWasChecked) {
    app.temp.Write("T/saved.exe", Sample());
    app.temp.Write("T/edited.exe", Sample());
    Walk("T");
    ASSERT_EQ(Malware().RowCount(), 2);
    // A program saves a new document under the name (a new file renamed over it), and another
    // file is written in place.
    app.temp.Write("T/new.tmp", "the user's new document");
    // Renaming a new file over saved.exe puts a different file under the same name. edited.exe
    // keeps its file but gets new contents. Both rows end as "object changed", so the check
    // catches either case.
    fs::rename(Native("T/new.tmp"), Native("T/saved.exe"));
    app.temp.Write("T/edited.exe", Sample() + "appended by the user");

    FixAll();
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(Malware().Text(row, kColumnName), kFailed + "Velnor.TestSample") << row;
        EXPECT_EQ(Malware().Text(row, kColumnInfo), kObjectChangedInfo) << row;
    }
    // The user's replacement document is left exactly as written.
    EXPECT_EQ(app.temp.Read("T/saved.exe"), "the user's new document");
    EXPECT_TRUE(app.temp.Exists("T/edited.exe"));
}

TEST_F(ContainedFixTest, ARowWithoutAnIdentityIsNotActedOn) {
    app.temp.Write("T/x.exe", Sample());
    // AddFinding is called without RememberObject, so the row has a path but no stored identity.
    AddFinding(Malware(), "Velnor.TestSample", app.DrivePath("T\\x.exe"), "", "Virus file", 0, kMainScrollThreshold);
    FixAll();
    EXPECT_EQ(Malware().Text(0, kColumnInfo), kNoObjectInfo);
    EXPECT_TRUE(app.temp.Exists("T/x.exe"));
}

TEST_F(ContainedFixTest, SortedRowsKeepTheirOwnObjects) {
    app.temp.Write("T/b.exe", Sample());
    app.temp.Write("T/a.exe", Sample());
    Walk("T");
    ASSERT_EQ(Malware().RowCount(), 2);
    // A descending sort by path puts b.exe in row 0. The rows keep the objects remembered for
    // them, so the a.exe row, now in row 1, is the one found changed after a.exe is rewritten.
    Malware().SortByColumn(kColumnPath, false);  // b.exe first
    app.temp.Write("T/a.exe", "changed");
    FixAll();
    EXPECT_EQ(Malware().Text(0, kColumnPath), app.DrivePath("T\\b.exe"));
    EXPECT_EQ(Malware().Text(0, kColumnInfo), kDeletedInfo);
    EXPECT_EQ(Malware().Text(1, kColumnInfo), kObjectChangedInfo);
    EXPECT_EQ(app.temp.Read("T/a.exe"), "changed");
}

// ------------------------------------------------------------------------ a delete changes nothing else

TEST_F(ContainedFixTest, DeletingAHardLinkedFileLeavesItsOtherNameAsItWas) {
    app.temp.Write("T/e.com", Sample());
    app.temp.MakeFolder("outside");
    // The two names share one inode, so the mode and the user attribute set through T/e.com are
    // also visible through outside/e.com.
    fs::create_hard_link(Native("T/e.com"), Native("outside/e.com"));
    if (!Hide("T/e.com")) GTEST_SKIP() << "no user attributes here";
    // A read-only mode and a hidden attribute on the detected name are what the delete must not
    // leave changed on the other name.
    ASSERT_EQ(chmod(Native("T/e.com").c_str(), 0444), 0);
    Walk("T");
    ASSERT_EQ(Malware().RowCount(), 1);

    FixAll();
    EXPECT_EQ(Malware().Text(0, kColumnInfo), kDeletedInfo);
    EXPECT_FALSE(app.temp.Exists("T/e.com"));
    struct stat other {};
    ASSERT_EQ(stat(Native("outside/e.com").c_str(), &other), 0);
    // After T/e.com is gone, outside/e.com still has mode 0444 and its attribute is still "0x2".
    EXPECT_EQ(other.st_mode & 0777, 0444u);
    EXPECT_EQ(DosAttrib("outside/e.com"), "0x2");
}

// ------------------------------------------------------------------------ one file, one row

TEST_F(ContainedFixTest, ATickedStickGivesItsAutorunProgramOneRowAndDeleteAllFailsNothing) {
    // The drive-root phase reports the program the autorun file starts (and keeps it as a
    // temporary sample); the walk of the drive then reaches the same file again.
    app.temp.Write("usb/autorun.inf", "[autorun]\r\nopen=setup.exe\r\n");
    app.temp.Write("usb/setup.exe", "MZ the worm's installer");
    // Drive E is mapped to the "usb" folder as a removable drive with an empty third field.
    app.files.Drives().Set('E', {Native("usb"), platform::DriveType::Removable, ""});
    f().ck2->SetValue(1);  // UseHeuristic
    LoadTreeDir(ctx(), false, false);
    headless::HeadlessTreeView& tree = headless::As<headless::HeadlessTreeView>(*f().DirTree);
    ASSERT_NE(tree.FindKey("E:\\"), 0);
    tree.UserCheck(tree.FindKey("E:\\"));
    app.Button(f().cmdStartScan).Click();
    ASSERT_EQ(Malware().RowCount(), 1);
    // Two phases reached setup.exe, yet there is one row for it and one virus counted.
    EXPECT_EQ(ObjectPath(Malware(), 0), "E:\\setup.exe");
    EXPECT_EQ(ctx().counters.VirusesFound, 1);

    // Dialogs from the scan are cleared, so the count below covers only the fix's own boxes.
    app.dialogs.shown.clear();
    FixAll();
    EXPECT_EQ(Malware().Text(0, kColumnName), kDone + "Detect With FSD");
    EXPECT_EQ(Malware().Text(0, kColumnInfo), kDeletedInfo);
    EXPECT_EQ(app.dialogs.shown.size(), 1u) << "the confirmation only, no failure";
    EXPECT_FALSE(app.temp.Exists("usb/setup.exe"));
}

// ------------------------------------------------------------------------ what the cleaners write

TEST_F(ContainedFixTest, ARestoreFolderPlantedAsALinkOrAFileIsNotUsed) {
    // A Srigala carrier: the worm body, then "|||||" followed by one program starting with "MZ". A
    // successful clean would restore that program into the restore folder.
    const std::string carrier = "worm body|||||MZprogram one";
    for (const char* kind : {"link", "file"}) {
        SCOPED_TRACE(kind);
        Malware().Clear();
        app.temp.Write("T/w.exe", carrier);
        app.temp.Write("elsewhere/file_restore_(1).exe", "the user's program");
        if (std::string(kind) == "link") {
            // The link points to "elsewhere", which holds file_restore_(1).exe, the name the first
            // restored program would take.
            fs::create_directory_symlink("../elsewhere", Native("T/w.exe_FULL_RESTORE"));
        } else {
            app.temp.Write("T/w.exe_FULL_RESTORE", "a file in the way");
        }
        Finding(Malware(), "W32/Srigala.A", "T/w.exe", "Virus file");
        FixAll();
        EXPECT_EQ(Malware().Text(0, kColumnName), kFailed + "W32/Srigala.A");
        // Nothing is restored and the row is marked failed, because the restore folder is either a
        // link or a plain file.
        EXPECT_EQ(Malware().Text(0, kColumnInfo), "0 Restored");
        EXPECT_EQ(app.temp.Read("elsewhere/file_restore_(1).exe"), "the user's program");
        EXPECT_EQ(app.temp.Read("T/w.exe"), carrier) << "the carrier stays for another try";
        EXPECT_FALSE(app.temp.Exists("T/w.exe_restore.exe"));
        // Removes the obstacle before the next case. fs::remove on a symlink removes only the
        // link, and the "elsewhere" file is rewritten in the next loop anyway.
        fs::remove(Native("T/w.exe_FULL_RESTORE"));
    }
}

TEST_F(ContainedFixTest, CleanersTakeTheNextFreeNameAndReplaceNothing) {
    app.temp.Write("T/index.htm", "<p>home</p><SCRIPT Language=VBScript>dropper</SCRIPT>");
    // Each name a cleaner would write already holds a user file, so every output must go to the
    // next free name.
    app.temp.Write("T/index.htm.html", "the user's own page");
    app.temp.Write("T/w.exe", "worm|||||MZone|||||MZtwo");
    app.temp.Write("T/w.exe_restore.exe", "the user's restore");
    app.temp.Write("T/w.exe_FULL_RESTORE/file_restore_(1).exe", "an earlier restore");
    Finding(Malware(), "W32\\Ramnit.A|script", "T/index.htm", "Malware File");
    Finding(Malware(), "W32/Srigala.A", "T/w.exe", "Virus file");

    FixAll();
    EXPECT_EQ(Malware().Text(0, kColumnName), kDone + "W32\\Ramnit.A|script");
    EXPECT_EQ(Malware().Text(1, kColumnInfo), "2 Restored");
    EXPECT_EQ(app.temp.Read("T/index.htm.html"), "the user's own page");
    // " (2)" goes before the extension. index.htm.html is taken, so the script-free page goes to
    // "index.htm (2).html", with the VBScript block removed.
    EXPECT_EQ(app.temp.Read("T/index.htm (2).html"), "<p>home</p>");
    EXPECT_EQ(app.temp.Read("T/w.exe_restore.exe"), "the user's restore");
    // w.exe_restore.exe is taken, so the separate restore file goes to "w.exe_restore (2).exe" and
    // holds MZtwo, the last program in the carrier.
    EXPECT_EQ(app.temp.Read("T/w.exe_restore (2).exe"), "MZtwo");
    EXPECT_EQ(app.temp.Read("T/w.exe_FULL_RESTORE/file_restore_(1).exe"), "an earlier restore");
    // In the restore folder, file_restore_(1).exe is taken, so the first program gets "(1) (2)".
    // The second program keeps its own number, (2). Two programs give "2 Restored".
    EXPECT_EQ(app.temp.Read("T/w.exe_FULL_RESTORE/file_restore_(1) (2).exe"), "MZone");
    EXPECT_EQ(app.temp.Read("T/w.exe_FULL_RESTORE/file_restore_(2).exe"), "MZtwo");
    EXPECT_FALSE(app.temp.Exists("T/index.htm") || app.temp.Exists("T/w.exe"));
}

TEST_F(ContainedFixTest, ALinkInPlaceOfTheCleanPageIsNeitherFollowedNorReplaced) {
    app.temp.Write("T/index.htm", "<p>home</p><SCRIPT Language=VBScript>dropper</SCRIPT>");
    app.temp.Write("elsewhere/target.html", "someone else's file");
    // The link sits at the name the cleaned page would take. Writing through it would change the
    // file in "elsewhere".
    fs::create_symlink("../elsewhere/target.html", Native("T/index.htm.html"));
    Finding(Malware(), "W32\\Ramnit.A|script", "T/index.htm", "Malware File");
    FixAll();
    EXPECT_EQ(app.temp.Read("elsewhere/target.html"), "someone else's file");
    // The link is still a link, and the page goes to the next free name.
    EXPECT_TRUE(fs::is_symlink(Native("T/index.htm.html")));
    EXPECT_EQ(app.temp.Read("T/index.htm (2).html"), "<p>home</p>");
}

}  // namespace
}  // namespace velnor
