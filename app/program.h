// Connects every subsystem's handlers to the main window's controls. The desktop program, the
// command-line scanner and the tests all start from here, so a handler wired once works in all.
#pragma once

namespace velnor {

struct Context;

void WireProgram(Context& ctx);

}  // namespace velnor
