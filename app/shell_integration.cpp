/*
 * Writes and removes the registry entries that tie the program into the shell: the HKLM Run value,
 * and the scan verbs for folders and for files of every type. It also creates the desktop shortcut
 * and handles the two controls that switch these entries. Each command quotes the program's own
 * path and appends a switch. The context-menu box's click uses a different verb name from the one
 * LoadSettings installs, so each one manages its own keys.
 */
#include "app/shell_integration.h"

#include "app/settings_file.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/settings.h"
#include "system/registry_access.h"

namespace velnor {

using namespace platform;

namespace {

// The shell replaces %1 with the chosen file or folder, which gives arguments such as "-S
// C:\Data".
constexpr const char* kScanSwitch = " -S %1";

// The folder verb lives under the machine's classes, the file verb under the merged classes
// root, as Explorer looks them up.
std::string FolderVerbKey(std::string_view verb) { return "Software\\Classes\\Folder\\shell\\" + std::string(verb); }
std::string FileVerbKey(std::string_view verb) { return "*\\shell\\" + std::string(verb); }

}  // namespace

std::string QuotedCommand(std::string_view executablePath, std::string_view switchText) {
    return "\"" + std::string(executablePath) + "\"" + std::string(switchText);
}

void InstallRunEntry(Context& ctx, std::string_view executablePath, std::string_view switchText) {
    WriteStringValue(ctx.platform.registry, RegistryRootFromShortName("HKLM"), kRunKey, kRunValueName,
                     QuotedCommand(executablePath, switchText));
}

void RemoveRunEntry(Context& ctx, std::string_view valueName) {
    DeleteRegistryValue(ctx.platform.registry, RegistryRootFromShortName("HKLM"), kRunKey, valueName);
}

void InstallScanWithMenu(Context& ctx, std::string_view verb) {
    IRegistry& registry = ctx.platform.registry;
    const std::string command = QuotedCommand(ctx.files.OwnExecutablePath(), kScanSwitch);
    // An empty value name writes the key's default value, which is where the shell reads a verb's
    // command.
    WriteStringValue(registry, regroot::kLocalMachine, FolderVerbKey(verb) + "\\command", "", command);
    WriteStringValue(registry, regroot::kClassesRoot, FileVerbKey(verb) + "\\command", "", command);
}

void RemoveScanWithMenu(Context& ctx, std::string_view verb) {
    IRegistry& registry = ctx.platform.registry;
    // The command subkey is removed before its verb key, so the verb key has no subkeys left when
    // its own delete is attempted.
    DeleteRegistryKey(registry, regroot::kLocalMachine, FolderVerbKey(verb) + "\\command");
    DeleteRegistryKey(registry, regroot::kLocalMachine, FolderVerbKey(verb));
    DeleteRegistryKey(registry, regroot::kClassesRoot, FileVerbKey(verb) + "\\command");
    DeleteRegistryKey(registry, regroot::kClassesRoot, FileVerbKey(verb));
}

bool CreateShortcut(Context& ctx, std::string_view targetFile, std::string_view folder, std::string_view workingFolder,
                    std::string_view arguments) {
    // Nothing is written unless both the destination folder and the target exist.
    if (!ctx.files.IsExistingFolder(folder) || !ctx.files.IsExistingFile(targetFile)) return false;
    ShortcutContent content;
    content.target = targetFile;
    content.showCommand = 1;
    content.description = "Shortcut for Velnor DireDuvuz";
    // An empty or missing working folder leaves that field unset.
    if (!workingFolder.empty() && ctx.files.IsExistingFolder(workingFolder)) content.workingFolder = workingFolder;
    content.iconFile = targetFile;
    content.iconIndex = 0;
    content.arguments = arguments;
    // The file name constant starts with a backslash, so folder should not end with one.
    return ctx.platform.shell.WriteShortcut(std::string(folder) + kShortcutFileName, content);
}

bool CreateDesktopShortcut(Context& ctx) {
    return CreateShortcut(ctx, ctx.files.OwnExecutablePath(), ctx.files.SpecialFolderPath(csidl::kCommonDesktop), "",
                          "");
}

void ContextMenuBoxClick(Context& ctx) {
    if (Settings(*ctx.main).ContextMenu()) {
        InstallScanWithMenu(ctx, kClickVerb);
    } else {
        RemoveScanWithMenu(ctx, kClickVerb);
    }
}

void RunOnStartupClick(Context& ctx) {
    frmMain& f = *ctx.main;
    // The new state comes from the menu's check, not from the option box. The box is then set to
    // match so that the saved file records it.
    const bool on = !f.mnRun->Checked();
    f.mnRun->SetChecked(on);
    f.ck7->SetValue(on ? 1 : 0);
    SaveSettings(ctx, SettingsFilePath(ctx));
}

void WireShellIntegration(Context& ctx) {
    ctx.main->ck12->onClick = [&ctx] { ContextMenuBoxClick(ctx); };
    ctx.main->mnRun->onClick = [&ctx] { RunOnStartupClick(ctx); };
}

}  // namespace velnor
