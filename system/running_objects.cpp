/*
 * Checks every installed service's executable, every running process's image and, in the module
 * phase, the modules of each process as files through ScanFile, then acts on what is detected. A
 * detected service is handled at once: if its file is protected, the row is only marked; otherwise
 * the service goes to StopOrDeleteService. Detected processes and module hosts are passed to
 * SuspendResumeProcess during the walk and gathered in an AfterPass, and FinishPass kills and
 * locks them only once the walk ends, including after a stop. The program's own process id is
 * compared before any process is acted on, and PB1 moves only while PreCountActive is set.
 */
#include "system/running_objects.h"

#include <vector>

#include "engine/scan_file.h"
#include "model/context.h"
#include "model/counters.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "platform/text.h"
#include "procman/kill_process.h"
#include "system/protected_files.h"
#include "text/text.h"

namespace velnor {

using platform::ProcessId;

namespace {

// What the process and module phases leave for the end of their pass.
struct AfterPass {
    // A process to kill after the pass, with its image path already turned into a drive path.
    struct Process {
        ProcessId pid = 0;
        std::string imagePath;
    };
    // Filled only for a detected image whose pid is not the program's own.
    std::vector<Process> toKill;       // detected processes: killed, image locked
    // One entry per detected module, so a host with two detected modules is pushed twice and
    // handed to KillProcessByMethods twice.
    std::vector<Process> moduleHosts;  // hosts of detected modules: killed and started again
    // Parallel to moduleHosts, one path per detected module; these files are locked after every
    // kill has run.
    std::vector<std::string> moduleFiles;
};

// The Information of the row that the check of the object just added.
void SetLastMalwareInfo(Context& ctx, std::string_view information) {
    // With no rows nothing is written; otherwise the last row gets the text, e.g. with 5 rows, row
    // 4.
    ui::ListView& list = *ctx.main->lvMalware;
    if (list.RowCount() > 0) list.SetText(list.RowCount() - 1, kColumnInfo, information);
}

// Counts a system object as found, counted and checked, and checks it; whether it was detected.
bool CheckSystemObject(Context& ctx, const std::string& path, bool showCounters) {
    ScanCounters& n = ctx.counters;
    ++n.FilesFound;
    ++n.PreCountFiles;
    ++n.FilesChecked;
    // The services phase passes false, so its counter labels are not refreshed per service; the
    // process and module paths pass true.
    if (showCounters) {
        ctx.main->lbFileFound->SetCaption(FileCounterText(n.FilesFound));
        ctx.main->lbFileCheck->SetCaption(FileCounterText(n.FilesChecked));
    }
    const bool detected = ScanFile(ctx, path);
    // ScanFile yields only inside a database bucket; a stop must be seen after every object.
    ctx.platform.loop.Yield();
    return detected;
}

void MoveProgress(Context& ctx, std::size_t i) {
    // The index is zero-based, so with 40 services SetMax(40) is set and the last call sets 39.
    if (ctx.flags.PreCountActive) ctx.main->PB1->SetValue(static_cast<int>(i));
}

// One process's modules; false when the run was stopped.
bool CheckModules(Context& ctx, ProcessId pid, ProcessId own, ui::Label& status, const std::string& hostPath,
                  AfterPass& after) {
    // Each module's full path goes through DeviceToDrivePath before the existence check, as
    // process images do.
    for (const platform::ModuleRecord& module : ctx.platform.processes.ListProcessModules(pid)) {
        const std::string path = ctx.files.DeviceToDrivePath(module.fullPath);
        status.SetCaption(path);
        // A module whose file does not exist is neither counted nor scanned, because the && skips
        // CheckSystemObject.
        const bool checked = ctx.files.IsExistingFile(path);
        const bool detected = checked && CheckSystemObject(ctx, path, true);
        // Returning false makes CheckProcesses break out, and it still runs FinishPass on what was
        // gathered.
        if (ctx.flags.ScanStopped) return false;
        // A detected module in the program's own process keeps the row ScanFile added, but nothing
        // is suspended or recorded.
        if (detected && pid != own) {
            after.moduleHosts.push_back({pid, hostPath});
            after.moduleFiles.push_back(path);
            ctx.platform.processes.SuspendResumeProcess(pid, false);
            SetLastMalwareInfo(ctx, kInfoModuleUnloaded);
        }
    }
    return true;
}

void FinishPass(Context& ctx, const AfterPass& after) {
    for (const AfterPass::Process& host : after.moduleHosts) KillProcessByMethods(ctx, host.pid, host.imagePath, true, false);
    for (const AfterPass::Process& p : after.toKill) KillProcessByMethods(ctx, p.pid, p.imagePath, false, true);
    for (const std::string& file : after.moduleFiles) ctx.files.LockFile(file);
}

}  // namespace

// "\SYSTEMROOT\" is exactly the 12 compared chars, and substr(11) keeps its closing backslash:
// with the Windows folder "C:\WINDOWS", "\SystemRoot\System32\drivers\x.sys" becomes
// "C:\WINDOWS\System32\drivers\x.sys", and "system32\svchost.exe" becomes
// "C:\WINDOWS\system32\svchost.exe".
std::string ServiceImagePath(Context& ctx, std::string_view path) {
    const std::string upper = AsciiUpper(FirstChars(path, 12));
    if (upper == "\\SYSTEMROOT\\") return ctx.files.SpecialFolderPath(platform::csidl::kWindows) + std::string(path.substr(11));
    if (upper.starts_with("SYSTEM32")) return ctx.files.SpecialFolderPath(platform::csidl::kWindows) + "\\" + std::string(path);
    return std::string(path);
}

void CheckServices(Context& ctx, ui::Label& status, bool deleteDetected) {
    const std::vector<platform::ServiceRecord> services =
        ctx.platform.services.ListServices("", platform::ServiceKinds{});
    // An empty list returns before PB1 is touched.
    if (services.empty()) return;
    ctx.main->PB1->SetMax(static_cast<int>(services.size()));
    for (std::size_t i = 0; i < services.size(); ++i) {
        const std::string path = ServiceImagePath(ctx, services[i].executablePath);
        status.SetCaption("Service - " + path);
        if (ctx.files.IsExistingFile(path)) {
            const bool detected = CheckSystemObject(ctx, path, false);
            if (ctx.flags.ScanStopped) return;
            if (detected) {
                // A protected file keeps its service running; only the row's icon and Information
                // change.
                if (IsProtectedSystemFile(ctx, path)) {
                    ui::ListView& list = *ctx.main->lvMalware;
                    if (list.RowCount() > 0) list.SetIcon(list.RowCount() - 1, kIconNeededBySystem);
                    SetLastMalwareInfo(ctx, kInfoNeededBySystem);
                } else {
                    // Any return other than 1 is reported as not destroyed; deleteDetected is
                    // passed straight through.
                    const bool destroyed = ctx.platform.services.StopOrDeleteService("", services[i].name, deleteDetected) == 1;
                    SetLastMalwareInfo(ctx, destroyed ? kInfoServiceDestroyed : kInfoServiceNotDestroyed);
                }
            }
        }
        MoveProgress(ctx, i);
    }
}

void CheckProcesses(Context& ctx, bool modules, ui::Label& status) {
    platform::IProcesses& processes = ctx.platform.processes;
    const std::vector<platform::ProcessRecord> list = processes.ListProcesses();
    const ProcessId own = processes.OwnProcessId();
    // Reset before the empty-list return, so the flag is cleared even when no process is listed.
    ctx.flags.LastFileDetected = false;
    if (list.empty()) return;

    AfterPass after;
    const std::string scriptHost = ctx.files.SpecialFolderPath(platform::csidl::kWindows) + "\\System32\\wscript.exe";
    ctx.main->PB1->SetMax(static_cast<int>(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ProcessId pid = list[i].processId;
        const std::string path = ctx.files.DeviceToDrivePath(list[i].imagePath);
        status.SetCaption("(" + std::to_string(pid) + ") - " + path);
        // The script host is ended without being counted or scanned, and the continue also skips
        // MoveProgress for that index.
        if (!path.empty() && platform::EqualsNoCase(path, scriptHost)) {
            if (pid != own) processes.TerminateProcessNative(pid);
            continue;
        }
        const bool checked = ctx.files.IsExistingFile(path);
        const bool detected = checked && CheckSystemObject(ctx, path, true);
        if (ctx.flags.ScanStopped) break;
        // A detected image's modules are never walked, since the module check is on the else
        // branch.
        if (detected && pid != own) {
            after.toKill.push_back({pid, path});
            processes.SuspendResumeProcess(pid, false);
            SetLastMalwareInfo(ctx, kInfoProcessKilled);
        } else if (modules && !CheckModules(ctx, pid, own, status, path, after)) {
            break;
        }
        MoveProgress(ctx, i);
    }
    // Runs after a stop break too, so every process suspended so far is still killed.
    FinishPass(ctx, after);
}

// Both phase hooks must be set here before a scan run calls ctx.phases.
void WireRunningObjects(Context& ctx) {
    ctx.phases.CheckServices = CheckServices;
    ctx.phases.CheckProcesses = CheckProcesses;
}

}  // namespace velnor
