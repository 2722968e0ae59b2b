// The real-time guard on the real Windows binding: a shell window (scripted, since Wine's shell
// collection neither counts its windows nor raises events) shows a folder holding a detected file,
// and the real alert window comes up on top with the file held, fixed or let go. The Guardian
// folders on the test prefix's removable drive.
#include "tests/win32/real_app.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "guard/explorer_watch.h"
#include "guard/removable_drives.h"
#include "model/result_lists.h"
#include "remedy/fix_actions.h"

namespace velnor {
namespace {

using platform::win32::UniqueHandle;
using platform::win32::Wide;
using test_support::ListItemText;
using test_support::PumpUntil;
using test_support::RealApp;
using test_support::WriteBytes;

constexpr std::string_view kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Another process copies the file; true when it could read it.
bool CopiedByAnotherProcess(const std::string& file, const std::string& copy) {
    ::DeleteFileW(Wide(copy).c_str());
    std::wstring command = L"cmd.exe /c copy /y \"" + Wide(file) + L"\" \"" + Wide(copy) + L"\" >nul 2>nul";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                          &started)) {
        ADD_FAILURE() << "cmd.exe did not start";
        return false;
    }
    const UniqueHandle process(started.hProcess), thread(started.hThread);
    ::WaitForSingleObject(process.get(), 30000);
    return ::GetFileAttributesW(Wide(copy).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Url(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return "file:///" + path;
}

class GuardOnWindows : public ::testing::Test {
protected:
    GuardOnWindows() {
        SetupResultColumns(ctx);
        SetupResultIcons(ctx);
        ctx.flags.ProtectionEnabled = true;
        ctx.flags.ScanStopped = true;
        EXPECT_TRUE(WriteBytes(eicar, kEicar));
        EXPECT_TRUE(WriteBytes(folder / "readme.txt", "nothing to see"));
    }
    HWND Alert() { return app.Handle(*app.rtp->window); }
    HWND AlertList() { return app.Handle(*app.rtp->lvRTP); }
    // Opens the folder in a (scripted) shell window while the guard watches.
    void OpenFolder() {
        StartExplorerWatch(ctx);
        app.shellWindows.AddWindow(Url(folder.Path()));
        ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(Alert()) != 0; }, 5000));
    }

    RealApp app;
    Context& ctx = *app.ctx;
    test_support::TempFolder folder;
    test_support::TempFolder elsewhere;
    std::string eicar = folder / "eicar.com";
};

TEST_F(GuardOnWindows, AFolderWithADetectedFileBringsTheAlertOnTopHoldingTheFileUntilIgnored) {
    OpenFolder();
    EXPECT_TRUE(::GetWindowLongPtrW(Alert(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    wchar_t caption[128] = {};
    ::GetWindowTextW(Alert(), caption, 128);
    EXPECT_EQ(platform::win32::Narrow(caption), "Velnor Protector [ 1 ]");
    ASSERT_EQ(::SendMessageW(AlertList(), LVM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_EQ(ListItemText(AlertList(), 0, 0), "EICAR Test AV");
    EXPECT_EQ(ListItemText(AlertList(), 0, 1), eicar);
    test_support::SaveWindowPicture(Alert(), "guard-alert.bmp");

    // Held: another program can neither read nor start it.
    EXPECT_FALSE(CopiedByAnotherProcess(eicar, elsewhere / "copy.com"));

    ::SendMessageW(app.Handle(*app.rtp->cmdDelete[2]), BM_CLICK, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return ::IsWindowVisible(Alert()) == 0; }, 5000));
    EXPECT_EQ(::SendMessageW(AlertList(), LVM_GETITEMCOUNT, 0, 0), 0);
    EXPECT_TRUE(CopiedByAnotherProcess(eicar, elsewhere / "copy.com")) << "let go by Ignore";
}

TEST_F(GuardOnWindows, FixAllDeletesTheHeldFileAndMarksItsRow) {
    OpenFolder();
    app.dialogs.answers.push_back(platform::mb::kIdYes);
    ::SendMessageW(app.Handle(*app.rtp->cmdDelete[0]), BM_CLICK, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return ListItemText(AlertList(), 0, 3) == kDeletedInfo; }, 10000));
    EXPECT_EQ(::GetFileAttributesW(Wide(eicar).c_str()), INVALID_FILE_ATTRIBUTES) << "deleted, though it was held";
    EXPECT_EQ(ListItemText(AlertList(), 0, 0), std::string(kDoneMark) + "EICAR Test AV");
    EXPECT_TRUE(::IsWindowVisible(Alert())) << "the fix leaves the window open";
    test_support::SaveWindowPicture(Alert(), "guard-fixed.bmp");
}

TEST(GuardianOnWindows, TheDriveGuardianIsThreeNestedFoldersWithAttributesSeven) {
    const char* drive = std::getenv("VELNOR_REMOVABLE_DRIVE");
    if (drive == nullptr || *drive == '\0') GTEST_SKIP() << "no removable drive (VELNOR_REMOVABLE_DRIVE)";
    const UniqueHandle turn(::CreateMutexW(nullptr, FALSE, L"VelnorTests.RemovableRoot"));
    ASSERT_TRUE(turn);
    ::WaitForSingleObject(turn.get(), 120000);
    const std::string guardian = std::string(drive) + "\\autorun.inf";
    const std::vector<std::string> folders = {guardian, guardian + "\\CON\\", guardian + "\\CON\\NUL\\"};
    const auto removeGuardian = [&] {
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            const std::wstring path = L"\\\\?\\" + Wide(*it);
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::RemoveDirectoryW(path.c_str());
        }
    };
    removeGuardian();
    {
        RealApp app;
        Context& ctx = *app.ctx;
        EXPECT_TRUE(CreateGuardFolder(ctx, drive, "autorun.inf"));
        for (const std::string& path : folders) {
            EXPECT_EQ(::GetFileAttributesW(Wide(path).c_str()) & 0x17u, 0x17u) << path;
        }
        EXPECT_FALSE(CreateGuardFolder(ctx, drive, "autorun.inf")) << "made once";
        // A worm cannot put its file in the guardian's place.
        const UniqueHandle file(::CreateFileW(Wide(guardian).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        EXPECT_EQ(file.get(), INVALID_HANDLE_VALUE);
    }
    removeGuardian();
    ::ReleaseMutex(turn.get());
}

}  // namespace
}  // namespace velnor
