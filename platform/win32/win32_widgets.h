// The widget set as real windows and common controls (comctl32 version 6 through the program's
// manifest). Every object stands behind one HWND; one map from handles to objects lets a parent
// hand each notification to the object of the child that sent it, and lets the binding's window
// procedures find their object. (A window property or comctl32's subclassing would cost a round
// trip to the window system on every message where the system runs in another process.)
//
// What a control shows is kept in its object, and reads come from there. Controls that only
// report progress (labels, progress bars) pass their changes on in batches: at most once per
// kShowIntervalMs while work goes on, and always before the thread waits for input, shows a
// message box, a dialog or a menu, or shows or redraws a window. A scan changes its counters for
// every file, and each change of a real window costs several round trips to the window system.
//
// Lifetime: an object destroys its HWND when it goes; when a parent's HWND goes first, the
// child's object forgets its handle (WM_NCDESTROY) and answers neutrally from then on.
#pragma once

#include "platform/win32/win32_barrier.h"
#include "platform/win32/win32_handles.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/widgets.h"

namespace velnor::platform::win32 {

inline constexpr wchar_t kWindowClass[] = L"VelnorWindow";
inline constexpr wchar_t kPanelClass[] = L"VelnorPanel";
inline constexpr wchar_t kPictureClass[] = L"VelnorPicture";

// The longest time a batched change waits while work goes on.
inline constexpr std::uint32_t kShowIntervalMs = 40;

// Passes every batched change on to the windows now.
void ShowPendingChanges();
// The same when kShowIntervalMs have passed since the last batch went out.
void ShowPendingChangesWhenDue();

// The resource number of a picture, and the picture itself (null when missing).
int PictureResourceId(ui::Picture picture);
UniqueIcon LoadPicture(ui::Picture picture, int size = 16);
// A 16 x 16, 32-bit image list holding the pictures in order (a missing one stays blank).
UniqueImageList MakeImageList(const std::vector<ui::Picture>& pictures);
// The shell's icon of a file at 16 or 32 pixels; null when the shell gives none.
UniqueIcon ShellFileIcon(std::string_view path, int size);

std::string WindowText(HWND window);
void SetWindowTextUtf8(HWND window, std::string_view text);
// A text as a window or control keeps it: up to the first NUL, through UTF-16.
std::string TextAsKept(std::string_view text);
// A font from the default face and size with the given changes.
UniqueFont MakeFont(const ui::Font& font);

// Runs an event handler where it is kept, so that what a handler keeps between calls (a list's
// sort order) lasts. A handler must not replace its own event while it runs.
template <class Event, class... Args>
void Fire(const Event& event, Args&&... args) {
    Guarded([&] {
        if (event) event(std::forward<Args>(args)...);
    });
}

// The object behind one HWND of the binding.
class Control {
public:
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control();

    HWND Handle() const { return hwnd_; }
    // The object of a window of the binding; null for any other window.
    static Control* FromHandle(HWND window);

    // Notifications that the parent received from this control.
    virtual void OnCommand(WORD /*code*/) {}
    virtual bool OnNotify(NMHDR& /*header*/, LRESULT& /*result*/) { return false; }
    // WM_CTLCOLOR*: may set text colours on the DC; a brush replaces the parent's background.
    virtual HBRUSH OnColour(HDC /*dc*/) { return nullptr; }

    // Passes the object's batched changes on to the window.
    void ShowPending();

protected:
    Control() = default;
    // A control of a system class, as a child of `parent`; its messages come to OnMessage.
    void CreateSystemChild(HWND parent, const wchar_t* windowClass, std::string_view text, DWORD style,
                           DWORD exStyle, const ui::Rect& rect);
    // A window of one of the binding's own classes.
    void CreateOwn(const wchar_t* windowClass, std::string_view text, DWORD style, DWORD exStyle, int x, int y,
                   int w, int h, HWND parent);
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT CallDefault(UINT message, WPARAM wParam, LPARAM lParam);
    // Destroys the window now (a destructor that owns what the window draws calls this first).
    void DestroyControl();
    // The object changed what the window shows: the window follows with the next batch.
    void ShowWithNextBatch();
    // Gives the window what changed since the last batch.
    virtual void ShowChanges() {}

private:
    friend class Win32WidgetFactory;
    static LRESULT CALLBACK OwnClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK SystemClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT OwnClassMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT SystemClassMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Attach(HWND window);
    void Forget();

    HWND hwnd_ = nullptr;
    WNDPROC systemProc_ = nullptr;  // the class's own procedure of a system control
    bool pending_ = false;
};

// A control whose window text the object keeps: read from memory, given to the window at once or
// with the next batch. A WM_SETTEXT from elsewhere (a test, an accessibility tool) is kept too.
class TextControl : public Control {
public:
    // The text as the window shows it (or will with the next batch); empty once the window is gone.
    std::string ShownText() const { return Handle() != nullptr ? text_ : std::string(); }

protected:
    enum class When { Now, WithNextBatch };
    // The text given to CreateWindowEx.
    void TextAtCreation(std::string_view text);
    void ShowText(std::string_view text, When when);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void ShowChanges() override;
    // The window took a new text (frames repaint their caption).
    virtual void TextChanged() {}

private:
    std::string text_;   // what the object holds
    std::string shown_;  // what the window was last given
    bool settingText_ = false;
};

// A control that holds others: it paints its background and routes its children's
// notifications and colour requests to their objects.
class ContainerControl : public TextControl {
public:
    COLORREF Background() const { return background_; }
    HBRUSH BackgroundBrush() const { return brush_.get(); }

protected:
    explicit ContainerControl(COLORREF background);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    COLORREF background_;
    UniqueBrush brush_;
};

// What every widget shares: its name, visibility, enabled state and tooltip.
template <class Interface, class Base = Control>
class Widget : public Interface, public Base {
public:
    const std::string& Name() const override { return name_; }
    void SetVisible(bool visible) override {
        if (this->Handle()) ::ShowWindow(this->Handle(), visible ? SW_SHOWNA : SW_HIDE);
    }
    bool Visible() const override {
        return this->Handle() && (::GetWindowLongPtrW(this->Handle(), GWL_STYLE) & WS_VISIBLE) != 0;
    }
    void SetEnabled(bool enabled) override {
        if (this->Handle()) ::EnableWindow(this->Handle(), enabled ? TRUE : FALSE);
    }
    bool Enabled() const override { return this->Handle() && ::IsWindowEnabled(this->Handle()); }
    void SetTooltip(std::string_view text) override;

protected:
    template <class... Args>
    explicit Widget(std::string name, Args&&... base) : Base(std::forward<Args>(base)...), name_(std::move(name)) {}

private:
    std::string name_;
};

class Win32Timer;
class Win32Menu;

class Win32Window final : public Widget<ui::Window, ContainerControl> {
public:
    explicit Win32Window(const ui::WindowDescription& description);
    ~Win32Window() override;

    void SetCaption(std::string_view caption) override;
    std::string Caption() const override;
    void Show() override;
    void Hide() override;
    void Minimize() override;
    void Restore() override;
    bool Minimized() const override;
    void SetTopmost(bool on) override;
    bool Topmost() const override;
    void BringToForeground() override;
    void Redraw() override;
    void Close() override;
    bool Closed() const override { return closed_; }
    int TwipsToPixelsX(int twips) const override;
    int TwipsToPixelsY(int twips) const override;
    std::intptr_t NativeHandle() const override { return reinterpret_cast<std::intptr_t>(Handle()); }

    // Timers of this window (their WM_TIMER ids).
    UINT_PTR AddTimer(Win32Timer* timer);
    void RemoveTimer(UINT_PTR id);
    Win32Menu& MenuBar();
    // The tooltip of one of this window's controls (empty text: none).
    void SetControlTooltip(HWND control, std::string_view text);

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void KeepClientSize();

    ui::WindowDescription description_;
    UniqueWindow taskbarOwner_;  // a hidden owner keeps the window off the taskbar
    UniqueWindow tooltip_;
    std::map<UINT_PTR, Win32Timer*> timers_;
    UINT_PTR nextTimerId_ = 1;
    std::unique_ptr<Win32Menu> menuBar_;
    bool closed_ = false;
    bool minimizingByCode_ = false;
};

class Win32Panel final : public Widget<ui::Panel, ContainerControl> {
public:
    Win32Panel(HWND parent, COLORREF background, const ui::ControlDescription& description, bool framed);
    void SetCaption(std::string_view caption) override;
    std::string Caption() const override;

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void TextChanged() override;

private:
    void PaintFrame(HDC dc);
    bool framed_;
};

class Win32Button final : public Widget<ui::Button, TextControl> {
public:
    Win32Button(HWND parent, const ui::ControlDescription& description);
    void SetCaption(std::string_view caption) override;
    std::string Caption() const override;
    void SetBold(bool bold) override;
    bool Bold() const override { return bold_; }
    void SetPressed(bool pressed) override;
    bool Pressed() const override;
    void OnCommand(WORD code) override;

private:
    bool bold_ = false;
};

// The label's text goes to the window in batches: the scan's counters and its "last processed"
// path change for every file and folder.
class Win32Label final : public Widget<ui::Label, TextControl> {
public:
    enum class Lines { Wrapped, OnePath };
    Win32Label(HWND parent, const ui::ControlDescription& description, Lines lines = Lines::Wrapped);
    ~Win32Label() override;
    void SetCaption(std::string_view caption) override;
    std::string Caption() const override;
    void SetFont(const ui::Font& font) override;
    void SetTextColour(ui::Colour colour) override;
    void OnCommand(WORD code) override;
    HBRUSH OnColour(HDC dc) override;

private:
    UniqueFont font_;
    ui::Colour colour_ = 0;
    bool hasColour_ = false;
};

// The state is kept in the object (the scan reads its options for every file); a BM_SETCHECK
// from elsewhere is kept too.
class Win32CheckBox final : public Widget<ui::CheckBox, TextControl> {
public:
    Win32CheckBox(HWND parent, const ui::ControlDescription& description, int value);
    void SetValue(int value) override;
    int Value() const override { return Handle() != nullptr ? value_ : 0; }
    std::string Caption() const override { return ShownText(); }
    void OnCommand(WORD code) override;

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Check(int value);
    int value_ = 0;
    bool checking_ = false;
};

// Range and position go to the window in batches: the scan moves the bar for every file.
class Win32ProgressBar final : public Widget<ui::ProgressBar> {
public:
    Win32ProgressBar(HWND parent, const ui::ControlDescription& description);
    void SetMax(int max) override;
    int Max() const override { return max_; }
    void SetValue(int value) override;
    int Value() const override { return value_; }

protected:
    void ShowChanges() override;

private:
    int max_ = 100;
    int value_ = 0;
    int shownMax_ = 100;
    int shownPosition_ = 0;
};

class Win32TextBox final : public Widget<ui::TextBox> {
public:
    Win32TextBox(HWND parent, const ui::ControlDescription& description, ui::TextBoxOptions options);
    void SetText(std::string_view text) override;
    std::string Text() const override;
};

class Win32ListBox final : public Widget<ui::ListBox> {
public:
    Win32ListBox(HWND parent, const ui::ControlDescription& description, ui::ListBoxOptions options);
    void AddItem(std::string_view text) override;
    void RemoveItem(int index) override;
    void Clear() override;
    int Count() const override;
    std::string Item(int index) const override;
    int SelectedIndex() const override;
    void SetSelectedIndex(int index) override;
    void OnCommand(WORD code) override;

private:
    bool sorted_;
};

class Win32PictureBox final : public Widget<ui::PictureBox> {
public:
    Win32PictureBox(HWND parent, const ui::ControlDescription& description);
    ~Win32PictureBox() override;
    void Clear() override;
    void DrawFileIcon(std::string_view path, int size) override;
    // What is drawn now (for tests): the icon and its size, 0 when clear.
    HICON DrawnIcon() const { return icon_.get(); }
    int DrawnSize() const { return size_; }

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    UniqueIcon icon_;
    int size_ = 0;
};

// Rows added since the last batch stay in the object, with their texts, icons and the scrolls
// asked after them, and go to the control together with the next batch (a scan may add a row for
// every file of an infected disk). Any other use of those rows first passes them on.
class Win32ListView final : public Widget<ui::ListView> {
public:
    Win32ListView(HWND parent, const ui::ControlDescription& description);
    ~Win32ListView() override;
    void AddColumn(std::string_view title, ui::Align align, int widthPixels) override;
    int ColumnCount() const override;
    std::string ColumnTitle(int column) const override;
    ui::Align ColumnAlign(int column) const override;
    int ColumnWidth(int column) const override;
    void SetExtendedStyle(bool gridLines, bool checkBoxes, bool fullRowSelect) override;
    bool HasCheckBoxes() const override;
    void SetFont(const ui::Font& font) override;
    void SetTextColour(ui::Colour colour) override;
    void SetImages(const std::vector<ui::Picture>& images) override;
    std::vector<ui::Picture> Images() const override { return images_; }
    void ResetFileIcons() override;
    int AddFileIcon(std::string_view path) override;
    int AddRow(std::string_view firstColumn, int icon) override;
    void SetText(int row, int column, std::string_view text) override;
    std::string Text(int row, int column) const override;
    int RowCount() const override;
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
    void Clear() override;
    void SortByColumn(int column, bool ascending) override;
    void SetSortArrow(int column, bool ascending) override;
    int SortArrowColumn() const override { return arrowColumn_; }
    bool SortArrowAscending() const override { return arrowAscending_; }
    void ScrollBy(int pixels) override;
    int ScrolledPixels() const override { return scrolled_; }
    bool OnNotify(NMHDR& header, LRESULT& result) override;

protected:
    void ShowChanges() override;

private:
    struct HeldRow {
        std::vector<std::string> texts;  // by column, as the control keeps them
        int icon = 0;
        std::uint32_t tag = 0;           // the control's lParam
        std::vector<int> scrollsAfter;   // ScrollBy pixels asked after this row was added
    };

    bool ValidRow(int row) const { return row >= 0 && row < RowCount(); }
    int ControlRows() const;
    // The held row of a row number, or null when the control has the row.
    HeldRow* Held(int row);
    const HeldRow* Held(int row) const;
    // Passes the held rows on before a call that works on the control's rows.
    void ShowHeldRows() { ShowPending(); }
    void InsertRow(const HeldRow& row);
    void SetState(int row, UINT state, UINT mask);
    UINT State(int row, UINT mask) const;
    // The top row that the held scrolls would have left, scrolled one by one as rows came.
    int TopAfterHeldScrolls(int top, int rows, int rowHeight, int perPage) const;

    std::vector<ui::Align> aligns_;
    std::vector<ui::Picture> images_;
    std::vector<HeldRow> held_;
    UniqueFont font_;
    int scrolled_ = 0;
    int arrowColumn_ = -1;
    bool arrowAscending_ = true;
};

class Win32TreeView final : public Widget<ui::TreeView> {
public:
    Win32TreeView(HWND parent, const ui::ControlDescription& description);
    ~Win32TreeView() override;
    void SetImages(const std::vector<ui::Picture>& images) override;
    void SetMetrics(int itemHeight, int indent) override;
    void Clear() override;
    ui::NodeId AddNode(ui::NodeId parent, std::string_view key, std::string_view text, int image,
                       int selectedImage) override;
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
    void SetRedraw(bool on) override;
    bool OnNotify(NMHDR& header, LRESULT& result) override;

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool Known(ui::NodeId node) const { return node != 0 && keys_.count(node) != 0; }
    UINT State(ui::NodeId node, UINT mask) const;

    std::unordered_map<ui::NodeId, std::string> keys_;
    UniqueImageList images_;
    bool expandingByCode_ = false;
    bool watchingChecks_ = false;
};

class Win32TabStrip final : public Widget<ui::TabStrip> {
public:
    Win32TabStrip(HWND parent, COLORREF background, const ui::ControlDescription& description);
    ~Win32TabStrip() override;
    int AddTab(std::string_view title) override;
    ui::Container& Page(int tab) override;
    int TabCount() const override { return static_cast<int>(pages_.size()); }
    int AktifTab() const override { return active_; }
    void AktifTab(int tab) override;
    void GantiJudul(int tab, std::string_view title) override;
    std::string TabTitle(int tab) const override;
    bool OnNotify(NMHDR& header, LRESULT& result) override;

private:
    void LayOutPages();
    void ShowActivePage();

    COLORREF background_;
    std::vector<std::unique_ptr<Win32Panel>> pages_;
    std::vector<std::string> titles_;
    int active_ = 1;
};

class Win32Timer final : public ui::Timer {
public:
    // Without an owner window the timer never ticks.
    Win32Timer(Win32Window* owner, std::string name, std::uint32_t intervalMs);
    ~Win32Timer() override;
    const std::string& Name() const override { return name_; }
    void SetEnabled(bool enabled) override;
    bool Enabled() const override { return enabled_; }
    std::uint32_t Interval() const override { return interval_; }
    // WM_TIMER of this timer: runs onTick unless disabled or already inside it.
    void Tick();

private:
    HWND owner_;
    UINT_PTR id_;
    std::string name_;
    std::uint32_t interval_;
    bool enabled_ = false;
    bool ticking_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class Win32MenuItem final : public ui::MenuItem {
public:
    Win32MenuItem(HMENU menu, HWND bar, UINT id, std::string name, std::string caption);
    const std::string& Name() const override { return name_; }
    void SetCaption(std::string_view caption) override;
    std::string Caption() const override { return caption_; }
    void SetChecked(bool checked) override;
    bool Checked() const override;
    void SetEnabled(bool enabled) override;
    bool Enabled() const override;
    UINT Id() const { return id_; }
    // The user chose the item.
    void Click();

private:
    void Changed();
    HMENU menu_;
    HWND bar_;  // the window whose menu bar holds the item; null in pop-up menus
    UINT id_;
    std::string name_, caption_;
};

class Win32Menu final : public ui::Menu {
public:
    // A root menu owns its HMENU; a submenu's HMENU belongs to its parent menu.
    Win32Menu(HWND owner, HMENU menu, bool owned, bool menuBar, std::string name, UINT* nextId);
    const std::string& Name() const override { return name_; }
    ui::MenuItem& AddItem(std::string_view name, std::string_view caption) override;
    void AddSeparator() override;
    ui::Menu& AddSubmenu(std::string_view name, std::string_view caption) override;
    void Popup(std::string_view defaultItem) override;

    HMENU Handle() const { return menu_; }
    Win32MenuItem* FindItem(UINT id);
    Win32MenuItem* FindItem(std::string_view name);
    // Keeps the HMENU alive when its window is destroyed.
    void DetachFromWindow() { owner_ = nullptr; }

private:
    void Changed();
    UniqueMenu owned_;
    HMENU menu_;
    HWND owner_;
    bool menuBar_;
    std::string name_;
    UINT ownIds_ = 1;
    UINT* nextId_;
    std::vector<std::unique_ptr<Win32MenuItem>> items_;
    std::vector<std::unique_ptr<Win32Menu>> submenus_;
};

class Win32WidgetFactory : public ui::WidgetFactory {
public:
    Win32WidgetFactory();
    std::unique_ptr<ui::Window> CreateWindow(const ui::WindowDescription& description) override;
    std::unique_ptr<ui::Panel> CreatePanel(ui::Container& parent, const ui::ControlDescription& description, bool framed) override;
    std::unique_ptr<ui::Button> CreateButton(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::Label> CreateLabel(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::Label> CreatePathLabel(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::CheckBox> CreateCheckBox(ui::Container& parent, const ui::ControlDescription& description, int value) override;
    std::unique_ptr<ui::ProgressBar> CreateProgressBar(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::TextBox> CreateTextBox(ui::Container& parent, const ui::ControlDescription& description,
                                               ui::TextBoxOptions options) override;
    std::unique_ptr<ui::ListBox> CreateListBox(ui::Container& parent, const ui::ControlDescription& description,
                                               ui::ListBoxOptions options) override;
    std::unique_ptr<ui::PictureBox> CreatePictureBox(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::ListView> CreateListView(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::TreeView> CreateTreeView(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::TabStrip> CreateTabStrip(ui::Container& parent, const ui::ControlDescription& description) override;
    std::unique_ptr<ui::Timer> CreateTimer(ui::Window& owner, std::string_view name, std::uint32_t intervalMs) override;
    std::unique_ptr<ui::Menu> CreatePopupMenu(ui::Window& owner, std::string_view name) override;
    ui::Menu& MenuBar(ui::Window& owner) override;

private:
    std::unique_ptr<Win32Menu> detachedBar_;
};

// The HWND behind a widget of this binding (null for any other widget).
HWND HandleOf(const ui::Widget& widget);

// Implemented with the window's tooltip control.
template <class Interface, class Base>
void Widget<Interface, Base>::SetTooltip(std::string_view text) {
    const HWND root = this->Handle() ? ::GetAncestor(this->Handle(), GA_ROOT) : nullptr;
    if (auto* window = dynamic_cast<Win32Window*>(Control::FromHandle(root))) {
        window->SetControlTooltip(this->Handle(), text);
    }
}

}  // namespace velnor::platform::win32
