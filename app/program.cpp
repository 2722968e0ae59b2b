#include "app/program.h"

#include "app/main_window.h"

namespace velnor {

void WireProgram(Context& ctx) {
    WireMainWindow(ctx);
}

}  // namespace velnor
