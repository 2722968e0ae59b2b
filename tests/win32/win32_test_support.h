// Helpers of the Windows tests: a scratch folder, the win32 file and system services bundled
// with headless dialogs and widgets, message pumping and finding this process's windows.
#pragma once

#include "platform/win32/win32_platform.h"

#include <functional>
#include <string>
#include <vector>

#include "platform/headless/headless_platform.h"

namespace velnor::test_support {

// A new folder under the temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    // A new folder inside `parent` (a drive root such as "E:\" too).
    explicit TempFolder(std::string_view parent);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // The folder's path (no trailing backslash) and paths inside it.
    const std::string& Path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "\\" + std::string(name); }

private:
    void Create(const std::wstring& parent);
    std::string path_;
};

// Tests that put files into the removable drive's root, and scans that look at it, take turns
// under this name (before the program turn, when they take both).
inline constexpr wchar_t kRemovableRootTurn[] = L"VelnorTests.RemovableRoot";
// Tests that place the test's protection list into the system folder, and the test of the prefix
// without one, take turns under this name.
inline constexpr wchar_t kProtectionListTurn[] = L"VelnorTests.ProtectionList";

// Every start of the program rewrites machine-wide entries (the Run value, the Explorer verbs,
// the desktop shortcut) and a normal start refuses to run beside another instance: tests that
// start it, in this process or as its own, and tests that take the single-instance token take
// turns while they hold a turn.
class ProgramTurn {
public:
    // Another kind of turn under its own name, such as kRemovableRootTurn.
    explicit ProgramTurn(const wchar_t* name = L"VelnorTests.ProgramTurn");
    ~ProgramTurn();
    ProgramTurn(const ProgramTurn&) = delete;
    ProgramTurn& operator=(const ProgramTurn&) = delete;
    bool Held() const { return held_; }

private:
    platform::win32::UniqueHandle mutex_;
    bool held_ = false;
};

// Real files, system, shell, registry and file protection; everything that would show something
// to a user is headless.
using FilePlatform =
    platform::Machine<platform::win32::Win32FileSystem, platform::win32::Win32System, platform::win32::Win32Shell,
                      headless::HeadlessDialogs, headless::HeadlessTray, headless::HeadlessFactory, headless::HeadlessLoop,
                      platform::win32::Win32Registry, platform::win32::Win32FileProtection, headless::FakeNetwork,
                      platform::win32::Win32Processes, platform::win32::Win32Services,
                      headless::FakeShellWindows>;

// A path of the Linux file system as Wine shows it (on the Z: drive).
std::string LinuxPathOnWine(std::string_view linuxPath);

// The system folder and the Windows folder of the prefix.
std::string SystemFolder();
std::string WindowsFolder();

// A copy of the test's protection-list library (it lists the system folder's
// velnor-protected.dll and velnor-protected-service.exe and the Windows folder's EXPLORER.EXE)
// under a path, removed at the end. Placed as the system folder's sfcfiles.dll, it is the
// system's protection list for every program of the prefix: take kProtectionListTurn first.
class PlacedLibrary {
public:
    explicit PlacedLibrary(std::string path);
    ~PlacedLibrary();
    PlacedLibrary(const PlacedLibrary&) = delete;
    PlacedLibrary& operator=(const PlacedLibrary&) = delete;
    bool Placed() const { return placed_; }

private:
    std::string path_;
    bool placed_ = false;
};

bool WriteBytes(const std::string& path, std::string_view bytes);
// The shipped database beside the built program, copied into a program folder's "Data" folder.
void CopyShippedDatabase(const std::string& programFolder);
// Saves the window's picture as seen on the screen, as a BMP file named `name` in the folder
// VELNOR_SCREENSHOTS names (nothing when it is not set).
void SaveWindowPicture(HWND window, std::string_view name);
std::string ReadBytes(const std::string& path);
// The names of the files and folders in a folder ("." and ".." left out).
std::vector<std::string> NamesIn(const std::string& folder);

// Dispatches this thread's messages until `done` answers true or the time is up; the answer.
bool PumpUntil(const std::function<bool()>& done, unsigned timeoutMs = 2000);
void PumpFor(unsigned milliseconds);

// A top-level window of this process with the caption (never another process's window).
HWND FindOwnWindow(std::string_view caption);

// The x of a tree node's state icon (its check box), found by asking the control; y is set to
// the node's middle. -1 when the node shows no check box.
int StateIconX(HWND tree, HTREEITEM node, int& y);
// A click of a mouse button at a point of a control, as the mouse would deliver it.
void ClickAt(HWND control, int x, int y, bool right = false);

// A list view's cell text and a row's image, read through the control's messages.
std::string ListItemText(HWND list, int row, int column);
int ListItemImage(HWND list, int row);

// A Linux path of the source tree as Wine shows it (Z:\...).
std::string SourcePath(std::string_view relative);

}  // namespace velnor::test_support
