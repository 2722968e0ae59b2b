// What every subsystem shows the user through the main window: message boxes owned by it, the
// tray icon's balloons, and its common dialogs.
#pragma once

#include <string>
#include <string_view>

#include "resources/resource_ids.h"

namespace velnor {

struct Context;

// The title of message boxes that have no title of their own.
inline constexpr const char* kAppTitle = VELNOR_PROGRAM_TITLE;
inline constexpr const char* kTrayTooltip = "Velnor DireDuvuz 1.0";

// A message box owned by the main window (by no window while there is none); the answer.
int OwnerMessageBox(Context& ctx, std::string_view text, std::string_view title, int style);

void AddTrayIcon(Context& ctx);
// Replaces the balloon of the tray icon (text cut to 256 bytes, title to 64); kind 1
// information, 2 warning.
void ShowBalloon(Context& ctx, std::string_view text, std::string_view title, int kind);
void ClearBalloon(Context& ctx);

// The main window's common dialogs: each sets ChosenFile or ChosenFolder to the choice (empty
// after a cancel) and returns it.
const std::string& ChooseFile(Context& ctx);
const std::string& ChooseFolder(Context& ctx);

}  // namespace velnor
