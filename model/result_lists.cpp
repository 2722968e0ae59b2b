#include "model/result_lists.h"

#include <initializer_list>
#include <utility>

#include "model/context.h"
#include "text/text.h"
#include "model/frmMain.h"
#include "remedy/trust_lists.h"

namespace velnor {

namespace {

using ui::Align;
using ui::Picture;

struct ColumnDef {
    const char* title;
    Align align;
    int twips;
};

struct ListLook {
    const char* font;
    bool checkBoxes;
};

void SetupList(ui::ListView& list, const ui::Window& window, const ListLook& look,
               std::initializer_list<ColumnDef> columns) {
    list.SetExtendedStyle(true, look.checkBoxes, true);
    list.SetFont(ui::Font{look.font, 0, false, false});
    for (const ColumnDef& c : columns) list.AddColumn(c.title, c.align, window.TwipsToPixelsX(c.twips));
}

// Column 2 of a row: the object's path (the key path text in the registry list).
std::string ObjectPath(const ui::ListView& list, int row) { return list.Text(row, 1); }

void RunExplorerOn(Context& ctx, std::string_view folder) {
    const std::string arguments = ExplorerFolderArguments(folder);
    if (!arguments.empty()) ctx.platform.shell.RunExplorer(arguments);
}

}  // namespace

// ------------------------------------------------------------------------ start-up

void SetupResultColumns(Context& ctx) {
    frmMain& f = *ctx.main;
    const ui::Window& w = *f.window;
    constexpr ListLook kChecked{"Arial", true};
    constexpr ListLook kPlain{"Arial", false};

    SetupList(*f.lvMalware, w, kChecked,
              {{"Malware Name", Align::Center, 2200}, {"Object Path", Align::Left, 5000},
               {"Size [B]", Align::Right, 1300}, {"Information", Align::Left, 2200}});
    SetupList(*f.lvRegistry, w, kChecked,
              {{"Value Name", Align::Left, 2000}, {"Key Path", Align::Left, 7000},
               {"Size [B]", Align::Right, 1000}, {"Information", Align::Left, 3000}});
    SetupList(*f.lvHidden, w, kChecked,
              {{"Object Name", Align::Left, 2000}, {"Object Path", Align::Left, 4000},
               {"Size [B]", Align::Right, 1300}, {"Information", Align::Left, 2000}});
    SetupList(*f.lvInfo, w, ListLook{"Tahoma", false},
              {{"File Name", Align::Left, 2000}, {"Object Path", Align::Left, 4000},
               {"Size [B]", Align::Right, 1300}, {"Information", Align::Left, 3000}});
    f.lvInfo->SetTextColour(0xFF0000);  // blue, as 0xBBGGRR
    SetupList(*f.lvProses, w, kPlain,
              {{"Process Name", Align::Left, 2000}, {"Startup", Align::Center, 1200}, {"PID", Align::Center, 1200},
               {"ParentPID", Align::Center, 1300}, {"Hidden", Align::Left, 1200}, {"In Debug", Align::Left, 1300},
               {"Locked", Align::Left, 1300}, {"Size [B]", Align::Right, 1300}, {"Update Path", Align::Left, 5000}});
    SetupList(*f.lvJail, w, kPlain,
              {{"Virus Name", Align::Left, 2000}, {"Original Path", Align::Left, 4000},
               {"Size [B]", Align::Right, 1300}, {"Quarantine", Align::Right, 1600}});
    if (ctx.rtp) {
        // The alert list is fixed by "Fix All" and "Fix Selected" only: no check boxes.
        SetupList(*ctx.rtp->lvRTP, *ctx.rtp->window, ListLook{"Tahoma", false},
                  {{"Malware Name", Align::Center, 1800}, {"Object Path", Align::Left, 4000},
                   {"Size [B]", Align::Right, 1200}, {"Information", Align::Left, 2000}});
    }
}

void SetupResultIcons(Context& ctx) {
    frmMain& f = *ctx.main;
    // The icon index a detector or a fix gives a row is the position in these lists.
    const std::vector<Picture> malware = {Picture::pic1, Picture::pic2, Picture::pic3, Picture::pic4,
                                          Picture::pic5, Picture::pic6, Picture::pic13, Picture::picCaution};
    f.lvMalware->SetImages(malware);
    f.lvRegistry->SetImages({Picture::pic7, Picture::pic8, Picture::pic9, Picture::pic10});
    f.lvHidden->SetImages(
        {Picture::pic11, Picture::pic12, Picture::picFolHid, Picture::picFileHid, Picture::picCaution});
    f.lvInfo->SetImages({Picture::pic14, Picture::pic3});
    f.lvJail->SetImages({Picture::pic13});
    if (ctx.rtp) ctx.rtp->lvRTP->SetImages(malware);
}

// ------------------------------------------------------------------------ rows

int AddFinding(ui::ListView& list, std::string_view firstColumn, std::string_view objectPath,
               std::string_view sizeText, std::string_view information, int icon, int scrollThreshold) {
    const int row = list.AddRow(firstColumn, icon);
    list.SetText(row, 1, objectPath);
    list.SetText(row, 2, sizeText);
    list.SetText(row, 3, information);
    if (list.RowCount() > scrollThreshold) list.ScrollBy(kFindingScrollPixels);
    return row;
}

int FirstSelectedRow(const ui::ListView& list) {
    const int count = list.RowCount();
    for (int row = 0; row < count; ++row) {
        if (list.Selected(row)) return row + 1;
    }
    return 0;
}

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
    return "/e,\"" + std::string(folder) + "\"";
}

// ------------------------------------------------------------------------ sorting

void SortOnHeaderClick(ui::ListView& list, ListSortState& state, int column) {
    if (column < 0 || column >= list.ColumnCount()) return;
    if (state.column == column) {
        state.ascending = !state.ascending;
    } else {
        state.column = column;
        state.ascending = true;
    }
    list.SortByColumn(column, state.ascending);
    list.SetSortArrow(column, state.ascending);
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
        return {f.lvInfo.get(), f.picIconInfo.get(), nullptr};
    }();
    if (row < 0 || row >= page.list->RowCount()) return;
    const std::string path = ObjectPath(*page.list, row);

    if (button != ui::MouseButton::Right) {
        if (page.preview) {
            page.preview->Clear();
            DrawShellIcon(path, *page.preview, 32);
        }
        return;
    }

    f.ContextObject = path;
    if (page.category == nullptr) return;
    f.ContextCategory = page.category;
    // Registry rows name no file; hidden rows may be folders, which the exception lists do not take.
    const bool isFile = which != ResultList::Registry && ctx.files.IsExistingFile(path);
    f.mnProP->SetEnabled(isFile);
    f.mnExp->SetEnabled(isFile);
    f.mnExcL->SetEnabled(which == ResultList::Malware ? isFile : which == ResultList::Registry);
    f.mnAct->Popup(f.mnFixS->Name());
}

// ------------------------------------------------------------------------ menu and buttons

ui::ListView* ContextCategoryList(frmMain& form) {
    if (form.ContextCategory == kCategoryMalware) return form.lvMalware.get();
    if (form.ContextCategory == kCategoryRegistry) return form.lvRegistry.get();
    if (form.ContextCategory == kCategoryHidden) return form.lvHidden.get();
    return nullptr;
}

void MenuFix(Context& ctx, FixScope scope) {
    ui::ListView* list = ContextCategoryList(*ctx.main);
    if (list == nullptr) return;
    // The fix actions take over here with `list` and `scope` (the malware list with the main
    // window's fix scroll threshold of 16). Until they exist the entries change nothing.
    static_cast<void>(scope);
}

void MenuAddToException(Context& ctx) {
    frmMain& f = *ctx.main;
    // The row that leaves its list is the first selected one, taken before the notice box.
    const int malwareRow = FirstSelectedRow(*f.lvMalware);
    const std::string object = f.ContextObject;
    if (ctx.files.IsExistingFile(object)) {
        AddTrustEntry(ctx, TrustKind::Files, object);
        if (malwareRow > 0) f.lvMalware->RemoveRow(malwareRow - 1);
        return;
    }
    // A registry row: its key path text may carry " => " and the value's data after it.
    const int registryRow = FirstSelectedRow(*f.lvRegistry);
    const std::string keyPath = object.substr(0, object.find(" =>"));
    AddTrustEntry(ctx, TrustKind::Registry, keyPath);
    if (registryRow > 0) f.lvRegistry->RemoveRow(registryRow - 1);
}

void MenuExploreObject(Context& ctx) { RunExplorerOn(ctx, ParentFolder(ctx.main->ContextObject)); }

void MenuProperties(Context& ctx) {
    frmMain& f = *ctx.main;
    if (ctx.files.IsExistingFile(f.ContextObject)) ShowPropertiesDialog(ctx, f.ContextObject, f.window.get());
}

void ExploreFileClick(Context& ctx) {
    const ui::ListView& list = *ctx.main->lvInfo;
    const int row = FirstSelectedRow(list);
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

namespace {

void EnableHeaderSort(ui::ListView& list) {
    list.onColumnClick = [&list, state = ListSortState{}](int column) mutable {
        SortOnHeaderClick(list, state, column);
    };
}

}  // namespace

void WireResultLists(Context& ctx) {
    frmMain& f = *ctx.main;
    const std::pair<ui::ListView*, ResultList> lists[] = {
        {f.lvMalware.get(), ResultList::Malware},
        {f.lvRegistry.get(), ResultList::Registry},
        {f.lvHidden.get(), ResultList::Hidden},
        {f.lvInfo.get(), ResultList::Info},
    };
    for (const auto& [list, which] : lists) {
        EnableHeaderSort(*list);
        list->onItemClick = [&ctx, which = which](int row, ui::MouseButton button) {
            ResultItemClick(ctx, which, row, button);
        };
    }
    if (ctx.rtp) EnableHeaderSort(*ctx.rtp->lvRTP);

    f.mnFixS->onClick = [&ctx] { MenuFix(ctx, FixScope::Selected); };
    f.mnFixC->onClick = [&ctx] { MenuFix(ctx, FixScope::Checked); };
    f.mnFixA->onClick = [&ctx] { MenuFix(ctx, FixScope::All); };
    f.mnExcL->onClick = [&ctx] { MenuAddToException(ctx); };
    f.mnExp->onClick = [&ctx] { MenuExploreObject(ctx); };
    f.mnProP->onClick = [&ctx] { MenuProperties(ctx); };
    f.cmdExplore->onClick = [&ctx] { ExploreFileClick(ctx); };
    f.cmdProperties->onClick = [&ctx] { InfoFileClick(ctx); };
}

}  // namespace velnor
