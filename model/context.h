// The program-wide state of one running program: the machine it runs on, the counters and flags of
// the scan run, the loaded databases and lists, and the main window. Every subsystem receives it by
// reference; there are no hidden globals, so a test or the command-line scanner builds its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/bas_file.h"
#include "model/addresses.h"
#include "model/counters.h"
#include "model/engine_data.h"
#include "model/finding_objects.h"
#include "model/protected_file_list.h"
#include "model/signatures.h"
#include "model/system_phases.h"
#include "model/trust_store.h"
#include "model/user_samples.h"
#include "platform/platform.h"

namespace velnor {

class frmMain;
class frmRTP;

// The flags that tie a running scan to the handlers re-entered during its yields.
struct SharedFlags {
    bool ScanStopped = true;
    bool PreCountActive = false;
    bool WalkActive = false;
    bool LastFileDetected = false;
    bool ProtectionEnabled = false;
    bool UpdateAvailable = false;
    bool UpdateCancelled = true;
    bool TargetRegistry = false;
    bool TargetProcesses = false;
    bool TargetStartup = false;
    bool TargetWindows = false;
    bool TargetDocuments = false;
    bool TargetProgramFiles = false;
    // A scan run is between its start and its end (aborted runs included, until they have
    // unwound): a press that would start a new run then does nothing.
    bool RunInProgress = false;
    // Counts the times a run emptied the result lists: work on their rows that yields (the fixes)
    // sees that the rows it was asked about are gone, even when a whole run ran inside a yield.
    std::uint32_t ListsRefilled = 0;
    // The run has passed its system phases (which mark the row a check just added): from the
    // drive-root phase on, a file already reported in the run gets no second row.
    bool ReportOncePerFile = false;
    // A stop was asked for while the fixes run (the command line's Ctrl-C): the fix in progress
    // finishes, and no further row is acted on.
    bool FixesStopped = false;
    // The last ScanFile could not open the file or failed to read it: nothing was decided.
    bool LastFileUnreadable = false;
};

// What a walk met but could not look at: a folder it could not list, a file it could not open or
// read, an entry that is no file (a FIFO, socket or device node).
enum class ScanTrouble { UnreadableFolder, UnreadableFile, NotAFile };

// What the heuristics carry from one file of a drive to the next: the upper-cased text of the
// drive's Autorun.Inf and the shortcut target found in its root ("XX": looked, none found), each
// with the drive root it belongs to. A scan run starts with both empty, and a file of another
// drive root empties both.
struct HeuristicCaches {
    std::string autorunRoot;
    std::string AutorunCache;
    // The drive's Autorun.Inf is too long and names no "OPEN": no file of the drive is looked up
    // (kept so that such a file is not read again for every file of the drive).
    bool autorunUnusable = false;
    // The part of the drive's Autorun.Inf that names files is longer than the cache keeps
    // (kAutorunCacheBytes): AutorunCache stays empty, the beginnings of the names the text may
    // hold are kept in a fixed table of bits instead (engine/autorun_text.h, NameBeginnings), and
    // a name that may be there is looked up in the file itself. Memory does not grow with it.
    bool autorunTooLong = false;
    std::vector<std::uint64_t> autorunNameBeginnings;
    std::string shortcutRoot;
    std::string ShortcutTargetCache;
    // The drive root of the last file the removable-drive test looked at: what a check that ran
    // on a context of its own did to these caches is done to them again from it.
    std::string lastTestedRoot;
};

// Where the quarantine store keeps its records, set at start-up.
struct QuarantineState {
    // The drive root of the Windows folder, U+06DE, "Velnor DireDuvuz", U+06DE.
    std::string QuarantineFolder;
    // ".", U+06BC, U+0695, U+06BE.
    std::string QuarantineExtension;
};

// What the online update keeps between its steps, and where it reads and writes.
struct UpdateState {
    // Fields 4 (the news) and 5 (the headline) of the update-information page as last parsed,
    // in the page's own bytes.
    std::string news;
    std::string headline;
    // Field 3 (the newest database's entry count) of the last page that held all five fields;
    // nullopt after a page that did not.
    std::optional<std::int32_t> offeredCount;
    // The folder the database parts are installed into; empty: ProgramFolder + "\Data".
    std::string dataFolder;
    // The folder of the downloaded update page; empty: Documents.
    std::string workFolder;
    // The staging folder of the run under way, beside the Data folder; empty when none is.
    std::string stagingFolder;
    // Why the last run of "Update Now" failed, and the part it failed at (-1: none, the failure
    // came before the parts or in their install); empty after a run that did not fail.
    std::string failure;
    int failedPart = -1;
};

struct Context {
    explicit Context(const platform::Platform& p) : platform(p), files(p) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const platform::Platform& platform;
    basFile files;
    ScanCounters counters;
    SharedFlags flags;
    ProgramAddresses addresses;
    UpdateState update;
    // Filled once at start-up, only read afterwards.
    SignatureDatabase database;
    TrustLists trust;
    // A snapshot shared read-only with contexts on other threads (velnor serve's workers). While
    // one is set, the checks read its database and trust lists instead of the two above.
    SharedEngineData shared;
    const SignatureDatabase& Database() const { return shared ? shared->database : database; }
    const TrustLists& Trust() const { return shared ? shared->trust : trust; }
    ProtectedFileStore protectedFiles;
    // Set by the subsystems that own them (see SystemPhases).
    SystemPhases phases;
    HeuristicCaches heuristicCaches;
    // Added at run time ("Add Suspected", the removable-drive heuristic); never saved.
    UserSamples userSamples;
    QuarantineState jail;
    // The objects of the findings in the result lists and the alert list.
    FindingObjects findings;
    // The folder a walk in progress was started on: what it finds counts as found below it
    // (empty: the drive root of each path).
    std::string walkRoot;
    // The text after the program's path on the command line ("-A", "-S path", ...).
    std::string commandLine;

    // Whether the program verifies its own executable before work (the desktop program does;
    // the command-line scanner is no PE image to verify).
    bool verifyOwnImage = false;

    // Told of every object a walk could not look at (velnor warns about each and counts them).
    // The desktop program sets none: its walk passes over such objects silently.
    std::function<void(ScanTrouble, std::string_view path)> onScanTrouble;
    // When set, the walk hands each file it would check to this instead of ScanFile; it must
    // leave what ScanFile leaves (rows, counters, flags, caches). velnor scan --jobs answers
    // from verdicts found ahead on other threads.
    std::function<void(std::string_view path)> checkWalkedFile;

    // The windows; set by whoever creates them.
    frmMain* main = nullptr;
    frmRTP* rtp = nullptr;
};

inline void ReportScanTrouble(Context& ctx, ScanTrouble trouble, std::string_view path) {
    if (ctx.onScanTrouble) ctx.onScanTrouble(trouble, path);
}

}  // namespace velnor
