/*
 * Carries out the fixes on result rows and connects them to the main window's buttons and menu and
 * to the alert window's buttons. A malware or registry fix asks first; then WalkRowsToFix visits
 * each row inside the scope that the list's handled test does not count as done, and a per-row
 * lambda marks that row in place with kDoneMark or kFailedMark and a new information text. The
 * hidden fix skips protected system files, opens each row's object again through the identity the
 * scan kept, and clears its attributes, checking the result by reading them back. The handlers
 * capture the Context and the lists by reference, so these must outlive the wiring.
 */
#include "remedy/fix_actions.h"

#include "model/context.h"
#include "model/frmMain.h"
#include "model/notices.h"
#include "model/result_lists.h"
#include "remedy/fix_rows.h"
#include "system/protected_files.h"

namespace velnor {

namespace mb = platform::mb;

namespace {
// The information of a hidden file's row (a folder's reads "Hidden Folder").
constexpr const char* kHiddenFileInfo = "Hidden File";
}  // namespace

// ------------------------------------------------------------------------ rows

bool IsMalwareRowHandled(std::string_view name) { return RowIsHandled(name); }

// The whole mark must match: "!notes.txt" does not start with "! - " and stays unhandled, while "!
// - notes.txt" is handled.
bool IsRowMarked(std::string_view name) { return name.starts_with(kDoneMark) || name.starts_with(kFailedMark); }

// Checked and Selected read the row's own check box or selection; All takes every row.
bool InScope(const ui::ListView& list, int row, FixScope scope) {
    switch (scope) {
        case FixScope::Checked: return list.Checked(row);
        case FixScope::Selected: return list.Selected(row);
        case FixScope::All: return true;
    }
    return false;
}

// The name passed in is the text read before the fix, so the mark goes on once: "! - " and "a.exe"
// give "! - a.exe".
void MarkRow(ui::ListView& list, int row, std::string_view mark, std::string_view name) {
    list.SetText(row, kColumnName, std::string(mark) + std::string(name));
}

void WalkRowsToFix(Context& ctx, ui::ListView& list, FixScope scope, int scrollThreshold, HandledTest handled,
                   std::uint32_t listsRefilledAtStart, const std::function<void(int row)>& fix) {
    // The count is read once, so rows added during a yield are not walked; the RowCount test in
    // the loop ends the walk when rows were removed.
    const int count = list.RowCount();
    for (int row = 0; row < count; ++row) {
        // ListsRefilled is compared with the caller's snapshot, so a scan that refilled the lists
        // during a yield or a dialog ends the walk.
        if (ctx.flags.FixesStopped || ctx.flags.ListsRefilled != listsRefilledAtStart || row >= list.RowCount()) return;
        // With a threshold of 16, the row at index 16 (the 17th) and every later one scroll the
        // list, including rows that are then skipped.
        if (row + 1 > scrollThreshold) list.ScrollBy(kFixScrollPixels);
        if (!InScope(list, row, scope) || handled(list.Text(row, kColumnName))) continue;
        fix(row);
        // The message loop runs here, which is why the stop flag, the refill counter and the row
        // count are tested again at the top of each iteration.
        ctx.platform.loop.Yield();
    }
}

namespace {

const char* ScopeWord(FixScope scope) {
    switch (scope) {
        case FixScope::Checked: return "checked item";
        case FixScope::Selected: return "selected item";
        case FixScope::All: return "all item";
    }
    return "";
}

}  // namespace

// Rows inside the scope that pass the handled test count as fixed, the others as to be fixed. For
// example, three checked rows, one of them "√ - a.exe", give "will be fixed : 2" and "has been
// fixed : 1". The question is still asked when only handled rows are in scope.
bool ConfirmFix(Context& ctx, const ui::ListView& list, FixScope scope, HandledTest handled) {
    int toFix = 0;
    int fixed = 0;
    for (int row = 0; row < list.RowCount(); ++row) {
        if (!InScope(list, row, scope)) continue;
        ++(handled(list.Text(row, kColumnName)) ? fixed : toFix);
    }
    if (toFix == 0 && fixed == 0) return false;
    const std::string word = ScopeWord(scope);
    const std::string text = "Are you sure to fixed " + word + " ?\r" + word + " will be fixed : " +
                             std::to_string(toFix) + "\r" + word + " has been fixed : " + std::to_string(fixed);
    // Only Yes starts the fix.
    return OwnerMessageBox(ctx, text, kAppTitle, mb::kYesNo | mb::kIconInformation) == mb::kIdYes;
}

// The object is opened for reading only, with the identity the findings recorded for this row.
ReopenedObject ReopenRowObject(Context& ctx, const ui::ListView& list, int row) {
    return ReopenChecked(ctx.platform.files, ctx.findings.Of(list, row), ObjectPath(list, row),
                         platform::ObjectAccess::Read);
}

// Same and Changed keep the "changed since the scan" text.
void MarkNotFixed(ui::ListView& list, int row, std::string_view name, ReopenResult why) {
    const char* text = kObjectChangedInfo;
    switch (why) {
        case ReopenResult::NoIdentity: text = kNoObjectInfo; break;
        case ReopenResult::Link: text = kObjectViaLinkInfo; break;
        case ReopenResult::Gone: text = kObjectGoneInfo; break;
        case ReopenResult::Same:
        case ReopenResult::Changed: break;
    }
    MarkRow(list, row, kFailedMark, name);
    list.SetText(row, kColumnInfo, text);
}

// The name is replaced rather than marked, so the row stays unhandled and later fixes show it the
// same way again.
void ShowProtected(ui::ListView& list, int row, int icon) {
    list.SetIcon(row, icon);
    list.SetText(row, kColumnName, kProtectedName);
    list.SetText(row, kColumnInfo, kProtectedInfo);
}

// ------------------------------------------------------------------------ hidden objects

namespace {

// The bits an unhide must leave cleared for the object to show as any other.
constexpr std::uint32_t kHidingBits = platform::attr::kHidden | platform::attr::kSystem | platform::attr::kReadOnly;

// Clears every attribute and reads them back: only an object whose hiding bits are gone when read
// again was normalized (a file that cannot change may answer a write of nothing with success).
bool ClearedForGood(platform::FileObject& object) {
    // A failed write ends here, and the row is reported as not normalized.
    if (!object.SetAttributes(platform::attr::kNormal)) return false;
    const std::uint32_t now = object.Attributes();
    // A failed read (kInvalid) counts as not cleared.
    return now != platform::attr::kInvalid && (now & kHidingBits) == 0;
}

}  // namespace

// Uses IsRowMarked because hidden names may begin with "!". With no confirmation before the walk,
// the current refill counter serves as the snapshot.
void FixHiddenRows(Context& ctx, ui::ListView& list, FixScope scope) {
    WalkRowsToFix(ctx, list, scope, kListFixScrollThreshold, IsRowMarked, ctx.flags.ListsRefilled, [&](int row) {
        const std::string name = list.Text(row, kColumnName);
        const std::string path = ObjectPath(list, row);
        // The protected check comes before the object is opened again, so a protected file is
        // never opened.
        if (IsProtectedSystemFile(ctx, path)) {
            ShowProtected(list, row, kIconHiddenProtected);
            return;
        }
        const ReopenedObject object = ReopenRowObject(ctx, list, row);
        // An object that is gone could not be normalized, as before; any other doubt says why.
        if (!object && object.result != ReopenResult::Gone) {
            MarkNotFixed(list, row, name, object.result);
            return;
        }
        // A null object here can only be Gone, and it gets the general "cannot be normalized"
        // text.
        if (!object || !ClearedForGood(*object.object)) {
            MarkRow(list, row, kFailedMark, name);
            list.SetText(row, kColumnInfo, kNotNormalizedInfo);
            return;
        }
        list.SetCut(row, false);
        // The information is read before the next line overwrites it; any text other than "Hidden
        // File" counts as a folder.
        const bool file = list.Text(row, kColumnInfo) == kHiddenFileInfo;
        list.SetText(row, kColumnInfo, file ? kFileNormalizedInfo : kFolderNormalizedInfo);
        MarkRow(list, row, kDoneMark, name);
    });
}

// ------------------------------------------------------------------------ handlers

void MenuFix(Context& ctx, FixScope scope) {
    frmMain& f = *ctx.main;
    // A list other than these three, or none, leaves the menu command without effect.
    ui::ListView* list = ContextCategoryList(f);
    if (list == f.lvMalware.get()) {
        FixMalwareRows(ctx, *list, scope, kMainFixScrollThreshold);
    } else if (list == f.lvRegistry.get()) {
        FixRegistryRows(ctx, *list, scope);
    } else if (list == f.lvHidden.get()) {
        FixHiddenRows(ctx, *list, scope);
    }
}

void FixAlertRows(Context& ctx, FixScope scope) {
    // With no alert window, nothing happens.
    if (ctx.rtp) FixMalwareRows(ctx, *ctx.rtp->lvRTP, scope, kAlertFixScrollThreshold);
}

namespace {

// A malware or registry button: both buttons of its list are off while the fix runs, so the same
// fix is not started twice from its yields.
// They come back on whichever way the fix ends, a thrown exception included.
class ButtonsOffWhileFixing {
public:
    ButtonsOffWhileFixing(ui::Button& one, ui::Button& other) : one_(one), other_(other) {
        one_.SetEnabled(false);
        other_.SetEnabled(false);
    }
    ~ButtonsOffWhileFixing() {
        one_.SetEnabled(true);
        other_.SetEnabled(true);
    }
    ButtonsOffWhileFixing(const ButtonsOffWhileFixing&) = delete;
    ButtonsOffWhileFixing& operator=(const ButtonsOffWhileFixing&) = delete;

private:
    ui::Button& one_;
    ui::Button& other_;
};

void WireFixButton(ui::Button& button, ui::Button& other, std::function<void()> fix) {
    // Button and other are captured by reference. The guard is built inside each click, so the
    // buttons come back on when fix returns or throws.
    button.onClick = [&button, &other, fix = std::move(fix)] {
        const ButtonsOffWhileFixing off(button, other);
        fix();
    };
}

}  // namespace

void WireFixActions(Context& ctx) {
    frmMain& f = *ctx.main;
    ui::ListView& malware = *f.lvMalware;
    ui::ListView& registry = *f.lvRegistry;
    ui::ListView& hidden = *f.lvHidden;
    WireFixButton(*f.cmdFixMalware, *f.cmdFixMalwareAll,
                  [&ctx, &malware] { FixMalwareRows(ctx, malware, FixScope::Checked, kMainFixScrollThreshold); });
    WireFixButton(*f.cmdFixMalwareAll, *f.cmdFixMalware,
                  [&ctx, &malware] { FixMalwareRows(ctx, malware, FixScope::All, kMainFixScrollThreshold); });
    WireFixButton(*f.cmdFixReg, *f.cmdFixRegAll, [&ctx, &registry] { FixRegistryRows(ctx, registry, FixScope::Checked); });
    WireFixButton(*f.cmdFixRegAll, *f.cmdFixReg, [&ctx, &registry] { FixRegistryRows(ctx, registry, FixScope::All); });
    // The hidden fix's buttons are set directly, without ButtonsOffWhileFixing, so they stay
    // enabled during its walk.
    f.cmdFixHidden->onClick = [&ctx, &hidden] { FixHiddenRows(ctx, hidden, FixScope::Checked); };
    f.cmdFixHiddenAll->onClick = [&ctx, &hidden] { FixHiddenRows(ctx, hidden, FixScope::All); };

    f.mnFixS->onClick = [&ctx] { MenuFix(ctx, FixScope::Selected); };
    f.mnFixC->onClick = [&ctx] { MenuFix(ctx, FixScope::Checked); };
    f.mnFixA->onClick = [&ctx] { MenuFix(ctx, FixScope::All); };

    if (ctx.rtp) {
        // cmdDelete[0] fixes all rows of lvRTP and cmdDelete[1] only the selected ones.
        ctx.rtp->cmdDelete[0]->onClick = [&ctx] { FixAlertRows(ctx, FixScope::All); };
        ctx.rtp->cmdDelete[1]->onClick = [&ctx] { FixAlertRows(ctx, FixScope::Selected); };
    }
}

}  // namespace velnor
