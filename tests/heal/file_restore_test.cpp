#include "heal/file_restore.h"

#include <gtest/gtest.h>

#include "tests/support/test_app.h"

namespace velnor {
namespace {

using test_support::TestApp;

const std::string kPage = "<html><body>Holiday pictures \x01\x02\x00 and more</body></html>\r\n";
const std::string kDropper = "<SCRIPT Language=VBScript><!--\r\nDropFileName = \"svchost.exe\"\r\n--></SCRIPT>";

// Programs as the worm carries them: binary bytes, NULs, bars and a lone "MZ" inside.
std::string Program(char tag, std::size_t size) {
    std::string p = "MZ";
    p += tag;
    for (std::size_t i = 0; p.size() < size; ++i) p += static_cast<char>((i * 37 + tag) & 0xFF);
    p += "||||MZ|||";  // four bars: no marker
    return p;
}

class FileRestoreTest : public ::testing::Test {
protected:
    Context& ctx() { return *app.ctx; }
    TestApp app;
};

// ------------------------------------------------------------------------ script pages

TEST_F(FileRestoreTest, InfectedPageIsCutBackToThePageAndRemoved) {
    app.temp.Write("web/index.htm", kPage + kDropper + "\r\n</html>" + kDropper);
    app.temp.Write("web/index.htm.html", "an older clean copy, longer than the page will be" + std::string(200, 'x'));

    EXPECT_TRUE(CleanScriptInfection(ctx(), app.DrivePath("web\\index.htm"), app.DrivePath("web\\index.htm.html")));
    EXPECT_EQ(app.temp.Read("web/index.htm.html"), kPage) << "everything before the first marker, nothing else";
    EXPECT_FALSE(app.temp.Exists("web/index.htm"));
}

TEST_F(FileRestoreTest, PageWithoutTheExactMarkerIsLeftAloneAndNothingIsWritten) {
    // The marker is compared with its case: a lower-case tag is no dropper of this kind.
    for (const std::string& content : {kPage, kPage + "<script language=vbscript>x</script>", std::string()}) {
        app.temp.Write("web/page.htm", content);
        EXPECT_FALSE(CleanScriptInfection(ctx(), app.DrivePath("web\\page.htm"), app.DrivePath("web\\page.htm.html")));
        EXPECT_EQ(app.temp.Read("web/page.htm"), content);
        EXPECT_FALSE(app.temp.Exists("web/page.htm.html"));
    }
    EXPECT_FALSE(CleanScriptInfection(ctx(), app.DrivePath("web\\missing.htm"), app.DrivePath("web\\missing.htm.html")));
}

TEST_F(FileRestoreTest, PageStaysWhenItsCleanCopyCannotBeWrittenOrItCannotBeDeleted) {
    const std::string infected = kPage + kDropper;
    app.temp.Write("web/a.htm", infected);
    app.files.ArmWriteFault(1, true);
    EXPECT_FALSE(CleanScriptInfection(ctx(), app.DrivePath("web\\a.htm"), app.DrivePath("web\\a.htm.html")));
    app.files.ArmWriteFault(0);
    EXPECT_EQ(app.temp.Read("web/a.htm"), infected);
    EXPECT_FALSE(app.temp.Exists("web/a.htm.html"));

    app.files.refuseDelete = [](std::string_view path) { return path.ends_with("a.htm"); };
    EXPECT_FALSE(CleanScriptInfection(ctx(), app.DrivePath("web\\a.htm"), app.DrivePath("web\\a.htm.html")))
        << "the infected page is still there";
    EXPECT_EQ(app.temp.Read("web/a.htm.html"), kPage);
    EXPECT_EQ(app.temp.Read("web/a.htm"), infected);
}

// ------------------------------------------------------------------------ carried programs

TEST_F(FileRestoreTest, CarrierGivesBackEveryProgramByteForByte) {
    const std::string one = Program('1', 3000), two = Program('2', 70), three = Program('3', 5000);
    const std::string worm = std::string("MZ worm body \x00\xFF", 15) + std::string(400, '\x90');
    app.temp.Write("apps/game.exe", worm + "|||||" + one + "|||||" + two + "|||||" + three);
    const std::string path = app.DrivePath("apps\\game.exe");

    const RestoreOutcome outcome = RestoreEmbeddedPrograms(ctx(), path);
    EXPECT_EQ(outcome.restored, 3);
    EXPECT_TRUE(outcome.carrierRemoved);
    EXPECT_FALSE(app.temp.Exists("apps/game.exe"));
    EXPECT_EQ(app.temp.Read("apps/game.exe_FULL_RESTORE/file_restore_(1).exe"), one);
    EXPECT_EQ(app.temp.Read("apps/game.exe_FULL_RESTORE/file_restore_(2).exe"), two);
    EXPECT_EQ(app.temp.Read("apps/game.exe_FULL_RESTORE/file_restore_(3).exe"), three);
    EXPECT_EQ(app.temp.Read("apps/game.exe_restore.exe"), three);
    EXPECT_EQ(RestoredProgramPath(path, 2), path + "_FULL_RESTORE\\file_restore_(2).exe");
}

TEST_F(FileRestoreTest, TheWormsOwnCopyIsOnlyDeleted) {
    app.system.specialFolders[platform::csidl::kStartup] = app.DrivePath("Profile\\Start Menu\\Programs\\Startup");
    const std::string carried = std::string("worm") + "|||||" + Program('A', 100);
    struct Case {
        const char* folder;
        bool ownCopy;
    };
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
        for (char& ch : native) ch = ch == '\\' ? '/' : ch;
        app.temp.Write(native + "/x.exe", carried);
        const RestoreOutcome outcome = RestoreEmbeddedPrograms(ctx(), app.DrivePath(std::string(c.folder) + "\\x.exe"));
        EXPECT_EQ(outcome.restored, c.ownCopy ? 0 : 1) << c.folder;
        EXPECT_TRUE(outcome.carrierRemoved) << c.folder;
        EXPECT_EQ(app.temp.Exists(native + "/x.exe_FULL_RESTORE"), !c.ownCopy) << c.folder;
    }
}

TEST_F(FileRestoreTest, WindowsFolderIsMatchedWherePathsEnd) {
    EXPECT_TRUE(IsInsideFolder("C:\\WINNT", "C:\\WINNT"));
    EXPECT_TRUE(IsInsideFolder("c:\\winnt\\system32", "C:\\WINNT"));
    EXPECT_TRUE(IsInsideFolder("D:\\Windows\\Temp", "D:\\Windows\\"));
    EXPECT_FALSE(IsInsideFolder("C:\\WINNT2", "C:\\WINNT"));
    EXPECT_FALSE(IsInsideFolder("C:\\WINDOWS", "D:\\WINDOWS"));
    EXPECT_FALSE(IsInsideFolder("C:\\WIN", "C:\\WINDOWS"));
    EXPECT_FALSE(IsInsideFolder("C:\\Windows", "")) << "an unknown Windows folder holds nothing";
}

TEST_F(FileRestoreTest, CarrierWithoutProgramsIsDeleted) {
    app.temp.Write("apps/lonely.exe", "MZ nothing carried ||||MZ");
    const RestoreOutcome outcome = RestoreEmbeddedPrograms(ctx(), app.DrivePath("apps\\lonely.exe"));
    EXPECT_EQ(outcome.restored, 0);
    EXPECT_TRUE(outcome.carrierRemoved);
    EXPECT_FALSE(app.temp.Exists("apps/lonely.exe_restore.exe"));
}

TEST_F(FileRestoreTest, CarrierStaysUntilEveryProgramIsSafe) {
    const std::string carrier = "worm|||||" + Program('1', 2000) + "|||||" + Program('2', 2000);
    app.temp.Write("apps/tool.exe", carrier);
    // The second program's file cannot be completed: the first is out, the carrier keeps both.
    app.files.refuseDelete = nullptr;
    int writes = 0;
    for (int number = 1;; ++number) {
        app.files.ArmWriteFault(number);
        const RestoreOutcome outcome = RestoreEmbeddedPrograms(ctx(), app.DrivePath("apps\\tool.exe"));
        if (!app.files.WriteFaultStruck()) {
            writes = number - 1;
            EXPECT_TRUE(outcome.carrierRemoved);
            break;
        }
        if (!outcome.carrierRemoved) {
            EXPECT_EQ(app.temp.Read("apps/tool.exe"), carrier) << "fault at write " << number;
            EXPECT_LT(outcome.restored, 2);
        } else {
            // Only the copy to _restore.exe, after everything was safe, may have failed.
            EXPECT_EQ(outcome.restored, 2);
            EXPECT_EQ(app.temp.Read("apps/tool.exe_FULL_RESTORE/file_restore_(2).exe"), Program('2', 2000));
            app.temp.Write("apps/tool.exe", carrier);
        }
    }
    app.files.ArmWriteFault(0);
    EXPECT_GT(writes, 4) << "each program's file and the copy were written";
}

TEST_F(FileRestoreTest, CarrierThatCannotBeReadIsKept) {
    app.temp.Write("apps/big.exe", "worm|||||MZ program");
    app.files.refuseDelete = [](std::string_view) { return true; };
    const RestoreOutcome kept = RestoreEmbeddedPrograms(ctx(), app.DrivePath("apps\\big.exe"));
    EXPECT_EQ(kept.restored, 1);
    EXPECT_FALSE(kept.carrierRemoved) << "a carrier that will not go is reported";
    app.files.refuseDelete = nullptr;

    const RestoreOutcome missing = RestoreEmbeddedPrograms(ctx(), app.DrivePath("apps\\nothing.exe"));
    EXPECT_EQ(missing.restored, 0);
    EXPECT_FALSE(app.temp.Exists("apps/nothing.exe_FULL_RESTORE"));
}

}  // namespace
}  // namespace velnor
