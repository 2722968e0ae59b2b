// The counters of a scan run and how their labels show them.
#pragma once

#include <cstdint>
#include <string>

namespace velnor {

// The 32-bit counters of a run, zeroed at the start of every run.
struct ScanCounters {
    std::int32_t VirusesFound = 0;
    std::int32_t FilesFound = 0;
    std::int32_t FilesChecked = 0;
    std::int32_t FilesIgnored = 0;
    std::int32_t SuspiciousFound = 0;
    std::int32_t ValuesScanned = 0;
    std::int32_t BadValues = 0;
    std::int32_t HiddenFound = 0;
    std::int32_t PreCountFolders = 0;
    std::int32_t PreCountFiles = 0;
};

// A file counter's label (lbFileFound, lbFileCheck, lbBypass): ": " + the last 8 characters of
// its decimal text.
std::string FileCounterText(std::int32_t count);
// A finding counter's label (lbMalware, lbInfo, ...): ": " + the last 6 characters of its
// decimal text + " File(s)".
std::string FindingCounterText(std::int32_t count);

}  // namespace velnor
