// One file checked as a scan run checks it, with what the check found handed back instead of
// left in the windows: the way a service or a parallel scan asks the engine about a file. The
// rows the check added are read back from the result lists of the context's main window and
// taken out of them, so that those lists stay empty between checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/checked_object.h"

namespace velnor {

struct Context;

// The list a row of a check went to: lvMalware, or lvInfo (the PE-layout heuristics' suspicious
// files).
enum class VerdictList { Malware, Info };

struct FoundRow {
    VerdictList list = VerdictList::Malware;
    std::string name;
    std::string path;  // the object's path as the engine saw it (a drive text)
    std::string size;
    std::string information;
    int icon = 0;
    // The object the row's fix would act on, as the check recorded it (none for lvInfo rows).
    std::optional<ObjectIdentity> identity;

    // The name a report gives the finding: the row's own, or its Information where the row has
    // no name of its own (a database entry without a name).
    const std::string& ReportedName() const { return name.empty() ? information : name; }
};

struct FileVerdict {
    // In the order the check added them; the first one is the file's own (a shortcut that starts
    // a known runner also reports the program it runs).
    std::vector<FoundRow> rows;
    // The file could not be opened, or a read failed before anything reported it: nothing was
    // decided about it.
    bool unreadable = false;
    // The drive root the removable-drive test looked at ("E:\"), empty when the check did not get
    // that far: a context whose caches follow the drive root must follow this one too.
    std::string testedRoot;

    bool Found() const { return !rows.empty(); }
};

// Runs ScanFile on the path and collects its rows. Needs ctx.main (its option boxes and lists).
// Every check starts from the same state: no heuristic caches, the samples of the shared snapshot
// (Context::shared) when one is set, no rows, no counts and no file held locked; so a verdict
// never depends on the files checked before it on the same context.
FileVerdict CheckFileVerdict(Context& ctx, std::string_view path);
// The same with the real-time guard's check (GuardScanFile), which passes over the files of a
// trusted folder: its rows come from the alert list (ctx.rtp, needed), all as
// VerdictList::Malware, since the guard alerts on every one of them.
FileVerdict GuardFileVerdict(Context& ctx, std::string_view path);

// What ScanFile leaves in a scan run's context, made from a verdict found on another context for
// the same file: the rows with their objects, the counters and their labels, LastFileDetected
// and LastFileUnreadable, and the heuristics' drive caches moved on to the file's drive root.
// Only a verdict that did not read those caches (a file of no removable drive) and was found
// with the samples this context holds equals the check itself.
void ApplyVerdict(Context& ctx, const FileVerdict& verdict);

}  // namespace velnor
