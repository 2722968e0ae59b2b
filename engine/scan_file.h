// The detection engine's entry for one file: the scan run hands every file to ScanFile, the
// guard's folder check (ScanFolderFiles) to GuardScanFile. The detectors run in a fixed order
// and the first one that reports ends the check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace velnor {

struct Context;
struct FileCheckContext;

// Information texts and icons of the rows the check itself adds (the heuristics add their own).
inline constexpr std::string_view kInfoVirusFile = "Virus file";
inline constexpr std::string_view kInfoInfectedFile = "Infected file";
inline constexpr int kIconVirusFile = 0;
inline constexpr int kIconInfectedFile = 2;

// Images whose PE header starts lower than this skip the infector pass (they are still looked
// up in the database).
inline constexpr std::int32_t kInfectorPassMinPeOffset = 65;

// True when the file was reported as malware; the same value is left in
// Context::flags.LastFileDetected. False also when the file cannot be opened.
bool ScanFile(Context& ctx, std::string_view path);

// The same check for the real-time guard: its rows go to the guard's list, no counter moves and
// LastFileDetected is left alone. `unreadable`, when given, tells a file that could not be
// opened, or whose reading failed before anything reported it.
void GuardScanFile(Context& ctx, std::string_view path, bool* unreadable = nullptr);

// A file length as the result lists show it: groups of three digits with the user's thousands
// separator, the empty text for 0.
std::string SizeText(Context& ctx, std::int64_t length);
// SizeText of the file a check has open (its real length, beyond 2 GiB too).
std::string SizeText(Context& ctx, const FileCheckContext& check);
// SizeText of the file at a path (opened for the question); empty when it cannot be opened.
std::string FileSizeText(Context& ctx, std::string_view path);

// What every malware row of a scan run does besides the row: LastFileDetected set, one more
// VirusesFound, and lbMalware showing the count (FindingCounterText).
void CountMalwareFinding(Context& ctx);
// What every lvInfo row of a scan run does besides the row: one more SuspiciousFound, and lbInfo
// showing the count.
void CountSuspiciousFinding(Context& ctx);
// Whether, in a scan run's file phases (ReportOncePerFile), the file a check holds open has its row in lvMalware already (the
// drive-root phase, then the walk of the drive, reach the same file): it then counts as detected
// for the rest of its check (LastFileDetected) but gets no second row and no second count.
bool ReportedInThisRun(Context& ctx, platform::FileHandle file);
// The same for a file known by its stamp (a row a worker found ahead of the walk).
bool ReportedInThisRun(Context& ctx, const platform::FileStamp& stamp);

}  // namespace velnor
