// The Windows shell as the program uses it: opening documents, starting Explorer, the
// Properties dialog, shortcut files.
#pragma once

#include <string>
#include <string_view>

namespace velnor::ui {
class Window;
}

namespace velnor::platform {

struct ShortcutInfo {
    bool ok = false;
    std::string target;
    std::string arguments;
};

class IShell {
public:
    virtual ~IShell() = default;
    // The shell's "open" of a document or address, normal window.
    virtual bool Open(std::string_view target, std::string_view workingFolder) = 0;
    // Starts Explorer with the given arguments (e.g. /e,"C:\Folder"), normal window with focus.
    virtual bool RunExplorer(std::string_view arguments) = 0;
    // The shell's Properties dialog of a file (invoke-id-list, no error UI). Errors ignored.
    virtual void ShowProperties(std::string_view path, ui::Window* owner) = 0;
    // Reads a shortcut (.lnk) file.
    virtual ShortcutInfo ReadShortcut(std::string_view path) = 0;
};

}  // namespace velnor::platform
