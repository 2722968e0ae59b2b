// The protected files on the real system: Wine has no protection list and a protection query
// that protects nothing, so the start-up warns and nothing is protected; with a protection list
// placed into the system folder, its files and the boot files are protected; a library of that
// name beside the program is never loaded.
#include "tests/win32/real_app.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "system/protected_files.h"

namespace velnor {
namespace {

using platform::win32::Wide;
using platform::win32::Win32FileProtection;
using test_support::PlacedLibrary;
using test_support::SystemFolder;
using test_support::WindowsFolder;

// One test, in order: these steps must not meet each other's, and the tests that place the list
// for a program of their own wait for their turn.
TEST(ProtectedFilesOnWindows, WithoutAListThenWithOneInTheSystemFolderOnly) {
    const test_support::ProgramTurn listTurn(test_support::kProtectionListTurn);
    ASSERT_TRUE(listTurn.Held());
    const std::string systemCopy = SystemFolder() + "\\sfcfiles.dll";
    ::DeleteFileW(Wide(systemCopy).c_str());  // left by a run that did not finish

    test_support::RealApp app;
    Context& ctx = *app.ctx;
    {
        SCOPED_TRACE("Wine as it is");
        Win32FileProtection protection;
        EXPECT_FALSE(protection.ProtectionListFiles());
        EXPECT_FALSE(protection.IsFileProtected(SystemFolder() + "\\kernel32.dll"));
        app.form->ck3->SetValue(0);  // no second warning about cleaning the registry
        InitTray(ctx);
        ASSERT_EQ(app.tray.requested.size(), 1u);
        EXPECT_EQ(app.tray.requested[0].text,
                  "Velnor DireDuvuz fail to get file system list, it can make Velnor DireDuvuz delete virus file "
                  "although needed by your system !");
        EXPECT_EQ(app.tray.requested[0].title, "Caution");
        EXPECT_EQ(app.tray.requested[0].kind, 2);
        EXPECT_FALSE(IsProtectedSystemFile(ctx, "C:\\boot.ini"));
        EXPECT_FALSE(IsProtectedSystemFile(ctx, SystemFolder() + "\\kernel32.dll"));
    }
    {
        SCOPED_TRACE("a protection list beside the program only");
        const PlacedLibrary beside(ParentFolder(platform::win32::ModuleFilePath()) + "\\sfcfiles.dll");
        ASSERT_TRUE(beside.Placed());
        EXPECT_EQ(BuildProtectedFileList(ctx), 0u);
    }
    {
        SCOPED_TRACE("a protection list in the system folder");
        const PlacedLibrary inSystem(systemCopy);
        ASSERT_TRUE(inSystem.Placed());
        Win32FileProtection protection;
        const auto listed = protection.ProtectionListFiles();
        ASSERT_TRUE(listed);
        EXPECT_EQ(*listed, (std::vector<std::string>{SystemFolder() + "\\velnor-protected.dll",
                                                     WindowsFolder() + "\\EXPLORER.EXE",
                                                     SystemFolder() + "\\velnor-protected-service.exe"}))
            << "the empty and the unreadable entry are left out";

        EXPECT_EQ(BuildProtectedFileList(ctx), 11u);
        EXPECT_TRUE(IsProtectedSystemFile(ctx, WindowsFolder() + "\\explorer.exe"));
        EXPECT_TRUE(IsProtectedSystemFile(ctx, SystemFolder() + "\\VELNOR-PROTECTED.DLL"));
        EXPECT_TRUE(IsProtectedSystemFile(ctx, "C:\\boot.ini"));
        EXPECT_TRUE(IsProtectedSystemFile(ctx, WindowsFolder().substr(0, 3) + "NTDETECT.COM"));
        EXPECT_FALSE(IsProtectedSystemFile(ctx, SystemFolder() + "\\notepad.exe"));
    }
}

// After the program's first step no library is taken from beside it or from the working folder.
TEST(ProtectedFilesOnWindows, LibrariesComeFromTheSystemFolderOnceRestricted) {
    const std::string name = "velnor-planted-" + std::to_string(::GetCurrentProcessId()) + ".dll";
    const PlacedLibrary planted(ParentFolder(platform::win32::ModuleFilePath()) + "\\" + name);
    ASSERT_TRUE(planted.Placed());
    {
        const platform::win32::UniqueModule loaded(::LoadLibraryW(Wide(name).c_str()));
        ASSERT_TRUE(loaded) << "the search reaches the program's folder before the restriction";
    }
    ASSERT_TRUE(platform::win32::RestrictLibrarySearchToSystemFolder());
    const platform::win32::UniqueModule loaded(::LoadLibraryW(Wide(name).c_str()));
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(platform::win32::LoadSystemLibrary(L"kernel32.dll")) << "system libraries still load";
}

}  // namespace
}  // namespace velnor
