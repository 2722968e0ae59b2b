// `velnor scan`: one scan run of the main window on headless widgets. The options are set on the
// option boxes, the paths become the run's targets, and every row the run adds to its four lists
// is printed as soon as it is complete (when the next row comes, at the next yield, at the end),
// so that an interrupted or killed run has said what it found. The lists keep only their newest
// rows: memory does not grow with the number of findings.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "app/program.h"
#include "cli/checks_ahead.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/row_printer.h"
#include "cli/system_phases.h"
#include "cli/text_output.h"
#include "engine/signature_database.h"
#include "engine/user_samples.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "remedy/fix_actions.h"
#include "remedy/trust_lists.h"
#include "scan/scan_run.h"

namespace velnor::cli {

namespace {

using headless::HeadlessListView;
// The service, process and module phases write a row's Information after the check that added it.
bool RewritesItsRows(std::string_view phaseStatus) {
    return phaseStatus == "Scan Service !" || phaseStatus == "Scan Process !" || phaseStatus == "Scan Module !";
}

// What the walk could not look at: a warning each on stderr, the totals at the end.
class TroubleReport {
public:
    explicit TroubleReport(Environment& env) : env_(env) {}

    void Report(ScanTrouble trouble, std::string_view drivePath) {
        const std::string path = Printable(env_.ToNative(drivePath));
        const std::string because = Because(env_.files.FailureText());
        switch (trouble) {
            case ScanTrouble::UnreadableFolder:
                ++unreadable_;
                Complain("warning: " + path + ": folder could not be read" + because);
                break;
            case ScanTrouble::UnreadableFile:
                ++unreadable_;
                Complain("warning: " + path + ": file could not be read" + because);
                break;
            case ScanTrouble::NotAFile:
                ++skipped_;
                Complain(path + ": skipped, not a regular file");
                break;
        }
    }
    void PrintTotals() const {
        if (unreadable_ > 0) Complain(std::to_string(unreadable_) + " file(s) or folder(s) could not be read");
        if (skipped_ > 0) Complain(std::to_string(skipped_) + " skipped, not regular files");
    }
    std::size_t Unreadable() const { return unreadable_; }

private:
    Environment& env_;
    std::size_t unreadable_ = 0;
    std::size_t skipped_ = 0;
};

// A path named on the command line: an existing file or folder (a link named there is followed).
bool CheckTarget(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(FsPath(path), error);
    if (!std::filesystem::exists(status)) {
        Complain(Printable(path) + ": no such file or folder");
        return false;
    }
    if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status)) {
        Complain(Printable(path) + ": not a regular file or folder");
        return false;
    }
    return true;
}

// Adds the --sample files as "Add as Malware" does. A name never holds "=" (the database cannot
// carry one), so the last "=" ends the file's path. False (the reason printed) when one is refused.
bool AddSamples(Environment& env, const std::vector<std::string>& samples) {
    for (const std::string& option : samples) {
        const std::size_t equals = option.rfind('=');
        if (equals == std::string::npos || equals == 0) {
            Complain("--sample " + Printable(option) + ": give FILE=NAME");
            return false;
        }
        if (equals + 1 == option.size()) {
            // A sample without a name reports nothing and hides what came before it.
            Complain("--sample " + Printable(option) + ": the NAME is empty; give FILE=NAME");
            return false;
        }
        const std::string file = option.substr(0, equals);
        const auto drive = env.ToDrive(file, "--sample");
        if (!drive) return false;
        if (!AddUserSample(env.ctx, *drive, option.substr(equals + 1))) {
            std::cerr << BoxTextAsLines(SampleRefusedText(Printable(file))) << '\n';
            return false;
        }
    }
    return true;
}

// The fixes of "Delete All", "Clean All" and "Unhide All", in that order, on every row; the first
// two ask, and --yes answers. Without it nothing is changed: unhiding, which does not ask, is left
// out too. False when the quarantine folder cannot be had.
bool FixEveryRow(Environment& env, frmMain& form) {
    if (!StoreFolder(env, QuarantineOptions{}, true)) return false;
    Context& ctx = env.ctx;
    FixMalwareRows(ctx, *form.lvMalware, FixScope::All, kMainFixScrollThreshold);
    FixRegistryRows(ctx, *form.lvRegistry, FixScope::All);
    if (env.dialogs.yes) {
        FixHiddenRows(ctx, *form.lvHidden, FixScope::All);
    } else if (form.lvMalware->RowCount() + form.lvRegistry->RowCount() + form.lvHidden->RowCount() > 0) {
        Complain("--fix: nothing was changed (--yes answers the fixes' questions)");
    }
    return true;
}

unsigned JobCount(const ScanOptions& options) {
    if (options.jobs > 0) return options.jobs;
    return std::max(1u, std::thread::hardware_concurrency());
}

// Ctrl-C or a kill while the fixes run (or before they begin): the fix in progress finishes, no
// further object is touched, and the report says the run was aborted.
void StopFixes(frmMain& form) {
    form.ctx.flags.FixesStopped = true;
    if (!form.RunStatus.starts_with("Aborted")) form.RunStatus = "Aborted";
}

}  // namespace

int ScanCommand(const GlobalOptions& global, const ScanOptions& options) {
    if (!SystemPhasesAllowed(options.phases)) return kExitError;
    if (options.paths.empty() && !options.phases.Any()) {
        Complain("scan: give a PATH to scan, or a system phase");
        return kExitError;
    }
    Environment env(global);
    if (!env.Ok()) return kExitError;

    const auto dataFolder = env.DataFolder(options.data);
    if (dataFolder && !CheckTrustListFiles(env.ToNative(*dataFolder))) return kExitError;
    if (!dataFolder) return kExitError;
    std::error_code error;
    std::vector<std::string> targets;
    for (const std::string& path : options.paths) {
        if (!CheckTarget(path)) return kExitError;
        const auto drive = env.ToDrive(path, "scan");
        if (!drive) return kExitError;
        targets.push_back(*drive);
    }

    if (!AddSamples(env, options.samples)) return kExitError;

    Context& ctx = env.ctx;
    // A run started like "-S": the drive-root phase belongs to the desktop program's runs only.
    ctx.commandLine = "-S";
    frmMain form(ctx);
    ctx.main = &form;
    SetOptionBoxes(form, options);
    WireProgram(ctx);
    if (!SelectSystemPhases(ctx, options.phases)) return kExitError;
    BuildProtectedFiles(ctx, options);
    SetupResultColumns(ctx);
    SetupResultIcons(ctx);

    // A scan with part of the database would call files clean that it never compared: the
    // loader has named the file that failed.
    if (!LoadSignatureDatabaseFrom(ctx.database, ctx.files, env.dialogs, nullptr, *form.lbWorm, *dataFolder)) {
        ctx.main = nullptr;
        return kExitError;
    }
    ctx.trust.dataFolder = *dataFolder;
    LoadTrustLists(ctx);

    const std::vector<ListOfRows> lists = ScanRunLists(form);

    const bool terminal = isatty(STDERR_FILENO) != 0;
    const bool showProgress = options.progress || terminal;
    ProgressLine progress(ctx, [&env](std::string_view drive) { return Printable(env.ToNative(drive)); }, terminal);
    RowPrinter printer(env, lists, options.json, [&progress] { progress.Clear(); });
    // With --fix the rows are printed as the fixes left them, so they are all kept until then.
    std::vector<std::pair<int, int>> heldForFix;
    for (int i = 0; i < 4; ++i) {
        HeadlessListView& list = *lists[static_cast<std::size_t>(i)].list;
        if (!options.fix) list.RetainNewestRows(kRetainedRows);
        list.onRowAdded = [&printer, &heldForFix, fix = options.fix, i](int row) {
            if (fix) {
                heldForFix.emplace_back(i, row);
            } else {
                printer.Added(i, row);
            }
        };
    }
    TroubleReport troubles(env);
    ctx.onScanTrouble = [&troubles](ScanTrouble trouble, std::string_view path) { troubles.Report(trouble, path); };

    CatchInterrupts();
    bool skipped = false;
    env.loop.EveryYield([&] {
        // The service, process and module phases write a row's Information after the check that
        // added it, across yields: their rows wait for the next row or the end of the phases.
        if (!RewritesItsRows(form.lbStatus->Caption())) printer.Flush();
        const std::string caption = form.cmdStartScan->Caption();
        if ((Interrupted() || OutputLost()) && caption != kCaptionStart) {
            // As the button is pressed: a press skips the count, the next one aborts the run. A
            // run whose rows can no longer be written is ended the same way.
            RunScan(ctx);
        } else if (Interrupted() && !ctx.flags.FixesStopped) {
            StopFixes(form);
        } else if (showProgress) {
            progress.Tick();
        } else if (!skipped && caption == kCaptionSkip) {
            // Nobody watches a progress bar: the count that sizes it is skipped as a user skips it,
            // with the press the button offers for that.
            skipped = true;
            RunScan(ctx);
        }
    });

    form.ExtraTargets = targets;
    {
        // The workers end with the walk: the fixes below act on the main thread alone.
        const std::unique_ptr<ChecksAhead> ahead = StartChecksAhead(env, options, targets, JobCount(options));
        if (ahead) ctx.checkWalkedFile = [&ctx, &ahead](std::string_view path) { ahead->Check(ctx, path); };
        RunScan(ctx);
        ctx.checkWalkedFile = nullptr;
    }
    printer.Flush();
    progress.Clear();
    if (options.fix) {
        // A run stopped by a signal fixes nothing afterwards.
        if (Interrupted()) StopFixes(form);
        if (!FixEveryRow(env, form)) {
            ctx.main = nullptr;
            return kExitError;
        }
        for (const auto& [list, row] : heldForFix) {
            if (row < lists[static_cast<std::size_t>(list)].list->RowCount()) printer.Added(list, row);
        }
        printer.Flush();
    }

    PrintScanReport(env, form, options.json);
    FlushOutput();
    troubles.PrintTotals();

    ctx.onScanTrouble = nullptr;
    ctx.main = nullptr;
    if (printer.Count() > 0) return kExitFound;
    return troubles.Unreadable() > 0 ? kExitError : kExitClean;
}

}  // namespace velnor::cli
