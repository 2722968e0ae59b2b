// The registry value database: three small text databases carried in the executable (values
// malware adds, string values it changes, DWORD values, mostly policies, that it sets to lock
// the user out) compared with the registry. The scan run's registry phase reports every
// mismatch as a row of lvRegistry for the registry fix to repair; nothing is written here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "resources/resource_ids.h"

namespace velnor {

struct Context;

namespace ui {
class Label;
}

// Each database is the program's "REG" resource of this number.
enum class RegistryDatabaseKind : int {
    StringDelete = VELNOR_REG_STRING_DELETE,  // RegStringDel.db: string values to delete
    StringSet = VELNOR_REG_STRING_SET,        // RegStringSet.db: string values to reset
    DwordSet = VELNOR_REG_DWORD_SET,          // RegDwordSet.db: DWORD values to reset
};
inline constexpr const char* kRegistryResourceType = "REG";

// One row: the value, and the bad value (string delete) or the correct one (the others) with a
// leading "WIN\" already turned into the Windows folder.
struct RegistryDatabaseRow {
    platform::RegistryRoot root = 0;
    std::string subkey;
    std::string valueName;
    std::string value;
    std::int32_t dword = 0;   // the DWORD database's correct value
    std::string description;  // string delete only; not shown
};

struct RegistryDatabase {
    // The data lines after the "[Mulai Database]" line, all counted as values scanned (the
    // string-set database's last line is a filler that is counted but not parsed).
    std::int32_t lines = 0;
    std::vector<RegistryDatabaseRow> rows;
};

// Parses a database's text; rows with missing fields get them empty (0 for the DWORD). A text
// without the "[Mulai Database]" line has no rows and no lines.
RegistryDatabase ParseRegistryDatabase(RegistryDatabaseKind kind, std::string_view text, std::string_view windowsFolder);

// The database from the program's own resource, parsed in memory, its lines added to
// ValuesScanned.
RegistryDatabase LoadRegistryDatabase(Context& ctx, RegistryDatabaseKind kind);
inline RegistryDatabase LoadStringDeleteDb(Context& ctx) { return LoadRegistryDatabase(ctx, RegistryDatabaseKind::StringDelete); }
inline RegistryDatabase LoadStringSetDb(Context& ctx) { return LoadRegistryDatabase(ctx, RegistryDatabaseKind::StringSet); }
inline RegistryDatabase LoadDwordSetDb(Context& ctx) { return LoadRegistryDatabase(ctx, RegistryDatabaseKind::DwordSet); }

// Compares every row with the registry, yielding before each, and reports the mismatches whose
// key path is not trusted: string delete reports a value equal to the bad value, string set a
// value that differs from the correct one (both ignoring case; only REG_SZ values are read),
// except a missing value whose correct value names a program or file that does not exist here,
// DWORD set a DWORD that differs (a missing one reads as 0).
void CheckRegistryDatabase(Context& ctx, RegistryDatabaseKind kind, const RegistryDatabase& database, ui::Label& status);
inline void CheckStringDeleteValues(Context& ctx, const RegistryDatabase& db, ui::Label& status) {
    CheckRegistryDatabase(ctx, RegistryDatabaseKind::StringDelete, db, status);
}
inline void CheckStringSetValues(Context& ctx, const RegistryDatabase& db, ui::Label& status) {
    CheckRegistryDatabase(ctx, RegistryDatabaseKind::StringSet, db, status);
}
inline void CheckDwordSetValues(Context& ctx, const RegistryDatabase& db, ui::Label& status) {
    CheckRegistryDatabase(ctx, RegistryDatabaseKind::DwordSet, db, status);
}

// The policy values that only the three known logon options may stay among.
inline constexpr std::string_view kAllowedPolicyNames = "undockwithoutlogon shutdownwithoutlogon dontdisplaylastusername";
// Reports every named value of the four policy keys whose lower-cased name does not occur in
// kAllowedPolicyNames and whose key path is not trusted; the number reported.
int CleanPolicyValues(Context& ctx);

// The registry phase: the three databases in order, then with `clean` the policy values; lbReg
// shows BadValues at the end. Runs to its end once started.
void CheckRegistryValues(Context& ctx, ui::Label& status, bool clean);

// Sets the registry phase of the scan run.
void WireRegistryPhase(Context& ctx);

}  // namespace velnor
