// Message boxes and the common dialogs.
#pragma once

#include <string>
#include <string_view>

namespace velnor::ui {
class Window;
}

namespace velnor::platform {

// Message box styles and answers (the Windows values).
namespace mb {
inline constexpr int kOk = 0x0;
inline constexpr int kYesNo = 0x4;
inline constexpr int kIconStop = 0x10;
inline constexpr int kIconQuestion = 0x20;
inline constexpr int kIconWarning = 0x30;
inline constexpr int kIconInformation = 0x40;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
}  // namespace mb

class IDialogs {
public:
    virtual ~IDialogs() = default;
    // Modal message box; returns the answer (mb::kIdOk, kIdYes, kIdNo).
    virtual int MessageBox(ui::Window* owner, std::string_view text, std::string_view title, int style) = 0;
    // The common folder dialog; empty when cancelled.
    virtual std::string BrowseForFolder(ui::Window* owner, std::string_view title) = 0;
    // The common open-file dialog; empty when cancelled. `filter` holds description and pattern
    // pairs separated by "|" ("Programs|*.exe|All Files|*.*"); empty: all files.
    virtual std::string OpenFile(ui::Window* owner, std::string_view title, std::string_view filter) = 0;
};

}  // namespace velnor::platform
