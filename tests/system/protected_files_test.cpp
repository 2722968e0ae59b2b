// The protected files from each source the system may offer: the protection list, the protection
// query, both, or neither (and then the start-up warning).
#include "system/protected_files.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "platform/headless/headless_platform.h"
#include "platform/posix/posix_files.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using namespace platform;

// The Windows folder on D:, as on a machine set up that way.
class ProtectedFiles : public ::testing::Test {
protected:
    // With the Windows folders on D:, the expected boot files are those of D: as well as those of
    // C:, as kBootFiles lists.
    ProtectedFiles() {
        machine.system.specialFolders[csidl::kWindows] = "D:\\WINDOWS";
        machine.system.specialFolders[csidl::kSystem] = "D:\\WINDOWS\\system32";
    }

    headless::HeadlessMachine<posix::PosixFileSystem> machine;
    // The machine's scripted protection: tests set its list, its query flag and the query's
    // answers, and read back the paths it was asked about.
    headless::ScriptedFileProtection& protection = machine.protection;
    // Declared after machine so that the machine is built first; the context works over its
    // platform, so every build sees the scripted protection and folders.
    Context ctx{machine.platform};
};

// Four boot files on each of the two drives; the counts below include all eight whenever a source
// counts.
const char* const kBootFiles[] = {"D:\\ntldr", "D:\\boot.ini", "D:\\pagefile.sys", "D:\\NTDETECT.COM",
                                  "C:\\ntldr", "C:\\boot.ini", "C:\\pagefile.sys", "C:\\NTDETECT.COM"};

TEST_F(ProtectedFiles, TheListWithTheBootFilesOfBothDrives) {
    protection.list = std::vector<std::string>{"D:\\WINDOWS\\system32\\ntoskrnl.exe", "D:\\WINDOWS\\explorer.exe"};
    // Two listed files plus the eight boot files: 2 + 8 = 10.
    EXPECT_EQ(BuildProtectedFileList(ctx), 10u);
    const struct {
        const char* path;
        bool isProtected;
    } cases[] = {
        {"D:\\WINDOWS\\explorer.exe", true},
        {"d:\\windows\\EXPLORER.EXE", true},  // letter case does not matter
        {"D:\\WINDOWS\\system32\\ntoskrnl.exe", true},
        {"D:\\WINDOWS\\system32\\NTOSKR~1.EXE", false},  // the 8.3 short name is another text
        {"D:\\WINDOWS\\\\explorer.exe", false},          // nor is a doubled backslash normalised
        {"D:\\WINDOWS\\system32\\..\\explorer.exe", false},
        {"D:\\WINDOWS\\explorer.exe.bak", false},
        {"E:\\ntldr", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsProtectedSystemFile(ctx, c.path), c.isProtected) << c.path;
    for (const char* boot : kBootFiles) EXPECT_TRUE(IsProtectedSystemFile(ctx, boot)) << boot;
    EXPECT_TRUE(protection.queried.empty()) << "no query on a system without one";
}

TEST_F(ProtectedFiles, TheProtectionQueryAloneCountsAsProtection) {
    protection.hasQuery = true;
    protection.protectedByQuery = {"D:\\WINDOWS\\system32\\kernel32.dll", "D:\\WINDOWS\\system32\\user32.dll"};
    // Files the query protects are not stored, so only the eight boot files are counted.
    EXPECT_EQ(BuildProtectedFileList(ctx), 8u) << "the boot files";
    EXPECT_TRUE(IsProtectedSystemFile(ctx, "D:\\WINDOWS\\system32\\user32.dll"));
    EXPECT_TRUE(IsProtectedSystemFile(ctx, "C:\\boot.ini"));
    EXPECT_FALSE(IsProtectedSystemFile(ctx, "D:\\Downloads\\user32.dll"));
    // The lookup found nothing in the built list, so it asked the query last, with the path as
    // given.
    EXPECT_EQ(protection.queried.back(), "D:\\Downloads\\user32.dll");
}

TEST_F(ProtectedFiles, ListAndQueryAnswerTogether) {
    protection.list = std::vector<std::string>{"D:\\WINDOWS\\explorer.exe"};
    protection.hasQuery = true;
    protection.protectedByQuery = {"D:\\WINDOWS\\system32\\kernel32.dll", "D:\\WINDOWS\\system32\\drivers\\x.sys"};
    // One listed file plus the eight boot files; the query's files add nothing to the count.
    EXPECT_EQ(BuildProtectedFileList(ctx), 9u);
    EXPECT_TRUE(IsProtectedSystemFile(ctx, "D:\\WINDOWS\\EXPLORER.EXE"));
    EXPECT_TRUE(IsProtectedSystemFile(ctx, "D:\\WINDOWS\\system32\\drivers\\x.sys"));
    EXPECT_FALSE(IsProtectedSystemFile(ctx, "D:\\WINDOWS\\notepad.exe"));
}

// A query that does not protect even the system's core library (Wine's answers no to every
// file) protects nothing: it does not count, and is not asked later.
TEST_F(ProtectedFiles, AQueryThatProtectsNotEvenKernel32CountsAsNone) {
    protection.hasQuery = true;
    protection.protectedByQuery = {"D:\\WINDOWS\\system32\\user32.dll"};
    // The query fails, and with no list there is no source, so even the boot files are left out.
    EXPECT_EQ(BuildProtectedFileList(ctx), 0u);
    // Cleared so that the check below shows whether the query is asked again.
    protection.queried.clear();
    EXPECT_FALSE(IsProtectedSystemFile(ctx, "D:\\WINDOWS\\system32\\user32.dll"));
    EXPECT_TRUE(protection.queried.empty());
}

TEST_F(ProtectedFiles, WithoutAnySourceNothingIsProtected) {
    // Before any build the lookup finds nothing, not even a boot file.
    EXPECT_FALSE(IsProtectedSystemFile(ctx, "C:\\boot.ini")) << "never built";
    EXPECT_EQ(BuildProtectedFileList(ctx), 0u);
    for (const char* boot : kBootFiles) EXPECT_FALSE(IsProtectedSystemFile(ctx, boot)) << boot;
    EXPECT_FALSE(IsProtectedSystemFile(ctx, "D:\\WINDOWS\\system32\\kernel32.dll"));
}

TEST_F(ProtectedFiles, ASecondBuildStartsAfresh) {
    protection.list = std::vector<std::string>{"D:\\WINDOWS\\explorer.exe"};
    EXPECT_EQ(BuildProtectedFileList(ctx), 9u);
    // A rebuild replaces the entries rather than appending to them, so the count stays 9 and not
    // 18.
    EXPECT_EQ(BuildProtectedFileList(ctx), 9u) << "no entry twice";
    // Resetting the optional list leaves the system with no source at all.
    protection.list.reset();
    EXPECT_EQ(BuildProtectedFileList(ctx), 0u);
    EXPECT_FALSE(IsProtectedSystemFile(ctx, "D:\\WINDOWS\\explorer.exe")) << "nothing left of the first build";
}

// The lookup keeps the window alive: one yield per listed file that does not match.
TEST_F(ProtectedFiles, EveryListedFileThatDoesNotMatchYields) {
    protection.list = std::vector<std::string>{"D:\\a.exe", "D:\\b.exe"};
    ASSERT_EQ(BuildProtectedFileList(ctx), 10u);
    const auto before = machine.loop.Yields();
    EXPECT_TRUE(IsProtectedSystemFile(ctx, "D:\\b.exe"));
    // Only D:\a.exe is passed before the match, so listed files are checked ahead of the boot
    // files.
    EXPECT_EQ(machine.loop.Yields() - before, 1u);
    EXPECT_FALSE(IsProtectedSystemFile(ctx, "D:\\c.exe"));
    // D:\c.exe fails all ten entries, which adds ten more yields: 1 + 10 = 11.
    EXPECT_EQ(machine.loop.Yields() - before, 11u);
}

// ------------------------------------------------------------------------ the start-up warning

constexpr const char* kWarning =
    "Velnor DireDuvuz fail to get file system list, it can make Velnor DireDuvuz delete virus file although needed "
    "by your system";

TEST(ProtectedFilesAtStartUp, ANormalStartWarnsInTheTrayWhenNothingIsProtected) {
    // A fresh program for each case: one keeps the list the TestApp constructor sets, and one
    // drops it.
    for (const bool listAvailable : {false, true}) {
        test_support::TestApp app;
        if (!listAvailable) app.protection.list.reset();
        ASSERT_TRUE(FormLoad(*app.ctx));
        app.form->ck3->SetValue(0);
        // One tick of the start-up timer runs the phase that builds the list and warns when the
        // list is empty.
        app.Timer(app.form->tmAwal).Tick();
        if (listAvailable) {
            EXPECT_TRUE(app.tray.shownBalloons.empty());
            EXPECT_GT(app.ctx->protectedFiles.ProtectedFiles.size(), 0u);
        } else {
            ASSERT_EQ(app.tray.shownBalloons.size(), 1u);
            EXPECT_EQ(app.tray.shownBalloons[0].text, std::string(kWarning) + " !");
            EXPECT_EQ(app.tray.shownBalloons[0].title, "Caution");
            EXPECT_EQ(app.tray.shownBalloons[0].kind, 2);
            EXPECT_GE(app.loop.Now(), 2000u) << "the warning stays two seconds before start-up goes on";
        }
    }
}

// "-S": the warning is asked for before the scan, but no tray icon exists to show it.
TEST(ProtectedFilesAtStartUp, AScanStartAsksForTheWarningThatCannotShow) {
    test_support::TestApp app("-S " + std::string("C:\\Nothing"));
    app.protection.list.reset();
    ASSERT_TRUE(FormLoad(*app.ctx));
    app.Timer(app.form->tmAwal).Tick();
    ASSERT_EQ(app.tray.requested.size(), 1u);
    // Unlike the balloon of a normal start, this text has no space before the exclamation mark.
    EXPECT_EQ(app.tray.requested[0].text, std::string(kWarning) + "!");
    EXPECT_EQ(app.tray.requested[0].title, "Caution");
    EXPECT_TRUE(app.tray.shownBalloons.empty());
    // The list source was asked for once during start-up.
    EXPECT_EQ(app.protection.listRequests, 1);
}

}  // namespace
}  // namespace velnor
