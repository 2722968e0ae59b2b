// How the program ties itself into the Windows shell: the Run value that starts it at logon, the
// Explorer verbs that scan a chosen file or folder, the shortcut on the all-users desktop, and the
// two controls that switch them (the tray's "Run On Startup", the context-menu box).
//
// Commands written for the shell quote the executable's path, so that a path with blanks
// ("C:\Program Files\...") cannot be read as a shorter program ("C:\Program.exe") planted by
// someone else. The verb's placeholder stays bare: the "-S" start takes everything after the
// switch as the path, blanks included.
#pragma once

#include <string>
#include <string_view>

namespace velnor {

struct Context;

inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValueName = "Velnor DireDuvuz";
inline constexpr const char* kLogonSwitch = " -A";
// The verb that settings loading installs, and the one the context-menu box's click installs.
inline constexpr const char* kSettingsVerb = "Scan With Velnor AV";
inline constexpr const char* kClickVerb = "Scan With Velnor DireDuvuz";
inline constexpr const char* kShortcutFileName = "\\Velnor DireDuvuz.lnk";

// "<path>" followed by the switch text (e.g. " -A").
std::string QuotedCommand(std::string_view executablePath, std::string_view switchText);

// The Run value under HKEY_LOCAL_MACHINE: the quoted path and the switch. Failures are not
// reported.
void InstallRunEntry(Context& ctx, std::string_view executablePath, std::string_view switchText);
void RemoveRunEntry(Context& ctx, std::string_view valueName);

// The verb's command keys for folders (HKEY_LOCAL_MACHINE\Software\Classes\Folder) and for files
// of every type (HKEY_CLASSES_ROOT\*), each with the own executable's scan command. Failures
// are not reported.
void InstallScanWithMenu(Context& ctx, std::string_view verb);
// Deletes both command keys and both verb keys, each tried whatever became of the one before.
void RemoveScanWithMenu(Context& ctx, std::string_view verb);

// Writes folder + "\Velnor DireDuvuz.lnk" pointing at the target (normal window, the target's
// first icon, a working folder only when it exists); false without writing when the folder or
// the target file is missing, or when the shell refuses.
bool CreateShortcut(Context& ctx, std::string_view targetFile, std::string_view folder, std::string_view workingFolder,
                    std::string_view arguments);
// The shortcut to the own executable on the all-users desktop.
bool CreateDesktopShortcut(Context& ctx);

// The context-menu box's click action: its verb follows the box.
void ContextMenuBoxClick(Context& ctx);
// The tray entry "Run On Startup": flips its check, puts the option box in step and saves the
// settings; the Run value follows at the next settings load.
void RunOnStartupClick(Context& ctx);

void WireShellIntegration(Context& ctx);

}  // namespace velnor
