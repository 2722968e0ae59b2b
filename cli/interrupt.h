// Ctrl-C and a polite kill (SIGINT, SIGTERM) during a scan: the run is aborted as the Abort
// button aborts it, at its next yield, so the report and the exit code still come. A second
// signal ends the program at once. Standard C++ signals: the same on Linux and on Windows (where
// SIGINT is the console's Ctrl-C).
#pragma once

namespace velnor::cli {

// From now on the first SIGINT or SIGTERM is only noted.
void CatchInterrupts();
// A signal was noted.
bool Interrupted();

}  // namespace velnor::cli
