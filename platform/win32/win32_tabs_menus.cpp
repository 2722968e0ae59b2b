// Tab strips with their pages, timers and menus.
#include "platform/win32/win32_widgets.h"

namespace velnor::platform::win32 {

// ------------------------------------------------------------------------ TabStrip

Win32TabStrip::Win32TabStrip(HWND parent, COLORREF background, const ui::ControlDescription& description)
    : Widget(description.name), background_(background) {
    // Without a parent window no control is made. Every method below that needs Handle() then does
    // nothing, or updates only its own lists.
    CreateSystemChild(parent, WC_TABCONTROLW, "", WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0,
                      description.rect);
}

Win32TabStrip::~Win32TabStrip() {
    pages_.clear();  // the pages are children of the tab control: they go first
    DestroyControl();
}

int Win32TabStrip::AddTab(std::string_view title) {
    // Tabs are always appended. The index is the count before the insert, so the first tab gets
    // the page name <name>.page1, and the count returned is the new tab's 1-based number. Titles
    // and pages are kept even when there is no window.
    const int index = TabCount();
    if (Handle() != nullptr) {
        std::wstring text = Wide(title);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text.data();
        ::SendMessageW(Handle(), TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    }
    titles_.push_back(TextAsKept(title));
    ui::ControlDescription page;
    page.name = Name() + ".page" + std::to_string(index + 1);
    // Each page is a panel inside the tab control and uses the strip's background.
    pages_.push_back(std::make_unique<Win32Panel>(Handle(), background_, page, false));
    LayOutPages();
    // The new page stays hidden unless its number is the active one.
    ShowActivePage();
    return TabCount();
}

ui::Container& Win32TabStrip::Page(int tab) {
    // Tabs count from 1; at() throws std::out_of_range for 0 or for a number past the last tab.
    return *pages_.at(static_cast<std::size_t>(tab - 1));
}

void Win32TabStrip::AktifTab(int tab) {
    // Numbers out of range are ignored. TCM_SETCURSEL raises no TCN_SELCHANGE, so the page is
    // switched here and onTabChange does not fire.
    if (tab < 1 || tab > TabCount()) return;
    active_ = tab;
    if (Handle() != nullptr) ::SendMessageW(Handle(), TCM_SETCURSEL, static_cast<WPARAM>(tab - 1), 0);
    ShowActivePage();
}

void Win32TabStrip::GantiJudul(int tab, std::string_view title) {
    // Unlike AddTab, this needs the window. The title is stored as TextAsKept, so TabTitle returns
    // what the tab shows.
    if (Handle() == nullptr || tab < 1 || tab > TabCount()) return;
    titles_[static_cast<std::size_t>(tab - 1)] = TextAsKept(title);
    std::wstring text = Wide(title);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    ::SendMessageW(Handle(), TCM_SETITEMW, static_cast<WPARAM>(tab - 1), reinterpret_cast<LPARAM>(&item));
    LayOutPages();  // a longer title can wrap the tabs onto another row
}

std::string Win32TabStrip::TabTitle(int tab) const {
    if (Handle() == nullptr || tab < 1 || tab > TabCount()) return {};
    return titles_[static_cast<std::size_t>(tab - 1)];
}

void Win32TabStrip::LayOutPages() {
    if (Handle() == nullptr) return;
    RECT area;
    ::GetClientRect(Handle(), &area);
    ::SendMessageW(Handle(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    for (const auto& page : pages_) {
        if (page->Handle() == nullptr) continue;
        ::SetWindowPos(page->Handle(), HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                       SWP_NOACTIVATE);
    }
}

void Win32TabStrip::ShowActivePage() {
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        pages_[i]->SetVisible(static_cast<int>(i) + 1 == active_);
    }
}

bool Win32TabStrip::OnNotify(NMHDR& header, LRESULT&) {
    // Only a tab change by the user arrives here. TCM_GETCURSEL gives -1 when nothing is selected;
    // that becomes 0 and is rejected. The method returns false, so the notification still gets
    // default handling.
    if (header.code != TCN_SELCHANGE || Handle() == nullptr) return false;
    const int tab = static_cast<int>(::SendMessageW(Handle(), TCM_GETCURSEL, 0, 0)) + 1;
    if (tab < 1 || tab > TabCount()) return false;
    active_ = tab;
    ShowActivePage();
    Fire(onTabChange, tab);
    return false;
}

// ------------------------------------------------------------------------ Timer

Win32Timer::Win32Timer(Win32Window* owner, std::string name, std::uint32_t intervalMs)
    : owner_(owner != nullptr ? owner->Handle() : nullptr),
      id_(owner != nullptr ? owner->AddTimer(this) : 0),
      name_(std::move(name)),
      interval_(intervalMs) {}

Win32Timer::~Win32Timer() {
    *alive_ = false;
    if (owner_ == nullptr) return;
    // The system timer exists only while the timer is enabled.
    if (enabled_) ::KillTimer(owner_, id_);
    // The window may be gone already; then it has no table to leave.
    if (auto* window = dynamic_cast<Win32Window*>(Control::FromHandle(owner_))) window->RemoveTimer(id_);
}

void Win32Timer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (owner_ == nullptr) return;
    // With an interval of 0, enabling only sets the flag, and no system timer runs.
    if (enabled && interval_ > 0) {
        ::SetTimer(owner_, id_, interval_, nullptr);
    } else {
        ::KillTimer(owner_, id_);
    }
}

void Win32Timer::Tick() {
    // A tick that arrives while this timer's handler runs (it yielded) is dropped.
    if (!enabled_ || ticking_) return;
    // A copy of the flag stays readable even if the handler destroys this timer; ticking_ is reset
    // only while the object still exists.
    const std::shared_ptr<bool> alive = alive_;
    ticking_ = true;
    Fire(onTick);
    if (*alive) ticking_ = false;
}

// ------------------------------------------------------------------------ Menu

Win32MenuItem::Win32MenuItem(HMENU menu, HWND bar, UINT id, std::string name, std::string caption)
    : menu_(menu), bar_(bar), id_(id), name_(std::move(name)), caption_(std::move(caption)) {}

// The caption is set by command id, not by position. The stored caption changes even if the system
// call fails.
void Win32MenuItem::SetCaption(std::string_view caption) {
    caption_ = caption;
    std::wstring text = Wide(caption);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = text.data();
    ::SetMenuItemInfoW(menu_, id_, FALSE, &info);
    Changed();
}

void Win32MenuItem::SetChecked(bool checked) {
    ::CheckMenuItem(menu_, id_, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

bool Win32MenuItem::Checked() const {
    const UINT state = ::GetMenuState(menu_, id_, MF_BYCOMMAND);
    // GetMenuState returns -1 for an item the menu no longer has, and that counts as unchecked.
    return state != static_cast<UINT>(-1) && (state & MF_CHECKED) != 0;
}

void Win32MenuItem::SetEnabled(bool enabled) {
    ::EnableMenuItem(menu_, id_, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    Changed();
}

bool Win32MenuItem::Enabled() const {
    const UINT state = ::GetMenuState(menu_, id_, MF_BYCOMMAND);
    // A missing item counts as disabled, and grayed and disabled both count as not enabled.
    return state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) == 0;
}

void Win32MenuItem::Click() {
    // A click on a disabled item, whether from the menu or from code, fires nothing.
    if (Enabled()) Fire(onClick);
}

void Win32MenuItem::Changed() {
    // Only items of a menu bar carry bar_, and the bar is redrawn only while its window still
    // exists.
    if (bar_ != nullptr && ::IsWindow(bar_)) ::DrawMenuBar(bar_);
}

// owned_ holds the menu only when this object owns it. Submenus get a nextId_ that points at the
// top menu's counter, so command ids stay unique across a whole menu tree; a top menu uses its own
// ownIds_.
Win32Menu::Win32Menu(HWND owner, HMENU menu, bool owned, bool menuBar, std::string name, UINT* nextId)
    : owned_(owned ? menu : nullptr),
      menu_(menu),
      owner_(owner),
      menuBar_(menuBar),
      name_(std::move(name)),
      nextId_(nextId != nullptr ? nextId : &ownIds_) {}

ui::MenuItem& Win32Menu::AddItem(std::string_view name, std::string_view caption) {
    // Takes the next id from the shared counter. The item knows the bar window only when this menu
    // is a bar.
    const UINT id = (*nextId_)++;
    ::AppendMenuW(menu_, MF_STRING, id, Wide(caption).c_str());
    items_.push_back(std::make_unique<Win32MenuItem>(menu_, menuBar_ ? owner_ : nullptr, id, std::string(name),
                                                     std::string(caption)));
    Changed();
    return *items_.back();
}

void Win32Menu::AddSeparator() {
    ::AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    Changed();
}

ui::Menu& Win32Menu::AddSubmenu(std::string_view name, std::string_view caption) {
    const HMENU sub = ::CreatePopupMenu();
    // Appended, the submenu belongs to this menu's HMENU.
    ::AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), Wide(caption).c_str());
    // The submenu object does not own its HMENU; it shares this menu's owner window and id counter
    // and is never a bar itself.
    submenus_.push_back(std::make_unique<Win32Menu>(owner_, sub, false, false, std::string(name), nextId_));
    Changed();
    return *submenus_.back();
}

void Win32Menu::Popup(std::string_view defaultItem) {
    // A null owner, as in the detached bar, cannot show a menu.
    if (owner_ == nullptr || menu_ == nullptr) return;
    // Held-back changes go out first, because the menu runs its own message loop until the user
    // chooses.
    ShowPendingChanges();
    // An empty or unknown name clears the default item, which is what -1 means.
    Win32MenuItem* chosenDefault = defaultItem.empty() ? nullptr : FindItem(defaultItem);
    ::SetMenuDefaultItem(menu_, chosenDefault != nullptr ? chosenDefault->Id() : static_cast<UINT>(-1), FALSE);
    POINT at{};
    ::GetCursorPos(&at);
    // Without the foreground the menu of a tray icon would not close when the user clicks away.
    ::SetForegroundWindow(owner_);
    // TPM_RETURNCMD hands back the chosen id instead of posting WM_COMMAND, and TPM_NONOTIFY keeps
    // notifications away from the owner. The empty message posted right after is the usual step
    // that lets the next popup of the same owner work.
    const UINT command = static_cast<UINT>(::TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                                            at.x, at.y, 0, owner_, nullptr));
    ::PostMessageW(owner_, WM_NULL, 0, 0);
    // 0 means the menu was dismissed without a choice.
    if (command == 0) return;
    if (Win32MenuItem* item = FindItem(command)) item->Click();
}

// Searches depth first, this menu's items before its submenus. The first match wins, so with
// duplicate names or ids the item earliest in that order is found.
Win32MenuItem* Win32Menu::FindItem(UINT id) {
    for (auto& item : items_) {
        if (item->Id() == id) return item.get();
    }
    for (auto& sub : submenus_) {
        if (Win32MenuItem* item = sub->FindItem(id)) return item;
    }
    return nullptr;
}

Win32MenuItem* Win32Menu::FindItem(std::string_view name) {
    for (auto& item : items_) {
        if (item->Name() == name) return item.get();
    }
    for (auto& sub : submenus_) {
        if (Win32MenuItem* item = sub->FindItem(name)) return item;
    }
    return nullptr;
}

void Win32Menu::Changed() {
    // The window does not draw popup menus, so only a bar needs redrawing.
    if (menuBar_ && owner_ != nullptr && ::IsWindow(owner_)) ::DrawMenuBar(owner_);
}

}  // namespace velnor::platform::win32
