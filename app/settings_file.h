// main.ini: the eleven option boxes of the "General" page as 13 CR-terminated single-byte lines,
// read back by line position only. LoadSettings also applies the options that act once, when
// they are loaded (the Run value, protection, removable-drive polling, topmost window, the
// context-menu verb, the tray entries' checks).
#pragma once

#include <string>
#include <string_view>

namespace velnor {

struct Context;

// ProgramFolder + "\main.ini".
std::string SettingsFilePath(Context& ctx);

// Writes the boxes to the file; a write failure is not reported.
void SaveSettings(Context& ctx, std::string_view path);
// Reads the file into the boxes and applies them; a missing or unreadable file switches
// every option off. Never reports an error.
void LoadSettings(Context& ctx, std::string_view path);

// The "Save Configuration" button.
void SaveConfiguration(Context& ctx);

void WireSettingsFile(Context& ctx);

}  // namespace velnor
