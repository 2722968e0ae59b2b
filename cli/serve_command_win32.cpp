// velnor.exe does not serve: the service is the Linux velnor's.
#include "cli/commands.h"

namespace velnor::cli {

int ServeCommand(const GlobalOptions&, const ServeOptions&) {
    Complain("serve: only the Linux velnor runs as a scanning service");
    return kExitError;
}

}  // namespace velnor::cli
