// The system's own knowledge of which files Windows needs: the file-protection list of
// sfcfiles.dll and the protection query of sfc.dll, both loaded from the system folder only.
// Either may be missing (the list is gone after Windows XP; Wine has neither in working order).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::platform {

class IFileProtection {
public:
    virtual ~IFileProtection() = default;

    // The target file of every entry of the protection list, its environment variables expanded,
    // in the list's order (entries whose name is empty or unreadable are left out); nullopt when
    // the list cannot be had: no sfcfiles.dll in the system folder, no SfcGetFiles in it, a
    // failed call, or a list without entries.
    virtual std::optional<std::vector<std::string>> ProtectionListFiles() = 0;
    // Whether the protection query exists at all (sfc.dll in the system folder exporting
    // SfcIsFileProtected).
    virtual bool HasProtectionQuery() = 0;
    // The query's answer for a full path; false when it cannot be asked.
    virtual bool IsFileProtected(std::string_view path) = 0;
};

}  // namespace velnor::platform
