// velnor.exe has no guard: on Windows the desktop program guards the folders Explorer shows.
#include "cli/commands.h"

namespace velnor::cli {

int GuardCommand(const GlobalOptions&, const GuardOptions&) {
    Complain("guard: only the Linux velnor guards folders; on Windows the desktop program does");
    return kExitError;
}

}  // namespace velnor::cli
