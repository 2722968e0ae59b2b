// The shell's window collection through its component interfaces: the collection object with its
// WindowRegistered event, each window's browser object with its DocumentComplete, TitleChange and
// OnQuit events, and the folder view of a window with its SelectionChanged event, all received
// through connection points on the user-interface thread.
#pragma once

#include "platform/win32/win32_handles.h"

#include <memory>

#include "platform/shell_windows.h"

namespace velnor::platform::win32 {

class Win32ShellWindows : public IShellWindows {
public:
    Win32ShellWindows();
    ~Win32ShellWindows() override;
    Win32ShellWindows(const Win32ShellWindows&) = delete;
    Win32ShellWindows& operator=(const Win32ShellWindows&) = delete;

    bool Open(std::function<void()> windowRegistered) override;
    void Close() override;
    int Count() override;
    std::unique_ptr<IShellWindow> Item(int index) override;

    struct Collection;

private:
    std::unique_ptr<Collection> collection_;
};

}  // namespace velnor::platform::win32
