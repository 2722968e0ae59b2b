#include "engine/file_verdict.h"

#include "engine/removable_media.h"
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

void TakeRows(Context& ctx, ui::ListView& list, VerdictList kind, std::vector<FoundRow>& rows) {
    const int count = list.RowCount();
    for (int row = 0; row < count; ++row) {
        const ObjectIdentity* identity = ctx.findings.Of(list, row);
        rows.push_back(FoundRow{kind, list.Text(row, kColumnName), list.Text(row, kColumnPath), list.Text(row, kColumnSize),
                                list.Text(row, kColumnInfo), list.Icon(row),
                                identity != nullptr ? std::optional<ObjectIdentity>(*identity) : std::nullopt});
    }
    if (count == 0) return;
    ctx.findings.Forget(list);
    list.Clear();
}

ui::ListView& ListOf(frmMain& form, VerdictList kind) {
    return kind == VerdictList::Malware ? *form.lvMalware : *form.lvInfo;
}

// A worker checked its file without the run's rows: a file the run reported already (the same
// file reached again) counts as detected but gets no second row, as in a check on the walk's own
// thread.
bool AlreadyReported(Context& ctx, const FoundRow& found) {
    return found.list == VerdictList::Malware && found.identity && ReportedInThisRun(ctx, found.identity->stamp);
}

}  // namespace

FileVerdict CheckFileVerdict(Context& ctx, std::string_view path) {
    StartFresh(ctx);
    frmMain& form = *ctx.main;
    FileVerdict verdict;
    ScanFile(ctx, path);
    verdict.unreadable = ctx.flags.LastFileUnreadable;
    verdict.testedRoot = ctx.heuristicCaches.lastTestedRoot;
    TakeRows(ctx, *form.lvMalware, VerdictList::Malware, verdict.rows);
    TakeRows(ctx, *form.lvInfo, VerdictList::Info, verdict.rows);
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
    TakeRows(ctx, alerts, VerdictList::Malware, verdict.rows);
    ctx.files.ReleaseLockedFiles();
    return verdict;
}

void ApplyVerdict(Context& ctx, const FileVerdict& verdict) {
    ctx.flags.LastFileDetected = false;
    ctx.flags.LastFileUnreadable = verdict.unreadable;
    if (!verdict.testedRoot.empty()) FollowDriveRoot(ctx.heuristicCaches, verdict.testedRoot);
    frmMain& form = *ctx.main;
    for (const FoundRow& found : verdict.rows) {
        if (AlreadyReported(ctx, found)) continue;
        ui::ListView& list = ListOf(form, found.list);
        const int row = AddFinding(list, found.name, found.path, found.size, found.information, found.icon, kMainScrollThreshold);
        if (found.identity) ctx.findings.Remember(list, row, *found.identity);
        if (found.list == VerdictList::Malware) {
            CountMalwareFinding(ctx);
        } else {
            CountSuspiciousFinding(ctx);
        }
    }
}

}  // namespace velnor
