// The files Windows needs to start or run, which no fix may delete, quarantine or unhide and no
// check may stop the service of: built once at start-up (system/protected_files), only read
// afterwards.
#pragma once

#include <string>
#include <vector>

namespace velnor {

struct ProtectedFileStore {
    // The system's protection list, then the boot files; empty when nothing could be had.
    std::vector<std::string> ProtectedFiles;
    // The same paths upper-cased, as every question compares them.
    std::vector<std::string> upper;
    // The system's protection query is asked as well (it confirmed a file it must protect).
    bool systemQueryUsable = false;
};

}  // namespace velnor
