#include "cli/environment.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "cli/text_output.h"
#include "platform/posix/posix_drives.h"
#include "scan/scan_run.h"

namespace velnor::cli {

using namespace platform;
using platform::posix::DriveMapping;

int CliDialogs::MessageBox(ui::Window*, std::string_view text, std::string_view title, int style) {
    if (title == kReportTitle) {
        report = std::string(text);
        return mb::kIdOk;
    }
    const bool question = (style & 0xF) == mb::kYesNo;
    // A box may name a file, and a file's name may hold anything.
    const std::string lines = BoxTextAsLines(text);
    for (std::size_t start = 0; start <= lines.size();) {
        const std::size_t end = std::min(lines.find('\n', start), lines.size());
        std::cerr << Printable(std::string_view(lines).substr(start, end - start)) << (end < lines.size() ? "\n" : "");
        start = end + 1;
    }
    if (question) std::cerr << (yes ? " [Yes: --yes]" : " [No; --yes answers Yes]");
    std::cerr << '\n';
    if (!question) return mb::kIdOk;
    return yes ? mb::kIdYes : mb::kIdNo;
}

void Complain(std::string_view text) { std::cerr << "velnor: " << text << '\n'; }

std::string BoxTextAsLines(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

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
    return exe.substr(0, exe.rfind('/')) + "/Data";
}

}  // namespace velnor::cli
