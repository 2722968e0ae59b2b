/*
 * Turns clicks on the four result lists, and the buttons and menu entries that act on a chosen
 * row, into shell actions. An item click maps its list to a list view, an optional preview box and
 * an optional menu category. A left click redraws the row's 32-pixel icon. A right click stores
 * the row's path in ContextObject and pops up mnAct with entries enabled by what the path is.
 * MenuExploreObject and MenuProperties read ContextObject later, so they act on the last
 * right-clicked row.
 */
#include "scan/result_pages.h"

#include <utility>

#include "model/context.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "text/text.h"

namespace velnor {

namespace {

void RunExplorerOn(Context& ctx, std::string_view folder) {
    const std::string arguments = ExplorerFolderArguments(folder);
    if (!arguments.empty()) ctx.platform.shell.RunExplorer(arguments);
}

}  // namespace

// ------------------------------------------------------------------------ shell

void ShowPropertiesDialog(Context& ctx, std::string_view path, ui::Window* owner) {
    ctx.platform.shell.ShowProperties(path, owner);
}

void DrawShellIcon(std::string_view path, ui::PictureBox& picture, int size) {
    if (size != 16 && size != 32) return;
    picture.DrawFileIcon(path, size);
}

std::string ExplorerFolderArguments(std::string_view folder) {
    if (folder.find('"') != std::string_view::npos) return {};
    // For example, C:\Tools gives /e,"C:\Tools".
    return "/e,\"" + std::string(folder) + "\"";
}

// ------------------------------------------------------------------------ item clicks

void ResultItemClick(Context& ctx, ResultList which, int row, ui::MouseButton button) {
    frmMain& f = *ctx.main;
    struct Page {
        ui::ListView* list;
        ui::PictureBox* preview;  // nullptr: the list shows no files
        const char* category;     // nullptr: no context menu
    };
    const Page page = [&]() -> Page {
        switch (which) {
            case ResultList::Malware: return {f.lvMalware.get(), f.picInfoMalware.get(), kCategoryMalware};
            case ResultList::Registry: return {f.lvRegistry.get(), nullptr, kCategoryRegistry};
            case ResultList::Hidden: return {f.lvHidden.get(), f.picInfoHidden.get(), kCategoryHidden};
            case ResultList::Info: break;
        }
        // Info, and any value the switch does not name, falls through to the Info page, which has
        // a preview box but no context menu.
        return {f.lvInfo.get(), f.picIconInfo.get(), nullptr};
    }();
    // A row outside the list ends the click before ObjectPath reads it.
    if (row < 0 || row >= page.list->RowCount()) return;
    const std::string path = ObjectPath(*page.list, row);

    if (button != ui::MouseButton::Right) {
        if (page.preview) {
            page.preview->Clear();
            DrawShellIcon(path, *page.preview, 32);
        }
        return;
    }

    // ContextObject is stored even for the Info list, which then shows no menu.
    f.ContextObject = path;
    if (page.category == nullptr) return;
    f.ContextCategory = page.category;
    // Registry rows name no file; hidden rows may be folders, which the exception lists do not take.
    const bool isFile = which != ResultList::Registry && ctx.files.IsExistingFile(path);
    f.mnProP->SetEnabled(isFile);
    f.mnExp->SetEnabled(isFile);
    // "Add to Exception": malware rows need an existing file, registry rows always get it, and
    // hidden rows never do.
    f.mnExcL->SetEnabled(which == ResultList::Malware ? isFile : which == ResultList::Registry);
    f.mnAct->Popup(f.mnFixS->Name());
}

// ------------------------------------------------------------------------ menu and buttons

void MenuExploreObject(Context& ctx) { RunExplorerOn(ctx, ParentFolder(ctx.main->ContextObject)); }

void MenuProperties(Context& ctx) {
    frmMain& f = *ctx.main;
    if (ctx.files.IsExistingFile(f.ContextObject)) ShowPropertiesDialog(ctx, f.ContextObject, f.window.get());
}

void ExploreFileClick(Context& ctx) {
    const ui::ListView& list = *ctx.main->lvInfo;
    const int row = FirstSelectedRow(list);
    // Zero is taken as no selection; otherwise the row is one above ObjectPath's index, so row 3
    // reads index 2.
    if (row == 0) return;
    RunExplorerOn(ctx, ParentFolder(ObjectPath(list, row - 1)));
}

void InfoFileClick(Context& ctx) {
    frmMain& f = *ctx.main;
    const int row = FirstSelectedRow(*f.lvInfo);
    if (row == 0) return;
    // No existence test: the shell ignores a vanished file by itself.
    ShowPropertiesDialog(ctx, ObjectPath(*f.lvInfo, row - 1), f.window.get());
}

// ------------------------------------------------------------------------ wiring

void WireResultPages(Context& ctx) {
    frmMain& f = *ctx.main;
    const std::pair<ui::ListView*, ResultList> lists[] = {
        {f.lvMalware.get(), ResultList::Malware},
        {f.lvRegistry.get(), ResultList::Registry},
        {f.lvHidden.get(), ResultList::Hidden},
        {f.lvInfo.get(), ResultList::Info},
    };
    for (const auto& [list, which] : lists) {
        EnableHeaderSort(*list);
        // A structured binding cannot be captured directly before C++20, hence the init-capture;
        // ctx is held by reference and must outlive the lists.
        list->onItemClick = [&ctx, which = which](int row, ui::MouseButton button) {
            ResultItemClick(ctx, which, row, button);
        };
    }
    // The alert window may not exist, so lvRTP gets sorting only when ctx.rtp is set.
    if (ctx.rtp) EnableHeaderSort(*ctx.rtp->lvRTP);

    f.mnExp->onClick = [&ctx] { MenuExploreObject(ctx); };
    f.mnProP->onClick = [&ctx] { MenuProperties(ctx); };
    f.cmdExplore->onClick = [&ctx] { ExploreFileClick(ctx); };
    f.cmdProperties->onClick = [&ctx] { InfoFileClick(ctx); };
}

}  // namespace velnor
