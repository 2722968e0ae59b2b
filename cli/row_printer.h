// What velnor prints of a run: every row of the lists it watches, printed once the row is
// complete, and the scan report. `velnor scan` and `velnor guard` print the same rows.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/environment.h"
#include "model/frmMain.h"

namespace velnor::cli {

// Rows a list keeps after they were printed: a phase may still rewrite the row it just added.
inline constexpr std::size_t kRetainedRows = 64;

struct ListOfRows {
    const char* name;  // as --json names it
    headless::HeadlessListView* list;
};

// The four result lists of a scan run, as --json names them.
std::vector<ListOfRows> ScanRunLists(frmMain& form);

// The options of a run on the boxes they live in; the boxes the scanner has no use for are off
// (nothing polls drives, nothing is installed).
void SetOptionBoxes(frmMain& f, const ScanOptions& o);

// Prints each row once it is complete: a row is added with its first column and filled right
// after, so it is printed when the next row is added, at the next yield, or at the end.
class RowPrinter {
public:
    RowPrinter(Environment& env, std::vector<ListOfRows> lists, bool json, std::function<void()> beforeRow)
        : env_(env), lists_(std::move(lists)), json_(json), beforeRow_(std::move(beforeRow)) {}

    void Added(int list, int row) {
        Flush();
        pending_ = std::pair{list, row};
        ++count_;
    }
    void Flush();
    std::size_t Count() const { return count_; }
    const std::vector<ListOfRows>& Lists() const { return lists_; }

private:
    Environment& env_;
    std::vector<ListOfRows> lists_;
    bool json_;
    std::function<void()> beforeRow_;
    std::optional<std::pair<int, int>> pending_;
    std::size_t count_ = 0;
};

// The report of the run that just ended: the JSON report object, or the report box's text.
void PrintScanReport(Environment& env, const frmMain& form, bool json);

}  // namespace velnor::cli
