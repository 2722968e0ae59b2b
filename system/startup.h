// The programs Windows starts at logon: the Run keys, the Winlogon shell and user-init values,
// the "Load" value and the Startup folders. The scan run's startup phase hands each one to the
// per-file check and reports detected and suspicious entries; the process manager asks for the
// same sources as a plain list of files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace velnor {

struct Context;

namespace ui {
class Label;
}

// The Run keys, in the order they are read: root by its short name, subkey as written.
struct RunKey {
    const char* rootName;
    const char* subkey;
};
inline constexpr RunKey kRunKeys[] = {
    {"HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {"HKLM", "Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {"HKLM", "Software\\Microsoft\\Windows\\CurrentVersion\\Run-"},
    {"HKLM", "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"},
    {"HKLM", "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx"},
};

// The single values read after the Run keys, all under HKLM.
inline constexpr const char* kWinlogonKey = "SOFTWARE\\microsoft\\Windows NT\\CurrentVersion\\Winlogon";
inline constexpr const char* kWindowsKey = "SOFTWARE\\microsoft\\Windows NT\\CurrentVersion\\Windows";

// The Information a detected startup file's malware row is given, by where it was started from.
inline constexpr std::string_view kFoundInRunKey = "Found in Reg-Startup";
inline constexpr std::string_view kFoundInShell = "Found in Explorer-Startup";
inline constexpr std::string_view kFoundInUserinit = "Found in Winlogon-Startup";
inline constexpr std::string_view kFoundInLoad = "Found in Winload-Startup";
// The Information of the registry rows of Run entries: detected ("Startup Virus (" + name + ")")
// or an existing target that is no executable image.
inline constexpr std::string_view kStartupVirusPrefix = "Startup Virus (";
inline constexpr std::string_view kStartupDangerous = "Startup Dangerous";

// CollectStartupFiles gives at most this many paths.
inline constexpr std::size_t kMaxStartupFiles = 101;

// The startup phase: every Run entry, the Winlogon shell and user-init files, the "Load" file
// and, with `includeFolders`, every file of the user's and of all users' Startup folders, each
// handed to ScanFile with `status` showing where it came from. Runs to its end once started.
void CheckStartup(Context& ctx, ui::Label& status, bool includeFolders);

// The existing files of the same sources, in the same order (with `includeFolders`, the files
// lying directly in the two Startup folders), at most kMaxStartupFiles of them.
std::vector<std::string> CollectStartupFiles(Context& ctx, bool includeFolders);

// True when the file can be opened and is not a PE image.
bool IsNotExecutableImage(Context& ctx, std::string_view path);

// The file a Winlogon "Shell" value starts besides the shell: the text after its first blank
// (the whole text without one); empty when the value is "explorer.exe" in any case.
std::string WinlogonShellFile(std::string_view shell);
// The file a Winlogon "Userinit" value starts besides the system's userinit.exe (the system
// folder's, given as a whole path): the value upper-cased, every "<userinit.exe>," taken out and
// one leading blank dropped; empty when the value is that userinit.exe alone (in any case).
std::string UserinitExtraFile(std::string_view userinit, std::string_view systemUserinit);

// Sets the startup phase of the scan run.
void WireStartupPhase(Context& ctx);

}  // namespace velnor
