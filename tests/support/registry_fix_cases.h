// The registry fix written once: natively it runs on the in-memory registry and headless rows,
// under Wine on the real registry and the real list view, so both are held to the same rows.
#pragma once

#include <string>

#include "platform/registry.h"
#include "platform/widgets.h"

namespace velnor {
struct Context;
}

namespace velnor::test_support {

// Fills `list` (empty at the start) with registry rows for values below `base`, a subkey of `root`
// that the caller owns and that is missing at the start, fixes every row twice through
// FixRegistryRows and checks the values and the rows. The program's message boxes must answer
// Yes. The caller removes what is left below `base`.
void CheckRegistryFixes(Context& ctx, ui::ListView& list, platform::RegistryRoot root, const std::string& base);

}  // namespace velnor::test_support
