#include "procman/process_manager.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "engine/scan_file.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/notices.h"
#include "model/result_lists.h"
#include "platform/text.h"
#include "procman/kill_process.h"
#include "scan/result_pages.h"
#include "text/text.h"

namespace velnor {

using platform::ProcessId;
namespace mb = platform::mb;

namespace {

constexpr const char* kNoModules = "Cannot enumerate modules from selected process !";

const char* TrueFalse(bool value) { return value ? "True" : "False"; }

// An image file whose attributes are exactly hidden, or hidden with read-only, system, archive
// or directory in one of the listed ways.
bool HiddenImageAttributes(std::uint32_t attributes) {
    for (std::uint32_t dimmed : {0x02u, 0x03u, 0x06u, 0x12u, 0x13u, 0x16u, 0x22u, 0x23u, 0x32u}) {
        if (attributes == dimmed) return true;
    }
    return false;
}

std::size_t StartupCount(const std::vector<std::string>& startupFiles, const std::string& path) {
    std::size_t count = 0;
    for (const std::string& file : startupFiles) {
        if (!path.empty() && platform::EqualsNoCase(file, path)) ++count;
    }
    return count;
}

// The shell's generic program icon, as the shell draws it for a program file that holds
// nothing: a 2-byte file made for the moment in Documents. A file of that name that was there
// already is neither drawn nor removed; the row then shows no icon.
int GenericProgramIcon(Context& ctx, ui::ListView& list) {
    const std::string file = ctx.files.SpecialFolderPath(platform::csidl::kPersonal) + "\\" + kGenericIconFileName;
    platform::IFileSystem& fs = ctx.platform.files;
    {
        const platform::UniqueFile made(fs, fs.CreateNew(file));
        if (!made) return -1;
        const std::uint8_t zeros[2] = {0, 0};
        fs.WriteAt(made.Get(), 0, zeros);
    }
    const int icon = list.AddFileIcon(file);
    ctx.files.ForceDeleteFile(file);
    return icon;
}

// The shell's icon of the process's image file; the generic program icon when the image cannot
// be had (the process could not be read, or its file is gone).
int ProcessIcon(Context& ctx, ui::ListView& list, const std::string& path) {
    if (!path.empty() && ctx.files.IsExistingFile(path)) return list.AddFileIcon(path);
    return GenericProgramIcon(ctx, list);
}

void AddProcessRow(Context& ctx, const platform::ProcessRecord& p, const std::vector<std::string>& startupFiles) {
    ui::ListView& list = *ctx.main->lvProses;
    const std::string path = ctx.files.DeviceToDrivePath(p.imagePath);
    const int row = list.AddRow(p.name, ProcessIcon(ctx, list, path));
    list.SetText(row, kProcessStartup, std::to_string(StartupCount(startupFiles, path)) + " value(s)");
    list.SetText(row, kProcessId, std::to_string(p.processId));
    list.SetText(row, kProcessParent, std::to_string(p.parentProcessId));
    list.SetText(row, kProcessHidden, TrueFalse(p.hidden));
    list.SetText(row, kProcessInDebug, TrueFalse(p.inDebug));
    list.SetText(row, kProcessLocked, TrueFalse(p.locked));
    list.SetText(row, kProcessSize, SizeText(ctx, static_cast<std::int64_t>(p.imageSize)));
    list.SetText(row, kProcessPath, path);
    const std::uint32_t attributes = path.empty() ? platform::attr::kInvalid : ctx.platform.files.GetAttributes(path);
    list.SetCut(row, p.hidden || HiddenImageAttributes(attributes));
}

// The process id of a row's "PID" column; 0 when it is no number.
ProcessId RowProcessId(const ui::ListView& list, int row) {
    const std::string text = list.Text(row, kProcessId);
    ProcessId pid = 0;
    std::from_chars(text.data(), text.data() + text.size(), pid);
    return pid;
}

std::string HexUpper(platform::Address value, int minDigits) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*llX", minDigits, static_cast<unsigned long long>(value));
    return buffer;
}

// The 0-based row of FirstSelectedRow; -1 for none.
int SelectedRow(Context& ctx) { return FirstSelectedRow(*ctx.main->lvProses) - 1; }

}  // namespace

void LoadProcessList(Context& ctx) {
    frmMain& f = *ctx.main;
    const std::vector<platform::ProcessRecord> processes = ctx.platform.processes.ListProcesses();
    f.lvProses->Clear();
    if (!processes.empty()) {
        f.lvProses->ResetFileIcons();
        const std::vector<std::string> startupFiles =
            ctx.phases.StartupFiles ? ctx.phases.StartupFiles(ctx, true) : std::vector<std::string>{};
        for (const platform::ProcessRecord& p : processes) AddProcessRow(ctx, p, startupFiles);
        f.lstModule->Clear();
    }
    f.frproses->SetCaption("Process List (" + std::to_string(processes.size()) + ")");
}

std::string ModuleLine(platform::Address base, std::string_view path) {
    return "0x" + HexUpper(base, 8) + " - " + std::string(path);
}

void LoadModuleList(Context& ctx, ProcessId pid) {
    frmMain& f = *ctx.main;
    const std::vector<platform::ModuleRecord> modules = ctx.platform.processes.ListProcessModules(pid);
    f.lstModule->Clear();
    for (const platform::ModuleRecord& m : modules) f.lstModule->AddItem(ModuleLine(m.base, ctx.files.DeviceToDrivePath(m.fullPath)));
    if (modules.empty()) f.lstModule->AddItem(kNoModules);
    f.frModule->SetCaption("Module List (" + std::to_string(modules.size()) + ")");
}

std::string PauseOrResumeProcess(Context& ctx, ProcessId pid, bool pause) {
    const bool done = ctx.platform.processes.SuspendResumeProcess(pid, !pause) == 1;
    if (pause) return done ? "Paused" : "Ps-Failed";
    return done ? "Resumed" : "Rs-Failed";
}

void UnloadSelectedModule(Context& ctx, std::string_view line, ProcessId pid) {
    // The base: the text before the first "-", from its third character on, in hexadecimal.
    const std::string_view head = line.substr(0, line.find('-'));
    std::string digits(head.size() > 2 ? head.substr(2) : std::string_view());
    while (!digits.empty() && digits.back() == ' ') digits.pop_back();
    platform::Address base = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), base, 16).ptr != digits.data() + digits.size()) {
        base = 0;
    }
    ctx.platform.loop.Yield();
    const int calls = base == 0 ? 0 : ctx.platform.processes.UnloadRemoteModule(pid, base);
    std::string text;
    int icon = mb::kIconWarning;
    if (calls > 0) {
        LoadModuleList(ctx, pid);
        text = "Success unload selected module";
        icon = mb::kIconInformation;
    } else {
        text = "Fail to unload selected module";
    }
    OwnerMessageBox(ctx, text + " ! ( 0x" + HexUpper(base, 1) + " )", kAppTitle, mb::kOk | icon);
}

void ProcessRowClick(Context& ctx, int row, ui::MouseButton button) {
    frmMain& f = *ctx.main;
    if (row < 0 || row >= f.lvProses->RowCount()) return;
    const ProcessId pid = RowProcessId(*f.lvProses, row);
    LoadModuleList(ctx, pid);
    f.lblSelectedPID->SetCaption(std::to_string(pid));
    if (button == ui::MouseButton::Right) f.mnProses->Popup("mnRefresh");
}

void KillSelectedProcess(Context& ctx, bool restart) {
    ui::ListView& list = *ctx.main->lvProses;
    const int row = SelectedRow(ctx);
    if (row < 0) return;
    const ProcessId pid = RowProcessId(list, row);
    const std::string path = list.Text(row, kProcessPath);
    const bool done = KillProcessByMethods(ctx, pid, path, restart, !restart);
    const std::string start = "Process with PID: [" + std::to_string(pid) + "] ";
    const char* outcome = restart ? (done ? "was restarted succesfully !" : "cannot be restarted !")
                                  : (done ? "was terminated succesfully !" : "cannot be terminated !");
    OwnerMessageBox(ctx, start + outcome, kAppTitle, mb::kOk);
    if (done) LoadProcessList(ctx);
}

void PauseSelectedProcess(Context& ctx, bool pause) {
    ui::ListView& list = *ctx.main->lvProses;
    const int row = SelectedRow(ctx);
    if (row < 0) return;
    list.SetText(row, kProcessHidden, PauseOrResumeProcess(ctx, RowProcessId(list, row), pause));
}

void SelectedProcessProperties(Context& ctx) {
    const int row = SelectedRow(ctx);
    if (row < 0) return;
    const std::string path = ctx.main->lvProses->Text(row, kProcessPath);
    if (ctx.files.IsExistingFile(path)) ShowPropertiesDialog(ctx, path, ctx.main->window.get());
}

void ModuleDoubleClick(Context& ctx) {
    frmMain& f = *ctx.main;
    const int index = f.lstModule->SelectedIndex();
    if (index < 0) return;
    const std::string line = f.lstModule->Item(index);
    if (!line.starts_with("0x")) return;
    if (OwnerMessageBox(ctx, "Are you sure to unload selected module?", kAppTitle, mb::kYesNo | mb::kIconWarning) !=
        mb::kIdYes) {
        return;
    }
    ProcessId pid = 0;
    const std::string selected = f.lblSelectedPID->Caption();
    std::from_chars(selected.data(), selected.data() + selected.size(), pid);
    UnloadSelectedModule(ctx, line, pid);
}

void WireProcessManager(Context& ctx) {
    frmMain& f = *ctx.main;
    f.lvProses->onItemClick = [&ctx](int row, ui::MouseButton button) { ProcessRowClick(ctx, row, button); };
    EnableHeaderSort(*f.lvProses);
    f.mnRefresh->onClick = [&ctx] { LoadProcessList(ctx); };
    f.mnKillPro->onClick = [&ctx] { KillSelectedProcess(ctx, false); };
    f.mnRestartPro->onClick = [&ctx] { KillSelectedProcess(ctx, true); };
    f.mnPausePro->onClick = [&ctx] { PauseSelectedProcess(ctx, true); };
    f.mnResumePro->onClick = [&ctx] { PauseSelectedProcess(ctx, false); };
    f.mnProProperties->onClick = [&ctx] { SelectedProcessProperties(ctx); };
    f.lstModule->onDoubleClick = [&ctx] { ModuleDoubleClick(ctx); };
    f.TabTool->onTabChange = [&ctx, previous = std::move(f.TabTool->onTabChange)](int tab) {
        if (previous) previous(tab);
        if (tab == kTabProcesses && ctx.main->FormLoaded) LoadProcessList(ctx);
    };
}

}  // namespace velnor
