#include "engine/file_verdict.h"

#include "engine/scan_file.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "model/trust_store.h"
#include "text/text.h"

namespace velnor {

namespace {

// What one check may leave behind for the next: the drive caches of the heuristics, samples the
// removable-drive heuristic added, counters and locked files.
void StartFresh(Context& ctx) {
    ctx.heuristicCaches = HeuristicCaches{};
    ctx.counters = ScanCounters{};
    if (ctx.shared && ctx.userSamples.entries.size() != ctx.shared->samples.entries.size()) {
        ctx.userSamples = ctx.shared->samples;
    }
}

void TakeRows(ui::ListView& list, VerdictList kind, std::vector<FoundRow>& rows) {
    const int count = list.RowCount();
    for (int row = 0; row < count; ++row) {
        rows.push_back(FoundRow{kind, list.Text(row, kColumnName), list.Text(row, kColumnPath), list.Text(row, kColumnSize),
                                list.Text(row, kColumnInfo), list.Icon(row)});
    }
    if (count > 0) list.Clear();
}

}  // namespace

FileVerdict CheckFileVerdict(Context& ctx, std::string_view path) {
    StartFresh(ctx);
    frmMain& form = *ctx.main;
    FileVerdict verdict;
    ScanFile(ctx, path);
    verdict.unreadable = ctx.flags.LastFileUnreadable;
    TakeRows(*form.lvMalware, VerdictList::Malware, verdict.rows);
    TakeRows(*form.lvInfo, VerdictList::Info, verdict.rows);
    // A shortcut's check holds the program it runs; nobody here will fix it.
    ctx.files.ReleaseLockedFiles();
    return verdict;
}

FileVerdict GuardFileVerdict(Context& ctx, std::string_view path) {
    StartFresh(ctx);
    FileVerdict verdict;
    // The guard leaves the files of a trusted folder alone, as it does when it looks at a folder.
    if (IsFolderTrusted(ctx, ParentFolder(path))) return verdict;
    bool unreadable = false;
    GuardScanFile(ctx, path, &unreadable);
    verdict.unreadable = unreadable;
    ui::ListView& alerts = *ctx.rtp->lvRTP;
    TakeRows(alerts, VerdictList::Malware, verdict.rows);
    // Nobody fixes these rows: what they kept of their objects goes with them.
    ctx.findings.Forget(alerts);
    ctx.files.ReleaseLockedFiles();
    return verdict;
}

}  // namespace velnor
