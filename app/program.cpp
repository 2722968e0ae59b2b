#include "app/program.h"

#include "app/main_window.h"
#include "scan/scan_run.h"

namespace velnor {

void WireProgram(Context& ctx) {
    WireMainWindow(ctx);
    WireScanRun(ctx);
}

}  // namespace velnor
