#include "remedy/fix_actions.h"

#include "model/context.h"
#include "model/frmMain.h"
#include "model/result_lists.h"

namespace velnor {

void MenuFix(Context& ctx, FixScope scope) {
    ui::ListView* list = ContextCategoryList(*ctx.main);
    if (list == nullptr) return;
    // Missing: the fix actions on `list` and `scope` (the malware list with the main window's fix
    // scroll threshold of 16); the entries change nothing.
    static_cast<void>(scope);
}

void WireFixActions(Context& ctx) {
    frmMain& f = *ctx.main;
    f.mnFixS->onClick = [&ctx] { MenuFix(ctx, FixScope::Selected); };
    f.mnFixC->onClick = [&ctx] { MenuFix(ctx, FixScope::Checked); };
    f.mnFixA->onClick = [&ctx] { MenuFix(ctx, FixScope::All); };
}

}  // namespace velnor
