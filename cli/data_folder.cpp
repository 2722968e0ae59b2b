// The --data option of the commands that read or write the signature database, on both systems.
#include <filesystem>

#include "cli/environment.h"
#include "cli/text_output.h"

namespace velnor::cli {

std::optional<std::string> Environment::DataFolder(const std::string& option) {
    const std::string native = option.empty() ? DefaultDataFolder() : option;
    std::error_code error;
    if (!std::filesystem::is_directory(FsPath(native), error)) {
        Complain("--data: " + Printable(native) + ": no such folder");
        return std::nullopt;
    }
    return ToDrive(native, "--data");
}

}  // namespace velnor::cli
