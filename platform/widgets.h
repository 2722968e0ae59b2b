// The widget set of the program's windows. Forms describe their controls portably (kind, name,
// caption, parent, rectangle) and ask a factory for them: the win32 factory makes real HWNDs,
// the headless one in-memory widgets that tests and the command-line scanner drive.
//
// Events are plain std::function members that the owner sets; implementations call them for
// user actions only (a click, a tab chosen, a node checked), never for changes made by code,
// with one exception that mirrors the classic control behaviour the program relies on:
// CheckBox::SetValue to a different value runs onClick, as a user's click would.
//
// Rows, columns, list-box items and tabs: rows, columns and items are 0-based here; tabs are
// 1-based (AktifTab/GantiJudul speak of tab 1 = the first tab).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::ui {

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

enum class Align { Left, Right, Center };
enum class MouseButton { Left = 1, Right = 2, Middle = 4 };

struct Font {
    std::string face;  // empty: the default face
    int points = 0;    // 0: the default size
    bool bold = false;
    bool underline = false;
};

// The program's own 16 x 16 pictures (resources/), by purpose.
enum class Picture : int {
    // result-list pictures of the main window
    pic1 = 1, pic2, pic3, pic4, pic5, pic6, pic7, pic8, pic9, pic10, pic11, pic12, pic13, pic14,
    picCaution, picFolHid, picFileHid,
    // scan-target tree pictures
    TreeFolder = 100, TreeFolderOpen, TreeFixedDisk, TreeCdDrive, TreeRemovable, TreeComputer,
    TreeSystemAreas, TreeProcesses, TreeRegistry, TreeStartup, TreeDocuments,
};

// A colour as 0xBBGGRR (the classic OLE colour layout).
using Colour = std::uint32_t;

class Widget {
public:
    virtual ~Widget() = default;
    virtual const std::string& Name() const = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual bool Visible() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;
    virtual void SetTooltip(std::string_view text) = 0;
};

// Something that holds child widgets (a window, a panel, a frame, a tab page).
class Container : public Widget {};

class Panel : public Container {
public:
    // Frames show their caption on the border; plain panels ignore it.
    virtual void SetCaption(std::string_view caption) = 0;
    virtual std::string Caption() const = 0;
};

class Button : public Widget {
public:
    virtual void SetCaption(std::string_view caption) = 0;
    virtual std::string Caption() const = 0;
    virtual void SetBold(bool bold) = 0;
    virtual bool Bold() const = 0;
    // Navigation buttons stay pressed while their panel is shown.
    virtual void SetPressed(bool pressed) = 0;
    virtual bool Pressed() const = 0;
    std::function<void()> onClick;
};

class Label : public Widget {
public:
    virtual void SetCaption(std::string_view caption) = 0;
    virtual std::string Caption() const = 0;
    virtual void SetFont(const Font& font) = 0;
    virtual void SetTextColour(Colour colour) = 0;
    std::function<void()> onClick;
};

class CheckBox : public Widget {
public:
    // 0 unchecked, 1 checked, 2 grayed. A value outside 0..2 is refused (the box keeps its
    // state). A change of value runs onClick, as the classic control does.
    virtual void SetValue(int value) = 0;
    virtual int Value() const = 0;
    virtual std::string Caption() const = 0;
    std::function<void()> onClick;
};

class ProgressBar : public Widget {
public:
    virtual void SetMax(int max) = 0;
    virtual int Max() const = 0;
    // Values above the maximum show as full; negative values as empty.
    virtual void SetValue(int value) = 0;
    virtual int Value() const = 0;
};

class TextBox : public Widget {
public:
    virtual void SetText(std::string_view text) = 0;
    virtual std::string Text() const = 0;
};

class ListBox : public Widget {
public:
    // In a sorted list box the item lands at its case-insensitive place.
    virtual void AddItem(std::string_view text) = 0;
    virtual void RemoveItem(int index) = 0;
    virtual void Clear() = 0;
    virtual int Count() const = 0;
    virtual std::string Item(int index) const = 0;
    // -1 when nothing is selected.
    virtual int SelectedIndex() const = 0;
    virtual void SetSelectedIndex(int index) = 0;
    std::function<void()> onClick;
    std::function<void()> onDoubleClick;
};

class PictureBox : public Widget {
public:
    virtual void Clear() = 0;
    // Draws the shell's icon of a file (size 16 or 32) transparently at (0, 0).
    virtual void DrawFileIcon(std::string_view path, int size) = 0;
};

class ListView : public Widget {
public:
    virtual void AddColumn(std::string_view title, Align align, int widthPixels) = 0;
    virtual int ColumnCount() const = 0;
    virtual std::string ColumnTitle(int column) const = 0;
    virtual Align ColumnAlign(int column) const = 0;
    virtual int ColumnWidth(int column) const = 0;

    virtual void SetExtendedStyle(bool gridLines, bool checkBoxes, bool fullRowSelect) = 0;
    virtual bool HasCheckBoxes() const = 0;
    virtual void SetFont(const Font& font) = 0;
    virtual void SetTextColour(Colour colour) = 0;
    // A 16 x 16 image list in this order (icon index = position).
    virtual void SetImages(const std::vector<Picture>& images) = 0;
    virtual std::vector<Picture> Images() const = 0;
    // A new, empty 16 x 16 image list (32-bit colour) for the shell's icons of files, in place
    // of the one the list had.
    virtual void ResetFileIcons() = 0;
    // Appends the shell's 16 x 16 icon of a file to that list: its icon index, or -1 when the
    // shell gives none. A row with a negative icon shows none.
    virtual int AddFileIcon(std::string_view path) = 0;

    // Adds a row at the end (unchecked, not selected); returns its index.
    virtual int AddRow(std::string_view firstColumn, int icon) = 0;
    virtual void SetText(int row, int column, std::string_view text) = 0;
    virtual std::string Text(int row, int column) const = 0;
    virtual int RowCount() const = 0;
    virtual void SetIcon(int row, int icon) = 0;
    virtual int Icon(int row) const = 0;
    // A number the program keeps with a row, unseen (0: none); it stays with its row when the
    // rows are sorted.
    virtual void SetTag(int row, std::uint32_t tag) = 0;
    virtual std::uint32_t Tag(int row) const = 0;
    virtual void SetChecked(int row, bool checked) = 0;
    virtual bool Checked(int row) const = 0;
    virtual void SetSelected(int row, bool selected) = 0;
    virtual bool Selected(int row) const = 0;
    // The dimmed ("cut") look of a row.
    virtual void SetCut(int row, bool cut) = 0;
    virtual bool Cut(int row) const = 0;
    virtual void RemoveRow(int row) = 0;
    // Removes every row, and the header's sort arrow with them: rows added afterwards stand in
    // the order they come, which no arrow describes.
    virtual void Clear() = 0;

    // Sorts the rows by a column's text, case-insensitively; stable.
    virtual void SortByColumn(int column, bool ascending) = 0;
    // The sort arrow in the header (column -1: none).
    virtual void SetSortArrow(int column, bool ascending) = 0;
    // The column the header's arrow stands on (-1: none) and its direction.
    virtual int SortArrowColumn() const = 0;
    virtual bool SortArrowAscending() const = 0;
    virtual void ScrollBy(int pixels) = 0;
    // Total pixels scrolled by ScrollBy since the last Clear (for tests and the layout).
    virtual int ScrolledPixels() const = 0;

    std::function<void(int column)> onColumnClick;
    std::function<void(int row, MouseButton button)> onItemClick;
};

using NodeId = std::intptr_t;  // 0: no node (as a parent: the root level)

class TreeView : public Widget {
public:
    virtual void SetImages(const std::vector<Picture>& images) = 0;
    virtual void SetMetrics(int itemHeight, int indent) = 0;
    virtual void Clear() = 0;
    // Adds a node as the last child of parent (0: a root).
    virtual NodeId AddNode(NodeId parent, std::string_view key, std::string_view text, int image,
                           int selectedImage) = 0;
    virtual std::string Key(NodeId node) const = 0;
    virtual std::string Text(NodeId node) const = 0;
    virtual NodeId Parent(NodeId node) const = 0;
    // FirstChild(0) is the first root.
    virtual NodeId FirstChild(NodeId node) const = 0;
    virtual NodeId NextSibling(NodeId node) const = 0;
    virtual bool Checked(NodeId node) const = 0;
    virtual void SetChecked(NodeId node, bool checked) = 0;
    virtual void SetGhosted(NodeId node, bool ghosted) = 0;
    virtual bool Ghosted(NodeId node) const = 0;
    virtual void Expand(NodeId node) = 0;
    virtual bool Expanded(NodeId node) const = 0;
    virtual void SetRedraw(bool on) = 0;

    // The user clicked a node's check box; the node already shows its new state.
    std::function<void(NodeId node)> onNodeCheck;
    // The user expanded a node.
    std::function<void(NodeId node)> onExpand;
};

class TabStrip : public Widget {
public:
    // Adds a tab with its page; returns the tab number (1-based).
    virtual int AddTab(std::string_view title) = 0;
    virtual Container& Page(int tab) = 0;
    virtual int TabCount() const = 0;
    // The active tab, 1-based; setting it shows that tab's page (no notification).
    virtual int AktifTab() const = 0;
    virtual void AktifTab(int tab) = 0;
    virtual void GantiJudul(int tab, std::string_view title) = 0;
    virtual std::string TabTitle(int tab) const = 0;
    // The user chose a tab (already active when this runs).
    std::function<void(int tab)> onTabChange;
};

class Timer {
public:
    virtual ~Timer() = default;
    virtual const std::string& Name() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;
    virtual std::uint32_t Interval() const = 0;
    std::function<void()> onTick;
};

class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual const std::string& Name() const = 0;
    virtual void SetCaption(std::string_view caption) = 0;
    virtual std::string Caption() const = 0;
    virtual void SetChecked(bool checked) = 0;
    virtual bool Checked() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;
    std::function<void()> onClick;
};

class Menu {
public:
    virtual ~Menu() = default;
    virtual const std::string& Name() const = 0;
    virtual MenuItem& AddItem(std::string_view name, std::string_view caption) = 0;
    virtual void AddSeparator() = 0;
    virtual Menu& AddSubmenu(std::string_view name, std::string_view caption) = 0;
    // Pops the menu up at the mouse position; `defaultItem` (may be empty) is shown bold.
    virtual void Popup(std::string_view defaultItem) = 0;
};

class Window : public Container {
public:
    virtual void SetCaption(std::string_view caption) = 0;
    virtual std::string Caption() const = 0;
    virtual void Show() = 0;        // show normally (not minimised)
    virtual void Hide() = 0;
    virtual void Minimize() = 0;
    virtual void Restore() = 0;
    virtual bool Minimized() const = 0;
    virtual void SetTopmost(bool on) = 0;
    virtual bool Topmost() const = 0;
    virtual void BringToForeground() = 0;
    virtual void Redraw() = 0;
    // Asks to close: onQueryClose decides; when it allows, the window is destroyed.
    virtual void Close() = 0;
    virtual bool Closed() const = 0;
    // Pixels for a length in twips at the window's DPI.
    virtual int TwipsToPixelsX(int twips) const = 0;
    virtual int TwipsToPixelsY(int twips) const = 0;
    // The system's window handle (HWND on Windows; 0 headless).
    virtual std::intptr_t NativeHandle() const = 0;

    // Return false to cancel a close.
    std::function<bool()> onQueryClose;
    // The window was minimised by the user or the system.
    std::function<void()> onMinimize;
    // Mouse events of the window's tray icon, by mouse message code (WM_LBUTTONDBLCLK ...).
    std::function<void(int mouseMessage)> onTrayEvent;
};

struct WindowDescription {
    std::string name;
    std::string caption;
    int width = 0;    // client width in pixels
    int height = 0;   // client height in pixels
    bool minimizeBox = true;
    bool maximizeBox = false;
    bool closeBox = true;
    bool taskbarButton = true;
    bool toolWindow = false;
    Colour background = 0xFFFFFF;
    Window* owner = nullptr;   // centre on this window
};

struct ControlDescription {
    std::string name;
    std::string caption;
    Rect rect;
};

struct ListBoxOptions {
    bool sorted = false;
};

struct TextBoxOptions {
    bool multiLine = false;
    bool readOnly = false;
};

class WidgetFactory {
public:
    virtual ~WidgetFactory() = default;
    virtual std::unique_ptr<Window> CreateWindow(const WindowDescription& description) = 0;
    // A plain panel (no border) or, with `framed`, a frame with its caption on the border.
    virtual std::unique_ptr<Panel> CreatePanel(Container& parent, const ControlDescription& description, bool framed) = 0;
    virtual std::unique_ptr<Button> CreateButton(Container& parent, const ControlDescription& description) = 0;
    virtual std::unique_ptr<Label> CreateLabel(Container& parent, const ControlDescription& description) = 0;
    // A label of one line for a path: a path too long for it keeps its start and its end, with
    // the middle elided.
    virtual std::unique_ptr<Label> CreatePathLabel(Container& parent, const ControlDescription& description) = 0;
    virtual std::unique_ptr<CheckBox> CreateCheckBox(Container& parent, const ControlDescription& description, int value) = 0;
    virtual std::unique_ptr<ProgressBar> CreateProgressBar(Container& parent, const ControlDescription& description) = 0;
    virtual std::unique_ptr<TextBox> CreateTextBox(Container& parent, const ControlDescription& description, TextBoxOptions options) = 0;
    virtual std::unique_ptr<ListBox> CreateListBox(Container& parent, const ControlDescription& description, ListBoxOptions options) = 0;
    virtual std::unique_ptr<PictureBox> CreatePictureBox(Container& parent, const ControlDescription& description) = 0;
    virtual std::unique_ptr<ListView> CreateListView(Container& parent, const ControlDescription& description) = 0;
    virtual std::unique_ptr<TreeView> CreateTreeView(Container& parent, const ControlDescription& description) = 0;
    virtual std::unique_ptr<TabStrip> CreateTabStrip(Container& parent, const ControlDescription& description) = 0;
    virtual std::unique_ptr<Timer> CreateTimer(Window& owner, std::string_view name, std::uint32_t intervalMs) = 0;
    virtual std::unique_ptr<Menu> CreatePopupMenu(Window& owner, std::string_view name) = 0;
    virtual Menu& MenuBar(Window& owner) = 0;
};

}  // namespace velnor::ui
