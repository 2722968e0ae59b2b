// The detection engine's entry for one file: the scan run and the system phases hand every file
// to ScanFile, the real-time guard to GuardScanFile.
#pragma once

#include <string_view>

namespace velnor {

struct Context;

// True when the file was reported as malware; the same value is left in
// Context::flags.LastFileDetected. False also when the file cannot be opened.
bool ScanFile(Context& ctx, std::string_view path);

// The same check for the real-time guard: its rows go to the guard's list, no counter moves.
void GuardScanFile(Context& ctx, std::string_view path);

}  // namespace velnor
