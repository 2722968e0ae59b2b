// Which system phases a velnor scan run takes: the run's target flags set from --registry,
// --services, --processes, --modules, --startup and --system, the phases not asked for left out,
// and a phase that this build has no implementation of refused rather than skipped.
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

}  // namespace velnor::cli
