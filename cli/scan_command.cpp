// `velnor scan`: one scan run of the main window on headless widgets. The options are set on the
// option boxes, the paths become the run's targets, and every row the run adds to its four lists
// is printed in the order it was added, with the texts it has when the run is over.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/system_phases.h"
#include "engine/signature_database.h"
#include "engine/user_samples.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "remedy/trust_lists.h"
#include "scan/scan_run.h"

namespace velnor::cli {

namespace {

using headless::HeadlessListView;
using Json = nlohmann::ordered_json;

struct ListOfRows {
    const char* name;  // as --json names it
    HeadlessListView* list;
};

struct AddedRow {
    int list;  // index into the four lists
    int row;
};

void SetBox(ui::CheckBox& box, bool on) { box.SetValue(on ? 1 : 0); }

// The options of the run on the boxes they live in; the boxes the scanner has no use for are off
// (nothing polls drives, nothing is installed).
void SetOptionBoxes(frmMain& f, const ScanOptions& o) {
    SetBox(*f.ck1, o.quick);
    SetBox(*f.ck2, !o.noHeuristic);
    SetBox(*f.ck3, !o.noCleanRegistry);
    SetBox(*f.ck4, !o.noHidden);
    SetBox(*f.ck5, !o.noInfo);
    for (ui::CheckBox* box : {f.ck7.get(), f.ck8.get(), f.ck9.get(), f.ck10.get(), f.ck11.get(), f.ck12.get()}) {
        SetBox(*box, false);
    }
}

std::string JsonDump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Adds the --sample files as "Add as Malware" does. A name never holds "=" (the database cannot
// carry one), so the last "=" ends the file's path. False (the reason printed) when one is refused.
bool AddSamples(Environment& env, const std::vector<std::string>& samples) {
    for (const std::string& option : samples) {
        const std::size_t equals = option.rfind('=');
        if (equals == std::string::npos || equals == 0) {
            Complain("--sample " + option + ": give FILE=NAME");
            return false;
        }
        const std::string file = option.substr(0, equals);
        const auto drive = env.ToDrive(file, "--sample");
        if (!drive) return false;
        if (!AddUserSample(env.ctx, *drive, option.substr(equals + 1))) {
            std::cerr << BoxTextAsLines(SampleRefusedText(file)) << '\n';
            return false;
        }
    }
    return true;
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

    const std::string dataNative = options.data.empty() ? Environment::DefaultDataFolder() : options.data;
    std::error_code error;
    if (!std::filesystem::is_directory(FsPath(dataNative), error)) {
        Complain("--data: " + dataNative + ": no such folder");
        return kExitError;
    }
    const auto dataFolder = env.ToDrive(dataNative, "--data");
    if (!dataFolder) return kExitError;
    std::vector<std::string> targets;
    for (const std::string& path : options.paths) {
        if (!std::filesystem::exists(FsPath(path), error)) {
            Complain(path + ": no such file or folder");
            return kExitError;
        }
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
    SetupResultColumns(ctx);
    SetupResultIcons(ctx);

    LoadSignatureDatabaseFrom(ctx.database, ctx.files, env.dialogs, nullptr, *form.lbWorm, *dataFolder);
    ctx.trust.dataFolder = *dataFolder;
    LoadTrustLists(ctx);

    const std::array<ListOfRows, 4> lists = {{
        {"malware", &dynamic_cast<HeadlessListView&>(*form.lvMalware)},
        {"registry", &dynamic_cast<HeadlessListView&>(*form.lvRegistry)},
        {"hidden", &dynamic_cast<HeadlessListView&>(*form.lvHidden)},
        {"info", &dynamic_cast<HeadlessListView&>(*form.lvInfo)},
    }};
    std::vector<AddedRow> added;
    for (int i = 0; i < 4; ++i) {
        lists[static_cast<std::size_t>(i)].list->onRowAdded = [&added, i](int row) { added.push_back(AddedRow{i, row}); };
    }

    const bool terminal = isatty(STDERR_FILENO) != 0;
    const bool showProgress = options.progress || terminal;
    ProgressLine progress(ctx, [&env](std::string_view drive) { return env.ToNative(drive); }, terminal);
    bool skipped = false;
    env.loop.EveryYield([&] {
        if (showProgress) {
            progress.Tick();
        } else if (!skipped && form.cmdStartScan->Caption() == kCaptionSkip) {
            // Nobody watches a progress bar: the count that sizes it is skipped as a user skips it,
            // with the press the button offers for that.
            skipped = true;
            RunScan(ctx);
        }
    });

    form.ExtraTargets = targets;
    RunScan(ctx);
    progress.Clear();

    // Rows with their final texts: a later phase may have rewritten a row after adding it.
    for (const AddedRow& a : added) {
        const HeadlessListView& list = *lists[static_cast<std::size_t>(a.list)].list;
        if (a.row >= list.RowCount()) continue;
        const std::string path = env.ToNative(list.Text(a.row, kColumnPath));
        if (options.json) {
            Json row;
            row["list"] = lists[static_cast<std::size_t>(a.list)].name;
            row["name"] = list.Text(a.row, kColumnName);
            row["path"] = path;
            row["size"] = list.Text(a.row, kColumnSize);
            row["info"] = list.Text(a.row, kColumnInfo);
            row["icon"] = list.Icon(a.row);
            std::cout << JsonDump(row) << '\n';
        } else {
            std::cout << path << ": " << list.Text(a.row, kColumnName) << " (" << list.Text(a.row, kColumnInfo) << ")\n";
        }
    }
    const ScanCounters& n = ctx.counters;
    if (options.json) {
        Json report;
        report["status"] = form.RunStatus;
        report["found"] = n.FilesFound;
        report["checked"] = n.FilesChecked;
        report["ignored"] = n.FilesIgnored;
        report["viruses"] = n.VirusesFound;
        report["suspicious"] = n.SuspiciousFound;
        report["hidden"] = n.HiddenFound;
        report["values"] = n.ValuesScanned;
        report["bad"] = n.BadValues;
        std::cout << JsonDump(Json{{"report", report}}) << '\n';
    } else if (env.dialogs.report) {
        std::cout << BoxTextAsLines(*env.dialogs.report) << '\n';
    }
    std::cout.flush();

    ctx.main = nullptr;
    return added.empty() ? kExitClean : kExitFound;
}

}  // namespace velnor::cli
