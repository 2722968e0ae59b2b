/*
 * Checks the registry against three databases stored as the program's own resources. Each database
 * line is parsed into a root, a subkey, a value name and a wanted value. StringDelete rows report
 * a value that equals a listed text; StringSet and DwordSet rows report a value that differs from
 * the wanted text or number. When clean is set, the values under the four policy keys whose names
 * are not in the allowed list are reported as well. Loading adds the line count to ValuesScanned,
 * and every reported finding adds to BadValues, which lbReg shows at the end.
 */
#include "system/registry_values.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "model/context.h"
#include "model/counters.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "model/trust_store.h"
#include "platform/text.h"
#include "system/registry_access.h"
#include "text/text.h"

namespace velnor {

namespace {

using platform::RegistryRoot;

// Text up to and including the marker's line is ignored; without the marker a database has no rows
// at all.
constexpr std::string_view kDatabaseMarker = "[Mulai Database]";
// The database's own word for "no added path, no abbreviation".
constexpr std::string_view kNone = "FALSE";
constexpr std::string_view kWindowsPrefix = "WIN\\";
constexpr std::string_view kDefaultValueName = "(Default)";
constexpr std::string_view kFoundValueSeparator = " => ";

// Image indexes of the list rows: string findings and policy values use 2, DWORD findings 0.
constexpr int kStringRowIcon = 2;
constexpr int kDwordRowIcon = 0;

struct Abbreviation {
    std::string_view name;
    std::string_view expansion;
};
// The field is matched whole after upper-casing, so the order of the table does not matter and
// "smwc" matches; an unknown abbreviation expands to nothing.
constexpr std::array<Abbreviation, 7> kAbbreviations = {{
    {"SMWC", "SOFTWARE\\microsoft\\Windows\\CurrentVersion"},
    {"SMW", "SOFTWARE\\microsoft\\Windows"},
    {"SM", "SOFTWARE\\microsoft"},
    {"SMWN", "SOFTWARE\\microsoft\\Windows NT"},
    {"SMWNC", "SOFTWARE\\microsoft\\Windows Nt\\CurrentVersion"},
    {"CI", "Control Panel\\International"},
    {"CD", "Control Panel\\Desktop"},
}};

struct PolicyKey {
    const char* rootName;
    const char* subkey;
};
constexpr std::array<PolicyKey, 4> kPolicyKeys = {{
    {"HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer"},
    {"HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"},
    {"HKLM", "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer"},
    {"HKLM", "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"},
}};

std::string_view ExpandAbbreviation(std::string_view field) {
    const std::string upper = platform::UpperCase(field);
    for (const Abbreviation& a : kAbbreviations) {
        if (upper == a.name) return a.expansion;
    }
    return {};
}

std::string ExpandWindowsFolder(std::string_view value, std::string_view windowsFolder) {
    // "win\system32\x.scr" becomes the Windows folder plus "\system32\x.scr"; a value without the
    // prefix, in any case, is returned unchanged.
    if (platform::UpperCase(FirstChars(value, kWindowsPrefix.size())) != kWindowsPrefix) return std::string(value);
    return std::string(windowsFolder) + "\\" + std::string(value.substr(kWindowsPrefix.size()));
}

// The lines after the marker's line, each without the LF that began it.
std::vector<std::string_view> DataLines(std::string_view text) {
    const std::size_t marker = text.find(kDatabaseMarker);
    if (marker == std::string_view::npos) return {};
    // The marker and the CR that ends its line.
    const std::size_t start = marker + kDatabaseMarker.size() + 1;
    std::vector<std::string_view> lines = SplitPieces(start < text.size() ? text.substr(start) : std::string_view(), '\r');
    for (std::string_view& line : lines) {
        // With CR LF line ends, every piece split at a CR begins with the LF, which is dropped
        // here: "\nA~B" becomes "A~B".
        if (!line.empty()) line.remove_prefix(1);
    }
    return lines;
}

RegistryDatabaseRow ParseRow(RegistryDatabaseKind kind, std::string_view line, std::string_view windowsFolder) {
    // Fields are root, abbreviation, added path, value name, value and, for StringDelete, a
    // description; a field the line lacks reads as empty.
    const std::vector<std::string_view> fields = SplitPieces(line, '~');
    const auto field = [&fields](std::size_t i) { return i < fields.size() ? fields[i] : std::string_view(); };
    RegistryDatabaseRow row;
    row.root = RegistryRootFromShortName(platform::UpperCase(field(0)));
    const std::string_view added = field(2);
    // The parts are joined with no separator, so "SMWC" with "\Run" gives
    // "SOFTWARE\microsoft\Windows\CurrentVersion\Run", and an added path of "FALSE" in any case
    // adds nothing.
    row.subkey = std::string(ExpandAbbreviation(field(1))) +
                 (platform::UpperCase(added) == kNone ? std::string() : std::string(added));
    row.valueName = std::string(field(3));
    row.value = ExpandWindowsFolder(field(4), windowsFolder);
    // A value that does not parse as an integer is wanted as 0.
    if (kind == RegistryDatabaseKind::DwordSet) row.dword = ParseInt32(row.value).value_or(0);
    if (kind == RegistryDatabaseKind::StringDelete) row.description = std::string(field(5));
    return row;
}

std::string KeyPathText(RegistryRoot root, std::string_view subkey, std::string_view valueName) {
    // HKLM with "A\B" and "Run" gives "HKEY_LOCAL_MACHINE\A\B\Run"; an unknown root leaves the
    // text starting with "\".
    return RegistryRootName(root) + "\\" + std::string(subkey) + "\\" + std::string(valueName);
}

// What one row's check found to report; `report` false when the registry holds what it should.
struct RowFinding {
    bool report = false;
    std::string name, keyPath, shownPath, size, information;
    int icon = kStringRowIcon;
};

// A file name or path: a backslash, or a name ending in a dot and an extension of one to four
// letters or digits ("logon.scr", "Explorer.exe"; not "dddd, MMMM dd, yyyy" nor "\"%1\" %*").
bool NamesProgramOrFile(std::string_view text) {
    if (text.find('\\') != std::string_view::npos) return true;
    const std::size_t dot = text.rfind('.');
    // A dot at position 0, as in ".ini", does not count as a file name.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = text.substr(dot + 1);
    return !extension.empty() && extension.size() <= 4 &&
           std::all_of(extension.begin(), extension.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A value that is missing and whose correct value names a program or file this system does not
// have: writing it would point the system at nothing (a screen saver, a start page or a logon
// program that is not there), so such a value is neither reported nor, through a row, written.
bool MissingValueNamesAbsentFile(Context& ctx, const RegistryDatabaseRow& row) {
    // The text test comes first; the file lookup and the registry are asked only when it passes.
    return NamesProgramOrFile(row.value) && CommandLineFile(ctx.files, row.value) == kNoCommandFile &&
           !RegistryValueExists(ctx.platform.registry, row.root, row.subkey, row.valueName);
}

RowFinding CompareString(Context& ctx, RegistryDatabaseKind kind, const RegistryDatabaseRow& row) {
    RowFinding finding;
    const std::string current = ReadStringValue(ctx.platform.registry, row.root, row.subkey, row.valueName);
    // An empty name is shown as "(Default)" in the key path too, so trust entries must be written
    // with that spelling.
    finding.name = row.valueName.empty() ? std::string(kDefaultValueName) : row.valueName;
    finding.keyPath = KeyPathText(row.root, row.subkey, finding.name);
    // The size is the current text's UTF-16 length, 0 for a missing value.
    finding.size = std::to_string(RegistryTextLength(current));
    const bool same = platform::EqualsNoCase(current, row.value);
    if (kind == RegistryDatabaseKind::StringDelete) {
        // A value that equals the listed text, in any case, is the finding here.
        finding.report = same;
        finding.shownPath = finding.keyPath;
        finding.information = "Malware Startup";
    } else {
        // Empty text also means a missing value or one of another type, so
        // MissingValueNamesAbsentFile asks the registry whether the value exists; an existing
        // empty value is still reported.
        finding.report = !same && !(current.empty() && MissingValueNamesAbsentFile(ctx, row));
        finding.shownPath = finding.keyPath + std::string(kFoundValueSeparator) + current;
        finding.information = "Bad String Value, Should : " + row.value;
    }
    return finding;
}

RowFinding CompareDword(Context& ctx, const RegistryDatabaseRow& row) {
    RowFinding finding;
    const std::int32_t current = ReadDwordValue(ctx.platform.registry, row.root, row.subkey, row.valueName);
    // A missing value reads as 0, so a row wanting 0 never reports it and a row wanting 1 does.
    finding.report = current != row.dword;
    finding.name = row.valueName;
    finding.keyPath = KeyPathText(row.root, row.subkey, row.valueName);
    finding.shownPath = finding.keyPath + std::string(kFoundValueSeparator) + std::to_string(current);
    finding.size = "4";
    finding.information = "Bad DWORD Value, Should : " + std::to_string(row.dword);
    finding.icon = kDwordRowIcon;
    return finding;
}

}  // namespace

RegistryDatabase ParseRegistryDatabase(RegistryDatabaseKind kind, std::string_view text, std::string_view windowsFolder) {
    RegistryDatabase database;
    std::vector<std::string_view> lines = DataLines(text);
    database.lines = static_cast<std::int32_t>(lines.size());
    // The last line is dropped for StringSet only; it still counts in lines.
    if (kind == RegistryDatabaseKind::StringSet && !lines.empty()) lines.pop_back();
    for (std::string_view line : lines) database.rows.push_back(ParseRow(kind, line, windowsFolder));
    return database;
}

RegistryDatabase LoadRegistryDatabase(Context& ctx, RegistryDatabaseKind kind) {
    // The resource number is the kind's own numeric value; each byte becomes one char unchanged.
    const std::vector<std::uint8_t> bytes = ctx.platform.system.OwnResource(kRegistryResourceType, static_cast<int>(kind));
    const std::string text(bytes.begin(), bytes.end());
    RegistryDatabase database =
        ParseRegistryDatabase(kind, text, ctx.files.SpecialFolderPath(platform::csidl::kWindows));
    // This adds every line after the marker, even one dropped before parsing.
    ctx.counters.ValuesScanned += database.lines;
    return database;
}

void CheckRegistryDatabase(Context& ctx, RegistryDatabaseKind kind, const RegistryDatabase& database, ui::Label& status) {
    for (const RegistryDatabaseRow& row : database.rows) {
        // Yields before each row, so the loop never waits longer than one row's check.
        ctx.platform.loop.Yield();
        const RowFinding finding =
            kind == RegistryDatabaseKind::DwordSet ? CompareDword(ctx, row) : CompareString(ctx, kind, row);
        // Every checked key is shown, whether it is reported or not.
        status.SetCaption("Registry -> " + finding.keyPath);
        // Trust is looked up by the same key-path text that is shown, and only for rows that would
        // be reported.
        if (!finding.report || IsRegistryTrusted(ctx, finding.keyPath)) continue;
        ++ctx.counters.BadValues;
        AddFinding(*ctx.main->lvRegistry, finding.name, finding.shownPath, finding.size, finding.information,
                   finding.icon, kMainScrollThreshold);
    }
}

int CleanPolicyValues(Context& ctx) {
    // A name is allowed when it occurs anywhere in the list text, even inside a longer name.
    const std::string allowed = platform::UpperCase(kAllowedPolicyNames);
    int reported = 0;
    for (const PolicyKey& key : kPolicyKeys) {
        const RegistryRoot root = RegistryRootFromShortName(key.rootName);
        for (const RegistryValueText& value : EnumRegistryValues(ctx.platform.registry, root, key.subkey)) {
            // The unnamed value is never reported.
            if (value.name.empty() || allowed.find(platform::UpperCase(value.name)) != std::string::npos) continue;
            const std::string keyPath = KeyPathText(root, key.subkey, value.name);
            if (IsRegistryTrusted(ctx, keyPath)) continue;
            AddFinding(*ctx.main->lvRegistry, value.name, keyPath, "N/A", "Useless Value, Should be deleted",
                       kStringRowIcon, kMainScrollThreshold);
            ++reported;
        }
    }
    // The caller adds this count to BadValues; this function itself leaves the counters unchanged.
    return reported;
}

void CheckRegistryValues(Context& ctx, ui::Label& status, bool clean) {
    // The delete, set and DWORD databases are checked in that order; BadValues accumulates across
    // them before lbReg shows the total.
    CheckStringDeleteValues(ctx, LoadStringDeleteDb(ctx), status);
    CheckStringSetValues(ctx, LoadStringSetDb(ctx), status);
    CheckDwordSetValues(ctx, LoadDwordSetDb(ctx), status);
    // Policy values count as bad values only when clean is set.
    if (clean) ctx.counters.BadValues += CleanPolicyValues(ctx);
    ctx.main->lbReg->SetCaption(FindingCounterText(ctx.counters.BadValues));
}

// Installs CheckRegistryValues as the phase table's registry check.
void WireRegistryPhase(Context& ctx) { ctx.phases.CheckRegistryValues = CheckRegistryValues; }

}  // namespace velnor
