// The Windows program: libraries from the system folder only, the real machine bundle, the
// program-wide context, the two windows, the load handler, then the message loop until the close
// rules end the program.
#include "app/main_window.h"
#include "app/program.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "platform/win32/win32_platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace velnor;
    platform::win32::RestrictLibrarySearchToSystemFolder();
    platform::win32::Win32Platform machine;
    Context ctx(machine.platform);
    ctx.commandLine = machine.system.CommandLineArguments();
    ctx.verifyOwnImage = true;
    ProgramWindows windows(ctx);

    // A load that throws is reported like any handler's failure; the program cannot go on without it.
    if (!platform::win32::Guarded(false, [&ctx] { return FormLoad(ctx); })) return 0;
    windows.main().window->Show();
    return machine.loop.Run();
}
