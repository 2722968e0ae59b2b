// What every velnor command stands on: the Linux file system with its drive letters, the running
// system, the shell, message boxes that speak on stderr, and the program's context.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/context.h"
#include "platform/headless/headless_platform.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_shell.h"
#include "platform/posix/posix_system.h"

namespace velnor::cli {

// Exit codes of every command.
inline constexpr int kExitClean = 0;
inline constexpr int kExitFound = 1;
inline constexpr int kExitError = 2;

// Options that every command accepts.
struct GlobalOptions {
    bool yes = false;
    std::vector<std::string> drives;  // --drive L=DIR[:removable|:fixed]
};

// Message boxes without a screen: texts go to stderr, questions take the answer that loses
// nothing (No) unless --yes was given. The scan report is kept for the caller to print.
class CliDialogs : public platform::IDialogs {
public:
    int MessageBox(ui::Window* owner, std::string_view text, std::string_view title, int style) override;
    std::string BrowseForFolder(ui::Window*, std::string_view) override { return {}; }
    std::string OpenFile(ui::Window*, std::string_view, std::string_view) override { return {}; }

    bool yes = false;
    std::optional<std::string> report;  // the text of the last scan report box
};

// Prints "velnor: <text>" on stderr.
void Complain(std::string_view text);
// A box text as lines: CR LF and CR become line breaks.
std::string BoxTextAsLines(std::string_view text);

class Environment
    : public platform::Machine<platform::posix::PosixFileSystem, platform::posix::PosixSystem, platform::posix::PosixShell,
                               CliDialogs, headless::HeadlessTray, headless::HeadlessFactory, headless::HeadlessLoop> {
public:
    explicit Environment(const GlobalOptions& options);
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // False when an option could not be applied (the reason was printed).
    bool Ok() const { return ok_; }

    // A native path (relative ones from the working folder) as the drive text the engine works
    // on; nullopt (reason printed) when no drive holds it.
    std::optional<std::string> ToDrive(std::string_view nativePath, std::string_view what);
    // A drive text as a native path; texts that name no mapped drive come back unchanged.
    std::string ToNative(std::string_view drivePath) const;
    // The Data folder beside the executable.
    static std::string DefaultDataFolder();

    Context ctx{platform};

private:
    bool ok_ = true;
};

// The absolute, normalised form of a native path (symbolic links resolved where they exist).
std::string AbsoluteNative(std::string_view path);

}  // namespace velnor::cli
