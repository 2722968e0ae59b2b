/*
 * Prepares the main window's result lists at start-up (columns, fonts, check boxes, image lists)
 * and gives detectors and fixes their row helpers: adding a finding, reading a row's path, finding
 * the first selection, spotting rows not yet marked handled, mapping the right-clicked category to
 * its list, and sorting on a header click. Both setup functions dereference ctx.main and its list
 * controls, so they need the window built; the alert window's list is set up only when ctx.rtp
 * exists.
 */
#include "model/result_lists.h"

#include <initializer_list>

#include "model/context.h"
#include "model/frmMain.h"

namespace velnor {

namespace {

using ui::Align;
using ui::Picture;

// One column: header title, alignment, and width in twips, turned into pixels by the owning
// window's scale.
struct ColumnDef {
    const char* title;
    Align align;
    int twips;
};

struct ListLook {
    const char* font;
    bool checkBoxes;
};

// Sets the check-box style from the look, then adds the columns left to right, so each column's
// index is its position in the given list.
void SetupList(ui::ListView& list, const ui::Window& window, const ListLook& look,
               std::initializer_list<ColumnDef> columns) {
    list.SetExtendedStyle(true, look.checkBoxes, true);
    list.SetFont(ui::Font{look.font, 0, false, false});
    // At 15 twips a pixel (96 pixels per inch), 2200 twips comes to about 147 pixels.
    for (const ColumnDef& c : columns) list.AddColumn(c.title, c.align, window.TwipsToPixelsX(c.twips));
}

}  // namespace

// ------------------------------------------------------------------------ start-up

void SetupResultColumns(Context& ctx) {
    frmMain& f = *ctx.main;
    const ui::Window& w = *f.window;
    // Check boxes go on the three lists whose rows can be fixed one by one.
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
    // Without the alert window this step is skipped, leaving its list without columns.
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
    // The alert list shares the malware images, so an icon index means the same picture in both
    // lists.
    if (ctx.rtp) ctx.rtp->lvRTP->SetImages(malware);
}

// ------------------------------------------------------------------------ rows

int AddFinding(ui::ListView& list, std::string_view firstColumn, std::string_view objectPath,
               std::string_view sizeText, std::string_view information, int icon, int scrollThreshold) {
    // AddRow sets the first column and the icon; the other columns are then filled through the
    // returned row index.
    const int row = list.AddRow(firstColumn, icon);
    list.SetText(row, kColumnPath, objectPath);
    list.SetText(row, kColumnSize, sizeText);
    list.SetText(row, kColumnInfo, information);
    // Once the list holds more rows than scrollThreshold, each further add scrolls it; with a
    // threshold of 10, the 11th row and every later one scroll by kFindingScrollPixels.
    if (list.RowCount() > scrollThreshold) list.ScrollBy(kFindingScrollPixels);
    return row;
}

std::string ObjectPath(const ui::ListView& list, int row) { return list.Text(row, kColumnPath); }

// Returns a 1-based row number, with 0 for no selection: a selection at index 2 gives 3, so
// callers subtract 1 before using it as a row.
int FirstSelectedRow(const ui::ListView& list) {
    const int count = list.RowCount();
    for (int row = 0; row < count; ++row) {
        if (list.Selected(row)) return row + 1;
    }
    return 0;
}

// A row counts as handled when its name starts with the done or failed mark; HasUnfixedRows stops
// at the first row that has neither and returns false for a list with no rows.
bool RowIsHandled(std::string_view name) { return name.starts_with(kRowDoneMark) || name.starts_with(kRowFailedMark); }

bool HasUnfixedRows(const ui::ListView& list) {
    for (int row = 0; row < list.RowCount(); ++row) {
        if (!RowIsHandled(list.Text(row, kColumnName))) return true;
    }
    return false;
}

// Any other ContextCategory value gives nullptr, which callers must check before use.
ui::ListView* ContextCategoryList(frmMain& form) {
    if (form.ContextCategory == kCategoryMalware) return form.lvMalware.get();
    if (form.ContextCategory == kCategoryRegistry) return form.lvRegistry.get();
    if (form.ContextCategory == kCategoryHidden) return form.lvHidden.get();
    return nullptr;
}

// ------------------------------------------------------------------------ sorting

void SortOnHeaderClick(ui::ListView& list, int column) {
    // Clicks outside the existing columns are ignored.
    if (column < 0 || column >= list.ColumnCount()) return;
    // A first click on a column sorts ascending, a second descending, a third ascending again; a
    // click on a different column starts ascending.
    const bool ascending = !(list.SortArrowColumn() == column && list.SortArrowAscending());
    list.SortByColumn(column, ascending);
    list.SetSortArrow(column, ascending);
}

void EnableHeaderSort(ui::ListView& list) {
    // The handler holds a reference to the list, so the list must outlive it; a second call
    // replaces the earlier handler.
    list.onColumnClick = [&list](int column) { SortOnHeaderClick(list, column); };
}

}  // namespace velnor
