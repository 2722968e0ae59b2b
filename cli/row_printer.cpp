/*
 * Turns the headless result lists and the end of a run into stdout output. ScanRunLists pairs the
 * form's four lists with their JSON names, SetOptionBoxes puts the scan options on the form's
 * check boxes, RowPrinter::Flush writes the one pending row as a JSON object or a readable line,
 * and PrintScanReport writes the counters as JSON or the report box's text.
 */
#include "cli/row_printer.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/text_output.h"
#include "model/result_lists.h"

namespace velnor::cli {

namespace {

using Json = nlohmann::ordered_json;

void SetBox(ui::CheckBox& box, bool on) { box.SetValue(on ? 1 : 0); }

// One line, no indent; invalid UTF-8 is replaced rather than thrown on.
std::string JsonDump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::vector<ListOfRows> ScanRunLists(frmMain& form) {
    // A reference dynamic_cast throws std::bad_cast when a list is not a HeadlessListView.
    const auto headless = [](const Owned<ui::ListView>& list) { return &dynamic_cast<headless::HeadlessListView&>(*list); };
    return {{"malware", headless(form.lvMalware)},
            {"registry", headless(form.lvRegistry)},
            {"hidden", headless(form.lvHidden)},
            {"info", headless(form.lvInfo)}};
}

void SetOptionBoxes(frmMain& f, const ScanOptions& o) {
    SetBox(*f.ck1, o.quick);
    SetBox(*f.ck2, !o.noHeuristic);
    SetBox(*f.ck3, !o.noCleanRegistry);
    SetBox(*f.ck4, !o.noHidden);
    SetBox(*f.ck5, !o.noInfo);
    // Boxes seven to twelve are always off here.
    for (ui::CheckBox* box : {f.ck7.get(), f.ck8.get(), f.ck9.get(), f.ck10.get(), f.ck11.get(), f.ck12.get()}) {
        SetBox(*box, false);
    }
}

void RowPrinter::Flush() {
    if (!pending_) return;
    const auto [index, row] = *pending_;
    // The pending row is cleared before printing, so a second Flush prints nothing.
    pending_.reset();
    const ListOfRows& of = lists_[static_cast<std::size_t>(index)];
    const headless::HeadlessListView& list = *of.list;
    const std::string path = env_.ToNative(list.Text(row, kColumnPath));
    // Lets the caller, such as the progress line, clear stderr before the row appears.
    if (beforeRow_) beforeRow_();
    if (json_) {
        std::cout << "{\"list\":" << JsonText(of.name) << ",\"name\":" << JsonText(list.Text(row, kColumnName))
                  << ",\"path\":" << JsonText(path) << ",\"size\":" << JsonText(list.Text(row, kColumnSize))
                  << ",\"info\":" << JsonText(list.Text(row, kColumnInfo)) << ",\"icon\":" << list.Icon(row) << "}\n";
    } else {
        std::cout << Printable(path) << ": " << Printable(list.Text(row, kColumnName)) << " ("
                  << Printable(list.Text(row, kColumnInfo)) << ")\n";
    }
    FlushOutput();
}

void PrintScanReport(Environment& env, const frmMain& form, bool json) {
    const ScanCounters& n = env.ctx.counters;
    if (json) {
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
        // A single line, {"report":{...}}, with the keys in the order they were set.
        std::cout << JsonDump(Json{{"report", report}}) << '\n';
    } else if (env.dialogs.report) {
        std::cout << BoxTextAsLines(*env.dialogs.report) << '\n';
    }
    FlushOutput();
}

}  // namespace velnor::cli
