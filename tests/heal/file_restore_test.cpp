/*
 * Tests for the heal code that restores infected files. CleanScriptInfection cuts an HTML page
 * back to the bytes before its first case-exact script marker, writes that copy under a free name
 * beside the page, and then deletes the page. RestoreEmbeddedPrograms splits a carrier executable
 * at runs of five bars and writes every carried program into a "_FULL_RESTORE" folder. It copies
 * the last program beside the carrier as "_restore.exe" and deletes the carrier, but when the
 * carrier lies in the Windows or startup folder it only deletes it. A FaultyContext injects disk,
 * create, flush, read, copy, write, replace and delete failures, to check that no original goes
 * before its copies are complete.
 */
#include "heal/file_restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/support/faulty_files.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using test_support::FaultyContext;
using test_support::FaultyFiles;
using test_support::TestApp;

const std::string kPage = "<html><body>Holiday pictures \x01\x02\x00 and more</body></html>\r\n";
// The upper-case tag that opens this text is the marker CleanScriptInfection looks for; the page
// is appended twice around it in the first test so only the first occurrence decides the cut.
const std::string kDropper = "<SCRIPT Language=VBScript><!--\r\nDropFileName = \"svchost.exe\"\r\n--></SCRIPT>";

// Programs as the worm carries them: binary bytes, NULs, bars and a lone "MZ" inside.
std::string Program(char tag, std::size_t size) {
    std::string p = "MZ";
    p += tag;
    // Filler bytes run through every value, so NULs and high bytes land inside the program and a
    // byte-for-byte comparison catches any text-mode handling.
    for (std::size_t i = 0; p.size() < size; ++i) p += static_cast<char>((i * 37 + tag) & 0xFF);
    // The tail holds a four-bar run and a lone "MZ", which must not split the program; its three
    // trailing bars also run straight into the next five-bar separator, so a restored copy that
    // still ends in them shows the cut is not taken at the first bar of a longer run.
    p += "||||MZ|||";  // four bars: no marker
    return p;
}

class FileRestoreTest : public ::testing::Test {
protected:
    // Every test reaches the code under test through the app's shared context unless it builds a
    // FaultyContext of its own.
    Context& ctx() { return *app.ctx; }
    TestApp app;
};

// ------------------------------------------------------------------------ script pages

TEST_F(FileRestoreTest, InfectedPageIsCutBackToThePageAndRemoved) {
    // The infected page is the clean page, a dropper, a closing tag and a second dropper; only
    // what precedes the first dropper survives.
    app.temp.Write("web/index.htm", kPage + kDropper + "\r\n</html>" + kDropper);
    const std::string older = "an older clean copy, longer than the page will be" + std::string(200, 'x');
    // The name the clean copy would take is already taken, so the code must pick the next free
    // name, "index.htm (2).html", as the following check shows.
    app.temp.Write("web/index.htm.html", older);

    EXPECT_TRUE(CleanScriptInfection(ctx(), app.DrivePath("web\\index.htm"), app.DrivePath("web\\index.htm.html")));
    EXPECT_EQ(app.temp.Read("web/index.htm (2).html"), kPage) << "everything before the first marker, nothing else";
    EXPECT_EQ(app.temp.Read("web/index.htm.html"), older) << "a file of the name is never replaced";
    EXPECT_FALSE(app.temp.Exists("web/index.htm"));
}

TEST_F(FileRestoreTest, PageWithoutTheExactMarkerIsLeftAloneAndNothingIsWritten) {
    // The marker is compared with its case: a lower-case tag is no dropper of this kind.
    for (const std::string& content : {kPage, kPage + "<script language=vbscript>x</script>", std::string()}) {
        // The same page path is rewritten for each content, so a copy left by an earlier pass
        // would also fail the check below.
        app.temp.Write("web/page.htm", content);
        EXPECT_FALSE(CleanScriptInfection(ctx(), app.DrivePath("web\\page.htm"), app.DrivePath("web\\page.htm.html")));
        EXPECT_EQ(app.temp.Read("web/page.htm"), content);
        EXPECT_FALSE(app.temp.Exists("web/page.htm.html"));
    }
    // A page that does not exist returns false in the same way as a page that has no marker.
    EXPECT_FALSE(CleanScriptInfection(ctx(), app.DrivePath("web\\missing.htm"), app.DrivePath("web\\missing.htm.html")));
}

TEST_F(FileRestoreTest, PageStaysWhenItsCleanCopyCannotBeWrittenOrItCannotBeDeleted) {
    const std::string infected = kPage + kDropper;
    app.temp.Write("web/a.htm", infected);
    // FaultyContext wraps the same platform, so files written through it are the ones app.temp
    // reads back.
    FaultyContext faulty(app.platform);
    const auto clean = [&] {
        return CleanScriptInfection(faulty.ctx, app.DrivePath("web\\a.htm"), app.DrivePath("web\\a.htm.html"));
    };
    // Each fault is set alone on a healed file layer; a read that stops before the marker and one
    // that stops after it must both leave the page untouched and no clean copy on disk.
    for (const auto& fault : std::initializer_list<std::pair<const char*, std::function<void(FaultyFiles&)>>>{
             {"the disk is full", [](FaultyFiles& f) { f.diskFull = true; }},
             {"no file can be created", [](FaultyFiles& f) { f.refuseCreate = true; }},
             {"the flush is refused", [](FaultyFiles& f) { f.refuseFlush = true; }},
             {"the read stops before the marker", [](FaultyFiles& f) { f.readFailsAt = 20; }},
             {"the read stops after the marker", [&](FaultyFiles& f) { f.readFailsAt = infected.size() - 5; }}}) {
        // Heal clears the fault set by the previous pass so that only one fault is active at a
        // time.
        faulty.files.Heal();
        fault.second(faulty.files);
        EXPECT_FALSE(clean()) << fault.first;
        EXPECT_EQ(app.temp.Read("web/a.htm"), infected) << fault.first;
        EXPECT_FALSE(app.temp.Exists("web/a.htm.html")) << fault.first;
    }

    faulty.files.Heal();
    // With delete refused, the clean copy is complete, but the call still reports failure because
    // the infected page remains beside it.
    faulty.files.refuseDelete = true;
    EXPECT_FALSE(clean()) << "the infected page is still there";
    EXPECT_EQ(app.temp.Read("web/a.htm.html"), kPage);
    EXPECT_EQ(app.temp.Read("web/a.htm"), infected);
}

// ------------------------------------------------------------------------ carried programs

TEST_F(FileRestoreTest, CarrierGivesBackEveryProgramByteForByte) {
    const std::string one = Program('1', 3000), two = Program('2', 70), three = Program('3', 5000);
    // The explicit length of 15 keeps the embedded NUL and 0xFF bytes that a plain literal would
    // cut off at the NUL.
    const std::string worm = std::string("MZ worm body \x00\xFF", 15) + std::string(400, '\x90');
    app.temp.Write("apps/game.exe", worm + "|||||" + one + "|||||" + two + "|||||" + three);
    const std::string path = app.DrivePath("apps\\game.exe");

    // The outcome counts the programs written and whether the carrier itself was deleted.
    const RestoreOutcome outcome = RestoreEmbeddedPrograms(ctx(), path);
    EXPECT_EQ(outcome.restored, 3);
    EXPECT_TRUE(outcome.carrierRemoved);
    EXPECT_FALSE(app.temp.Exists("apps/game.exe"));
    // Programs are numbered from 1 in the order they appear after the worm body.
    EXPECT_EQ(app.temp.Read("apps/game.exe_FULL_RESTORE/file_restore_(1).exe"), one);
    EXPECT_EQ(app.temp.Read("apps/game.exe_FULL_RESTORE/file_restore_(2).exe"), two);
    EXPECT_EQ(app.temp.Read("apps/game.exe_FULL_RESTORE/file_restore_(3).exe"), three);
    // The "_restore.exe" copy beside the carrier holds the last carried program, here the third.
    EXPECT_EQ(app.temp.Read("apps/game.exe_restore.exe"), three);
    // The restored path is the carrier path plus "_FULL_RESTORE", then "file_restore_(n).exe" with
    // the program's 1-based number.
    EXPECT_EQ(RestoredProgramPath(path, 2), path + "_FULL_RESTORE\\file_restore_(2).exe");
}

TEST_F(FileRestoreTest, TheWormsOwnCopyIsOnlyDeleted) {
    // The startup folder is registered so that it counts as one of the worm's own folders
    // alongside Windows.
    app.system.specialFolders[platform::csidl::kStartup] = app.DrivePath("Profile\\Start Menu\\Programs\\Startup");
    const std::string carried = std::string("worm") + "|||||" + Program('A', 100);
    struct Case {
        const char* folder;
        bool ownCopy;
    };
    // Matching ignores case and accepts any depth below Windows, but the startup folder counts
    // only itself; a name that merely begins with a folder's name does not match.
    const Case cases[] = {
        {"Windows", true},
        {"windows\\System32", true},  // any case, any depth
        {"Profile\\Start Menu\\Programs\\Startup", true},
        {"PROFILE\\START MENU\\PROGRAMS\\STARTUP", true},
        {"Windows2", false},  // only at a path boundary
        {"Profile\\Start Menu\\Programs\\Startup\\sub", false},
        {"Users", false},
    };
    for (const Case& c : cases) {
        std::string native = c.folder;
        // The test tree is written with forward slashes, while the code under test gets the
        // backslash drive path.
        for (char& ch : native) ch = ch == '\\' ? '/' : ch;
        app.temp.Write(native + "/x.exe", carried);
        const RestoreOutcome outcome = RestoreEmbeddedPrograms(ctx(), app.DrivePath(std::string(c.folder) + "\\x.exe"));
        // A copy inside one of these folders is the worm itself, so nothing is restored from it;
        // every other copy yields its one program.
        EXPECT_EQ(outcome.restored, c.ownCopy ? 0 : 1) << c.folder;
        EXPECT_TRUE(outcome.carrierRemoved) << c.folder;
        // The restore folder exists exactly when a program was written out.
        EXPECT_EQ(app.temp.Exists(native + "/x.exe_FULL_RESTORE"), !c.ownCopy) << c.folder;
    }
}

TEST_F(FileRestoreTest, WindowsFolderIsMatchedWherePathsEnd) {
    EXPECT_TRUE(IsInsideFolder("C:\\WINNT", "C:\\WINNT"));
    // The comparison ignores case and accepts paths below the folder.
    EXPECT_TRUE(IsInsideFolder("c:\\winnt\\system32", "C:\\WINNT"));
    // A trailing backslash on the folder makes no difference.
    EXPECT_TRUE(IsInsideFolder("D:\\Windows\\Temp", "D:\\Windows\\"));
    // A longer final name is no match: the folder must end at a backslash or at the end of the
    // path.
    EXPECT_FALSE(IsInsideFolder("C:\\WINNT2", "C:\\WINNT"));
    // The drive letter is part of the match.
    EXPECT_FALSE(IsInsideFolder("C:\\WINDOWS", "D:\\WINDOWS"));
    EXPECT_FALSE(IsInsideFolder("C:\\WIN", "C:\\WINDOWS"));
    EXPECT_FALSE(IsInsideFolder("C:\\Windows", "")) << "an unknown Windows folder holds nothing";
}

TEST_F(FileRestoreTest, CarrierWithoutProgramsIsDeleted) {
    // Four bars before "MZ" are no separator, so this file carries nothing and is simply deleted.
    app.temp.Write("apps/lonely.exe", "MZ nothing carried ||||MZ");
    const RestoreOutcome outcome = RestoreEmbeddedPrograms(ctx(), app.DrivePath("apps\\lonely.exe"));
    EXPECT_EQ(outcome.restored, 0);
    EXPECT_TRUE(outcome.carrierRemoved);
    EXPECT_FALSE(app.temp.Exists("apps/lonely.exe_restore.exe"));
}

TEST_F(FileRestoreTest, CarrierStaysUntilEveryProgramIsSafe) {
    const std::string one = Program('1', 2000), two = Program('2', 2000);
    // Two equal-size programs follow the worm body, so a partial restore shows as restored below
    // 2.
    const std::string carrier = "worm|||||" + one + "|||||" + two;
    FaultyContext faulty(app.platform);
    // The base faults are joined below by failures of the first, second or third write and
    // replace, so that each step of the restore is made to fail once.
    std::vector<std::pair<std::string, std::function<void(FaultyFiles&)>>> faults = {
        {"the disk is full", [](FaultyFiles& f) { f.diskFull = true; }},
        {"no file can be created", [](FaultyFiles& f) { f.refuseCreate = true; }},
        {"the flush is refused", [](FaultyFiles& f) { f.refuseFlush = true; }},
        {"no copy", [](FaultyFiles& f) { f.refuseCopy = true; }},
        // An I/O error part-way (or a file that shrank while read) must not pass for the carrier's end.
        {"the read stops 200 bytes early", [&](FaultyFiles& f) { f.readFailsAt = carrier.size() - 200; }},
    };
    for (int n = 1; n <= 3; ++n) {
        faults.push_back({"write " + std::to_string(n), [n](FaultyFiles& f) { f.failWrite = n; }});
        faults.push_back({"replace " + std::to_string(n), [n](FaultyFiles& f) { f.failReplace = n; }});
    }
    // Each pass starts from a fresh carrier with no restore folder or copy left by the pass
    // before.
    for (const auto& [what, set] : faults) {
        app.temp.Write("apps/tool.exe", carrier);
        std::filesystem::remove_all(app.temp.NativePath("apps/tool.exe_FULL_RESTORE"));
        std::filesystem::remove(app.temp.NativePath("apps/tool.exe_restore.exe"));
        faulty.files.Heal();
        set(faulty.files);
        const RestoreOutcome outcome = RestoreEmbeddedPrograms(faulty.ctx, app.DrivePath("apps\\tool.exe"));
        // No pass, however it fails, may leave a ".tmp" file anywhere under the apps folder.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(app.temp.NativePath("apps"))) {
            EXPECT_NE(entry.path().extension(), ".tmp") << what << ": " << entry.path() << " left behind";
        }
        // Two results are allowed: the carrier is gone and both programs are complete, or the
        // carrier is kept unchanged and fewer than two programs are counted.
        if (outcome.carrierRemoved) {
            // Only the copy to _restore.exe, once everything was safe, may have failed: then it
            // is not there at all.
            EXPECT_EQ(outcome.restored, 2) << what;
            EXPECT_EQ(app.temp.Read("apps/tool.exe_FULL_RESTORE/file_restore_(1).exe"), one) << what;
            EXPECT_EQ(app.temp.Read("apps/tool.exe_FULL_RESTORE/file_restore_(2).exe"), two) << what;
            if (app.temp.Exists("apps/tool.exe_restore.exe")) {
                EXPECT_EQ(app.temp.Read("apps/tool.exe_restore.exe"), two) << what;
            }
        } else {
            EXPECT_LT(outcome.restored, 2) << what;
            EXPECT_EQ(app.temp.Read("apps/tool.exe"), carrier) << what;
        }
    }
}

TEST_F(FileRestoreTest, CarrierThatWillNotGoIsReportedAndAMissingOneWritesNothing) {
    app.temp.Write("apps/held.exe", "worm|||||MZ program");
    FaultyContext faulty(app.platform);
    // Delete is refused, so the program is still restored but the carrier stays and is reported as
    // not removed.
    faulty.files.refuseDelete = true;
    const RestoreOutcome kept = RestoreEmbeddedPrograms(faulty.ctx, app.DrivePath("apps\\held.exe"));
    EXPECT_EQ(kept.restored, 1);
    EXPECT_FALSE(kept.carrierRemoved);

    // A carrier that does not exist yields no programs and creates no restore folder.
    const RestoreOutcome missing = RestoreEmbeddedPrograms(ctx(), app.DrivePath("apps\\nothing.exe"));
    EXPECT_EQ(missing.restored, 0);
    EXPECT_FALSE(app.temp.Exists("apps/nothing.exe_FULL_RESTORE"));
}

}  // namespace
}  // namespace velnor
