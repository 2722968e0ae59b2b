// Start-up of the Windows program (a placeholder window until the main window lands).
#include "platform/win32/win32_platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace velnor;
    platform::win32::Win32Platform machine;
    ui::WidgetFactory& widgets = machine.widgets;

    ui::WindowSpec spec;
    spec.name = "frmMain";
    spec.caption = "Velnor DireDuvuz 1.1";
    spec.width = 640;
    spec.height = 426;
    const auto window = widgets.CreateWindow(spec);
    const auto label = widgets.CreateLabel(*window, {"lblTitle", "Velnor DireDuvuz", {16, 16, 300, 20}});
    const auto button = widgets.CreateButton(*window, {"cmdClose", "Close", {16, 48, 100, 28}});
    button->onClick = [&] { window->Close(); };
    window->onQueryClose = [&] {
        machine.loop.Quit(0);
        return true;
    };
    window->Show();
    return machine.loop.Run();
}
