// The Windows shell as the program uses it: opening documents, starting Explorer, the
// Properties dialog, reading and writing shortcut files.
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

// What a new shortcut holds. Empty texts are left unset.
struct ShortcutContent {
    std::string target;
    std::string arguments;
    std::string description;
    std::string workingFolder;
    std::string iconFile;
    int iconIndex = 0;
    int showCommand = 1;  // the window state the target starts in (1: normal window)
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
    // Creates the shortcut file, or replaces the one that is there; false when it was not
    // written.
    virtual bool WriteShortcut(std::string_view path, const ShortcutContent& content) = 0;
};

}  // namespace velnor::platform
