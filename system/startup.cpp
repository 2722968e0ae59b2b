/*
 * Reads the sources Windows starts at logon: the five Run keys, the Winlogon Shell and Userinit
 * values, the Windows Load value and optionally the user and all-users Startup folders.
 * CheckStartup hands each existing target to ScanFile, and CollectStartupFiles gathers the same
 * targets in the same order without scanning. Only Run entries produce lvRegistry rows, either
 * detected or pointing at a file that is not a PE image; the single values only relabel the
 * malware row ScanFile added. Detection is read from ctx.flags.LastFileDetected after each
 * ScanFile call, not from its return value.
 */
#include "system/startup.h"

#include "engine/file_bytes.h"
#include "engine/pe_reader.h"
#include "engine/scan_file.h"
#include "model/context.h"
#include "model/counters.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "platform/text.h"
#include "scan/walker.h"
#include "system/registry_access.h"

namespace velnor {

namespace {

using platform::csidl::kCommonStartup;
using platform::csidl::kStartup;

// Icon index of the Run entry rows added to lvRegistry.
constexpr int kStartupRowIcon = 2;
constexpr std::string_view kShellLabel = "[EXPLORER.EXE] - ";
constexpr std::string_view kUserinitLabel = "[USERINIT] - ";
constexpr std::string_view kLoadLabel = "[LOAD] - ";

// The whole userinit.exe path that the Userinit value is compared with.
std::string UserinitPath(Context& ctx) { return ctx.files.SpecialFolderPath(platform::csidl::kSystem) + "\\userinit.exe"; }

std::string ReadWinlogonValue(Context& ctx, const char* subkey, const char* name) {
    return ReadStringValue(ctx.platform.registry, platform::regroot::kLocalMachine, subkey, name);
}

// One startup file handed to the per-file check, counted as found and checked; true when the
// check added a malware row for it (then the last row of lvMalware).
bool ScanStartupFile(Context& ctx, ui::Label& status, std::string_view label, std::string_view file) {
    // Unlike the services phase, the counter labels are refreshed for every startup file.
    ScanCounters& n = ctx.counters;
    ++n.FilesFound;
    ++n.PreCountFiles;
    ++n.FilesChecked;
    status.SetCaption(label);
    frmMain& f = *ctx.main;
    f.lbFileFound->SetCaption(FileCounterText(n.FilesFound));
    f.lbFileCheck->SetCaption(FileCounterText(n.FilesChecked));
    // The return value is ignored; the result comes from LastFileDetected.
    ScanFile(ctx, file);
    return ctx.flags.LastFileDetected;
}

void MarkLastMalwareRow(Context& ctx, std::string_view information) {
    ui::ListView& list = *ctx.main->lvMalware;
    if (list.RowCount() > 0) list.SetText(list.RowCount() - 1, kColumnInfo, information);
}

// With no rows this gives an empty name, so the Information would read "Startup Virus ()".
std::string LastMalwareName(Context& ctx) {
    ui::ListView& list = *ctx.main->lvMalware;
    return list.RowCount() > 0 ? list.Text(list.RowCount() - 1, kColumnName) : std::string();
}

void CheckRunValue(Context& ctx, ui::Label& status, const RunKey& key, const RegistryValueText& value) {
    // Only the file that CommandLineFile takes from the value data is checked; a missing file ends
    // here, counting nothing.
    const std::string file = CommandLineFile(ctx.files, value.data);
    if (!ctx.files.IsExistingFile(file)) return;
    std::string information;
    if (ScanStartupFile(ctx, status, "[" + value.name + "] - " + file, file)) {
        MarkLastMalwareRow(ctx, kFoundInRunKey);
        // A detected file named Abc gives "Startup Virus (Abc)".
        information = std::string(kStartupVirusPrefix) + LastMalwareName(ctx) + ")";
    } else if (IsNotExecutableImage(ctx, file)) {
        information = kStartupDangerous;
    } else {
        return;
    }
    // Only these two outcomes count as bad values.
    ++ctx.counters.BadValues;
    // The Key column reads, e.g., "HKCU\Software\Microsoft\Windows\CurrentVersion\Run\Foo", and
    // the next column holds the data length as text.
    const std::string keyPath = std::string(key.rootName) + "\\" + key.subkey + "\\" + value.name;
    AddFinding(*ctx.main->lvRegistry, value.name, keyPath, std::to_string(RegistryTextLength(value.data)), information,
               kStartupRowIcon, kMainScrollThreshold);
}

void CheckRunKeys(Context& ctx, ui::Label& status) {
    for (const RunKey& key : kRunKeys) {
        // Keys are read in kRunKeys order, each root given by its short name.
        const auto values = EnumRegistryValues(ctx.platform.registry, RegistryRootFromShortName(key.rootName), key.subkey);
        for (const RegistryValueText& value : values) CheckRunValue(ctx, status, key, value);
    }
}

// A single startup value's file handed to the check; a detected file's malware row tells where
// it was started from.
bool CheckSingleStartupFile(Context& ctx, ui::Label& status, std::string_view label, const std::string& file,
                            std::string_view foundIn) {
    // An empty path is what WinlogonShellFile and UserinitExtraFile give for a normal value, so
    // those cases stop here uncounted.
    if (file.empty() || !ctx.files.IsExistingFile(file)) return false;
    if (!ScanStartupFile(ctx, status, std::string(label) + file, file)) return false;
    MarkLastMalwareRow(ctx, foundIn);
    return true;
}

void WalkStartupFolder(Context& ctx, ui::Label& status, int csidl) {
    const std::string folder = ctx.files.SpecialFolderPath(csidl);
    // An empty folder path, when SpecialFolderPath yields none, is skipped rather than walked.
    if (!folder.empty()) WalkFolder(ctx, folder, status, false, true);
}

void AddIfExisting(Context& ctx, std::vector<std::string>& files, const std::string& path) {
    // The cap is tested first, so once 101 paths are held later ones are dropped; duplicates, such
    // as one file in two Run keys, are kept.
    if (files.size() < kMaxStartupFiles && !path.empty() && ctx.files.IsExistingFile(path)) files.push_back(path);
}

void AddFolderFiles(Context& ctx, std::vector<std::string>& files, int csidl) {
    const std::string folder = ctx.files.SpecialFolderPath(csidl);
    if (folder.empty()) return;
    std::vector<std::string> listed;
    ListFolderFiles(ctx, folder, listed);
    for (const std::string& file : listed) AddIfExisting(ctx, files, file);
}

}  // namespace

std::string WinlogonShellFile(std::string_view shell) {
    // Worked cases: "Explorer.exe" gives ""; "explorer.exe x.exe" gives "x.exe"; "Explorer.exe "
    // (trailing blank) gives "", since the text after the blank is empty; an empty value gives "".
    if (platform::UpperCase(shell) == "EXPLORER.EXE") return {};
    const std::size_t blank = shell.find(' ');
    return std::string(blank == std::string_view::npos ? shell : shell.substr(blank + 1));
}

std::string UserinitExtraFile(std::string_view userinit, std::string_view systemUserinit) {
    std::string rest = platform::UpperCase(userinit);
    const std::string expected = platform::UpperCase(systemUserinit);
    if (rest == expected) return {};
    const std::string withComma = expected + ",";
    // The search restarts at the same offset because erase shifts the rest left, so adjacent
    // repeats are all removed.
    for (std::size_t at = rest.find(withComma); at != std::string::npos; at = rest.find(withComma, at)) {
        rest.erase(at, withComma.size());
    }
    // Only one blank goes: "…USERINIT.EXE, X.EXE" leaves "X.EXE".
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    return rest;
}

bool IsNotExecutableImage(Context& ctx, std::string_view path) {
    const platform::UniqueFile file = ctx.files.OpenForRead(path);
    if (!file) return false;
    FileBytes bytes(ctx.files.Handles(), file.Get());
    // A zero PeImageKind is taken as not a PE image.
    return PeImageKind(bytes) == 0;
}

void CheckStartup(Context& ctx, ui::Label& status, bool includeFolders) {
    CheckRunKeys(ctx, status);
    // Only a detected Shell file adds to BadValues; detected Userinit and Load files relabel their
    // rows without counting.
    if (CheckSingleStartupFile(ctx, status, kShellLabel, WinlogonShellFile(ReadWinlogonValue(ctx, kWinlogonKey, "Shell")),
                               kFoundInShell)) {
        ++ctx.counters.BadValues;
    }
    CheckSingleStartupFile(ctx, status, kUserinitLabel,
                           UserinitExtraFile(ReadWinlogonValue(ctx, kWinlogonKey, "Userinit"), UserinitPath(ctx)),
                           kFoundInUserinit);
    CheckSingleStartupFile(ctx, status, kLoadLabel, ReadWinlogonValue(ctx, kWindowsKey, "Load"), kFoundInLoad);
    if (includeFolders) {
        WalkStartupFolder(ctx, status, kStartup);
        WalkStartupFolder(ctx, status, kCommonStartup);
    }
    // BadValues is not reset here, so lbReg also shows what earlier phases counted.
    ctx.main->lbReg->SetCaption(FindingCounterText(ctx.counters.BadValues));
}

// No counters change and no file is scanned; only existence is tested.
std::vector<std::string> CollectStartupFiles(Context& ctx, bool includeFolders) {
    std::vector<std::string> files;
    for (const RunKey& key : kRunKeys) {
        const auto values = EnumRegistryValues(ctx.platform.registry, RegistryRootFromShortName(key.rootName), key.subkey);
        for (const RegistryValueText& value : values) AddIfExisting(ctx, files, CommandLineFile(ctx.files, value.data));
    }
    AddIfExisting(ctx, files, WinlogonShellFile(ReadWinlogonValue(ctx, kWinlogonKey, "Shell")));
    AddIfExisting(ctx, files, UserinitExtraFile(ReadWinlogonValue(ctx, kWinlogonKey, "Userinit"), UserinitPath(ctx)));
    AddIfExisting(ctx, files, ReadWinlogonValue(ctx, kWindowsKey, "Load"));
    if (includeFolders) {
        AddFolderFiles(ctx, files, kStartup);
        AddFolderFiles(ctx, files, kCommonStartup);
    }
    return files;
}

// Must run before a scan run calls ctx.phases.CheckStartup.
void WireStartupPhase(Context& ctx) { ctx.phases.CheckStartup = CheckStartup; }

}  // namespace velnor
