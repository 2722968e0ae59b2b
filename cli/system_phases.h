// Which system phases a velnor scan run takes: the run's target flags set from --registry,
// --services, --processes, --modules, --startup and --system, the phases not asked for left out,
// and a phase that this build has no implementation of refused rather than skipped; and the
// protected files that the phases and the fixes leave alone.
#pragma once

#include "cli/commands.h"

namespace velnor {
struct Context;
}

namespace velnor::cli {

// Whether the options may be taken at all here (the Linux build has no system phases), with the
// complaint printed when not.
bool SystemPhasesAllowed(const SystemPhaseOptions& asked);
// After the program is wired: the flags and phases of the run; false (complaints printed) when a
// phase asked for is not there.
bool SelectSystemPhases(Context& ctx, const SystemPhaseOptions& asked);
// The files no phase and no fix may touch, built as the desktop program builds them at its start
// (the system's protection list and the boot files). On Windows a run that stops services or
// fixes rows is warned, as the desktop program warns at its start, when there is no such list.
void BuildProtectedFiles(Context& ctx, const ScanOptions& options);

}  // namespace velnor::cli
