/*
 * Builds the program's two windows and connects every subsystem's handlers to them. The
 * ProgramWindows constructor creates the main window, then the alert window, publishes both
 * through the context, and wires them. Its destructor clears those pointers again.
 */
#include "app/program.h"

#include "app/main_window.h"
#include "app/settings_file.h"
#include "app/shell_integration.h"
#include "engine/user_samples.h"
#include "guard/explorer_watch.h"
#include "guard/removable_drives.h"
#include "jail/quarantine.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "remedy/fix_actions.h"
#include "remedy/trust_lists.h"
#include "procman/process_manager.h"
#include "scan/dir_tree.h"
#include "scan/result_pages.h"
#include "scan/scan_run.h"
#include "system/registry_values.h"
#include "system/startup.h"
#include "system/running_objects.h"
#include "update/online_update.h"

namespace velnor {

void WireProgram(Context& ctx) {
    // The main window's handlers are wired first, and each subsystem then adds the handlers for
    // its own controls.
    WireMainWindow(ctx);
    WireResultPages(ctx);
    WireSettingsFile(ctx);
    WireShellIntegration(ctx);
    WireScanRun(ctx);
    WireDirTree(ctx);
    WireFixActions(ctx);
    WireTrustLists(ctx);
    WireQuarantine(ctx);
    WireUpdate(ctx);
    WireUserSamples(ctx);
    WireRegistryPhase(ctx);
    WireStartupPhase(ctx);
    WireRunningObjects(ctx);
    WireProcessManager(ctx);
    WireGuard(ctx);
    WireRemovableDrives(ctx);
}

ProgramWindows::ProgramWindows(Context& ctx) : ctx_(ctx) {
    main_ = std::make_unique<frmMain>(ctx);
    ctx.main = main_.get();
    rtp_ = std::make_unique<frmRTP>(ctx);  // centred on the main window, so made after it
    ctx.rtp = rtp_.get();
    WireProgram(ctx);
}

// The context pointers are cleared here, before the member windows are destroyed (rtp_ first,
// because it is declared last).
ProgramWindows::~ProgramWindows() {
    ctx_.rtp = nullptr;
    ctx_.main = nullptr;
}

}  // namespace velnor
