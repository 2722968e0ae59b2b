/*
 * Implements the in-memory widgets behind the ui interfaces. Each control keeps its state in plain
 * members that tests can read back; setters change only that state, while the user-action methods
 * (Click, ClickItem, UserCheck, UserExpand, UserSelect, UserMinimize) also run the handler a real
 * action would fire. Rows, items, columns, tabs and tree nodes are addressed by index or id, and
 * most lookups are range-checked, so a bad index makes a setter do nothing and a getter return an
 * empty or default value. The list view holds only a retained tail of its rows in a deque and maps
 * absolute row indices onto it through a dropped count. The factory makes one object per ui call,
 * remembers timers by raw pointer until each timer's destructor removes itself, and builds one
 * menu bar per owner window on first request.
 */
#include "platform/headless/headless_widgets.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"

namespace velnor::headless {

// ------------------------------------------------------------------------ CheckBox

void HeadlessCheckBox::SetValue(int value) {
    // Only 0, 1 and 2 are accepted; an out-of-range value or the current value changes nothing and
    // runs no handler, so onClick fires once per real change, whether it comes from code or from
    // Click.
    if (value < 0 || value > 2 || value == value_) return;
    value_ = value;
    if (onClick) onClick();
}

void HeadlessCheckBox::Click() {
    // A disabled box ignores the click entirely, value and handler alike.
    if (!Enabled()) return;
    // Checked (1) goes to unchecked (0); unchecked or the third state (2) goes to checked, e.g. 2
    // becomes 1.
    SetValue(value_ == 1 ? 0 : 1);
}

// ------------------------------------------------------------------------ ListBox

void HeadlessListBox::AddItem(std::string_view text) {
    // Unsorted boxes append; sorted ones insert at the position found below.
    auto at = items_.end();
    if (sorted_) {
        // upper_bound with a case-insensitive comparison puts the new item after every item that
        // compares equal: adding "banana" to ["apple", "Banana", "cherry"] lands it between
        // "Banana" and "cherry", so equal items keep the order they were added in.
        at = std::upper_bound(items_.begin(), items_.end(), std::string(text),
                              [](const std::string& a, const std::string& b) { return platform::CompareNoCase(a, b) < 0; });
    }
    items_.insert(at, std::string(text));
}

void HeadlessListBox::RemoveItem(int index) {
    if (index < 0 || index >= Count()) return;
    items_.erase(items_.begin() + index);
    // The selection is reset only when it now points past the end: with three items and item 2
    // selected, removing any item leaves two and clears the selection; a smaller selected index is
    // kept as the same number.
    if (selected_ >= Count()) selected_ = -1;
}

std::string HeadlessListBox::Item(int index) const {
    // An index outside the list reads as an empty string.
    return (index >= 0 && index < Count()) ? items_[static_cast<std::size_t>(index)] : std::string();
}

// ------------------------------------------------------------------------ PictureBox

void HeadlessPictureBox::DrawFileIcon(std::string_view path, int size) {
    // Only these two icon sizes are taken; any other size leaves the previous drawing in place.
    if (size != 16 && size != 32) return;
    drawnPath_ = path;
    drawnSize_ = size;
}

// ------------------------------------------------------------------------ ListView

void HeadlessListView::AddColumn(std::string_view title, ui::Align align, int widthPixels) {
    columns_.push_back(Column{std::string(title), align, widthPixels});
}

std::string HeadlessListView::ColumnTitle(int column) const {
    // Column queries outside 0..ColumnCount()-1 give neutral values: an empty title here, Left
    // alignment and width 0 below.
    return (column >= 0 && column < ColumnCount()) ? columns_[static_cast<std::size_t>(column)].title : std::string();
}

ui::Align HeadlessListView::ColumnAlign(int column) const {
    return (column >= 0 && column < ColumnCount()) ? columns_[static_cast<std::size_t>(column)].align : ui::Align::Left;
}

int HeadlessListView::ColumnWidth(int column) const {
    return (column >= 0 && column < ColumnCount()) ? columns_[static_cast<std::size_t>(column)].width : 0;
}

void HeadlessListView::SetExtendedStyle(bool gridLines, bool checkBoxes, bool fullRowSelect) {
    gridLines_ = gridLines, checkBoxes_ = checkBoxes, fullRowSelect_ = fullRowSelect;
}

HeadlessListView::Row* HeadlessListView::RowAt(int row) {
    // Row indices are absolute and count rows already let go of, so the deque offset is the index
    // minus dropped_. With dropped_ at 3, row 3 is rows_[0] and rows 0 to 2 give nullptr, which
    // makes the row setters do nothing and the getters return their defaults.
    return (row >= static_cast<int>(dropped_) && row < RowCount()) ? &rows_[static_cast<std::size_t>(row) - dropped_] : nullptr;
}

const HeadlessListView::Row* HeadlessListView::RowAt(int row) const {
    return (row >= static_cast<int>(dropped_) && row < RowCount()) ? &rows_[static_cast<std::size_t>(row) - dropped_] : nullptr;
}

int HeadlessListView::AddFileIcon(std::string_view path) {
    // The new icon's index is its position in fileIcons_, returned below.
    fileIcons_.emplace_back(path);
    // The handler runs during the add and receives the stored copy of the path.
    if (onFileIcon) onFileIcon(fileIcons_.back());
    return static_cast<int>(fileIcons_.size()) - 1;
}

int HeadlessListView::AddRow(std::string_view firstColumn, int icon) {
    Row row;
    row.texts.emplace_back(firstColumn);
    row.icon = icon;
    rows_.push_back(std::move(row));
    // Once more rows are held than retain_, the oldest is popped and counted in dropped_, keeping
    // RowCount() at the total ever added. With a limit of 2, a third row drops row 0: rows_ holds
    // rows 1 and 2, dropped_ is 1, and the new index is 2.
    if (rows_.size() > retain_) {
        rows_.pop_front();
        ++dropped_;
    }
    // Taken after any drop; because RowCount includes dropped rows, the index is the same as it
    // would be with no limit.
    const int index = RowCount() - 1;
    if (onRowAdded) onRowAdded(index);
    return index;
}

void HeadlessListView::SetText(int row, int column, std::string_view text) {
    Row* r = RowAt(row);
    if (r == nullptr || column < 0) return;
    // Writing past a row's last text grows it with empty strings: setting column 3 on a row
    // holding one text resizes texts to 4, with columns 1 and 2 reading empty.
    if (r->texts.size() <= static_cast<std::size_t>(column)) r->texts.resize(static_cast<std::size_t>(column) + 1);
    r->texts[static_cast<std::size_t>(column)] = text;
}

std::string HeadlessListView::Text(int row, int column) const {
    const Row* r = RowAt(row);
    // A negative column, a column never written, or a missing or dropped row all read as an empty
    // string.
    if (r == nullptr || column < 0 || static_cast<std::size_t>(column) >= r->texts.size()) return {};
    return r->texts[static_cast<std::size_t>(column)];
}

void HeadlessListView::SetIcon(int row, int icon) {
    if (Row* r = RowAt(row)) r->icon = icon;
}
int HeadlessListView::Icon(int row) const {
    const Row* r = RowAt(row);
    // A missing or dropped row reports icon -1; the tag, check, selection and cut getters below
    // report 0 or false.
    return r ? r->icon : -1;
}
void HeadlessListView::SetTag(int row, std::uint32_t tag) {
    if (Row* r = RowAt(row)) r->tag = tag;
}
std::uint32_t HeadlessListView::Tag(int row) const {
    const Row* r = RowAt(row);
    return r ? r->tag : 0;
}
void HeadlessListView::SetChecked(int row, bool checked) {
    if (Row* r = RowAt(row)) r->checked = checked;
}
bool HeadlessListView::Checked(int row) const {
    const Row* r = RowAt(row);
    return r && r->checked;
}
void HeadlessListView::SetSelected(int row, bool selected) {
    if (Row* r = RowAt(row)) r->selected = selected;
}
bool HeadlessListView::Selected(int row) const {
    const Row* r = RowAt(row);
    return r && r->selected;
}
void HeadlessListView::SetCut(int row, bool cut) {
    if (Row* r = RowAt(row)) r->cut = cut;
}
bool HeadlessListView::Cut(int row) const {
    const Row* r = RowAt(row);
    return r && r->cut;
}

void HeadlessListView::RemoveRow(int row) {
    // The absolute index is turned back into a deque offset; later rows move up by one index and
    // RowCount falls by one.
    if (RowAt(row)) rows_.erase(rows_.begin() + (row - static_cast<int>(dropped_)));
}

void HeadlessListView::SortByColumn(int column, bool ascending) {
    const auto key = [column](const Row& r) {
        // A row with fewer texts than the column sorts as if that column were empty.
        return static_cast<std::size_t>(column) < r.texts.size() ? r.texts[static_cast<std::size_t>(column)] : std::string();
    };
    // Only the retained rows are reordered; dropped rows keep their places in the count.
    // stable_sort keeps rows that compare equal without case in their current order in both
    // directions, since descending tests order > 0 rather than reversing the result.
    std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) {
        const int order = platform::CompareNoCase(key(a), key(b));
        return ascending ? order < 0 : order > 0;
    });
}

void HeadlessListView::ClickItem(int row, ui::MouseButton button) {
    if (RowAt(row) == nullptr) return;
    // A click selects exactly one row: every retained row is deselected first.
    for (auto& r : rows_) r.selected = false;
    RowAt(row)->selected = true;
    // The handler gets the absolute row index and the button after the selection has changed.
    if (onItemClick) onItemClick(row, button);
}

// ------------------------------------------------------------------------ TreeView

const HeadlessTreeView::Node* HeadlessTreeView::Find(ui::NodeId node) const {
    // An id not in the map yields nullptr; 0 is never inserted, because ids start at 1.
    const auto it = nodes_.find(node);
    return it == nodes_.end() ? nullptr : &it->second;
}

HeadlessTreeView::Node* HeadlessTreeView::Find(ui::NodeId node) {
    const auto it = nodes_.find(node);
    return it == nodes_.end() ? nullptr : &it->second;
}

void HeadlessTreeView::Clear() {
    // nextId_ is left as it is, so ids handed out after Clear never repeat earlier ones.
    nodes_.clear();
    roots_.clear();
}

ui::NodeId HeadlessTreeView::AddNode(ui::NodeId parent, std::string_view key, std::string_view text, int image,
                                     int selectedImage) {
    // Parent 0 means a top-level node.
    Node* parentNode = parent == 0 ? nullptr : Find(parent);
    // An unknown parent adds nothing and returns 0, the id no node ever gets.
    if (parent != 0 && parentNode == nullptr) return 0;
    // Ids are handed out 1, 2, 3 and so on in call order.
    const ui::NodeId id = nextId_++;
    Node node;
    node.key = key, node.text = text, node.image = image, node.selectedImage = selectedImage, node.parent = parent;
    nodes_.emplace(id, std::move(node));
    if (parentNode) {
        // Children are appended, so FirstChild and NextSibling walk them in the order they were
        // added.
        Find(parent)->children.push_back(id);
    } else {
        roots_.push_back(id);
    }
    return id;
}

std::string HeadlessTreeView::Key(ui::NodeId node) const {
    const Node* n = Find(node);
    return n ? n->key : std::string();
}
std::string HeadlessTreeView::Text(ui::NodeId node) const {
    const Node* n = Find(node);
    return n ? n->text : std::string();
}
ui::NodeId HeadlessTreeView::Parent(ui::NodeId node) const {
    const Node* n = Find(node);
    return n ? n->parent : 0;
}
ui::NodeId HeadlessTreeView::FirstChild(ui::NodeId node) const {
    // FirstChild(0) returns the first top-level node, so a walk of the whole tree can start from
    // 0.
    if (node == 0) return roots_.empty() ? 0 : roots_.front();
    const Node* n = Find(node);
    return (n && !n->children.empty()) ? n->children.front() : 0;
}
ui::NodeId HeadlessTreeView::NextSibling(ui::NodeId node) const {
    const Node* n = Find(node);
    if (n == nullptr) return 0;
    // A top-level node's siblings are the roots list; any other node's are its parent's children.
    const std::vector<ui::NodeId>& siblings = n->parent == 0 ? roots_ : Find(n->parent)->children;
    const auto it = std::find(siblings.begin(), siblings.end(), node);
    // The node is found by a linear search; the last sibling gives 0, which ends a walk.
    return (it == siblings.end() || it + 1 == siblings.end()) ? 0 : *(it + 1);
}
bool HeadlessTreeView::Checked(ui::NodeId node) const {
    const Node* n = Find(node);
    return n && n->checked;
}
void HeadlessTreeView::SetChecked(ui::NodeId node, bool checked) {
    if (Node* n = Find(node)) n->checked = checked;
}
void HeadlessTreeView::SetGhosted(ui::NodeId node, bool ghosted) {
    if (Node* n = Find(node)) n->ghosted = ghosted;
}
bool HeadlessTreeView::Ghosted(ui::NodeId node) const {
    const Node* n = Find(node);
    return n && n->ghosted;
}
void HeadlessTreeView::Expand(ui::NodeId node) {
    if (Node* n = Find(node)) n->expanded = true;
}
bool HeadlessTreeView::Expanded(ui::NodeId node) const {
    const Node* n = Find(node);
    return n && n->expanded;
}
int HeadlessTreeView::Image(ui::NodeId node) const {
    const Node* n = Find(node);
    return n ? n->image : -1;
}
ui::NodeId HeadlessTreeView::FindKey(std::string_view key) const {
    // nodes_ is ordered by id, so the first match is the earliest added node with that key; keys
    // are compared exactly, with case, and no match gives 0.
    for (const auto& [id, node] : nodes_) {
        if (node.key == key) return id;
    }
    return 0;
}

void HeadlessTreeView::UserCheck(ui::NodeId node) {
    Node* n = Find(node);
    if (n == nullptr) return;
    // Unlike SetChecked, the user's click flips the state and then tells the handler, which
    // already sees the new state.
    n->checked = !n->checked;
    if (onNodeCheck) onNodeCheck(node);
}

void HeadlessTreeView::UserExpand(ui::NodeId node) {
    Node* n = Find(node);
    if (n == nullptr) return;
    // The node is marked expanded before onExpand runs; Expand does the same without the handler.
    n->expanded = true;
    if (onExpand) onExpand(node);
}

// ------------------------------------------------------------------------ TabStrip

int HeadlessTabStrip::AddTab(std::string_view title) {
    // Each page is a panel named after the strip and the tab's 1-based number, e.g. "tabs.page2"
    // for the second tab of a strip named "tabs", with an empty caption.
    tabs_.push_back(Tab{std::string(title), std::make_unique<HeadlessPanel>(Name() + ".page" + std::to_string(tabs_.size() + 1), "")});
    // A new page is visible only when its number equals active_; since active_ starts at 1, the
    // first tab shows and later ones start hidden.
    tabs_.back().page->SetVisible(tabs_.size() == static_cast<std::size_t>(active_));
    return TabCount();
}

ui::Container& HeadlessTabStrip::Page(int tab) {
    // Tabs are numbered from 1; a number outside 1..TabCount() makes at() throw std::out_of_range.
    return *tabs_.at(static_cast<std::size_t>(tab - 1)).page;
}

void HeadlessTabStrip::AktifTab(int tab) {
    // Numbers outside 1..TabCount() leave the active tab unchanged.
    if (tab < 1 || tab > TabCount()) return;
    active_ = tab;
    // Exactly one page stays visible: the chosen one.
    for (int i = 1; i <= TabCount(); ++i) tabs_[static_cast<std::size_t>(i - 1)].page->SetVisible(i == tab);
}

void HeadlessTabStrip::GantiJudul(int tab, std::string_view title) {
    if (tab >= 1 && tab <= TabCount()) tabs_[static_cast<std::size_t>(tab - 1)].title = title;
}

std::string HeadlessTabStrip::TabTitle(int tab) const {
    return (tab >= 1 && tab <= TabCount()) ? tabs_[static_cast<std::size_t>(tab - 1)].title : std::string();
}

void HeadlessTabStrip::UserSelect(int tab) {
    if (tab < 1 || tab > TabCount()) return;
    AktifTab(tab);
    // onTabChange runs only for the user's choice, after the pages are switched; calling AktifTab
    // from code fires nothing.
    if (onTabChange) onTabChange(tab);
}

// ------------------------------------------------------------------------ Timer

HeadlessTimer::~HeadlessTimer() {
    // The factory holds a raw pointer to each timer it made, so the timer removes itself before it
    // goes; a timer built without a factory skips this.
    if (factory_) factory_->ForgetTimer(this);
}

void HeadlessTimer::SetEnabled(bool enabled) {
    // elapsed restarts at 0 only when a disabled timer is enabled; enabling an already enabled
    // timer keeps its count.
    if (enabled && !enabled_) elapsed = 0;
    enabled_ = enabled;
}

// ------------------------------------------------------------------------ Menu

ui::MenuItem& HeadlessMenu::AddItem(std::string_view name, std::string_view caption) {
    items_.push_back(std::make_unique<HeadlessMenuItem>(std::string(name), std::string(caption)));
    // Layout records the item by name, in call order, among separators and submenus.
    layout_.emplace_back(name);
    return *items_.back();
}

// A headless submenu is known by its name only.
ui::Menu& HeadlessMenu::AddSubmenu(std::string_view name, std::string_view /*caption*/) {
    // The caption is dropped; the submenu carries the given name, and its items are reachable
    // through Item on this menu.
    submenus_.push_back(std::make_unique<HeadlessMenu>(std::string(name)));
    layout_.emplace_back(name);
    return *submenus_.back();
}

void HeadlessMenu::Popup(std::string_view defaultItem) {
    ++popups_;
    lastDefault_ = defaultItem;
    // A test can queue one item to click; an empty string means the popup is only counted.
    if (!clickOnPopup.empty()) {
        // The queued name is taken out before the click, so a handler that pops the menu up again
        // does not click it twice; a name that matches no item is still used up.
        const std::string name = std::exchange(clickOnPopup, std::string());
        // HeadlessMenuItem::Click checks its own enabled flag, so a disabled item runs nothing.
        if (HeadlessMenuItem* item = Item(name)) item->Click();
    }
}

HeadlessMenuItem* HeadlessMenu::Item(std::string_view name) {
    // Items directly on this menu are searched before submenus, and the first name match wins.
    for (auto& item : items_) {
        if (item->Name() == name) return item.get();
    }
    // Submenus are searched depth-first, in the order they were added.
    for (auto& sub : submenus_) {
        if (HeadlessMenuItem* item = sub->Item(name)) return item;
    }
    return nullptr;
}

// ------------------------------------------------------------------------ Window

void HeadlessWindow::Minimize() { minimized_ = true; }

void HeadlessWindow::UserMinimize() {
    // Unlike Minimize from code, the user's minimize also runs onMinimize.
    minimized_ = true;
    if (onMinimize) onMinimize();
}

void HeadlessWindow::Close() {
    // A closed window ignores further close requests without asking onQueryClose.
    if (closed_) return;
    // onQueryClose may veto: a false result leaves the window open and visible; with no handler
    // the close always goes through.
    if (onQueryClose && !onQueryClose()) return;
    closed_ = true;
    SetVisible(false);
}

// ------------------------------------------------------------------------ Factory

std::unique_ptr<ui::Window> HeadlessFactory::CreateWindow(const ui::WindowDescription& description) {
    return std::make_unique<HeadlessWindow>(description);
}
std::unique_ptr<ui::Panel> HeadlessFactory::CreatePanel(ui::Container&, const ui::ControlDescription& description, bool) {
    // The parent and the framed flag are not used; the panel keeps only its name and caption.
    return std::make_unique<HeadlessPanel>(description.name, description.caption);
}
std::unique_ptr<ui::Button> HeadlessFactory::CreateButton(ui::Container&, const ui::ControlDescription& description) {
    return std::make_unique<HeadlessButton>(description.name, description.caption);
}
std::unique_ptr<ui::Label> HeadlessFactory::CreateLabel(ui::Container&, const ui::ControlDescription& description) {
    return std::make_unique<HeadlessLabel>(description.name, description.caption);
}
std::unique_ptr<ui::Label> HeadlessFactory::CreatePathLabel(ui::Container&, const ui::ControlDescription& description) {
    // The trailing true marks the label as made for a path, which ForPath reports.
    return std::make_unique<HeadlessLabel>(description.name, description.caption, true);
}
std::unique_ptr<ui::CheckBox> HeadlessFactory::CreateCheckBox(ui::Container&, const ui::ControlDescription& description, int value) {
    return std::make_unique<HeadlessCheckBox>(description.name, description.caption, value);
}
std::unique_ptr<ui::ProgressBar> HeadlessFactory::CreateProgressBar(ui::Container&, const ui::ControlDescription& description) {
    return std::make_unique<HeadlessProgressBar>(description.name);
}
std::unique_ptr<ui::TextBox> HeadlessFactory::CreateTextBox(ui::Container&, const ui::ControlDescription& description, ui::TextBoxOptions) {
    auto box = std::make_unique<HeadlessTextBox>(description.name);
    // A text box's caption becomes its initial text.
    box->SetText(description.caption);
    return box;
}
std::unique_ptr<ui::ListBox> HeadlessFactory::CreateListBox(ui::Container&, const ui::ControlDescription& description, ui::ListBoxOptions options) {
    return std::make_unique<HeadlessListBox>(description.name, options.sorted);
}
std::unique_ptr<ui::PictureBox> HeadlessFactory::CreatePictureBox(ui::Container&, const ui::ControlDescription& description) {
    return std::make_unique<HeadlessPictureBox>(description.name);
}
std::unique_ptr<ui::ListView> HeadlessFactory::CreateListView(ui::Container&, const ui::ControlDescription& description) {
    return std::make_unique<HeadlessListView>(description.name);
}
std::unique_ptr<ui::TreeView> HeadlessFactory::CreateTreeView(ui::Container&, const ui::ControlDescription& description) {
    return std::make_unique<HeadlessTreeView>(description.name);
}
std::unique_ptr<ui::TabStrip> HeadlessFactory::CreateTabStrip(ui::Container&, const ui::ControlDescription& description) {
    return std::make_unique<HeadlessTabStrip>(description.name);
}
std::unique_ptr<ui::Timer> HeadlessFactory::CreateTimer(ui::Window&, std::string_view name, std::uint32_t intervalMs) {
    // The timer is given this factory so that its destructor can call ForgetTimer.
    auto timer = std::make_unique<HeadlessTimer>(std::string(name), intervalMs, this);
    // The factory keeps a non-owning pointer; the caller owns the timer.
    timers_.push_back(timer.get());
    return timer;
}
std::unique_ptr<ui::Menu> HeadlessFactory::CreatePopupMenu(ui::Window&, std::string_view name) {
    return std::make_unique<HeadlessMenu>(std::string(name));
}
ui::Menu& HeadlessFactory::MenuBar(ui::Window& owner) {
    // One menu bar per owner window, keyed by its address; operator[] inserts an empty slot on the
    // first request.
    auto& bar = menuBars_[&owner];
    // The bar is built once and named after the window, e.g. "main.menubar" for a window named
    // "main"; later calls return the same menu.
    if (!bar) bar = std::make_unique<HeadlessMenu>(owner.Name() + ".menubar");
    return *bar;
}
void HeadlessFactory::ForgetTimer(HeadlessTimer* timer) {
    // Erase-remove drops every entry equal to the pointer; a timer not in the list leaves it
    // unchanged.
    timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
}

}  // namespace velnor::headless
