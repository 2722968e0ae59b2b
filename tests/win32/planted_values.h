// What malware of this kind leaves in a machine, planted in the real registry of the test prefix
// through the registry layer: a Run value starting a copy of the project's test sample, a Run
// value starting a script, a policy that locks the task manager and a changed logon caption.
// Removed again at the end. The scans that look at them take the program turn, since the values
// are machine-wide.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win32_platform.h"
#include "tests/support/result_rows.h"
#include "tests/win32/win32_test_support.h"

namespace velnor::test_support {

class PlantedSystemValues {
public:
    PlantedSystemValues();
    ~PlantedSystemValues();
    PlantedSystemValues(const PlantedSystemValues&) = delete;
    PlantedSystemValues& operator=(const PlantedSystemValues&) = delete;

    // Whether every value and file was planted.
    bool Planted() const { return planted_; }

    // The rows a scan run with the registry phase (clean-up on) and the startup phase adds for
    // them, in the order it adds them.
    std::vector<Row> RegistryRows() const;
    std::vector<Row> MalwareRows() const;

private:
    platform::win32::Win32Registry registry_;
    TempFolder folder_;
    std::string sample_, script_, sampleCommand_;
    bool planted_ = false;
};

// A row of the database checks or the policy clean-up: what a clean machine may show, since its
// defaults need not be what the databases expect. Never a startup or malware-value row.
bool IsDatabaseRow(const Row& row);

// The rows of `after` that are not in `before` (each row of `before` taken out once), in order.
std::vector<Row> RowsAdded(const std::vector<Row>& before, const std::vector<Row>& after);

}  // namespace velnor::test_support
