// The shell on Linux: shortcut (.lnk) files are read with liblnk; there is no desktop to open
// documents in, start Explorer, show a Properties dialog or place shortcuts on, so those calls
// do nothing.
#pragma once

#include "platform/posix/posix_files.h"
#include "platform/shell.h"
#include "platform/shell_windows.h"

namespace velnor::platform::posix {

class PosixShell : public IShell {
public:
    explicit PosixShell(PosixFileSystem& files) : files_(files) {}

    bool Open(std::string_view, std::string_view) override { return false; }
    bool RunExplorer(std::string_view) override { return false; }
    void ShowProperties(std::string_view, ui::Window*) override {}
    // The target is the path the link names on its volume (a Windows path text), else its
    // network path, else its relative path taken from the shortcut's own folder; the arguments
    // are the link's command-line arguments. Not ok when the file is no readable shortcut.
    ShortcutInfo ReadShortcut(std::string_view path) override;
    bool WriteShortcut(std::string_view, const ShortcutContent&) override { return false; }

private:
    PosixFileSystem& files_;
};

// Linux has no shell window collection: it never opens, so no window is ever watched.
class PosixShellWindows : public IShellWindows {
public:
    bool Open(std::function<void()>) override { return false; }
    void Close() override {}
    int Count() override { return -1; }
    std::unique_ptr<IShellWindow> Item(int) override { return nullptr; }
};

}  // namespace velnor::platform::posix
