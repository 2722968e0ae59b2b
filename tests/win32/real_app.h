// The program in this test process on the real Windows binding: real files, system, widgets,
// registry and message loop; only message boxes, common dialogs and the tray are recorded instead
// of shown, so a test runs without a user. The program folder is a scratch folder holding the
// shipped database. It holds a program turn for its life.
#pragma once

#include <memory>

#include "model/context.h"
#include "model/frmMain.h"
#include "app/program.h"
#include "tests/win32/win32_test_support.h"

namespace velnor::test_support {

// The real system, except that the program lives in the scratch folder and may run beside
// other instances (tests run in parallel).
class ScratchProgramSystem : public platform::win32::Win32System {
public:
    std::optional<std::string> OwnImageSectionName() override { return programFolder + "\\DurereDI.exe"; }
    bool ClaimSingleInstance() override { return true; }

    std::string programFolder;
};

class RealApp
    : public platform::Machine<platform::win32::Win32FileSystem, ScratchProgramSystem, platform::win32::Win32Shell,
                               headless::HeadlessDialogs, headless::HeadlessTray, platform::win32::Win32WidgetFactory,
                               platform::win32::Win32MessageLoop, platform::win32::Win32Registry,
                               platform::win32::Win32FileProtection, platform::win32::Win32Network,
                               platform::win32::Win32Processes, platform::win32::Win32Services,
                               headless::FakeShellWindows> {
public:
    explicit RealApp(std::string commandLine = {});
    ~RealApp();

    ProgramTurn turn;
    TempFolder program;
    std::unique_ptr<Context> ctx;
    std::unique_ptr<ProgramWindows> windows;
    frmMain* form = nullptr;
    frmRTP* rtp = nullptr;

    // The control of a widget, showing everything the program gave it so far.
    HWND Handle(const ui::Widget& widget) const {
        platform::win32::ShowPendingChanges();
        return platform::win32::HandleOf(widget);
    }
    HWND MainWindow() const { return reinterpret_cast<HWND>(form->window->NativeHandle()); }
    // Saves the main window's picture as a BMP file into VELNOR_SCREENSHOTS (when set).
    void Screenshot(std::string_view name) const;
};

}  // namespace velnor::test_support
