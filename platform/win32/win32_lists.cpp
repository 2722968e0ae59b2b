// The list view (report view) and the check-box tree view.
#include "platform/win32/win32_widgets.h"

#include <algorithm>
#include <numeric>

#include "platform/text.h"

namespace velnor::platform::win32 {

namespace {

// State image 1 is the unchecked box and 2 the checked one. Checked compares the whole masked
// state-image field against these, so a row or node with no state image reads as unchecked.
constexpr UINT kUnchecked = INDEXTOSTATEIMAGEMASK(1);
constexpr UINT kChecked = INDEXTOSTATEIMAGEMASK(2);

// Left, and any value not listed, falls through to LVCFMT_LEFT.
int FormatOf(ui::Align align) {
    switch (align) {
        case ui::Align::Right: return LVCFMT_RIGHT;
        case ui::Align::Center: return LVCFMT_CENTER;
        case ui::Align::Left: break;
    }
    return LVCFMT_LEFT;
}

// LVM_SORTITEMS hands this the lParam of two rows, which hold ranks during SortByColumn. Comparing
// instead of subtracting keeps a 64-bit LPARAM difference from being cut to int.
int CALLBACK CompareRanks(LPARAM a, LPARAM b, LPARAM) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// ------------------------------------------------------------------------ ListView

Win32ListView::Win32ListView(HWND parent, const ui::ControlDescription& description) : Widget(description.name) {
    // Report view with the selection drawn even without focus. Every method below checks Handle()
    // against null before it sends the control anything.
    CreateSystemChild(parent, WC_LISTVIEWW, "", WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS,
                      WS_EX_CLIENTEDGE, description.rect);
}

Win32ListView::~Win32ListView() { DestroyControl(); }

// The new column goes after the last one, at the index the header reports. aligns_ grows only when
// the insert succeeds, so aligns_[i] keeps matching column i.
void Win32ListView::AddColumn(std::string_view title, ui::Align align, int widthPixels) {
    if (Handle() == nullptr) return;
    std::wstring text = Wide(title);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = FormatOf(align);
    column.cx = widthPixels;
    column.pszText = text.data();
    const int index = ColumnCount();
    column.iSubItem = index;
    if (::SendMessageW(Handle(), LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column)) >= 0) {
        aligns_.push_back(align);
    }
}

// Counted from the header control, not from aligns_, so it matches what the control really holds.
int Win32ListView::ColumnCount() const {
    if (Handle() == nullptr) return 0;
    const auto header = reinterpret_cast<HWND>(::SendMessageW(Handle(), LVM_GETHEADER, 0, 0));
    return header == nullptr ? 0 : static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
}

// Titles longer than 259 characters come back cut to fit the 260-character buffer.
std::string Win32ListView::ColumnTitle(int column) const {
    if (Handle() == nullptr || column < 0 || column >= ColumnCount()) return {};
    wchar_t text[260] = {};
    LVCOLUMNW info{};
    info.mask = LVCF_TEXT;
    info.pszText = text;
    info.cchTextMax = 260;
    if (!::SendMessageW(Handle(), LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info))) return {};
    return NarrowZ(text, 260);
}

ui::Align Win32ListView::ColumnAlign(int column) const {
    // The first column of a list view always shows left-aligned; the program's wish is kept.
    return column >= 0 && static_cast<std::size_t>(column) < aligns_.size() ? aligns_[static_cast<std::size_t>(column)]
                                                                              : ui::Align::Left;
}

int Win32ListView::ColumnWidth(int column) const {
    if (Handle() == nullptr || column < 0 || column >= ColumnCount()) return 0;
    return static_cast<int>(::SendMessageW(Handle(), LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}

// The mask names only these three bits, so any other extended style the control has stays as it
// was.
void Win32ListView::SetExtendedStyle(bool gridLines, bool checkBoxes, bool fullRowSelect) {
    if (Handle() == nullptr) return;
    ShowHeldRows();  // check boxes are given to the rows there are
    const DWORD mask = LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT;
    const DWORD style = (gridLines ? LVS_EX_GRIDLINES : 0) | (checkBoxes ? LVS_EX_CHECKBOXES : 0) |
                        (fullRowSelect ? LVS_EX_FULLROWSELECT : 0);
    ::SendMessageW(Handle(), LVM_SETEXTENDEDLISTVIEWSTYLE, mask, style);
}

bool Win32ListView::HasCheckBoxes() const {
    return Handle() != nullptr && (::SendMessageW(Handle(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_CHECKBOXES) != 0;
}

// font_ keeps the font alive while the control draws with it. The previous font is deleted only
// after the control has the new one. A font that cannot be made changes nothing.
void Win32ListView::SetFont(const ui::Font& font) {
    UniqueFont next = MakeFont(font);
    if (!next || Handle() == nullptr) return;
    ::SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(next.get()), TRUE);
    font_ = std::move(next);
}

// Only the low 24 bits, a COLORREF's red, green and blue, reach the control. The invalidate
// repaints rows that already exist in the new colour.
void Win32ListView::SetTextColour(ui::Colour colour) {
    if (Handle() == nullptr) return;
    ::SendMessageW(Handle(), LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(colour & 0xFFFFFF));
    ::InvalidateRect(Handle(), nullptr, TRUE);
}

// The list the control gives back goes into old and is destroyed as it leaves scope. images_
// remembers the pictures the current list was built from.
void Win32ListView::SetImages(const std::vector<ui::Picture>& images) {
    if (Handle() == nullptr) return;
    UniqueImageList list = MakeImageList(images);
    // The list view owns the list it shows (no LVS_SHAREIMAGELISTS); the one it gives back is ours.
    const UniqueImageList old(reinterpret_cast<HIMAGELIST>(
        ::SendMessageW(Handle(), LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(list.release()))));
    images_ = images;
}

// Installs an empty 16x16 list with 32-bit colour and a mask, growing by 16 at a time. images_ is
// cleared because the list no longer matches any pictures.
void Win32ListView::ResetFileIcons() {
    if (Handle() == nullptr) return;
    UniqueImageList list(::ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 16));
    const UniqueImageList old(reinterpret_cast<HIMAGELIST>(
        ::SendMessageW(Handle(), LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(list.release()))));
    images_.clear();
}

// Returns the icon's index in the small image list, or -1. ImageList_AddIcon copies the icon, so
// the shell icon can be destroyed when it leaves scope.
int Win32ListView::AddFileIcon(std::string_view path) {
    if (Handle() == nullptr) return -1;
    const auto list = reinterpret_cast<HIMAGELIST>(::SendMessageW(Handle(), LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    const UniqueIcon icon = ShellFileIcon(path, 16);
    if (list == nullptr || !icon) return -1;
    return ::ImageList_AddIcon(list, icon.get());
}

// Only the rows the control already holds; held rows are not counted here.
int Win32ListView::ControlRows() const {
    return Handle() == nullptr ? 0 : static_cast<int>(::SendMessageW(Handle(), LVM_GETITEMCOUNT, 0, 0));
}

// Held rows are numbered after the control's rows. With 10 rows in the control and 3 held, row 11
// is held_[1], while rows 0 to 9 and row 13 give null.
Win32ListView::HeldRow* Win32ListView::Held(int row) {
    const int index = row - ControlRows();
    return index >= 0 && index < static_cast<int>(held_.size()) ? &held_[static_cast<std::size_t>(index)] : nullptr;
}

const Win32ListView::HeldRow* Win32ListView::Held(int row) const {
    return const_cast<Win32ListView*>(this)->Held(row);
}

// The row is held rather than inserted right away. The returned index counts held rows: with 10
// control rows and 2 held, the new row is 12.
int Win32ListView::AddRow(std::string_view firstColumn, int icon) {
    if (Handle() == nullptr) return -1;
    HeldRow row;
    row.texts.push_back(TextAsKept(firstColumn));
    row.icon = icon;
    held_.push_back(std::move(row));
    ShowWithNextBatch();
    return RowCount() - 1;
}

// Appends at the end of the control. A negative icon becomes I_IMAGENONE and the tag goes into
// lParam. When the insert fails, the other column texts are not sent.
void Win32ListView::InsertRow(const HeldRow& row) {
    std::wstring text = Wide(row.texts.front());
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = ControlRows();
    item.pszText = text.data();
    item.iImage = row.icon < 0 ? I_IMAGENONE : row.icon;
    item.lParam = static_cast<LPARAM>(row.tag);
    const auto at = static_cast<int>(::SendMessageW(Handle(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (at < 0) return;
    for (std::size_t column = 1; column < row.texts.size(); ++column) {
        if (row.texts[column].empty()) continue;  // a column nobody set reads back empty as well
        std::wstring wide = Wide(row.texts[column]);
        LVITEMW sub{};
        sub.iSubItem = static_cast<int>(column);
        sub.pszText = wide.data();
        ::SendMessageW(Handle(), LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
    }
}

// Moves every held row into the control in one pass and then replays the scrolls recorded with
// them. top and rowsBefore are taken first, because the replay starts from the view as it was
// before any held row arrived.
void Win32ListView::ShowChanges() {
    if (held_.empty()) return;
    const int top = static_cast<int>(::SendMessageW(Handle(), LVM_GETTOPINDEX, 0, 0));
    const int rowsBefore = ControlRows();
    const bool scrolls = std::any_of(held_.begin(), held_.end(), [](const HeldRow& row) { return !row.scrollsAfter.empty(); });
    // Without drawing in between: each row would otherwise repaint the list and its scroll bar.
    ::SendMessageW(Handle(), WM_SETREDRAW, FALSE, 0);
    for (const HeldRow& row : held_) InsertRow(row);
    ::SendMessageW(Handle(), WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(Handle(), nullptr, TRUE);
    if (scrolls && ControlRows() > 0) {
        // LVM_GETITEMRECT reads which rectangle to fill from left. Row 0's height stands for every
        // row.
        RECT bounds{};
        bounds.left = LVIR_BOUNDS;
        ::SendMessageW(Handle(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&bounds));
        const int rowHeight = bounds.bottom - bounds.top;
        const auto perPage = static_cast<int>(::SendMessageW(Handle(), LVM_GETCOUNTPERPAGE, 0, 0));
        const int now = static_cast<int>(::SendMessageW(Handle(), LVM_GETTOPINDEX, 0, 0));
        // With a row height of 0 the replay cannot turn pixels into rows, so the view stays where
        // it is.
        const int wanted = rowHeight > 0 ? TopAfterHeldScrolls(top, rowsBefore, rowHeight, perPage) : now;
        // Whole rows, so the control's rounding of pixels to rows keeps the count.
        if (wanted != now) ::SendMessageW(Handle(), LVM_SCROLL, 0, static_cast<LPARAM>((wanted - now) * rowHeight));
    }
    held_.clear();
}

// Walks the held rows in order, counting each one as it arrives and then applying the scrolls
// recorded after it. With top 0, 10 rows before, 8 per page and a held row scrolled by 60 pixels
// at height 20, the new row makes 11 rows, 60 pixels makes 3 lines, and the clamp to 0..3 gives
// top 3.
int Win32ListView::TopAfterHeldScrolls(int top, int rows, int rowHeight, int perPage) const {
    // The control turns pixels into the nearest whole number of rows and keeps the top row
    // between the first and the last that still fills a page.
    for (const HeldRow& row : held_) {
        ++rows;
        for (const int pixels : row.scrollsAfter) {
            // Rounds half a row away from zero: at height 20, 30 pixels gives (30+10)/20 = 2, 29
            // gives 1, and -50 gives (-50-10)/20 = -3.
            const int lines = (pixels + (pixels < 0 ? -1 : 1) * (rowHeight / 2)) / rowHeight;
            top = std::clamp(top + lines, 0, std::max(0, rows - perPage));
        }
    }
    return top;
}

// For a held row and an existing column, the text is stored and the vector grows with empty
// strings for skipped columns. A column past the count first moves the held rows into the control
// and then sends the text there.
void Win32ListView::SetText(int row, int column, std::string_view text) {
    if (!ValidRow(row) || column < 0) return;
    if (HeldRow* held = Held(row)) {
        if (column < ColumnCount()) {
            if (held->texts.size() <= static_cast<std::size_t>(column)) held->texts.resize(static_cast<std::size_t>(column) + 1);
            held->texts[static_cast<std::size_t>(column)] = TextAsKept(text);
            return;
        }
        ShowHeldRows();
    }
    std::wstring wide = Wide(text);
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = wide.data();
    ::SendMessageW(Handle(), LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// Held rows answer from their stored texts. Control rows are read into a buffer of 256, growing
// fourfold through 1024, 4096, 16384, 65536 and 262144. At 1048576 the text is returned even if it
// was cut.
std::string Win32ListView::Text(int row, int column) const {
    if (!ValidRow(row) || column < 0) return {};
    if (const HeldRow* held = Held(row)) {
        return static_cast<std::size_t>(column) < held->texts.size() ? held->texts[static_cast<std::size_t>(column)] : std::string();
    }
    std::wstring buffer(256, L'\0');
    for (;;) {
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = buffer.data();
        item.cchTextMax = static_cast<int>(buffer.size());
        const auto length = static_cast<std::size_t>(
            ::SendMessageW(Handle(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
        // A text that filled the buffer may have been cut: ask again with more room.
        if (length + 1 < buffer.size() || buffer.size() >= 1u << 20) return NarrowZ(buffer.data(), buffer.size());
        buffer.assign(buffer.size() * 4, L'\0');
    }
}

// Includes held rows, so indexes given out by AddRow stay valid before and after ShowChanges.
int Win32ListView::RowCount() const { return ControlRows() + static_cast<int>(held_.size()); }

// A held row keeps the icon until it is inserted. A control row gets it at once through
// LVIF_IMAGE.
void Win32ListView::SetIcon(int row, int icon) {
    if (!ValidRow(row)) return;
    if (HeldRow* held = Held(row)) {
        held->icon = icon;
        return;
    }
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    item.iImage = icon;
    ::SendMessageW(Handle(), LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// -1 for an invalid row or a failed query; a held row answers from its stored value.
int Win32ListView::Icon(int row) const {
    if (!ValidRow(row)) return -1;
    if (const HeldRow* held = Held(row)) return held->icon;
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    if (!::SendMessageW(Handle(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return -1;
    return item.iImage;
}

// The tag lives in the item's lParam, which SortByColumn borrows for ranks and then restores
// through this method.
void Win32ListView::SetTag(int row, std::uint32_t tag) {
    if (!ValidRow(row)) return;
    if (HeldRow* held = Held(row)) {
        held->tag = tag;
        return;
    }
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    item.lParam = static_cast<LPARAM>(tag);
    ::SendMessageW(Handle(), LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// 0 for an invalid row or a failed query.
std::uint32_t Win32ListView::Tag(int row) const {
    if (!ValidRow(row)) return 0;
    if (const HeldRow* held = Held(row)) return held->tag;
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!::SendMessageW(Handle(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return 0;
    return static_cast<std::uint32_t>(item.lParam);
}

// HeldRow keeps no state, so held rows are moved into the control first. The index stays the same
// because held rows follow the control's rows in order.
void Win32ListView::SetState(int row, UINT state, UINT mask) {
    if (!ValidRow(row)) return;
    if (Held(row) != nullptr) ShowHeldRows();
    LVITEMW item{};
    item.state = state;
    item.stateMask = mask;
    ::SendMessageW(Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

UINT Win32ListView::State(int row, UINT mask) const {
    // A new row is unchecked, not selected and not cut.
    if (!ValidRow(row) || Held(row) != nullptr) return 0;
    return static_cast<UINT>(::SendMessageW(Handle(), LVM_GETITEMSTATE, static_cast<WPARAM>(row), mask));
}

// Sets the whole state-image field to image 2 or image 1.
void Win32ListView::SetChecked(int row, bool checked) {
    SetState(row, checked ? kChecked : kUnchecked, LVIS_STATEIMAGEMASK);
}

bool Win32ListView::Checked(int row) const { return State(row, LVIS_STATEIMAGEMASK) == kChecked; }

void Win32ListView::SetSelected(int row, bool selected) { SetState(row, selected ? LVIS_SELECTED : 0, LVIS_SELECTED); }

bool Win32ListView::Selected(int row) const { return State(row, LVIS_SELECTED) != 0; }

void Win32ListView::SetCut(int row, bool cut) { SetState(row, cut ? LVIS_CUT : 0, LVIS_CUT); }

bool Win32ListView::Cut(int row) const { return State(row, LVIS_CUT) != 0; }

// Held rows are moved into the control first, so row means the same position whether or not it was
// held.
void Win32ListView::RemoveRow(int row) {
    if (!ValidRow(row)) return;
    ShowHeldRows();
    ::SendMessageW(Handle(), LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
}

// Held rows are dropped without being shown, the scroll total restarts at 0, and column -1 takes
// the sort arrow off every header item.
void Win32ListView::Clear() {
    held_.clear();
    if (Handle() != nullptr) ::SendMessageW(Handle(), LVM_DELETEALLITEMS, 0, 0);
    scrolled_ = 0;
    SetSortArrow(-1, true);
}

// With keys "B", "a", "A" ascending, the upper-cased keys are "B", "A", "A" and the stable order
// is [1, 2, 0]. Row 1 gets rank 0, row 2 rank 1 and row 0 rank 2, and after the sort the rows
// stand as old 1, old 2, old 0.
void Win32ListView::SortByColumn(int column, bool ascending) {
    ShowHeldRows();
    const int count = RowCount();
    if (count < 2 || column < 0) return;
    // The order is decided here, stably, with the program's case-insensitive comparison; the
    // control then only puts the rows in that order, so its own sort need not be stable.
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row) keys.push_back(UpperCase(Text(row, column)));
    std::vector<int> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int c = keys[static_cast<std::size_t>(a)].compare(keys[static_cast<std::size_t>(b)]);
        return ascending ? c < 0 : c > 0;
    });
    // The control sorts by lParam, which holds each row's tag: the ranks stand in for the tags
    // during the sort, and every row gets its own tag back afterwards.
    std::vector<std::uint32_t> tags;
    tags.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row) tags.push_back(Tag(row));
    for (int rank = 0; rank < count; ++rank) {
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = order[static_cast<std::size_t>(rank)];
        item.lParam = rank;
        ::SendMessageW(Handle(), LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    ::SendMessageW(Handle(), LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(&CompareRanks));
    // After the sort, position rank holds the old row order[rank], so it takes back that row's
    // saved tag: position 0 gets tags[1] in the example above.
    for (int rank = 0; rank < count; ++rank) SetTag(rank, tags[static_cast<std::size_t>(order[static_cast<std::size_t>(rank)])]);
}

// The column and direction are stored even without a control. Each header item loses both arrow
// bits and only the chosen column gets one back; items whose format cannot be read are skipped.
void Win32ListView::SetSortArrow(int column, bool ascending) {
    arrowColumn_ = column;
    arrowAscending_ = ascending;
    if (Handle() == nullptr) return;
    const auto header = reinterpret_cast<HWND>(::SendMessageW(Handle(), LVM_GETHEADER, 0, 0));
    const int count = ColumnCount();
    for (int i = 0; i < count; ++i) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        if (!::SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item))) continue;
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (i == column) item.fmt |= ascending ? HDF_SORTUP : HDF_SORTDOWN;
        ::SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
}

// scrolled_ adds up every request. While rows are held, the pixels are recorded on the last held
// row so that ShowChanges replays them after that row arrives; otherwise they go to the control
// now.
void Win32ListView::ScrollBy(int pixels) {
    scrolled_ += pixels;
    if (Handle() == nullptr) return;
    if (!held_.empty()) {
        held_.back().scrollsAfter.push_back(pixels);
        return;
    }
    ::SendMessageW(Handle(), LVM_SCROLL, 0, pixels);
}

// Clicks on empty space give iItem -1 and fire nothing. Every case returns false and leaves result
// as it was.
bool Win32ListView::OnNotify(NMHDR& header, LRESULT&) {
    switch (header.code) {
        case NM_CLICK:
        case NM_RCLICK: {
            const auto& click = reinterpret_cast<const NMITEMACTIVATE&>(header);
            if (click.iItem >= 0) {
                Fire(onItemClick, click.iItem, header.code == NM_RCLICK ? ui::MouseButton::Right : ui::MouseButton::Left);
            }
            return false;
        }
        case LVN_COLUMNCLICK:
            Fire(onColumnClick, reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
            return false;
        default:
            return false;
    }
}

// ------------------------------------------------------------------------ TreeView

namespace {

// A NodeId carries the HTREEITEM value itself, and 0 stands for no node or, as a parent, the root.
HTREEITEM AsItem(ui::NodeId node) { return reinterpret_cast<HTREEITEM>(node); }
ui::NodeId AsNode(HTREEITEM item) { return reinterpret_cast<ui::NodeId>(item); }

}  // namespace

Win32TreeView::Win32TreeView(HWND parent, const ui::ControlDescription& description) : Widget(description.name) {
    CreateSystemChild(parent, WC_TREEVIEWW, "",
                      WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS |
                          TVS_TRACKSELECT,
                      WS_EX_CLIENTEDGE, description.rect);
    if (Handle() == nullptr) return;
    // Check boxes are switched on after creation and before the first item: given at creation,
    // some implementations reset every check state at the first paint.
    const LONG_PTR style = ::GetWindowLongPtrW(Handle(), GWL_STYLE);
    ::SetWindowLongPtrW(Handle(), GWL_STYLE, style | TVS_CHECKBOXES);
}

Win32TreeView::~Win32TreeView() {
    // The tree never owns its image list: the window goes before images_.
    DestroyControl();
}

// The control gets the new list first. Assigning to images_ then destroys the previous list, which
// the control no longer uses by then.
void Win32TreeView::SetImages(const std::vector<ui::Picture>& images) {
    if (Handle() == nullptr) return;
    UniqueImageList list = MakeImageList(images);
    ::SendMessageW(Handle(), TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(list.get()));
    images_ = std::move(list);
}

// Both values are passed to the control in pixels, exactly as given.
void Win32TreeView::SetMetrics(int itemHeight, int indent) {
    if (Handle() == nullptr) return;
    ::SendMessageW(Handle(), TVM_SETITEMHEIGHT, static_cast<WPARAM>(itemHeight), 0);
    ::SendMessageW(Handle(), TVM_SETINDENT, static_cast<WPARAM>(indent), 0);
}

// Deleting TVI_ROOT removes every item. keys_ is emptied along with them, so no old NodeId keeps a
// key.
void Win32TreeView::Clear() {
    if (Handle() != nullptr) ::SendMessageW(Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    keys_.clear();
}

// A parent of 0 adds a top-level node; any other parent must be known. The node goes last among
// its siblings and starts unchecked. Returns 0 when nothing was inserted.
ui::NodeId Win32TreeView::AddNode(ui::NodeId parent, std::string_view key, std::string_view text, int image,
                                  int selectedImage) {
    if (Handle() == nullptr || (parent != 0 && !Known(parent))) return 0;
    std::wstring wide = Wide(text);
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent == 0 ? TVI_ROOT : AsItem(parent);
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
    insert.item.pszText = wide.data();
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    insert.item.state = kUnchecked;
    insert.item.stateMask = TVIS_STATEIMAGEMASK;
    const auto item = reinterpret_cast<HTREEITEM>(::SendMessageW(Handle(), TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
    if (item == nullptr) return 0;
    keys_.emplace(AsNode(item), std::string(key));
    return AsNode(item);
}

// An empty string for a node that has no stored key.
std::string Win32TreeView::Key(ui::NodeId node) const {
    const auto it = keys_.find(node);
    return it == keys_.end() ? std::string() : it->second;
}

// Texts longer than 1023 characters come back cut.
std::string Win32TreeView::Text(ui::NodeId node) const {
    if (!Known(node)) return {};
    wchar_t text[1024] = {};
    TVITEMW item{};
    item.mask = TVIF_TEXT;
    item.hItem = AsItem(node);
    item.pszText = text;
    item.cchTextMax = 1024;
    if (!::SendMessageW(Handle(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return {};
    return NarrowZ(text, 1024);
}

// A top-level node's parent reads as 0.
ui::NodeId Win32TreeView::Parent(ui::NodeId node) const {
    if (!Known(node)) return 0;
    return static_cast<ui::NodeId>(::SendMessageW(Handle(), TVM_GETNEXTITEM, TVGN_PARENT, node));
}

// 0 asks for the first top-level node; a node with no children gives 0.
ui::NodeId Win32TreeView::FirstChild(ui::NodeId node) const {
    if (Handle() == nullptr) return 0;
    if (node == 0) return static_cast<ui::NodeId>(::SendMessageW(Handle(), TVM_GETNEXTITEM, TVGN_ROOT, 0));
    if (!Known(node)) return 0;
    return static_cast<ui::NodeId>(::SendMessageW(Handle(), TVM_GETNEXTITEM, TVGN_CHILD, node));
}

// 0 after the last sibling.
ui::NodeId Win32TreeView::NextSibling(ui::NodeId node) const {
    if (!Known(node)) return 0;
    return static_cast<ui::NodeId>(::SendMessageW(Handle(), TVM_GETNEXTITEM, TVGN_NEXT, node));
}

// The node id is passed directly as the item handle in WPARAM.
UINT Win32TreeView::State(ui::NodeId node, UINT mask) const {
    if (!Known(node)) return 0;
    return static_cast<UINT>(::SendMessageW(Handle(), TVM_GETITEMSTATE, static_cast<WPARAM>(node), mask));
}

bool Win32TreeView::Checked(ui::NodeId node) const { return State(node, TVIS_STATEIMAGEMASK) == kChecked; }

void Win32TreeView::SetChecked(ui::NodeId node, bool checked) {
    if (!Known(node)) return;
    TVITEMW item{};
    item.mask = TVIF_STATE;
    item.hItem = AsItem(node);
    item.state = checked ? kChecked : kUnchecked;
    item.stateMask = TVIS_STATEIMAGEMASK;
    ::SendMessageW(Handle(), TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// Ghosting is the control's cut state, drawn dimmed.
void Win32TreeView::SetGhosted(ui::NodeId node, bool ghosted) {
    if (!Known(node)) return;
    TVITEMW item{};
    item.mask = TVIF_STATE;
    item.hItem = AsItem(node);
    item.state = ghosted ? TVIS_CUT : 0;
    item.stateMask = TVIS_CUT;
    ::SendMessageW(Handle(), TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

bool Win32TreeView::Ghosted(ui::NodeId node) const { return State(node, TVIS_CUT) != 0; }

// TVM_EXPAND is sent synchronously, so OnNotify runs inside it while the flag is set.
void Win32TreeView::Expand(ui::NodeId node) {
    if (!Known(node)) return;
    // The control may announce a first expansion even when code asks for it; that is no user's.
    expandingByCode_ = true;
    ::SendMessageW(Handle(), TVM_EXPAND, TVE_EXPAND, node);
    expandingByCode_ = false;
}

bool Win32TreeView::Expanded(ui::NodeId node) const { return State(node, TVIS_EXPANDED) != 0; }

// Turning drawing back on repaints the whole tree, so changes made while it was off are shown.
void Win32TreeView::SetRedraw(bool on) {
    if (Handle() == nullptr) return;
    ::SendMessageW(Handle(), WM_SETREDRAW, on ? TRUE : FALSE, 0);
    if (on) ::InvalidateRect(Handle(), nullptr, TRUE);
}

// Both the ANSI and the wide notification are read through the wide layout. A toggle counts as
// expanding only when the node is collapsed now, so a collapse never fires onExpand.
bool Win32TreeView::OnNotify(NMHDR& header, LRESULT& result) {
    if (header.code != TVN_ITEMEXPANDINGW && header.code != TVN_ITEMEXPANDINGA) return false;
    const auto& change = reinterpret_cast<const NMTREEVIEWW&>(header);
    const ui::NodeId node = AsNode(change.itemNew.hItem);
    const UINT action = change.action & 0xF;
    const bool expanding = action == TVE_EXPAND || (action == TVE_TOGGLE && !Expanded(node));
    if (expanding && !expandingByCode_ && Known(node)) Fire(onExpand, node);
    result = FALSE;  // let it expand
    return true;
}

// The candidate is the node under the mouse or, for the space key, the node with the caret. Its
// check state is compared before and after the default handling.
LRESULT Win32TreeView::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The control toggles a check box on a click on its state icon or on the space key and
    // tells nobody; the state before and after the control's own handling shows it.
    HTREEITEM candidate = nullptr;
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK: {
            TVHITTESTINFO hit{};
            // Casting to short keeps coordinates left of or above the client area negative.
            hit.pt.x = static_cast<short>(LOWORD(lParam));
            hit.pt.y = static_cast<short>(HIWORD(lParam));
            candidate = reinterpret_cast<HTREEITEM>(::SendMessageW(Handle(), TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
            break;
        }
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
            // WM_KEYDOWN and WM_KEYUP carry VK_SPACE and WM_CHAR carries ' ', which share the same
            // value.
            if (wParam == VK_SPACE || wParam == L' ') {
                candidate = reinterpret_cast<HTREEITEM>(::SendMessageW(Handle(), TVM_GETNEXTITEM, TVGN_CARET, 0));
            }
            break;
        default:
            break;
    }
    const ui::NodeId node = AsNode(candidate);
    // A click's own mouse tracking may dispatch the button's release: the outer message reports.
    if (watchingChecks_ || !Known(node)) return CallDefault(message, wParam, lParam);
    const bool before = Checked(node);
    watchingChecks_ = true;
    const LRESULT result = CallDefault(message, wParam, lParam);
    watchingChecks_ = false;
    // The node must still be known after the control's own handling before its state is read
    // again.
    if (Known(node) && Checked(node) != before) Fire(onNodeCheck, node);
    return result;
}

}  // namespace velnor::platform::win32
