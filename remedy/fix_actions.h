// The fix actions on result rows: a malware file is deleted, quarantined or disinfected, a
// registry value is deleted or reset, a hidden object is made visible again. Each handled row is
// marked in place (its name prefixed with the done or the failure mark, its information and icon
// set) and never removed; marked rows are skipped by later fixes. The same malware fix serves the
// main window's list and the alert window's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/checked_object.h"
#include "platform/widgets.h"

namespace velnor {

struct Context;

// Rows a fix acts on.
enum class FixScope { Checked, Selected, All };

// The prefixes of a handled row's name.
inline constexpr std::string_view kDoneMark = "\u221A - ";
inline constexpr std::string_view kFailedMark = "! - ";

// Past this row (1-based) each row a fix walks scrolls the list by kFixScrollPixels.
inline constexpr int kMainFixScrollThreshold = 16;
inline constexpr int kAlertFixScrollThreshold = 10;
inline constexpr int kListFixScrollThreshold = 17;
inline constexpr int kFixScrollPixels = 10;

// Icons the fixes give rows (positions in each list's images).
inline constexpr int kIconRemoved = 5;      // lvMalware: deleted, or disinfected
inline constexpr int kIconQuarantined = 6;  // lvMalware: quarantined
inline constexpr int kIconProtected = 7;    // lvMalware: a protected system file, left alone
inline constexpr int kIconDwordFixed = 1;   // lvRegistry
inline constexpr int kIconValueFixed = 3;   // lvRegistry: deleted, or a string reset
inline constexpr int kIconHiddenProtected = 4;

// Texts of the rows and messages.
inline constexpr const char* kProtectedName = "File System";
inline constexpr const char* kProtectedInfo = "File is needed by system to run normally !";
inline constexpr const char* kDeletedInfo = "Has been deleted !";
inline constexpr const char* kNotDeletedInfo = "Cannot be deleted !!";
inline constexpr const char* kOverlayNote = "Contain too much additional bytes (maybe your data)";
inline constexpr const char* kDisinfectedInfo = "Success Disinfected";
inline constexpr const char* kNotDisinfectedInfo = "Fail Disinfected";
inline constexpr const char* kPageCleanedInfo = "Page cleaned, infected file deleted";
inline constexpr const char* kPageNotCleanedInfo = "Cannot be cleaned !!";
// After "n Restored, m found: " when a carrier held more programs than one restore writes.
inline constexpr const char* kRestoreBoundNote = "the rest stays in the file !!";
inline constexpr const char* kValueDeletedInfo = "Value Deleted";
inline constexpr const char* kStringFixedInfo = "String Fixed";
inline constexpr const char* kDwordFixedInfo = "DWORD Fixed";
inline constexpr const char* kRegistryNotFixedInfo = "Cannot be fixed !!";
inline constexpr const char* kFileNormalizedInfo = "File Normalized";
inline constexpr const char* kFolderNormalizedInfo = "Folder Normalized";
inline constexpr const char* kNotNormalizedInfo = "Cannot be normalized !!";
// A row whose object is not the one its check looked at is not touched; its information says why.
inline constexpr const char* kNoObjectInfo = "Not fixed: not found by this scan !!";
inline constexpr const char* kObjectViaLinkInfo = "Not fixed: reached through a link !!";
inline constexpr const char* kObjectGoneInfo = "Not fixed: no longer there !!";
inline constexpr const char* kObjectChangedInfo = "Not fixed: changed since the scan !!";
// A row whose file an earlier row of the same list already removed (both stood for one file).
inline constexpr const char* kRemovedEarlierInfo = "Removed with an earlier row";

// The names of the malware with a cleaner of their own.
inline constexpr std::string_view kSrigalaName = "W32/Srigala.A";
inline constexpr std::string_view kGaelicumName = "Win32/Gaelicum.A";
inline constexpr std::string_view kChirbName = "Chirb@mm";

// Overlay sizes: from this many bytes on a detected file is quarantined rather than deleted; above
// kOverlayNoteSize its row tells why.
inline constexpr std::int64_t kTreatmentOverlaySize = 1000;
inline constexpr std::int64_t kOverlayNoteSize = 5000;

// ------------------------------------------------------------------ the fixes

// What the malware fix does with a file it may act on: what the file calls for (deleted, or
// disinfected or quarantined when it may hold more than the malware), or always the quarantine,
// which keeps every file for a later release.
enum class MalwareFixKind { AsFound, Quarantine };

// The malware fix on every unhandled row inside the scope, after the confirmation.
void FixMalwareRows(Context& ctx, ui::ListView& list, FixScope scope, int scrollThreshold,
                    MalwareFixKind kind = MalwareFixKind::AsFound);
// The registry fix, after the confirmation.
void FixRegistryRows(Context& ctx, ui::ListView& list, FixScope scope);
// The unhide fix (no confirmation).
void FixHiddenRows(Context& ctx, ui::ListView& list, FixScope scope);

// A detected file that may hold more than the malware (an infected program, a large overlay, an
// office document) is quarantined or disinfected instead of deleted. Read through the file as the
// fix opened it again.
bool NeedsTreatment(Context& ctx, std::string_view malwareName, const ReopenedObject& file);

struct Disinfection {
    std::string text;            // the row's new information
    bool success = false;        // the row shows the "deleted or disinfected" icon
    bool infectionGone = false;  // the infected file is no longer there: the row is done
};
// Whether a malware name has a cleaner, and the cleaner's work on the file.
bool HasCleaner(std::string_view malwareName);
Disinfection DisinfectFile(Context& ctx, std::string_view malwareName, ReopenedObject& file);

// What a registry row asks to be done, read from its columns: the key path text (cut at " =>"),
// the value name (the row's name, "(Default)" meaning the unnamed value) and the information,
// whose first 15 characters name the action and whose text after the first ":" (less one blank)
// is the value the registry should hold.
enum class RegistryAction { None, DeleteValue, WriteString, WriteDword };
struct RegistryFix {
    RegistryAction action = RegistryAction::None;
    std::string rootName;
    std::string subkey;
    std::string valueName;
    std::string expected;
};
RegistryFix ParseRegistryFix(std::string_view valueName, std::string_view keyPath, std::string_view information);
// The expected value of a DWORD fix: a decimal number that fits 32 bits (signed or not).
std::optional<std::uint32_t> DwordFromText(std::string_view text);

// Sends the file (as the fix opened it again) to QuarantineFolder and marks the row by the answer;
// the note goes before the answer's text.
void QuarantineRow(Context& ctx, ui::ListView& list, int row, ReopenedObject& file, std::string_view malwareName,
                   std::string_view note);

// Opens the object of a row again for its fix (ReopenChecked with the identity its detector kept).
ReopenedObject ReopenRowObject(Context& ctx, const ui::ListView& list, int row);
// Marks a row whose object was not opened as the one that was checked: failed, with the reason.
void MarkNotFixed(ui::ListView& list, int row, std::string_view name, ReopenResult why);

// ------------------------------------------------------------------ the windows' handlers

// mnAct's "Fix Selected", "Fix Checked" and "Fix All Object": the fix of the list that
// ContextCategory names.
void MenuFix(Context& ctx, FixScope scope);
// The alert window's "Fix All" and "Fix Selected": the malware fix on lvRTP.
void FixAlertRows(Context& ctx, FixScope scope);

void WireFixActions(Context& ctx);

}  // namespace velnor
