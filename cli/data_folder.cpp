// The --data option of the commands that read or write the signature database, on both systems.
#include <filesystem>

#include "cli/commands.h"
#include "cli/environment.h"
#include "cli/text_output.h"

namespace velnor::cli {

// An empty option falls back to the default folder. Anything that is not a directory, or whose
// type cannot be read, is refused before it is mapped to a drive text.
std::optional<std::string> Environment::DataFolder(const std::string& option) {
    const std::string native = option.empty() ? DefaultDataFolder() : option;
    std::error_code error;
    if (!std::filesystem::is_directory(FsPath(native), error)) {
        Complain("--data: " + Printable(native) + ": no such folder");
        return std::nullopt;
    }
    return ToDrive(native, "--data");
}

// Only a list that exists and is something other than a regular file is refused. An absent list
// passes, and so does one whose status cannot be read, since the status is then unknown and does
// not count as existing.
bool CheckTrustListFiles(const std::string& dataNative) {
    for (const char* name : {"file.db", "path.db", "reg.db"}) {
        const std::string path = dataNative + "/" + name;
        std::error_code error;
        const auto status = std::filesystem::status(FsPath(path), error);
        if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
            Complain(Printable(path) + ": not a regular file");
            return false;
        }
    }
    return true;
}

}  // namespace velnor::cli
