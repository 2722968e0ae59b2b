// The program's spine: the main window's navigation, the start-up sequence and its timer, the
// command line, the single-instance rule, the tray icon and its menu, and the close rules.
#pragma once

#include <string>
#include <string_view>

#include "model/frmMain.h"
#include "platform/platform.h"

namespace velnor {

struct Context;
class frmMain;

// Version index 0..10 and the text shown on the Home panel (index 0: not used).
int PlatformText(const platform::VersionInfo& version, std::string& text);
bool IsWindowsXP(const platform::VersionInfo& version);

void SetTopmost(ui::Window& window, bool on);

// Connects the window's own handlers (navigation, tray, menus, timers, close rules).
void WireMainWindow(Context& ctx);

// The warning when no file counts as protected (BuildProtectedFileList found nothing); each
// place that shows it ends it in its own way.
inline constexpr const char* kNoProtectedListWarning =
    "Velnor DireDuvuz fail to get file system list, it can make Velnor DireDuvuz delete virus file although needed "
    "by your system";

// The load handler; false when the program must end at once (a second normal instance).
bool FormLoad(Context& ctx);
void InitializeProgram(Context& ctx);
void InitTray(Context& ctx);
void StartTimerTick(Context& ctx);
// Tick 22's part: the fetched update page judged, and the question whether to update now.
void AskForStartUpUpdate(Context& ctx);
// Shows the window on the Update panel and presses its button (the start-up question's Yes and
// the tray's "Update Now" / "Cancel Update").
void UpdateFromTray(Context& ctx);

void TrayMouseEvent(Context& ctx, int mouseMessage);
// The tray menu's first entry names what a click will do to the window as it is now.
void ShowScannerEntryState(frmMain& f);
void HideOrShowScanner(Context& ctx);
void WindowMinimized(Context& ctx);
void ExitProgram(Context& ctx);
// The close rules; true when the window may close (the program then ends).
bool QueryClose(Context& ctx);
void OpenProductPage(Context& ctx);

// Mouse message codes the tray icon reports.
inline constexpr int kWmLButtonDblClk = 0x0203;
inline constexpr int kWmRButtonUp = 0x0205;

}  // namespace velnor
