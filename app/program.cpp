#include "app/program.h"

#include "app/main_window.h"
#include "remedy/trust_lists.h"
#include "scan/result_lists.h"

namespace velnor {

void WireProgram(Context& ctx) {
    WireMainWindow(ctx);
    WireResultLists(ctx);
    WireTrustLists(ctx);
}

}  // namespace velnor
