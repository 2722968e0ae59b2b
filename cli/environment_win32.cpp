// The Windows machine of velnor.exe: the real drives, Windows paths in rows and messages.
#include "cli/environment.h"

#include "cli/text_output.h"
#include "text/text.h"

namespace velnor::cli {

// An empty result from FullPathName is taken as failure, and the path then comes back as given.
std::string AbsoluteNative(std::string_view path) {
    const std::string full = platform::win32::FullPathName(path);
    return full.empty() ? std::string(path) : full;
}

Environment::Environment(const GlobalOptions& options) {
    dialogs.yes = options.yes;
    ctx.verifyOwnImage = false;
}

// Windows paths are the drive texts themselves, so a path is refused only when it cannot be made
// full.
std::optional<std::string> Environment::ToDrive(std::string_view nativePath, std::string_view what) {
    std::string full = platform::win32::FullPathName(nativePath);
    if (full.empty()) Complain(std::string(what) + ": " + Printable(nativePath) + ": not a path");
    return full.empty() ? std::nullopt : std::optional<std::string>(std::move(full));
}

std::string Environment::ToNative(std::string_view drivePath) const { return std::string(drivePath); }

// The Data folder is always the one beside the running module's file, with no installed fallback.
std::string Environment::DefaultDataFolder() { return ParentFolder(platform::win32::ModuleFilePath()) + "\\Data"; }

}  // namespace velnor::cli
