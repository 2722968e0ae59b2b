// In-memory widgets: every caption, row, check state and enabled flag can be read and every user
// action performed by code. Tests and the command-line scanner use them in place of windows.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/widgets.h"

namespace velnor::headless {

// Supplies the name, visibility, enabled flag and tooltip every headless control shares, so each
// control class adds only its own state on top of the ui interface it derives from.
template <class Interface>
class WidgetBase : public Interface {
public:
    explicit WidgetBase(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const override { return name_; }
    void SetVisible(bool visible) override { visible_ = visible; }
    bool Visible() const override { return visible_; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool Enabled() const override { return enabled_; }
    void SetTooltip(std::string_view text) override { tooltip_ = text; }
    // The tooltip is only stored; tests read it back here.
    const std::string& Tooltip() const { return tooltip_; }

private:
    std::string name_;
    // Controls start visible and enabled; HeadlessWindow hides itself in its constructor.
    bool visible_ = true;
    bool enabled_ = true;
    std::string tooltip_;
};

class HeadlessPanel : public WidgetBase<ui::Panel> {
public:
    // The caption is kept as given and only changes through SetCaption.
    HeadlessPanel(std::string name, std::string caption) : WidgetBase(std::move(name)), caption_(std::move(caption)) {}
    void SetCaption(std::string_view caption) override { caption_ = caption; }
    std::string Caption() const override { return caption_; }

private:
    std::string caption_;
};

class HeadlessButton : public WidgetBase<ui::Button> {
public:
    HeadlessButton(std::string name, std::string caption) : WidgetBase(std::move(name)), caption_(std::move(caption)) {}
    void SetCaption(std::string_view caption) override { caption_ = caption; }
    std::string Caption() const override { return caption_; }
    void SetBold(bool bold) override { bold_ = bold; }
    bool Bold() const override { return bold_; }
    void SetPressed(bool pressed) override { pressed_ = pressed; }
    bool Pressed() const override { return pressed_; }
    // A user's click (ignored while disabled).
    void Click() {
        // A disabled button, or one with no onClick handler, does nothing.
        if (Enabled() && onClick) onClick();
    }

private:
    std::string caption_;
    bool bold_ = false;
    bool pressed_ = false;
};

class HeadlessLabel : public WidgetBase<ui::Label> {
public:
    HeadlessLabel(std::string name, std::string caption, bool path = false)
        : WidgetBase(std::move(name)), caption_(std::move(caption)), path_(path) {}
    void SetCaption(std::string_view caption) override { caption_ = caption; }
    std::string Caption() const override { return caption_; }
    void SetFont(const ui::Font& font) override { font_ = font; }
    void SetTextColour(ui::Colour colour) override { colour_ = colour; }
    const ui::Font& Font() const { return font_; }
    // Made for a path: one line, the middle of a long path elided.
    bool ForPath() const { return path_; }
    void Click() {
        // Runs onClick when a handler is set.
        if (onClick) onClick();
    }

private:
    std::string caption_;
    bool path_;
    ui::Font font_;
    ui::Colour colour_ = 0;
};

class HeadlessCheckBox : public WidgetBase<ui::CheckBox> {
public:
    HeadlessCheckBox(std::string name, std::string caption, int value)
        : WidgetBase(std::move(name)), caption_(std::move(caption)), value_(value) {}
    // Defined in the .cpp: accepts 0, 1 or 2 and fires onClick only when the value actually
    // changes.
    void SetValue(int value) override;
    int Value() const override { return value_; }
    std::string Caption() const override { return caption_; }
    // A user's click toggles between checked and unchecked.
    void Click();

private:
    std::string caption_;
    // SetValue keeps this within 0 to 2; the constructor stores the factory's value as given.
    int value_;
};

class HeadlessProgressBar : public WidgetBase<ui::ProgressBar> {
public:
    using WidgetBase::WidgetBase;
    void SetMax(int max) override { max_ = max; }
    int Max() const override { return max_; }
    void SetValue(int value) override { value_ = value; }
    int Value() const override { return value_; }

private:
    // The bar starts at 0 of 100; Max and Value are stored without clamping one to the other.
    int max_ = 100;
    int value_ = 0;
};

class HeadlessTextBox : public WidgetBase<ui::TextBox> {
public:
    using WidgetBase::WidgetBase;
    void SetText(std::string_view text) override { text_ = text; }
    std::string Text() const override { return text_; }

private:
    std::string text_;
};

class HeadlessListBox : public WidgetBase<ui::ListBox> {
public:
    HeadlessListBox(std::string name, bool sorted) : WidgetBase(std::move(name)), sorted_(sorted) {}
    void AddItem(std::string_view text) override;
    void RemoveItem(int index) override;
    // Clearing the items also drops the selection to -1.
    void Clear() override { items_.clear(), selected_ = -1; }
    int Count() const override { return static_cast<int>(items_.size()); }
    std::string Item(int index) const override;
    int SelectedIndex() const override { return selected_; }
    // Any out-of-range index, -1 included, leaves no selection (-1).
    void SetSelectedIndex(int index) override { selected_ = (index >= 0 && index < Count()) ? index : -1; }
    // A user's click on an item.
    void ClickItem(int index) {
        // An invalid index still runs onClick, with the selection then at -1.
        SetSelectedIndex(index);
        if (onClick) onClick();
    }
    void DoubleClickItem(int index) {
        ClickItem(index);
        // The full click runs first, so onClick fires before onDoubleClick, and the item is
        // selected when onDoubleClick runs.
        if (onDoubleClick) onDoubleClick();
    }

private:
    // Fixed at construction from the factory's ListBoxOptions; AddItem uses it to choose between
    // appending and a case-insensitive ordered insert.
    bool sorted_;
    std::vector<std::string> items_;
    // -1 means no item is selected.
    int selected_ = -1;
};

class HeadlessPictureBox : public WidgetBase<ui::PictureBox> {
public:
    using WidgetBase::WidgetBase;
    // Clearing returns the box to showing nothing: an empty path and size 0.
    void Clear() override { drawnPath_.clear(), drawnSize_ = 0; }
    void DrawFileIcon(std::string_view path, int size) override;
    const std::string& DrawnPath() const { return drawnPath_; }
    int DrawnSize() const { return drawnSize_; }

private:
    std::string drawnPath_;
    // 0 means nothing drawn; DrawFileIcon stores only 16 or 32.
    int drawnSize_ = 0;
};

class HeadlessListView : public WidgetBase<ui::ListView> {
public:
    using WidgetBase::WidgetBase;
    void AddColumn(std::string_view title, ui::Align align, int widthPixels) override;
    int ColumnCount() const override { return static_cast<int>(columns_.size()); }
    std::string ColumnTitle(int column) const override;
    ui::Align ColumnAlign(int column) const override;
    int ColumnWidth(int column) const override;
    void SetExtendedStyle(bool gridLines, bool checkBoxes, bool fullRowSelect) override;
    bool HasCheckBoxes() const override { return checkBoxes_; }
    bool GridLines() const { return gridLines_; }
    bool FullRowSelect() const { return fullRowSelect_; }
    void SetFont(const ui::Font& font) override { font_ = font; }
    const ui::Font& Font() const { return font_; }
    void SetTextColour(ui::Colour colour) override { colour_ = colour; }
    ui::Colour TextColour() const { return colour_; }
    // Replacing the image list also forgets the file-icon paths, so FileIcons no longer lists
    // paths for images set this way.
    void SetImages(const std::vector<ui::Picture>& images) override { images_ = images, fileIcons_.clear(); }
    std::vector<ui::Picture> Images() const override { return images_; }
    // Both lists are emptied and the reset is counted, which FileIconLists reports.
    void ResetFileIcons() override { images_.clear(), fileIcons_.clear(), ++fileIconLists_; }
    int AddFileIcon(std::string_view path) override;
    // The files whose icons the list holds, by icon index, and how many lists were made for them.
    const std::vector<std::string>& FileIcons() const { return fileIcons_; }
    int FileIconLists() const { return fileIconLists_; }
    // Runs when a file's icon is taken, while the file is there to be looked at.
    std::function<void(const std::string& path)> onFileIcon;

    int AddRow(std::string_view firstColumn, int icon) override;
    void SetText(int row, int column, std::string_view text) override;
    std::string Text(int row, int column) const override;
    // Counts dropped rows too: with a limit of 2 and five rows added, RowCount is 5 while only
    // rows 3 and 4 hold content.
    int RowCount() const override { return static_cast<int>(dropped_ + rows_.size()); }
    void SetIcon(int row, int icon) override;
    int Icon(int row) const override;
    void SetTag(int row, std::uint32_t tag) override;
    std::uint32_t Tag(int row) const override;
    void SetChecked(int row, bool checked) override;
    bool Checked(int row) const override;
    void SetSelected(int row, bool selected) override;
    bool Selected(int row) const override;
    void SetCut(int row, bool cut) override;
    bool Cut(int row) const override;
    void RemoveRow(int row) override;
    // Resets rows, the dropped count, scrolling and the sort arrow, so row numbering restarts at
    // 0; columns, images, file icons, styles and the retain limit are kept.
    void Clear() override { rows_.clear(), dropped_ = 0, scrolled_ = 0, arrowColumn_ = -1, arrowAscending_ = true; }
    void SortByColumn(int column, bool ascending) override;
    // Only records the arrow; it does not reorder rows, which SortByColumn does separately.
    void SetSortArrow(int column, bool ascending) override { arrowColumn_ = column, arrowAscending_ = ascending; }
    int SortArrowColumn() const override { return arrowColumn_; }
    bool SortArrowAscending() const override { return arrowAscending_; }
    // Scrolling adds up, so negative amounts move back.
    void ScrollBy(int pixels) override { scrolled_ += pixels; }
    int ScrolledPixels() const override { return scrolled_; }

    // Runs after every AddRow with the new row's index (its first column set, the others still
    // empty): whoever prints rows learns the order they were added in across several lists.
    std::function<void(int row)> onRowAdded;
    // Keeps the content of the newest `count` rows only: older rows still count, but hold and
    // read nothing. A list whose rows are printed as they come then stays small however many
    // it is given.
    void RetainNewestRows(std::size_t count) { retain_ = count; }

    // User actions.
    void ClickColumn(int column) {
        // Only tells the handler; sorting and the sort arrow are left to whatever onColumnClick
        // does.
        if (onColumnClick) onColumnClick(column);
    }
    void ClickItem(int row, ui::MouseButton button);

private:
    struct Column {
        std::string title;
        ui::Align align;
        int width;
    };
    // texts is indexed by column and can be shorter than the column count; unwritten columns read
    // as empty.
    struct Row {
        std::vector<std::string> texts;
        int icon = 0;
        std::uint32_t tag = 0;
        bool checked = false;
        bool selected = false;
        bool cut = false;
    };
    // Maps an absolute row index onto rows_, or nullptr when the row is missing or already
    // dropped.
    Row* RowAt(int row);
    const Row* RowAt(int row) const;

    std::vector<Column> columns_;
    // A deque, so AddRow can pop the oldest retained row from the front cheaply.
    std::deque<Row> rows_;
    std::size_t dropped_ = 0;  // rows let go of from the front (RetainNewestRows)
    // The largest size_t, so AddRow never drops a row until RetainNewestRows sets a limit.
    std::size_t retain_ = static_cast<std::size_t>(-1);
    std::vector<ui::Picture> images_;
    std::vector<std::string> fileIcons_;
    // Counts ResetFileIcons calls.
    int fileIconLists_ = 0;
    ui::Font font_;
    ui::Colour colour_ = 0;
    bool gridLines_ = false, checkBoxes_ = false, fullRowSelect_ = false;
    int arrowColumn_ = -1;
    bool arrowAscending_ = true;
    int scrolled_ = 0;
};

class HeadlessTreeView : public WidgetBase<ui::TreeView> {
public:
    using WidgetBase::WidgetBase;
    // The images are only stored; Image(node) reports a node's index into them.
    void SetImages(const std::vector<ui::Picture>& images) override { images_ = images; }
    void SetMetrics(int itemHeight, int indent) override { itemHeight_ = itemHeight, indent_ = indent; }
    const std::vector<ui::Picture>& Images() const { return images_; }
    int ItemHeight() const { return itemHeight_; }
    int Indent() const { return indent_; }
    void Clear() override;
    ui::NodeId AddNode(ui::NodeId parent, std::string_view key, std::string_view text, int image, int selectedImage) override;
    std::string Key(ui::NodeId node) const override;
    std::string Text(ui::NodeId node) const override;
    ui::NodeId Parent(ui::NodeId node) const override;
    ui::NodeId FirstChild(ui::NodeId node) const override;
    ui::NodeId NextSibling(ui::NodeId node) const override;
    bool Checked(ui::NodeId node) const override;
    void SetChecked(ui::NodeId node, bool checked) override;
    void SetGhosted(ui::NodeId node, bool ghosted) override;
    bool Ghosted(ui::NodeId node) const override;
    void Expand(ui::NodeId node) override;
    bool Expanded(ui::NodeId node) const override;
    // Only recorded; nothing here redraws.
    void SetRedraw(bool on) override { redraw_ = on; }
    int Image(ui::NodeId node) const;
    ui::NodeId FindKey(std::string_view key) const;
    // Counts nodes at every level, not just top-level ones.
    int NodeCount() const { return static_cast<int>(nodes_.size()); }

    // User actions: a click on the node's check box, an expansion.
    void UserCheck(ui::NodeId node);
    void UserExpand(ui::NodeId node);

private:
    // parent is 0 for a top-level node; children hold ids in the order they were added, which
    // fixes the FirstChild and NextSibling order.
    struct Node {
        std::string key, text;
        int image = 0, selectedImage = 0;
        ui::NodeId parent = 0;
        std::vector<ui::NodeId> children;
        bool checked = false, ghosted = false, expanded = false;
    };
    const Node* Find(ui::NodeId node) const;
    Node* Find(ui::NodeId node);

    // Ordered by id, so FindKey sees nodes oldest first; roots_ keeps top-level ids in the order
    // they were added.
    std::map<ui::NodeId, Node> nodes_;
    std::vector<ui::NodeId> roots_;
    // Starts at 1 so that 0 can stand for "no node" and "top level"; Clear does not reset it.
    ui::NodeId nextId_ = 1;
    std::vector<ui::Picture> images_;
    int itemHeight_ = 0, indent_ = 0;
    bool redraw_ = true;
};

class HeadlessTabStrip : public WidgetBase<ui::TabStrip> {
public:
    using WidgetBase::WidgetBase;
    int AddTab(std::string_view title) override;
    ui::Container& Page(int tab) override;
    int TabCount() const override { return static_cast<int>(tabs_.size()); }
    // The active tab's 1-based number, 1 even before any tab exists.
    int AktifTab() const override { return active_; }
    void AktifTab(int tab) override;
    void GantiJudul(int tab, std::string_view title) override;
    std::string TabTitle(int tab) const override;
    // The user chooses a tab.
    void UserSelect(int tab);

private:
    struct Tab {
        std::string title;
        // Held by unique_ptr so the reference Page returns stays valid when tabs_ grows and moves
        // its elements.
        std::unique_ptr<HeadlessPanel> page;
    };
    std::vector<Tab> tabs_;
    // Starting at 1 makes the first page AddTab creates the visible one.
    int active_ = 1;
};

class HeadlessFactory;

class HeadlessTimer : public ui::Timer {
public:
    // Without a factory the timer is not listed in Timers and its destructor has nothing to tell.
    HeadlessTimer(std::string name, std::uint32_t interval, HeadlessFactory* factory = nullptr)
        : name_(std::move(name)), interval_(interval), factory_(factory) {}
    ~HeadlessTimer() override;
    const std::string& Name() const override { return name_; }
    void SetEnabled(bool enabled) override;
    bool Enabled() const override { return enabled_; }
    std::uint32_t Interval() const override { return interval_; }
    // One tick, as the system would deliver it while the timer is enabled.
    void Tick() {
        // A disabled timer, or one without a handler, ignores the tick; Tick does not change
        // elapsed.
        if (enabled_ && onTick) onTick();
    }
    // Milliseconds of fake time since the last tick (the headless loop advances it).
    std::uint64_t elapsed = 0;

private:
    std::string name_;
    std::uint32_t interval_;
    // Used in the destructor to call ForgetTimer, so the factory must outlive every timer it made.
    HeadlessFactory* factory_;
    // Timers start disabled; SetEnabled(true) starts them with elapsed at 0.
    bool enabled_ = false;
};

class HeadlessMenuItem : public ui::MenuItem {
public:
    HeadlessMenuItem(std::string name, std::string caption) : name_(std::move(name)), caption_(std::move(caption)) {}
    const std::string& Name() const override { return name_; }
    void SetCaption(std::string_view caption) override { caption_ = caption; }
    std::string Caption() const override { return caption_; }
    void SetChecked(bool checked) override { checked_ = checked; }
    bool Checked() const override { return checked_; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool Enabled() const override { return enabled_; }
    void Click() {
        // A disabled item, or one without a handler, ignores the click, including one queued
        // through clickOnPopup.
        if (enabled_ && onClick) onClick();
    }

private:
    std::string name_, caption_;
    // Items start unchecked and enabled.
    bool checked_ = false, enabled_ = true;
};

class HeadlessMenu : public ui::Menu {
public:
    explicit HeadlessMenu(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const override { return name_; }
    ui::MenuItem& AddItem(std::string_view name, std::string_view caption) override;
    // Only the layout records a separator; there is no item object for it.
    void AddSeparator() override { layout_.push_back("-"); }
    ui::Menu& AddSubmenu(std::string_view name, std::string_view caption) override;
    void Popup(std::string_view defaultItem) override;

    // Searches this menu's items first, then each submenu's items depth-first; nullptr when no
    // name matches.
    HeadlessMenuItem* Item(std::string_view name);
    // Item names top to bottom, "-" for separators.
    const std::vector<std::string>& Layout() const { return layout_; }
    int PopupCount() const { return popups_; }
    const std::string& LastDefaultItem() const { return lastDefault_; }
    // What a test wants to click when the menu pops up (empty: nothing).
    std::string clickOnPopup;

private:
    std::string name_;
    std::vector<std::string> layout_;
    // Items and submenus are owned here through unique_ptr, so the references AddItem and
    // AddSubmenu return stay valid as long as the menu lives.
    std::vector<std::unique_ptr<HeadlessMenuItem>> items_;
    std::vector<std::unique_ptr<HeadlessMenu>> submenus_;
    int popups_ = 0;
    // The default item named by the last Popup call.
    std::string lastDefault_;
};

class HeadlessWindow : public WidgetBase<ui::Window> {
public:
    HeadlessWindow(const ui::WindowDescription& description) : WidgetBase(description.name), description_(description), caption_(description.caption) {
        // A window starts hidden and appears only once Show is called.
        SetVisible(false);
    }
    void SetCaption(std::string_view caption) override { caption_ = caption; }
    std::string Caption() const override { return caption_; }
    // Showing a window also ends its minimized state.
    void Show() override { SetVisible(true), minimized_ = false; }
    void Hide() override { SetVisible(false); }
    void Minimize() override;
    void Restore() override { minimized_ = false; }
    bool Minimized() const override { return minimized_; }
    void SetTopmost(bool on) override { topmost_ = on; }
    bool Topmost() const override { return topmost_; }
    void BringToForeground() override { ++foregroundCount_; }
    void Redraw() override {}
    void Close() override;
    bool Closed() const override { return closed_; }
    // A fixed 96 pixels per 1440 twips on both axes, with integer division: 1440 twips give 96
    // pixels, 15 give 1, and 14 give 0.
    int TwipsToPixelsX(int twips) const override { return twips * 96 / 1440; }
    int TwipsToPixelsY(int twips) const override { return twips * 96 / 1440; }
    // There is no native window behind a headless one, so the handle is 0.
    std::intptr_t NativeHandle() const override { return 0; }
    const ui::WindowDescription& Description() const { return description_; }
    // Counts BringToForeground calls; nothing else changes.
    int ForegroundCount() const { return foregroundCount_; }
    // User actions.
    void UserMinimize();
    void TrayEvent(int mouseMessage) {
        // The mouse message number is passed to onTrayEvent unchanged.
        if (onTrayEvent) onTrayEvent(mouseMessage);
    }

private:
    ui::WindowDescription description_;
    std::string caption_;
    bool minimized_ = false, topmost_ = false, closed_ = false;
    int foregroundCount_ = 0;
};

class HeadlessFactory : public ui::WidgetFactory {
public:
    std::unique_ptr<ui::Window> CreateWindow(const ui::WindowDescription& description) override;
    std::unique_ptr<ui::Panel> CreatePanel(ui::Container& parent, const ui::ControlDescription& description, bool framed) override;
    std::unique_ptr<ui::Button> CreateButton(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::Label> CreateLabel(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::Label> CreatePathLabel(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::CheckBox> CreateCheckBox(ui::Container& parent, const ui::ControlDescription& description, int value) override;
    std::unique_ptr<ui::ProgressBar> CreateProgressBar(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::TextBox> CreateTextBox(ui::Container& parent, const ui::ControlDescription& description, ui::TextBoxOptions options) override;
    std::unique_ptr<ui::ListBox> CreateListBox(ui::Container& parent, const ui::ControlDescription& description, ui::ListBoxOptions options) override;
    std::unique_ptr<ui::PictureBox> CreatePictureBox(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::ListView> CreateListView(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::TreeView> CreateTreeView(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::TabStrip> CreateTabStrip(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::Timer> CreateTimer(ui::Window& owner, std::string_view name, std::uint32_t intervalMs) override;
    std::unique_ptr<ui::Menu> CreatePopupMenu(ui::Window& owner, std::string_view name) override;
    ui::Menu& MenuBar(ui::Window& owner) override;

    // Every timer made so far (the headless loop drives them by fake time).
    const std::vector<HeadlessTimer*>& Timers() const { return timers_; }
    void ForgetTimer(HeadlessTimer* timer);

private:
    // Non-owning pointers to timers made through CreateTimer, in creation order; each is removed
    // by that timer's destructor.
    std::vector<HeadlessTimer*> timers_;
    // The factory owns one menu bar per window, keyed by the window's address.
    std::map<const ui::Window*, std::unique_ptr<HeadlessMenu>> menuBars_;
};

// Downcast helper for tests: the headless object behind an interface reference.
template <class T, class I>
T& As(I& widget) {
    // A reference dynamic_cast throws std::bad_cast when the widget is not of type T.
    return dynamic_cast<T&>(widget);
}

}  // namespace velnor::headless
