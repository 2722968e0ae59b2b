#include "scan/scan_run.h"

#include <vector>

#include "engine/scan_file.h"
#include "engine/self_check.h"
#include "model/command_line.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/notices.h"
#include "model/result_lists.h"
#include "model/settings.h"
#include "scan/dir_tree.h"
#include "scan/walker.h"
#include "text/text.h"

namespace velnor {

using namespace platform;

namespace {

constexpr const char* kCheckMark = "\u221A";
constexpr const char* kReportRule = "_________________________________";

// The root ("E:\") of a fixed or removable drive, the drives whose roots the drive-root phase
// checks.
bool IsCheckedDriveRoot(Context& ctx, std::string_view path) {
    const bool rootText = path.size() == 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                          path[1] == ':' && path[2] == '\\';
    if (!rootText) return false;
    const DriveType type = ctx.platform.files.GetDriveType(path);
    return type == DriveType::Removable || type == DriveType::Fixed;
}

// Which walk a folder target gets: the plain one, or (for the command-line scanner's targets)
// the drive-root phase for the files of a drive root, so that a stick checked alone is checked
// as a run checks the drives it walks the roots of.
enum class RootTargets { Walked, RootPhase };

// A target named outside the tree: a file is checked once and counted as found and checked, a
// folder is walked. The target is a copy: an Abort pressed inside the walk empties the field.
void ScanTarget(Context& ctx, std::string target, RootTargets roots = RootTargets::Walked) {
    frmMain& f = *ctx.main;
    ScanCounters& n = ctx.counters;
    if (roots == RootTargets::RootPhase && IsCheckedDriveRoot(ctx, target)) {
        WalkDriveRoot(ctx, target, *f.lbObject, true);
    } else if (ctx.files.IsExistingFile(target)) {
        // A file named by the user: the folder it lies in is named with it.
        const WalkRootScope rootScope(ctx, ParentFolder(target));
        ScanFile(ctx, target);
        if (ctx.flags.LastFileUnreadable) ReportScanTrouble(ctx, ScanTrouble::UnreadableFile, target);
        ++n.FilesChecked;
        ++n.FilesFound;
        f.lbFileCheck->SetCaption(FileCounterText(n.FilesChecked));
        f.lbFileFound->SetCaption(FileCounterText(n.FilesFound));
    } else {
        WalkFolder(ctx, target, *f.lbObject, true, true);
    }
}

// The system phases under their target flags, each one that its subsystem has set. The run does
// not test ScanStopped between them: each phase tests it as its own rules say.
void RunSystemPhases(Context& ctx) {
    frmMain& f = *ctx.main;
    const SharedFlags& flags = ctx.flags;
    SystemPhases& phases = ctx.phases;
    if (flags.TargetRegistry && phases.CheckRegistryValues) {
        f.lbStatus->SetCaption("Scan Registry !");
        phases.CheckRegistryValues(ctx, *f.lbObject, Settings(f).CleanRegistryBeforeScan());
    }
    if (flags.TargetProcesses) {
        if (phases.CheckServices) {
            f.lbStatus->SetCaption("Scan Service !");
            phases.CheckServices(ctx, *f.lbObject, true);
        }
        if (phases.CheckProcesses) {
            f.lbStatus->SetCaption("Scan Process !");
            phases.CheckProcesses(ctx, false, *f.lbObject);
            f.lbStatus->SetCaption("Scan Module !");
            phases.CheckProcesses(ctx, true, *f.lbObject);
        }
    }
    if (flags.TargetStartup && phases.CheckStartup) {
        f.lbStatus->SetCaption("Scan Startup !");
        phases.CheckStartup(ctx, *f.lbObject, true);
    }
}

// The press that starts a run; returns when the run has ended.
void StartRun(Context& ctx, const std::vector<std::string>& treeFolders) {
    frmMain& f = *ctx.main;
    SharedFlags& flags = ctx.flags;
    ScanCounters& n = ctx.counters;

    if (!ConfirmUnfixed(ctx, *f.lvMalware)) return;
    ResetScanState(ctx);
    flags.RunInProgress = true;

    if (CodePointCount(f.SingleRootTarget) == 3) {
        // A single drive: the caption still reads "Start Scan" while it is counted.
        const std::string root = f.SingleRootTarget;
        PreCount(ctx, root, true);
        f.cmdStartScan->SetCaption(kCaptionAbort);
        f.PB1->SetValue(0);
        f.PB1->SetMax(n.PreCountFiles);
        f.lbStatus->SetCaption("Scanning File !");
        flags.ReportOncePerFile = true;
        WalkFolder(ctx, root, *f.lbObject, true, true);
    } else {
        f.SpecialFolders[0] = flags.TargetWindows ? ctx.files.SpecialFolderPath(csidl::kWindows) : std::string();
        f.SpecialFolders[1] = flags.TargetDocuments ? ctx.files.SpecialFolderPath(csidl::kPersonal) : std::string();
        f.SpecialFolders[2] = flags.TargetProgramFiles ? ctx.files.SpecialFolderPath(csidl::kProgramFiles) : std::string();
        const std::array<std::string, 3> special = f.SpecialFolders;
        f.cmdStartScan->SetCaption(kCaptionSkip);

        for (std::size_t i = 0; i < treeFolders.size() && flags.PreCountActive; ++i) PreCount(ctx, treeFolders[i], true);
        for (std::size_t i = 0; i < special.size() && flags.PreCountActive; ++i) {
            if (!special[i].empty()) PreCount(ctx, special[i], true);
        }
        if (!f.CommandLineTarget.empty() && !ctx.files.IsExistingFile(f.CommandLineTarget)) {
            PreCount(ctx, std::string(f.CommandLineTarget), true);
        }
        const std::vector<std::string> extra = f.ExtraTargets;
        for (std::size_t i = 0; i < extra.size() && flags.PreCountActive; ++i) {
            if (!ctx.files.IsExistingFile(extra[i])) PreCount(ctx, extra[i], true);
        }

        f.cmdStartScan->SetCaption(kCaptionAbort);
        RunSystemPhases(ctx);
        flags.ReportOncePerFile = true;
        if (!CommandLineIsScanNoCase(ctx.commandLine)) {
            f.lbStatus->SetCaption("Scan Root !");
            ScanRoots(ctx, *f.lbObject);
        }

        f.PB1->SetValue(0);
        f.PB1->SetMax(n.PreCountFiles);
        f.lbStatus->SetCaption("Scanning File !");
        for (std::size_t i = 0; i < special.size() && !flags.ScanStopped; ++i) {
            if (!special[i].empty()) WalkFolder(ctx, special[i], *f.lbObject, true, true);
        }
        if (!f.CommandLineTarget.empty()) ScanTarget(ctx, f.CommandLineTarget);
        for (std::size_t i = 0; i < extra.size() && !flags.ScanStopped; ++i) ScanTarget(ctx, extra[i], RootTargets::RootPhase);
        for (std::size_t i = 0; i < treeFolders.size() && !flags.ScanStopped; ++i) {
            WalkFolder(ctx, treeFolders[i], *f.lbObject, true, true);
        }
    }

    // End of run.
    f.tmTime->SetEnabled(false);
    f.cmdStartScan->SetCaption(kCaptionStart);
    // "Aborted!" marks an abort after a completed pre-count, "Aborted" one after a skipped one.
    if (f.RunStatus == "Aborted" && flags.PreCountActive) f.RunStatus = "Aborted!";
    f.lbStatus->SetCaption(f.RunStatus);
    flags.ScanStopped = true;
    OwnerMessageBox(ctx, ScanReportText(ctx), kReportTitle, mb::kOk);

    f.TabMain->GantiJudul(kTabMalware, "Malware-" + std::to_string(n.VirusesFound));
    f.TabMain->GantiJudul(kTabRegistry, "Registry-" + std::to_string(n.BadValues));
    f.TabMain->GantiJudul(kTabHidden, "Hidden-" + std::to_string(f.lvHidden->RowCount()));
    f.TabMain->GantiJudul(kTabSuspicious, "Suspicious File-" + std::to_string(f.lvInfo->RowCount()));
    EnableResultPages(ctx);
    f.window->Redraw();
    f.window->Restore();
    f.window->Show();
    if (f.lvMalware->RowCount() > 0) f.TabMain->AktifTab(kTabMalware);
    f.CommandLineTarget.clear();
    f.ExtraTargets.clear();
    f.SingleRootTarget.clear();
    if (Settings(f).AutoScanRemovable()) f.tmFlash->SetEnabled(true);
    flags.ReportOncePerFile = false;
    flags.RunInProgress = false;
}

}  // namespace

void RunScan(Context& ctx) {
    frmMain& f = *ctx.main;
    // While a run is between its start and its end and the button reads "Start Scan" (the
    // pre-count of a single drive, or an aborted run still unwinding), a press does nothing:
    // it must neither start a second run inside the first nor touch the first run's status.
    if (ctx.flags.RunInProgress && f.cmdStartScan->Caption() == kCaptionStart) return;

    f.TabMain->AktifTab(kTabScanning);
    RunSelfCheck(ctx);
    f.RunStatus = "Finished";
    std::vector<std::string> treeFolders;
    OutPutPath(ctx, treeFolders);

    const std::string caption = f.cmdStartScan->Caption();
    if (caption == kCaptionStart) {
        StartRun(ctx, treeFolders);
    } else if (caption == kCaptionSkip) {
        StopWalk(ctx);
        ctx.flags.PreCountActive = false;
    } else {
        StopWalk(ctx);
        ctx.flags.ScanStopped = true;
        f.RunStatus = "Aborted";
        f.cmdStartScan->SetCaption(kCaptionStart);
        f.CommandLineTarget.clear();
    }
}

void ResetScanState(Context& ctx) {
    frmMain& f = *ctx.main;
    for (ui::Label* label : {f.lbMalware.get(), f.lbReg.get(), f.lbHidden.get(), f.lbInfo.get()}) {
        label->SetCaption(FindingCounterText(0));
    }
    for (ui::Label* label : {f.lbBypass.get(), f.lbFileFound.get(), f.lbFileCheck.get()}) label->SetCaption(FileCounterText(0));
    for (ui::ListView* list : {f.lvMalware.get(), f.lvRegistry.get(), f.lvHidden.get(), f.lvInfo.get()}) {
        list->Clear();
        ctx.findings.Forget(*list);
    }
    ++ctx.flags.ListsRefilled;
    f.TabMain->GantiJudul(kTabMalware, "Malware");
    f.TabMain->GantiJudul(kTabRegistry, "Registry");
    f.TabMain->GantiJudul(kTabHidden, "Hidden");
    f.TabMain->GantiJudul(kTabSuspicious, "Suspicious File");
    f.PB1->SetValue(0);
    ctx.counters = ScanCounters{};
    f.ElapsedTime = ElapsedClock{};
    ctx.flags.PreCountActive = true;
    ctx.flags.ScanStopped = false;
    for (int tab = kTabMalware; tab <= kTabSuspicious; ++tab) f.TabMain->Page(tab).SetEnabled(false);
    for (ui::Button* button : {f.cmdFixMalware.get(), f.cmdFixMalwareAll.get(), f.cmdFixReg.get(), f.cmdFixRegAll.get(),
                               f.cmdFixHidden.get(), f.cmdFixHiddenAll.get(), f.cmdExplore.get(), f.cmdProperties.get()}) {
        button->SetEnabled(false);
    }
    f.tmTime->SetEnabled(true);
    ctx.files.ReleaseLockedFiles();
    ctx.heuristicCaches = HeuristicCaches{};
}

void EnableResultPages(Context& ctx) {
    frmMain& f = *ctx.main;
    ui::ListView* lists[] = {f.lvMalware.get(), f.lvRegistry.get(), f.lvHidden.get(), f.lvInfo.get()};
    ui::Button* buttons[][2] = {{f.cmdFixMalware.get(), f.cmdFixMalwareAll.get()},
                                {f.cmdFixReg.get(), f.cmdFixRegAll.get()},
                                {f.cmdFixHidden.get(), f.cmdFixHiddenAll.get()},
                                {f.cmdExplore.get(), f.cmdProperties.get()}};
    for (int i = 0; i < 4; ++i) {
        f.TabMain->Page(kTabMalware + i).SetEnabled(true);
        if (lists[i]->RowCount() > 0) {
            buttons[i][0]->SetEnabled(true);
            buttons[i][1]->SetEnabled(true);
        }
    }
}

bool ConfirmUnfixed(Context& ctx, ui::ListView& malwareList) {
    if (!HasUnfixedRows(malwareList)) return true;
    const int answer = OwnerMessageBox(ctx,
                                       "Some items of detected malware has not been fixed.\r"
                                       "You will lost information if you continue scanning process, Are you sure ?",
                                       kAppTitle, mb::kYesNo | mb::kIconWarning);
    if (answer == mb::kIdYes) return true;
    ctx.main->TabMain->AktifTab(kTabMalware);
    return false;
}

std::string ScanReportText(Context& ctx) {
    const frmMain& f = *ctx.main;
    const ScanCounters& n = ctx.counters;
    std::string sixShekels;
    for (int i = 0; i < 6; ++i) sixShekels += "\u20AA";
    const auto line = [](const char* caption, const std::string& value) {
        return std::string(kCheckMark) + " " + caption + ": " + value + "\r";
    };
    std::string text = sixShekels + " SCAN-REPORT " + sixShekels + "\r";
    text += std::string(kReportRule) + "\r\r";
    text += line("Scan Status", f.RunStatus);
    text += line("File Found", std::to_string(n.FilesFound));
    text += line("File Scanned", std::to_string(n.FilesChecked));
    text += line("File Not Scanned", std::to_string(n.FilesIgnored));
    text += line("Virus Found", std::to_string(n.VirusesFound));
    text += line("Suspicious", std::to_string(n.SuspiciousFound));
    text += line("Value Scanned", std::to_string(n.ValuesScanned) + " value(s)");
    text += line("Bad Value", std::to_string(n.BadValues) + " value(s)");
    text += std::string(kReportRule) + "\r\r";
    text += "End Time :: " + ctx.platform.system.NowGeneralDateTime();
    return text;
}

void ElapsedTimeTick(Context& ctx) {
    ElapsedClock& t = ctx.main->ElapsedTime;
    if (++t.seconds == 60) {
        t.seconds = 0;
        if (++t.minutes == 60) {
            t.minutes = 0;
            ++t.hours;
        }
    }
    ctx.main->lbTime->SetCaption(ElapsedTimeText(t));
}

std::string ElapsedTimeText(const ElapsedClock& t) {
    return ": " + std::to_string(t.hours) + " :" + std::to_string(t.minutes) + " :" + std::to_string(t.seconds);
}

void ScanWholeComputer(Context& ctx) {
    LoadTreeDir(ctx, true, true);
    ctx.platform.loop.Wait(1000);
    RunScan(ctx);
}

void ScanSystem(Context& ctx) {
    SharedFlags& flags = ctx.flags;
    flags.TargetRegistry = flags.TargetProcesses = flags.TargetStartup = true;
    flags.TargetWindows = flags.TargetDocuments = flags.TargetProgramFiles = true;
    // Rebuilt after the flags, so that the tree shows every target of this run and of the later
    // ones, [Special Paths] included.
    LoadTreeDir(ctx, true, false);
    ctx.platform.loop.Wait(1000);
    RunScan(ctx);
}

void WireScanRun(Context& ctx) {
    frmMain& f = *ctx.main;
    f.cmdStartScan->onClick = [&ctx] { RunScan(ctx); };
    f.cmdakhiriScan->onClick = [&ctx] { RunScan(ctx); };
    f.cmdscancomp->onClick = [&ctx] { ScanWholeComputer(ctx); };
    f.cmdscansys->onClick = [&ctx] { ScanSystem(ctx); };
    f.tmTime->onTick = [&ctx] { ElapsedTimeTick(ctx); };
}

}  // namespace velnor
