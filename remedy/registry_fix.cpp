// The registry fix: each row's value is deleted or reset to the value its information names.
#include "model/context.h"
#include "remedy/fix_actions.h"
#include "remedy/fix_rows.h"

namespace velnor {

void FixRegistryRows(Context& ctx, ui::ListView& list, FixScope scope) {
    // PENDING: the registry writers of the system layer.
    static_cast<void>(ctx);
    static_cast<void>(list);
    static_cast<void>(scope);
}

}  // namespace velnor
