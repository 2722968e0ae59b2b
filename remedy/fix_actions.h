// The fix entries of the result lists' context menu mnAct: "Fix Selected", "Fix Checked" and
// "Fix All Object", acting on the list that ContextCategory names.
#pragma once

namespace velnor {

struct Context;

// Rows a fix acts on.
enum class FixScope { Checked, Selected, All };

void MenuFix(Context& ctx, FixScope scope);

void WireFixActions(Context& ctx);

}  // namespace velnor
