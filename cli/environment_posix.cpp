// The Linux machine of velnor: drive letters mapped to folders, native paths shown.
#include "cli/environment.h"

#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "cli/text_output.h"
#include "platform/posix/posix_drives.h"

namespace velnor::cli {

using namespace platform;
using platform::posix::DriveMapping;

std::string AbsoluteNative(std::string_view path) {
    std::error_code error;
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(std::string(path)), error);
    if (error) return std::string(path);
    std::filesystem::path canonical = std::filesystem::weakly_canonical(p, error);
    if (!error) p = canonical;
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

Environment::Environment(const GlobalOptions& options) {
    dialogs.yes = options.yes;
    for (const std::string& text : options.drives) {
        std::string error;
        auto option = posix::ParseDriveOption(text, error);
        if (!option) {
            Complain("--drive: " + Printable(error));
            ok_ = false;
            continue;
        }
        std::error_code fsError;
        if (!std::filesystem::is_directory(option->mapping.folder, fsError)) {
            Complain("--drive " + Printable(text) + ": no such folder");
            ok_ = false;
            continue;
        }
        option->mapping.folder = AbsoluteNative(option->mapping.folder);
        files.Drives().Set(option->letter, option->mapping);
    }
    // Mounted removable media become drives of their own (D: on), so that a stick mounted under
    // /media is scanned as the removable drive it is.
    posix::AddRemovableDrives(
        files.Drives(), posix::ReadMountInfo(), [](const posix::MountEntry& m) { return posix::IsRemovableDevice(m.device); },
        [](const posix::MountEntry& m) { return m.source.starts_with("/") ? posix::LabelOfDevice(m.source) : std::string(); });
    ctx.verifyOwnImage = false;
}

std::optional<std::string> Environment::ToDrive(std::string_view nativePath, std::string_view what) {
    auto drive = files.Drives().ToDrive(AbsoluteNative(nativePath));
    if (!drive) Complain(std::string(what) + ": " + Printable(nativePath) + ": lies on no drive (see --drive)");
    return drive;
}

std::string Environment::ToNative(std::string_view drivePath) const {
    auto native = files.Drives().ToNative(drivePath);
    return native ? *native : std::string(drivePath);
}

std::string Environment::DefaultDataFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return "Data";
    const std::string exe(buffer, static_cast<std::size_t>(length));
    const std::string folder = exe.substr(0, exe.rfind('/'));
    const std::string beside = folder + "/Data";
    // A build folder (or a copy of one) keeps the Data folder beside the program; the Debian
    // package puts it under share/ of the same prefix. Neither there: the complaint names the first.
    std::error_code error;
    if (std::filesystem::is_directory(beside, error)) return beside;
    const std::string installed = folder + "/" VELNOR_INSTALLED_DATA;
    if (std::filesystem::is_directory(installed, error)) return AbsoluteNative(installed);
    return beside;
}

}  // namespace velnor::cli
