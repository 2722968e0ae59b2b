// The real-time guard on the real Windows binding: a shell window (scripted, since Wine's shell
// collection neither counts its windows nor raises events) shows a folder holding detected files,
// and the real alert window comes up on top with the files held, fixed or let go. A removable
// drive plugged while the program runs is offered for a scan of its own, and the Guardian folders
// are made on the test prefix's removable drive.
#include "tests/win32/real_app.h"

#include <gtest/gtest.h>

#include <winioctl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/signature_database.h"
#include "guard/explorer_watch.h"
#include "guard/removable_drives.h"
#include "jail/quarantine.h"
#include "model/counters.h"
#include "model/result_lists.h"
#include "remedy/fix_actions.h"

namespace velnor {
namespace {

using platform::win32::Narrow;
using platform::win32::UniqueHandle;
using platform::win32::Wide;
using test_support::ListItemText;
using test_support::PumpUntil;
using test_support::RealApp;
using test_support::WriteBytes;

constexpr std::string_view kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Runs a command line in another process and waits for it.
void RunElsewhere(std::wstring command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                          &started)) {
        ADD_FAILURE() << "cmd.exe did not start";
        return;
    }
    const UniqueHandle process(started.hProcess), thread(started.hThread);
    EXPECT_EQ(::WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
}

// Another process copies the file; true when it could read it.
bool CopiedByAnotherProcess(const std::string& file, const std::string& copy) {
    ::DeleteFileW(Wide(copy).c_str());
    RunElsewhere(L"cmd.exe /c copy /y \"" + Wide(file) + L"\" \"" + Wide(copy) + L"\" >nul 2>nul");
    return ::GetFileAttributesW(Wide(copy).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Another process appends a line to the file (whether it could is seen in the file afterwards).
void AppendedByAnotherProcess(const std::string& file, std::string_view line) {
    RunElsewhere(L"cmd.exe /c echo " + Wide(line) + L">>\"" + Wide(file) + L"\" 2>nul");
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
        EXPECT_TRUE(LoadSignatureDatabase(ctx.database, ctx.files, app.dialogs, nullptr, *app.form->lbWorm,
                                          ctx.files.ProgramFolder()));
        BuildQuarantineTexts(ctx);
        ctx.jail.QuarantineFolder = elsewhere / "jail";
        ctx.flags.ProtectionEnabled = true;
        ctx.flags.ScanStopped = true;
        EXPECT_TRUE(WriteBytes(eicar, kEicar));
        EXPECT_TRUE(WriteBytes(folder / "readme.txt", "nothing to see"));
    }
    HWND Alert() { return app.Handle(*app.rtp->window); }
    HWND AlertList() { return app.Handle(*app.rtp->lvRTP); }
    int AlertRows() { return static_cast<int>(::SendMessageW(AlertList(), LVM_GETITEMCOUNT, 0, 0)); }
    std::string AlertCaption() {
        wchar_t caption[128] = {};
        ::GetWindowTextW(Alert(), caption, 128);
        return Narrow(caption);
    }
    void Click(const ui::Button& button) { ::SendMessageW(app.Handle(button), BM_CLICK, 0, 0); }
    // Opens the folder in a (scripted) shell window while the guard watches.
    void OpenFolder(const std::string& path) {
        if (!watching_) StartExplorerWatch(ctx);
        watching_ = true;
        app.shellWindows.AddWindow(Url(path));
        ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(Alert()) != 0; }, 5000));
    }
    // The program's own test sample with data after its image, which the fix rules quarantine
    // instead of deleting.
    std::string SampleWithOverlay(const std::string& path) {
        std::string bytes = test_support::ReadBytes(test_support::SourcePath("resources/samples/velnor-test-sample.exe"));
        EXPECT_FALSE(bytes.empty());
        bytes.append(static_cast<std::size_t>(kTreatmentOverlaySize) * 2, 'o');
        EXPECT_TRUE(WriteBytes(path, bytes));
        return path;
    }

    RealApp app;
    Context& ctx = *app.ctx;
    test_support::TempFolder folder;
    test_support::TempFolder elsewhere;
    std::string eicar = folder / "eicar.com";

private:
    bool watching_ = false;
};

TEST_F(GuardOnWindows, AFolderWithADetectedFileBringsTheAlertOnTopHoldingTheFileUntilIgnored) {
    OpenFolder(folder.Path());
    EXPECT_TRUE(::GetWindowLongPtrW(Alert(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(AlertCaption(), "Velnor Protector [ 1 ]");
    ASSERT_EQ(AlertRows(), 1);
    EXPECT_EQ(ListItemText(AlertList(), 0, 0), "EICAR Test AV");
    EXPECT_EQ(ListItemText(AlertList(), 0, 1), eicar);
    test_support::SaveWindowPicture(Alert(), "guard-alert");

    // Held: another program can neither read (nor so start) it nor rewrite it.
    EXPECT_FALSE(CopiedByAnotherProcess(eicar, elsewhere / "copy.com"));
    AppendedByAnotherProcess(eicar, "rewritten");

    Click(*app.rtp->cmdDelete[2]);
    EXPECT_TRUE(PumpUntil([&] { return ::IsWindowVisible(Alert()) == 0; }, 5000));
    EXPECT_EQ(AlertRows(), 0);
    EXPECT_EQ(test_support::ReadBytes(eicar), kEicar) << "the write while it was held was refused";
    EXPECT_TRUE(CopiedByAnotherProcess(eicar, elsewhere / "copy.com")) << "let go by Ignore";
    AppendedByAnotherProcess(eicar, "rewritten");
    EXPECT_NE(test_support::ReadBytes(eicar).find("rewritten"), std::string::npos) << "let go by Ignore";
}

TEST_F(GuardOnWindows, DetectionsOfSeveralFoldersAddUpAndFixAllDeletesOrQuarantinesAsTheFixRulesSay) {
    OpenFolder(folder.Path());
    test_support::TempFolder second;
    const std::string sample = SampleWithOverlay(second / "setup.exe");
    OpenFolder(second.Path());
    ASSERT_TRUE(PumpUntil([&] { return AlertRows() == 2; }, 5000));
    EXPECT_EQ(AlertCaption(), "Velnor Protector [ 2 ]");
    EXPECT_FALSE(CopiedByAnotherProcess(sample, elsewhere / "copy.exe")) << "the second folder's file is held too";

    app.dialogs.answers.push_back(platform::mb::kIdYes);
    Click(*app.rtp->cmdDelete[0]);
    struct Expected {
        std::string path, info;
    };
    for (const Expected& row : {Expected{eicar, kDeletedInfo}, Expected{sample, kQuarantineDoneText}}) {
        int at = -1;
        for (int i = 0; i < AlertRows(); ++i) {
            if (ListItemText(AlertList(), i, 1) == row.path) at = i;
        }
        ASSERT_GE(at, 0) << row.path;
        EXPECT_TRUE(PumpUntil([&] { return ListItemText(AlertList(), at, 3) == row.info; }, 10000)) << row.path;
        EXPECT_EQ(ListItemText(AlertList(), at, 0).rfind(kDoneMark, 0), 0u) << row.path;
        EXPECT_EQ(::GetFileAttributesW(Wide(row.path).c_str()), INVALID_FILE_ATTRIBUTES) << row.path << ", though it was held";
    }
    WIN32_FIND_DATAW record{};
    const HANDLE search = ::FindFirstFileW(Wide(ctx.jail.QuarantineFolder + "\\*" + ctx.jail.QuarantineExtension).c_str(), &record);
    EXPECT_NE(search, INVALID_HANDLE_VALUE) << "a record in the quarantine";
    if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
    EXPECT_TRUE(::IsWindowVisible(Alert())) << "the fix leaves the window open";
    test_support::SaveWindowPicture(Alert(), "guard-fixed");
}

// Windows come and go as a user opens and closes them: a watcher taken over for a page window
// lets its old folder window be attached at the next registration (whose folder with a detected
// file then raises the alert), and a window that showed a page and then that folder is checked
// once, not again at every registration.
TEST_F(GuardOnWindows, EveryFolderWindowIsWatchedOnceWhateverItsWatcherWatchedBefore) {
    test_support::TempFolder first, second, third;
    headless::FakeShellWindows& shell = app.shellWindows;
    StartExplorerWatch(ctx);
    const int gone = shell.AddWindow(Url(first.Path()));
    shell.AddWindow(Url(second.Path()));
    shell.Quit(gone);
    shell.AddWindow("http://example.test/", false);  // takes over the watcher of "second"
    shell.Navigate(0, folder.Path());                 // "second" now shows the detected file
    test_support::PumpFor(200);
    EXPECT_FALSE(::IsWindowVisible(Alert())) << "its watcher went to the page window";

    shell.AddWindow(Url(third.Path()));
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(Alert()) != 0; }, 5000)) << "attached again, it is checked";
    ASSERT_EQ(AlertRows(), 1);
    EXPECT_EQ(ListItemText(AlertList(), 0, 1), eicar);

    Click(*app.rtp->cmdDelete[2]);
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(Alert()) == 0; }, 5000));
    const int page = shell.AddWindow("http://example.test/", false);
    shell.Navigate(page, folder.Path());
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(Alert()) != 0; }, 5000));
    shell.AddWindow(Url(first.Path()));
    test_support::PumpFor(200);
    EXPECT_EQ(AlertRows(), 1) << "one file, one row";
    EXPECT_EQ(AlertCaption(), "Velnor Protector [ 1 ]");
}

// A drive letter defined by Wine's mount manager for a folder, as a stick plugged while programs
// run; the letter goes when the object does. Not plugged where there is no such manager (Windows).
class PluggedStick {
public:
    PluggedStick(char letter, const std::string& folder) : letter_(letter) {
        using UnixFileName = char*(__cdecl*)(const wchar_t*);
        const FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
        const auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(found));
        if (unixFileName == nullptr) return;
        char* const unixPath = unixFileName(Wide(folder).c_str());
        if (unixPath == nullptr) return;
        plugged_ = Define(unixPath);
        ::HeapFree(::GetProcessHeap(), 0, unixPath);
    }
    ~PluggedStick() {
        if (plugged_) Define(nullptr);
    }
    PluggedStick(const PluggedStick&) = delete;
    PluggedStick& operator=(const PluggedStick&) = delete;
    explicit operator bool() const { return plugged_; }

private:
    // The mount manager's request that maps a letter to a Linux folder (none: the letter goes).
    struct UnixDriveRequest {
        ULONG size;
        ULONG type;
        ULONG fsType;
        DWORD serial;
        ULONGLONG unixDevice;
        WCHAR letter;
        USHORT mountPointOffset;
        USHORT deviceOffset;
        USHORT labelOffset;
    };
    static constexpr DWORD kDefineUnixDrive = CTL_CODE(0x6d, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

    bool Define(const char* unixPath) const {
        std::vector<char> request(sizeof(UnixDriveRequest));
        if (unixPath != nullptr) request.insert(request.end(), unixPath, unixPath + std::strlen(unixPath) + 1);
        UnixDriveRequest head{};
        head.size = static_cast<ULONG>(request.size());
        head.type = DRIVE_REMOVABLE;
        head.letter = static_cast<WCHAR>(letter_ - 'A' + 'a');
        head.mountPointOffset = unixPath != nullptr ? static_cast<USHORT>(sizeof head) : 0;
        std::memcpy(request.data(), &head, sizeof head);
        const UniqueHandle manager(::CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!manager) return false;
        DWORD returned = 0;
        return ::DeviceIoControl(manager.get(), kDefineUnixDrive, request.data(), static_cast<DWORD>(request.size()), nullptr,
                                 0, &returned, nullptr) != FALSE;
    }

    char letter_;
    bool plugged_ = false;
};

// The first letter above `known` that names no drive; 0 when none is left up to the last polled one.
char FreeLetterAbove(char known) {
    for (char letter = std::max<char>(known, kFirstPolledLetter - 1) + 1; letter <= kLastPolledLetter; ++letter) {
        const std::wstring root{static_cast<wchar_t>(letter), L':', L'\\'};
        if (::GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) return letter;
    }
    return 0;
}

// Runs alone (see tests/CMakeLists.txt): every program running beside it would see the new drive.
TEST(RemovableArrivalOnWindows, ADrivePluggedWhileTheProgramRunsIsAnnouncedAndOnYesScannedAlone) {
    RealApp app;
    Context& ctx = *app.ctx;
    frmMain& f = *app.form;
    SetupResultColumns(ctx);
    SetupResultIcons(ctx);
    ctx.flags.ScanStopped = true;
    f.ck10->SetValue(1);  // AutoScanRemovable
    RememberRemovableDrive(ctx);
    const char letter = FreeLetterAbove(f.RemovableDriveLetter);
    ASSERT_NE(letter, 0) << "no free drive letter";

    test_support::TempFolder stick;
    ASSERT_TRUE(::CreateDirectoryW(Wide(stick / "DCIM").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(stick / "DCIM\\eicar.com", kEicar));
    ASSERT_TRUE(WriteBytes(stick / "DCIM\\photo.jpg", "not a picture, not a worm"));
    ASSERT_TRUE(WriteBytes(stick / ".windows-label", "PHOTOS"));  // the volume label as Wine reads it
    // A detection outside the drive, which a run of more than the drive would report.
    test_support::TempFolder outside;
    ASSERT_TRUE(WriteBytes(outside / "eicar.com", kEicar));

    app.dialogs.answers.push_back(platform::mb::kIdYes);
    f.tmFlash->SetEnabled(true);
    const PluggedStick plugged(letter, stick.Path());
    if (!plugged) GTEST_SKIP() << "no mount manager that defines drives while programs run";
    const std::string drive = " [ PHOTOS (" + std::string(1, letter) + ") ]";
    const auto scanned = [&] {
        const auto& said = app.tray.requested;
        return ctx.flags.ScanStopped && !said.empty() && said.back().text == "Scanning removable drive inserted" + drive + " !";
    };
    ASSERT_TRUE(PumpUntil(scanned, 30000)) << "the poll's tick found the drive and ran a scan";

    ASSERT_GE(app.tray.requested.size(), 2u);
    EXPECT_EQ(app.tray.requested.front().text, "Removable drive detected" + drive + " !");
    EXPECT_EQ(app.tray.requested.front().title, "Information");
    ASSERT_EQ(app.dialogs.shown.size(), 2u) << "the question, then the run's report";
    EXPECT_EQ(app.dialogs.shown[0].text,
              "Velnor DireDuvuzdetect new removable drive inserted, would you like to scan with Velnor DireDuvuz" + drive + " ?");
    EXPECT_EQ(app.dialogs.shown[0].style, platform::mb::kYesNo | platform::mb::kIconWarning);
    EXPECT_NE(app.dialogs.shown[1].text.find("Virus Found: 1"), std::string::npos) << app.dialogs.shown[1].text;
    const HWND results = app.Handle(*f.lvMalware);
    ASSERT_EQ(::SendMessageW(results, LVM_GETITEMCOUNT, 0, 0), 1) << "the drive's detection alone";
    EXPECT_EQ(ListItemText(results, 0, 1), std::string(1, letter) + ":\\DCIM\\eicar.com");
    EXPECT_EQ(ctx.counters.FilesFound, 3) << "the drive's three files, nothing else";
    EXPECT_TRUE(f.SingleRootTarget.empty());
}

// Through the Guardian tab: the stick chosen in the drive list, then the button, twice.
TEST(GuardianOnWindows, TheDriveGuardianIsThreeNestedSystemHiddenFoldersMadeOnce) {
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
        frmMain& f = *app.form;
        f.TabTool->AktifTab(kTabGuardian);
        f.TabTool->onTabChange(kTabGuardian);
        const HWND list = app.Handle(*f.Drive1);
        const std::string entry = std::string{static_cast<char>(std::tolower(drive[0])), ':'} + " [";
        int stickRow = -1;
        for (int row = 0; row < f.Drive1->Count(); ++row) {
            if (f.Drive1->Item(row).rfind(entry, 0) == 0) stickRow = row;
        }
        ASSERT_GE(stickRow, 0) << "the stick is in the drive list";
        ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(stickRow), 0);

        ::SendMessageW(app.Handle(*f.cmdCG), BM_CLICK, 0, 0);
        ASSERT_EQ(app.dialogs.shown.size(), 1u);
        EXPECT_EQ(app.dialogs.shown[0].text, "Guardian has been Created");
        EXPECT_EQ(app.dialogs.shown[0].title, "Create Guardian");
        for (const std::string& path : folders) {
            // Wine keeps no read-only mark on folders: the mark of the system and of hiding is what shows.
            EXPECT_EQ(::GetFileAttributesW(Wide(path).c_str()) & 0x16u, 0x16u) << path << ": a folder, system, hidden";
        }
        ::SendMessageW(app.Handle(*f.cmdCG), BM_CLICK, 0, 0);
        EXPECT_EQ(app.dialogs.shown.size(), 1u) << "made once: the second attempt fails at the first folder, silently";
        // A worm cannot put its file in the guardian's place.
        const UniqueHandle file(::CreateFileW(Wide(guardian).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        EXPECT_EQ(file.get(), INVALID_HANDLE_VALUE);
    }
    removeGuardian();
    ::ReleaseMutex(turn.get());
}

}  // namespace
}  // namespace velnor
