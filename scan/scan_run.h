// The scan run: the button whose caption is the run's state, the pre-count, the phases, the
// walks, Skip and Abort pressed during the run, the counters, the elapsed time and the report.
#pragma once

#include <string>

namespace velnor {

struct Context;

// The click handler of the scan button (and of the stop button, the quick buttons, the "-S"
// start and the removable-drive watcher).
void RunScan(Context& ctx);
void ResetScanState(Context& ctx);
void EnableResultPages(Context& ctx);

}  // namespace velnor
