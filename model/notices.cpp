/*
 * Routes what the user is shown through the main window held in the context: message boxes, the
 * tray icon and its balloons, and the open-file and folder dialogs, whose choice is kept in the
 * window's ChosenFile or ChosenFolder field and handed back by reference.
 */
#include "model/notices.h"

#include "model/context.h"
#include "model/frmMain.h"

namespace velnor {

int OwnerMessageBox(Context& ctx, std::string_view text, std::string_view title, int style) {
    // Only this function copes with a missing main window; the tray and dialog helpers below
    // dereference ctx.main and need it built.
    ui::Window* owner = ctx.main ? ctx.main->window.get() : nullptr;
    return ctx.platform.dialogs.MessageBox(owner, text, title, style);
}

void AddTrayIcon(Context& ctx) { ctx.platform.tray.Add(*ctx.main->window, kTrayTooltip); }

void ShowBalloon(Context& ctx, std::string_view text, std::string_view title, int kind) {
    ClearBalloon(ctx);
    ctx.platform.tray.ShowBalloon(*ctx.main->window, text.substr(0, 256), title.substr(0, 64), kind);
}

void ClearBalloon(Context& ctx) { ctx.platform.tray.ClearBalloon(*ctx.main->window); }

const std::string& ChooseFile(Context& ctx) {
    frmMain& f = *ctx.main;
    f.ChosenFile = ctx.platform.dialogs.OpenFile(f.window.get(), "Select File", "All Files (*.*)|*.*");
    return f.ChosenFile;
}

const std::string& ChooseFolder(Context& ctx) {
    frmMain& f = *ctx.main;
    f.ChosenFolder = ctx.platform.dialogs.BrowseForFolder(f.window.get(), "Select Folder");
    return f.ChosenFolder;
}

}  // namespace velnor
