// The shell, the common dialogs, the notification-area icon and the message loop of the one
// user-interface thread.
#pragma once

#include "platform/win32/win32_handles.h"

#include "platform/dialogs.h"
#include "platform/loop.h"
#include "platform/shell.h"
#include "platform/tray.h"

namespace velnor::platform::win32 {

// The message a window's tray icon sends to it (lParam: the mouse message).
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
inline constexpr UINT kTrayIconId = 1;

class Win32Shell : public IShell {
public:
    bool Open(std::string_view target, std::string_view workingFolder) override;
    bool RunExplorer(std::string_view arguments) override;
    void ShowProperties(std::string_view path, ui::Window* owner) override;
    ShortcutInfo ReadShortcut(std::string_view path) override;
    // Through the shell's link object, saved by its file interface.
    bool WriteShortcut(std::string_view path, const ShortcutContent& content) override;
};

class Win32Dialogs : public IDialogs {
public:
    int MessageBox(ui::Window* owner, std::string_view text, std::string_view title, int style) override;
    std::string BrowseForFolder(ui::Window* owner, std::string_view title) override;
    std::string OpenFile(ui::Window* owner, std::string_view title, std::string_view filter) override;
};

class Win32Tray : public ITray {
public:
    bool Add(ui::Window& window, std::string_view tooltip) override;
    bool Remove(ui::Window& window) override;
    bool ShowBalloon(ui::Window& window, std::string_view text, std::string_view title, int kind) override;
    bool ClearBalloon(ui::Window& window) override;
};

class Win32MessageLoop : public IMessageLoop {
public:
    Win32MessageLoop();
    // Pumps at most once per this many milliseconds; yields in between return at once.
    static constexpr std::uint32_t kYieldPumpIntervalMs = 5;

    void Yield() override;
    void Wait(std::uint32_t milliseconds) override;
    void Sleep(std::uint32_t milliseconds) override;
    int Run() override;
    void Quit(int exitCode) override;

    std::uint64_t Pumps() const { return pumps_; }

private:
    // Dispatches what is queued now; false once WM_QUIT arrived.
    bool Pump();
    std::uint64_t NowTicks() const;

    LONGLONG frequency_ = 0;
    std::uint64_t lastPump_ = 0;
    std::uint64_t pumpInterval_ = 0;  // in counter ticks
    std::uint64_t pumps_ = 0;
    bool quit_ = false;
    int exitCode_ = 0;
};

// The window handle behind a portable window (null for none).
HWND HandleOf(const ui::Window* window);

}  // namespace velnor::platform::win32
