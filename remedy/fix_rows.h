// What every fix does with the rows of its list: which rows it acts on, how it walks them, and
// how it marks them. Shared by the fixes of remedy/ only.
#pragma once

#include <functional>
#include <string_view>

#include "remedy/fix_actions.h"

namespace velnor {

// Whether a row was handled by a fix: the malware list's rule (done mark or "!"), and the
// registry and hidden lists' rule, whose names may themselves begin with "!" (a hidden file
// "!notes.txt"), and so must carry a whole mark.
using HandledTest = bool (*)(std::string_view name);
bool IsMalwareRowHandled(std::string_view name);
bool IsRowMarked(std::string_view name);

bool InScope(const ui::ListView& list, int row, FixScope scope);

// Asks before a malware or registry fix: how many rows inside the scope will be fixed and how many
// have been. False (nothing asked) when the scope holds no row, and on No.
bool ConfirmFix(Context& ctx, const ui::ListView& list, FixScope scope, HandledTest handled);

// Files the system needs (IsProtectedSystemFile) are never touched by a fix: their rows say so,
// with the list's icon, and stay unhandled.
void ShowProtected(ui::ListView& list, int row, int icon);

// The row's name with a mark before it.
void MarkRow(ui::ListView& list, int row, std::string_view mark, std::string_view name);

// Walks the rows that were in the list when the fix began, in order: past the threshold (1-based
// rows) every row scrolls the list; rows outside the scope or already handled are skipped; after
// each row fixed the message loop runs. The walk ends early when a scan run emptied the lists
// meanwhile (its rows were never confirmed), rows went away, or the fixes were stopped.
void WalkRowsToFix(Context& ctx, ui::ListView& list, FixScope scope, int scrollThreshold, HandledTest handled,
                   std::uint32_t listsRefilledAtStart, const std::function<void(int row)>& fix);

}  // namespace velnor
