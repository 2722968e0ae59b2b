#include "app/program.h"

#include "app/main_window.h"
#include "jail/quarantine.h"
#include "remedy/trust_lists.h"
#include "scan/result_lists.h"
#include "app/settings_file.h"
#include "scan/dir_tree.h"
#include "scan/scan_run.h"

namespace velnor {

void WireProgram(Context& ctx) {
    WireMainWindow(ctx);
    WireResultLists(ctx);
    WireSettingsFile(ctx);
    WireScanRun(ctx);
    WireDirTree(ctx);
    WireTrustLists(ctx);
    WireQuarantine(ctx);
}

}  // namespace velnor
