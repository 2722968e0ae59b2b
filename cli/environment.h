// What every velnor command stands on: the machine's files (on Linux with drive letters mapped to
// folders, on Windows the real drives), the running system, the shell, the registry, message boxes
// that speak on stderr, and the program's context.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/context.h"
#include "platform/headless/headless_platform.h"
#ifdef _WIN32
#include "platform/win32/win32_platform.h"
#else
#include "platform/posix/posix_files.h"
#include "platform/posix/on_demand_network.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/posix_registry.h"
#include "platform/posix/posix_shell.h"
#include "platform/posix/posix_system.h"
#endif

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

// Flushes standard output; false once anything written to it was lost (a full disk, a closed
// pipe). The reason of the first loss is kept for OutputExitCode.
bool FlushOutput();
// Whether a flush has lost output already (no flush here: cheap enough for every yield).
bool OutputLost();
// The exit code of a command that ends with `code`: kExitError, after a message naming the
// reason, when its output could not be written whole.
int OutputExitCode(int code);
// A box text as lines: CR LF and CR become line breaks.
std::string BoxTextAsLines(std::string_view text);

// The machine velnor runs on: the real one for files, system, shell, registry, file protection
// and network; headless widgets, tray and loop in place of windows.
#ifdef _WIN32
using CliMachine = platform::Machine<platform::win32::Win32FileSystem, platform::win32::Win32System,
                                     platform::win32::Win32Shell, CliDialogs, headless::HeadlessTray,
                                     headless::HeadlessFactory, headless::HeadlessLoop, platform::win32::Win32Registry,
                                     platform::win32::Win32FileProtection, platform::win32::Win32Network,
                                     platform::win32::Win32Processes, platform::win32::Win32Services,
                                     platform::win32::Win32ShellWindows>;
#else
using CliMachine = platform::Machine<platform::posix::PosixFileSystem, platform::posix::PosixSystem,
                                     platform::posix::PosixShell, CliDialogs, headless::HeadlessTray,
                                     headless::HeadlessFactory, headless::HeadlessLoop, platform::posix::PosixRegistry,
                                     platform::posix::PosixFileProtection, platform::posix::OnDemandNetwork,
                                     platform::posix::PosixProcesses, platform::posix::PosixServices,
                                     platform::posix::PosixShellWindows>;
#endif

class Environment : public CliMachine {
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
    // The Data folder beside the executable; on Linux, where none lies there, the one an installed
    // package keeps under share/velnor of the same prefix.
    static std::string DefaultDataFolder();
    // The drive text of a --data folder (empty: the default one); nullopt (reason printed) when
    // it is no folder or lies on no drive.
    std::optional<std::string> DataFolder(const std::string& option);

    Context ctx{platform};

private:
    bool ok_ = true;
};

// The absolute, normalised form of a native path (symbolic links resolved where they exist).
std::string AbsoluteNative(std::string_view path);
// A UTF-8 native path as the standard library's path (on Windows it would take the text in the
// ANSI code page otherwise).
inline std::filesystem::path FsPath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace velnor::cli
