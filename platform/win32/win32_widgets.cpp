/*
 * Binds the program's widgets to Windows windows. Each Control object is found from its HWND
 * through one process-wide map. The map is filled at WM_NCCREATE for the program's own window
 * classes and right after creation for subclassed system controls, and cleared at WM_NCDESTROY or
 * when the object is destroyed. Every message goes through a guarded class procedure to the
 * object's OnMessage, and container windows pass WM_COMMAND, WM_NOTIFY and colour requests on to
 * the child's object. Changes that need not show at once wait in a shared batch;
 * ShowPendingChanges writes it out when called, when due, or from a thread timer that also runs
 * inside the system's own loops.
 */
#include "platform/win32/win32_widgets.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/text.h"
#include "platform/win32/win32_services.h"
#include "resources/resource_ids.h"

namespace velnor::platform::win32 {

namespace {

// The executable's module handle, under which the window classes are registered and the picture
// resources are found.
HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

// A device context of the screen for as long as the object lives.
class ScreenDC {
public:
    // GetDC with a null window gives the screen's device context, which MakeFont uses to read the
    // vertical pixels per inch.
    ScreenDC() : dc_(::GetDC(nullptr)) {}
    ~ScreenDC() {
        if (dc_ != nullptr) ::ReleaseDC(nullptr, dc_);
    }
    ScreenDC(const ScreenDC&) = delete;
    ScreenDC& operator=(const ScreenDC&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

class WindowDC {
public:
    // Released against the same window it came from; a null window gives the screen's context, so
    // the twips conversions still get a resolution.
    explicit WindowDC(HWND window) : window_(window), dc_(::GetDC(window)) {}
    ~WindowDC() {
        if (dc_ != nullptr) ::ReleaseDC(window_, dc_);
    }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    HDC get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// The message font of the desktop, as dialogs show it.
UniqueFont MakeMessageFont(bool bold) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    // The first try uses the full structure size of the headers the program is built with.
    bool ok = ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0) != 0;
    if (!ok) {
        // Before Vista the structure ends before its last field.
        metrics.cbSize = offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth);
        ok = ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0) != 0;
    }
    LOGFONTW font{};
    if (ok) {
        font = metrics.lfMessageFont;
    } else {
        ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
    }
    if (bold) font.lfWeight = FW_BOLD;
    return UniqueFont(::CreateFontIndirectW(&font));
}

HFONT DefaultFont() {
    // Created on first use and kept until exit, so the one HFONT that every control shares is
    // never deleted while a control uses it.
    static const UniqueFont font = MakeMessageFont(false);
    return font.get();
}

HFONT BoldFont() {
    static const UniqueFont font = MakeMessageFont(true);
    return font.get();
}

UINT_PTR NextControlId() {
    static UINT_PTR id = 0;
    // Cycles through 1 to 0xFFFF and never gives 0: after 0xFFFF, 0xFFFF % 0xFFFF + 1 is 1 again.
    // The ids fit the low word that WM_COMMAND carries.
    id = id % 0xFFFF + 1;
    return id;
}

struct ParentInfo {
    // A parent that is not a ContainerControl leaves a null window and a white background; a null
    // window makes the control constructors create no window at all.
    HWND window = nullptr;
    COLORREF background = RGB(255, 255, 255);
};

ParentInfo ParentOf(ui::Container& parent) {
    ParentInfo info;
    if (auto* container = dynamic_cast<ContainerControl*>(&parent)) {
        info.window = container->Handle();
        info.background = container->Background();
    }
    return info;
}

}  // namespace

// ------------------------------------------------------------------------ helpers

void ReportEscapedException(std::exception_ptr escaped) noexcept {
    // The outer try keeps a failure while building or showing the report, such as running out of
    // memory, from leaving this noexcept function.
    try {
        std::string what = "an unknown error";
        try {
            // Rethrown only to read what(); an exception that is not a std::exception keeps the
            // generic wording.
            std::rethrow_exception(escaped);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        // Held-back changes are shown first, so the windows behind the modal box show their latest
        // state.
        ShowPendingChanges();
        const std::string text = "The last action stopped on an unexpected error:\r\n" + what +
                                 "\r\n\r\nThe program goes on; you may repeat the action.";
        ::MessageBoxW(::GetActiveWindow(), Wide(text).c_str(), Wide(VELNOR_PROGRAM_TITLE).c_str(),
                      MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    } catch (...) {
        // Not even the report could be made (no memory): the program still goes on.
    }
}

std::string WindowText(HWND window) {
    if (window == nullptr) return {};
    const int length = ::GetWindowTextLengthW(window);
    if (length <= 0) return {};
    // One more character for the terminator. The string is then cut to the count actually copied,
    // since the length asked for first can be larger than the text.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = ::GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return Narrow(text);
}

void SetWindowTextUtf8(HWND window, std::string_view text) {
    if (window != nullptr) ::SetWindowTextW(window, Wide(text).c_str());
}

std::string TextAsKept(std::string_view text) {
    const std::wstring wide = Wide(text);
    // Round trip through UTF-16, then cut at the first NUL, so the kept text equals what a window
    // will hold: "ab\0cd" is kept as "ab".
    return Narrow(std::wstring_view(wide.c_str()));
}

UniqueFont MakeFont(const ui::Font& description) {
    LOGFONTW font{};
    ::GetObjectW(DefaultFont(), sizeof font, &font);
    if (!description.face.empty()) CopyCapped(font.lfFaceName, LF_FACESIZE, Wide(description.face));
    if (description.points > 0) {
        const ScreenDC screen;
        // A negative height asks for character height in pixels: 10 points at 96 pixels per inch
        // give MulDiv(10, 96, 72) = 13, stored as -13. A width of 0 lets the system pick the
        // matching width.
        font.lfHeight = -::MulDiv(description.points, ::GetDeviceCaps(screen.get(), LOGPIXELSY), 72);
        font.lfWidth = 0;
    }
    font.lfWeight = description.bold ? FW_BOLD : FW_NORMAL;
    font.lfUnderline = description.underline ? TRUE : FALSE;
    return UniqueFont(::CreateFontIndirectW(&font));
}

int PictureResourceId(ui::Picture picture) {
    // Pictures map to resource numbers by adding their enum value to a fixed base.
    return VELNOR_PICTURE_BASE + static_cast<int>(picture);
}

// The resource numbers in resources/resource_ids.h follow the picture values.
static_assert(VELNOR_PIC_PIC1 == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::pic1));
static_assert(VELNOR_PIC_PIC14 == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::pic14));
static_assert(VELNOR_PIC_CAUTION == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::picCaution));
static_assert(VELNOR_PIC_FOLHID == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::picFolHid));
static_assert(VELNOR_PIC_FILEHID == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::picFileHid));
static_assert(VELNOR_PIC_TREE_FOLDER == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::TreeFolder));
static_assert(VELNOR_PIC_TREE_FOLDER_OPEN == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::TreeFolderOpen));
static_assert(VELNOR_PIC_TREE_FIXED_DISK == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::TreeFixedDisk));
static_assert(VELNOR_PIC_TREE_CD_DRIVE == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::TreeCdDrive));
static_assert(VELNOR_PIC_TREE_REMOVABLE == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::TreeRemovable));
static_assert(VELNOR_PIC_TREE_COMPUTER == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::TreeComputer));
static_assert(VELNOR_PIC_TREE_SYSTEM_AREAS == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::TreeSystemAreas));
static_assert(VELNOR_PIC_TREE_PROCESSES == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::TreeProcesses));
static_assert(VELNOR_PIC_TREE_REGISTRY == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::TreeRegistry));
static_assert(VELNOR_PIC_TREE_STARTUP == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::TreeStartup));
static_assert(VELNOR_PIC_TREE_DOCUMENTS == VELNOR_PICTURE_BASE + static_cast<int>(ui::Picture::TreeDocuments));

UniqueIcon LoadPicture(ui::Picture picture, int size) {
    // The icon is loaded at size by size pixels and without LR_SHARED, so the UniqueIcon owns it;
    // a missing resource gives an empty icon.
    return UniqueIcon(static_cast<HICON>(
        ::LoadImageW(Instance(), MAKEINTRESOURCEW(PictureResourceId(picture)), IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
}

UniqueImageList MakeImageList(const std::vector<ui::Picture>& pictures) {
    const int count = static_cast<int>(pictures.size());
    // 16-pixel 32-bit images with a mask, room for every picture at first, growing by 4.
    UniqueImageList list(::ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, count, 4));
    if (!list) return list;
    ::ImageList_SetImageCount(list.get(), static_cast<UINT>(count));
    for (int i = 0; i < count; ++i) {
        const UniqueIcon icon = LoadPicture(pictures[static_cast<std::size_t>(i)]);
        if (icon) ::ImageList_ReplaceIcon(list.get(), i, icon.get());
    }
    return list;
}

UniqueIcon ShellFileIcon(std::string_view path, int size) {
    const ComScope com;
    SHFILEINFOW info{};
    // The executable type is not asked for: with it the shell answers that alone, no icon.
    const UINT flags = SHGFI_ICON | SHGFI_DISPLAYNAME | SHGFI_TYPENAME | (size == 16 ? SHGFI_SMALLICON : SHGFI_LARGEICON);
    // A zero result means the shell knows no such file. The icon handed back belongs to the
    // caller, and a size of 16 asks for the small icon, anything else for the large one.
    if (::SHGetFileInfoW(Wide(path).c_str(), 0, &info, sizeof info, flags) == 0) return UniqueIcon();
    return UniqueIcon(info.hIcon);
}

HWND HandleOf(const ui::Widget& widget) {
    const auto* control = dynamic_cast<const Control*>(&widget);
    // Widgets of another binding have no Control and give a null handle.
    return control == nullptr ? nullptr : control->Handle();
}

// ------------------------------------------------------------------------ batches

namespace {

// The objects that hold changes their windows do not show yet, and when the last batch went out.
// A timer of the thread shows a batch that no yield or wait shows (inside the system's own loops:
// a dragged window, a menu); it stops after a whole interval without changes.
struct PendingBatch {
    // Controls in the order they asked, shown from the back; each appears at most once, guarded by
    // its pending_ flag.
    std::vector<Control*> controls;
    std::uint64_t lastShown = 0;  // in milliseconds
    // Id of the thread timer, 0 while none runs.
    UINT_PTR timer = 0;
    // Set by every ShowPendingChanges and cleared by every tick, so a tick can tell whether the
    // batch went out during the last interval.
    bool shownSinceTick = false;
    // Keeps ShowPendingChanges from entering itself again.
    bool showing = false;
};

// Milliseconds of a steady clock finer than the tick count (which some systems step by 16 ms).
std::uint64_t NowMs() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        // The frequency is read once and then reused; 0 marks a counter that cannot be used.
        return ::QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : 0;
    }();
    LARGE_INTEGER now;
    if (frequency == 0 || !::QueryPerformanceCounter(&now)) return ::GetTickCount64();
    // Seconds and remainder are scaled apart so the count never overflows through the
    // multiplication by 1000.
    return static_cast<std::uint64_t>(now.QuadPart / frequency * 1000 + now.QuadPart % frequency * 1000 / frequency);
}

PendingBatch& Batch() {
    static PendingBatch* batch = new PendingBatch;  // outlives every control, also at exit
    return *batch;
}

void ShowBatchOnTick() {
    PendingBatch& batch = Batch();
    if (!batch.controls.empty()) {
        // Changes wait and nothing went out since the last tick, so the tick shows them.
        if (!batch.shownSinceTick) ShowPendingChanges();
    } else if (!batch.shownSinceTick) {
        // A whole interval without a change: the work is over.
        ::KillTimer(nullptr, batch.timer);
        batch.timer = 0;
    }
    // A tick that showed the batch clears the flag as well, so the following tick stops the timer
    // unless new changes arrived by then.
    batch.shownSinceTick = false;
}

void CALLBACK BatchTimerTick(HWND, UINT, UINT_PTR, DWORD) {
    // The timer has no window, so its callback runs when the thread's message loop, or a loop of
    // the system such as a menu or a window drag, dispatches WM_TIMER.
    Guarded([] { ShowBatchOnTick(); });
}

void Enqueue(Control* control) {
    PendingBatch& batch = Batch();
    batch.controls.push_back(control);
    // The first control to wait starts the timer, and SetTimer with a null window hands back a new
    // id.
    if (batch.timer == 0) batch.timer = ::SetTimer(nullptr, 0, kShowIntervalMs, BatchTimerTick);
}

void Dequeue(Control* control) {
    auto& controls = Batch().controls;
    // Removes every entry of the control, so nothing left in the batch points at it.
    controls.erase(std::remove(controls.begin(), controls.end(), control), controls.end());
}

// The object behind each window of the binding.
std::unordered_map<HWND, Control*>& Objects() {
    // Allocated and never freed, like the batch, so lookups from windows that die at exit still
    // work.
    static auto* objects = new std::unordered_map<HWND, Control*>;
    return *objects;
}

}  // namespace

void ShowPendingChanges() {
    PendingBatch& batch = Batch();
    // Nothing to do when the batch is empty or already being shown.
    if (batch.showing || batch.controls.empty()) return;
    // A ShowChanges that leads back here, for example through a message it sends, returns at once
    // instead of walking the list a second time.
    batch.showing = true;
    // A control leaves the list before it shows its changes, so that a control destroyed meanwhile
    // is simply no longer there.
    while (!batch.controls.empty()) {
        Control* control = batch.controls.back();
        batch.controls.pop_back();
        control->ShowPending();
    }
    batch.showing = false;
    // lastShown dates the batch for ShowPendingChangesWhenDue.
    batch.lastShown = NowMs();
    batch.shownSinceTick = true;
}

void ShowPendingChangesWhenDue() {
    const PendingBatch& batch = Batch();
    // With lastShown at 1000 and the clock at 1040, the changes go out only if kShowIntervalMs is
    // 40 or less.
    if (!batch.controls.empty() && NowMs() - batch.lastShown >= kShowIntervalMs) ShowPendingChanges();
}

// ------------------------------------------------------------------------ Control

Control::~Control() {
    // The batch is left before the window goes, so it never holds a pointer to this object.
    if (pending_) Dequeue(this);
    DestroyControl();
}

Control* Control::FromHandle(HWND window) {
    // Null for a null handle and for any window that has no object in the map, including one whose
    // object called Forget.
    if (window == nullptr) return nullptr;
    const auto& objects = Objects();
    const auto it = objects.find(window);
    return it == objects.end() ? nullptr : it->second;
}

void Control::Attach(HWND window) {
    hwnd_ = window;
    // A later Attach of the same window replaces the object it maps to.
    Objects()[window] = this;
}

void Control::CreateSystemChild(HWND parent, const wchar_t* windowClass, std::string_view text, DWORD style,
                                DWORD exStyle, const ui::Rect& rect) {
    // No parent, no window; Handle() stays null, and the methods that need it check for that.
    if (parent == nullptr) return;
    const HWND window = ::CreateWindowExW(exStyle, windowClass, Wide(text).c_str(), style | WS_CHILD, rect.x, rect.y,
                                          rect.w, rect.h, parent, reinterpret_cast<HMENU>(NextControlId()), Instance(),
                                          nullptr);
    if (window == nullptr) return;
    // Messages sent while CreateWindowExW ran reached the control's class procedure directly. From
    // here on, SystemClassProc sees them, and the procedure it replaced is kept for CallDefault.
    Attach(window);
    systemProc_ = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Control::SystemClassProc)));
    ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultFont()), FALSE);
}

// Passes this as the creation parameter; OwnClassMessage attaches the window at WM_NCCREATE, so
// hwnd_ is set only if creation got that far. Only a child window gets a control id, since for a
// top-level window that argument is a menu handle.
void Control::CreateOwn(const wchar_t* windowClass, std::string_view text, DWORD style, DWORD exStyle, int x, int y,
                        int w, int h, HWND parent) {
    // WM_NCCREATE connects the window to this object (OwnClassProc).
    ::CreateWindowExW(exStyle, windowClass, Wide(text).c_str(), style, x, y, w, h, parent,
                      (style & WS_CHILD) != 0 ? reinterpret_cast<HMENU>(NextControlId()) : nullptr, Instance(), this);
    if (hwnd_ != nullptr) ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultFont()), FALSE);
}

LRESULT Control::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return CallDefault(message, wParam, lParam);
}

LRESULT Control::CallDefault(UINT message, WPARAM wParam, LPARAM lParam) {
    // Subclassed system controls go to their saved procedure, the program's own classes to
    // DefWindowProcW.
    return systemProc_ != nullptr ? ::CallWindowProcW(systemProc_, hwnd_, message, wParam, lParam)
                                  : ::DefWindowProcW(hwnd_, message, wParam, lParam);
}

void Control::ShowWithNextBatch() {
    // pending_ keeps a control in the batch at most once, and a control without a window never
    // enters it.
    if (pending_ || hwnd_ == nullptr) return;
    pending_ = true;
    Enqueue(this);
}

void Control::ShowPending() {
    // Used for an immediate show as well, in which case the control also leaves the batch.
    if (pending_) Dequeue(this);
    pending_ = false;
    if (hwnd_ != nullptr) ShowChanges();
}

void Control::Forget() {
    if (hwnd_ == nullptr) return;
    // A system control keeps the binding's procedure, which hands its last messages to the class.
    Objects().erase(hwnd_);
    hwnd_ = nullptr;
    if (pending_) Dequeue(this);
    pending_ = false;
}

void Control::DestroyControl() {
    const HWND window = hwnd_;
    if (window == nullptr) return;
    // Disconnected first, so that nothing the destruction sends reaches a dying object.
    Forget();
    ::DestroyWindow(window);
}

LRESULT CALLBACK Control::OwnClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Runs through Guarded with 0 as the fallback result it is given.
    return Guarded(LRESULT{0}, [=] { return OwnClassMessage(window, message, wParam, lParam); });
}

LRESULT CALLBACK Control::SystemClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Guarded(LRESULT{0}, [=] { return SystemClassMessage(window, message, wParam, lParam); });
}

LRESULT Control::OwnClassMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Control* self = nullptr;
    // WM_NCCREATE carries the object in the creation parameters. Messages that come earlier, such
    // as WM_GETMINMAXINFO for a top-level window, find no object and get default handling.
    if (message == WM_NCCREATE) {
        self = static_cast<Control*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        if (self != nullptr) self->Attach(window);
    } else {
        self = FromHandle(window);
    }
    if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    // WM_NCDESTROY is the last message a window gets, whether this object or the system destroys
    // it, so the object lets go of the handle here.
    if (message == WM_NCDESTROY) {
        self->Forget();
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    return self->OnMessage(message, wParam, lParam);
}

LRESULT Control::SystemClassMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Control* self = FromHandle(window);
    // The object is gone: GetClassLongPtrW gives the procedure the control's class registered.
    if (self == nullptr) {
        // The object is gone: the control's own class procedure does the rest.
        const auto classProc = reinterpret_cast<WNDPROC>(::GetClassLongPtrW(window, GCLP_WNDPROC));
        return ::CallWindowProcW(classProc, window, message, wParam, lParam);
    }
    if (message == WM_NCDESTROY) {
        // The saved procedure is read before Forget, and the final message still reaches it.
        const WNDPROC classProc = self->systemProc_;
        self->Forget();
        return ::CallWindowProcW(classProc, window, message, wParam, lParam);
    }
    return self->OnMessage(message, wParam, lParam);
}

// ------------------------------------------------------------------------ TextControl

void TextControl::TextAtCreation(std::string_view text) { text_ = shown_ = TextAsKept(text); }

void TextControl::ShowText(std::string_view text, When when) {
    // text_ is what the program wants and shown_ is what the window holds. Text that is the same
    // once kept changes nothing, so repeated calls cost no messages.
    std::string next = TextAsKept(text);
    if (next == text_) return;
    text_ = std::move(next);
    if (when == When::Now) {
        ShowPending();  // with anything else this object held back
    } else {
        ShowWithNextBatch();
    }
}

void TextControl::ShowChanges() {
    // Nothing is sent when the window already holds the wanted text.
    if (shown_ == text_) return;
    shown_ = text_;
    // settingText_ keeps OnMessage from handling this WM_SETTEXT as a change from outside and
    // calling TextChanged twice.
    settingText_ = true;
    SetWindowTextUtf8(Handle(), shown_);
    settingText_ = false;
    TextChanged();
}

LRESULT TextControl::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Only WM_SETTEXT from elsewhere is tracked. A successful one becomes both the wanted and the
    // shown text, so a change still waiting in the batch does not overwrite it.
    if (message != WM_SETTEXT || settingText_) return Control::OnMessage(message, wParam, lParam);
    const LRESULT result = Control::OnMessage(message, wParam, lParam);
    if (result) {
        text_ = shown_ = lParam != 0 ? Narrow(reinterpret_cast<const wchar_t*>(lParam)) : std::string();
        TextChanged();
    }
    return result;
}

// ------------------------------------------------------------------------ ContainerControl

ContainerControl::ContainerControl(COLORREF background)
    : background_(background), brush_(::CreateSolidBrush(background)) {}

LRESULT ContainerControl::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // A control's WM_COMMAND carries its window; menus and accelerators carry 0 and go on
            // to the default handling.
            if (lParam != 0) {
                if (Control* child = FromHandle(reinterpret_cast<HWND>(lParam))) {
                    child->OnCommand(HIWORD(wParam));
                    return 0;
                }
            }
            break;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (Control* child = FromHandle(header->hwndFrom)) {
                LRESULT result = 0;
                // A child that returns true has handled the notification and set the result.
                if (child->OnNotify(*header, result)) return result;
            }
            break;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: {
            const auto dc = reinterpret_cast<HDC>(wParam);
            ::SetBkColor(dc, background_);
            if (Control* child = FromHandle(reinterpret_cast<HWND>(lParam))) {
                if (const HBRUSH brush = child->OnColour(dc)) return reinterpret_cast<LRESULT>(brush);
            }
            return reinterpret_cast<LRESULT>(brush_.get());
        }
        case WM_ERASEBKGND: {
            RECT client;
            ::GetClientRect(Handle(), &client);
            ::FillRect(reinterpret_cast<HDC>(wParam), &client, brush_.get());
            // 1 tells the system that the background is erased.
            return 1;
        }
        default:
            break;
    }
    return TextControl::OnMessage(message, wParam, lParam);
}

// ------------------------------------------------------------------------ Window

Win32Window::Win32Window(const ui::WindowDescription& description) : Widget(description.name, description.background), description_(description) {
    // The width and height of the description are the client area, and the frame is added from
    // this style by AdjustWindowRectEx.
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    if (description.minimizeBox) style |= WS_MINIMIZEBOX;
    if (description.maximizeBox) style |= WS_MAXIMIZEBOX;
    const DWORD exStyle = WS_EX_CONTROLPARENT | (description.toolWindow ? WS_EX_TOOLWINDOW : 0);
    HWND owner = nullptr;
    // A hidden popup owner keeps the window out of the taskbar. A tool window already has no
    // button, so it gets no owner.
    if (!description.taskbarButton && !description.toolWindow) {
        // An owned window gets no taskbar button; its owner is never shown.
        taskbarOwner_.reset(::CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                              Instance(), nullptr));
        owner = taskbarOwner_.get();
    }
    RECT frame{0, 0, description.width, description.height};
    ::AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT around{};
    if (const HWND centreOn = description.owner ? reinterpret_cast<HWND>(description.owner->NativeHandle()) : nullptr;
        centreOn == nullptr || !::GetWindowRect(centreOn, &around)) {
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
    }
    // Centred on the owner window when it has one, otherwise on the work area. With a work area of
    // 0 to 1920 and a width of 800, x is 560; a window wider than the area starts at its left edge
    // instead of before it.
    const int x = std::max<int>(around.left, around.left + (around.right - around.left - width) / 2);
    const int y = std::max<int>(around.top, around.top + (around.bottom - around.top - height) / 2);
    CreateOwn(kWindowClass, description.caption, style, exStyle, x, y, width, height, owner);
    TextAtCreation(description.caption);
    // Without a close box, Close in the system menu is grayed.
    if (Handle() != nullptr && !description.closeBox) {
        ::EnableMenuItem(::GetSystemMenu(Handle(), FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    }
}

Win32Window::~Win32Window() {
    // The menu bar belongs to menuBar_, not to the window that is about to go.
    if (Handle() != nullptr && menuBar_) ::SetMenu(Handle(), nullptr);
    DestroyControl();
}

void Win32Window::SetCaption(std::string_view caption) { ShowText(caption, When::Now); }
std::string Win32Window::Caption() const { return ShownText(); }

void Win32Window::Show() {
    if (Handle() == nullptr) return;
    // Held-back changes go out first, so the window appears with its current contents.
    ShowPendingChanges();
    ::ShowWindow(Handle(), SW_SHOWNORMAL);
}

void Win32Window::Hide() {
    if (Handle() != nullptr) ::ShowWindow(Handle(), SW_HIDE);
}

void Win32Window::Minimize() {
    if (Handle() == nullptr) return;
    // onMinimize is for the user's minimising; this one is the program's own.
    minimizingByCode_ = true;
    ::ShowWindow(Handle(), SW_MINIMIZE);
    minimizingByCode_ = false;
}

void Win32Window::Restore() {
    if (Handle() == nullptr || !::IsIconic(Handle())) return;
    ShowPendingChanges();
    ::ShowWindow(Handle(), SW_RESTORE);
}

bool Win32Window::Minimized() const { return Handle() != nullptr && ::IsIconic(Handle()); }

void Win32Window::SetTopmost(bool on) {
    if (Handle() == nullptr) return;
    if (!on && taskbarOwner_) {
        // Some implementations place an owned window right above its owner and so keep it
        // topmost when the owner lies next below it: the hidden owner goes to the bottom first.
        ::SetWindowPos(taskbarOwner_.get(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    ::SetWindowPos(Handle(), on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

bool Win32Window::Topmost() const {
    return Handle() != nullptr && (::GetWindowLongPtrW(Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

void Win32Window::BringToForeground() {
    if (Handle() != nullptr) ::SetForegroundWindow(Handle());
}

void Win32Window::Redraw() {
    ShowPendingChanges();
    if (Handle() != nullptr) ::RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void Win32Window::Close() {
    // closed_ stops a second WM_CLOSE once the window is on its way out.
    if (Handle() != nullptr && !closed_) ::SendMessageW(Handle(), WM_CLOSE, 0, 0);
}

int Win32Window::TwipsToPixelsX(int twips) const {
    const WindowDC dc(Handle());
    const int dpi = dc.get() != nullptr ? ::GetDeviceCaps(dc.get(), LOGPIXELSX) : 96;
    // 1440 twips make an inch, so 1440 twips at 96 pixels per inch give 96 pixels and 15 twips
    // give 1; a window without a context counts as 96.
    return twips * dpi / 1440;
}

int Win32Window::TwipsToPixelsY(int twips) const {
    const WindowDC dc(Handle());
    const int dpi = dc.get() != nullptr ? ::GetDeviceCaps(dc.get(), LOGPIXELSY) : 96;
    return twips * dpi / 1440;
}

UINT_PTR Win32Window::AddTimer(Win32Timer* timer) {
    // Ids are per window. WM_TIMER brings the same id back in wParam, and OnMessage finds the
    // timer by it.
    const UINT_PTR id = nextTimerId_++;
    timers_[id] = timer;
    return id;
}

void Win32Window::RemoveTimer(UINT_PTR id) { timers_.erase(id); }

Win32Menu& Win32Window::MenuBar() {
    // The bar is made on first use and owned by this window.
    if (!menuBar_) {
        const HMENU bar = ::CreateMenu();
        menuBar_ = std::make_unique<Win32Menu>(Handle(), bar, true, true, Name() + ".menubar", nullptr);
        if (Handle() != nullptr) {
            ::SetMenu(Handle(), bar);
            // A new bar takes height from the client area, so the frame grows to keep the
            // described client size.
            KeepClientSize();
        }
    }
    return *menuBar_;
}

void Win32Window::KeepClientSize() {
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(Handle(), GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(::GetWindowLongPtrW(Handle(), GWL_EXSTYLE));
    RECT frame{0, 0, description_.width, description_.height};
    ::AdjustWindowRectEx(&frame, style, ::GetMenu(Handle()) != nullptr, exStyle);
    ::SetWindowPos(Handle(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::SetControlTooltip(HWND control, std::string_view text) {
    if (Handle() == nullptr || control == nullptr) return;
    // One tooltip window serves all the window's controls; it is made on first use, and if it
    // cannot be made the tip is skipped.
    if (!tooltip_) {
        tooltip_.reset(::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Handle(), nullptr,
                                         Instance(), nullptr));
        if (!tooltip_) return;
    }
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    // TTF_IDISHWND makes uId the control's handle, and TTF_SUBCLASS lets the tooltip watch that
    // control's mouse messages itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = Handle();
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    ::SendMessageW(tooltip_.get(), TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    if (text.empty()) return;
    std::wstring wide = Wide(text);
    tool.lpszText = wide.data();
    ::SendMessageW(tooltip_.get(), TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

LRESULT Win32Window::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: {
            if (closed_) return 0;
            // A close handler that throws keeps the window open.
            if (onQueryClose && !Guarded(false, [this] { return onQueryClose(); })) return 0;
            // Set before DestroyWindow, so a WM_CLOSE sent during the destruction is ignored.
            closed_ = true;
            ::DestroyWindow(Handle());
            return 0;
        }
        case WM_DESTROY:
            if (menuBar_) {
                ::SetMenu(Handle(), nullptr);
                menuBar_->DetachFromWindow();
            }
            break;
        case WM_SIZE:
            // Only a minimize by the user fires onMinimize.
            if (wParam == SIZE_MINIMIZED && !minimizingByCode_) Fire(onMinimize);
            break;
        case WM_TIMER:
            // Ticks with an id no timer holds go on to the default handling.
            if (const auto it = timers_.find(wParam); it != timers_.end()) {
                it->second->Tick();
                return 0;
            }
            break;
        case kTrayCallbackMessage:
            // The low word of lParam is the mouse or keyboard message the tray icon received.
            Fire(onTrayEvent, static_cast<int>(LOWORD(lParam)));
            return 0;
        case WM_COMMAND:
            // lParam 0 with a high word of 0 marks a menu command; an accelerator would carry 1.
            if (lParam == 0 && HIWORD(wParam) == 0 && menuBar_) {
                if (Win32MenuItem* item = menuBar_->FindItem(static_cast<UINT>(LOWORD(wParam)))) {
                    item->Click();
                    return 0;
                }
            }
            break;
        default:
            break;
    }
    return ContainerControl::OnMessage(message, wParam, lParam);
}

// ------------------------------------------------------------------------ Panel

Win32Panel::Win32Panel(HWND parent, COLORREF background, const ui::ControlDescription& description, bool framed)
    : Widget(description.name, background), framed_(framed) {
    // Without a parent window the panel makes no window.
    if (parent == nullptr) return;
    CreateOwn(kPanelClass, description.caption, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT,
              description.rect.x, description.rect.y, description.rect.w, description.rect.h, parent);
    TextAtCreation(description.caption);
}

void Win32Panel::SetCaption(std::string_view caption) { ShowText(caption, When::Now); }

std::string Win32Panel::Caption() const { return ShownText(); }

void Win32Panel::TextChanged() {
    // A framed panel paints its caption itself, so a new caption needs a repaint.
    if (framed_ && Handle() != nullptr) ::InvalidateRect(Handle(), nullptr, TRUE);
}

LRESULT Win32Panel::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Only a framed panel paints itself; a plain one relies on the container's background erase.
    if (message == WM_PAINT && framed_) {
        PAINTSTRUCT paint;
        const HDC dc = ::BeginPaint(Handle(), &paint);
        PaintFrame(dc);
        ::EndPaint(Handle(), &paint);
        return 0;
    }
    return ContainerControl::OnMessage(message, wParam, lParam);
}

void Win32Panel::PaintFrame(HDC dc) {
    const HGDIOBJ oldFont = ::SelectObject(dc, DefaultFont());
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    RECT client;
    ::GetClientRect(Handle(), &client);
    RECT frame = client;
    // The line runs through the middle of the caption: with a text height of 16 the frame's top
    // edge is 8 pixels down.
    frame.top += metrics.tmHeight / 2;
    ::DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    const std::wstring caption = Wide(ShownText());
    if (!caption.empty()) {
        RECT text{8, 0, client.right - 8, metrics.tmHeight};
        ::DrawTextW(dc, caption.c_str(), -1, &text, DT_SINGLELINE | DT_CALCRECT | DT_HIDEPREFIX);
        RECT behind{text.left - 2, text.top, text.right + 2, text.bottom};
        ::FillRect(dc, &behind, BackgroundBrush());
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::DrawTextW(dc, caption.c_str(), -1, &text, DT_SINGLELINE | DT_HIDEPREFIX);
    }
    ::SelectObject(dc, oldFont);
}

// ------------------------------------------------------------------------ Button

Win32Button::Win32Button(HWND parent, const ui::ControlDescription& description) : Widget(description.name) {
    // A push-like check box: it looks like a push button and can stay pressed.
    CreateSystemChild(parent, WC_BUTTONW, description.caption, WS_VISIBLE | WS_TABSTOP | BS_CHECKBOX | BS_PUSHLIKE, 0,
                      description.rect);
    // The shown text starts as the caption, so the first batch sends nothing.
    TextAtCreation(description.caption);
}

// At once: the program decides what a press of the button does from its caption, so the user
// must see the caption that the program reads.
void Win32Button::SetCaption(std::string_view caption) { ShowText(caption, When::Now); }
std::string Win32Button::Caption() const { return ShownText(); }

void Win32Button::SetBold(bool bold) {
    bold_ = bold;
    // The shared default and bold fonts are never deleted, so switching between them needs no
    // clean-up; TRUE makes the button redraw.
    if (Handle() != nullptr) {
        ::SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(bold ? BoldFont() : DefaultFont()), TRUE);
    }
}

void Win32Button::SetPressed(bool pressed) {
    if (Handle() != nullptr) ::SendMessageW(Handle(), BM_SETCHECK, pressed ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool Win32Button::Pressed() const {
    return Handle() != nullptr && ::SendMessageW(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32Button::OnCommand(WORD code) {
    // A disabled button takes no click, not even a simulated one.
    if (code == BN_CLICKED && Enabled()) Fire(onClick);
}

// ------------------------------------------------------------------------ Label

Win32Label::Win32Label(HWND parent, const ui::ControlDescription& description, Lines lines) : Widget(description.name) {
    // The static control draws a path ellipsis on a single line only.
    const DWORD layout = lines == Lines::OnePath ? SS_LEFTNOWORDWRAP | SS_PATHELLIPSIS : SS_LEFT;
    // SS_NOTIFY is what makes the static send STN_CLICKED, and SS_NOPREFIX shows an ampersand as
    // written.
    CreateSystemChild(parent, WC_STATICW, description.caption, WS_VISIBLE | layout | SS_NOTIFY | SS_NOPREFIX, 0, description.rect);
    TextAtCreation(description.caption);
}

Win32Label::~Win32Label() { DestroyControl(); }

// A label's caption waits for the next batch, unlike a window's, a panel's or a button's.
void Win32Label::SetCaption(std::string_view caption) { ShowText(caption, When::WithNextBatch); }
std::string Win32Label::Caption() const { return ShownText(); }

void Win32Label::SetFont(const ui::Font& font) {
    UniqueFont next = MakeFont(font);
    // A font that cannot be made leaves the label's current font in place.
    if (!next || Handle() == nullptr) return;
    ::SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(next.get()), TRUE);
    font_ = std::move(next);  // the old font goes only after the label has let it go
}

void Win32Label::SetTextColour(ui::Colour colour) {
    colour_ = colour;
    hasColour_ = true;
    if (Handle() != nullptr) ::InvalidateRect(Handle(), nullptr, TRUE);
}

void Win32Label::OnCommand(WORD code) {
    if (code == STN_CLICKED) Fire(onClick);
}

HBRUSH Win32Label::OnColour(HDC dc) {
    // Only the low 24 bits of the colour are used. Returning null leaves the background to the
    // container's brush.
    if (hasColour_) ::SetTextColor(dc, static_cast<COLORREF>(colour_ & 0xFFFFFF));
    return nullptr;
}

// ------------------------------------------------------------------------ CheckBox

Win32CheckBox::Win32CheckBox(HWND parent, const ui::ControlDescription& description, int value) : Widget(description.name) {
    // Not an automatic box: the binding sets the state itself, so code and clicks agree.
    CreateSystemChild(parent, WC_BUTTONW, description.caption, WS_VISIBLE | WS_TABSTOP | BS_3STATE, 0, description.rect);
    TextAtCreation(description.caption);
    // 0 is unchecked, 1 checked and 2 grayed; any other value leaves the box as created.
    if (value >= 0 && value <= 2) Check(value);
}

void Win32CheckBox::Check(int value) {
    value_ = value;
    if (Handle() == nullptr) return;
    // checking_ marks this BM_SETCHECK as the binding's own, so OnMessage does not derive value_
    // from it again.
    checking_ = true;
    ::SendMessageW(Handle(), BM_SETCHECK, static_cast<WPARAM>(value), 0);
    checking_ = false;
}

void Win32CheckBox::SetValue(int value) {
    // A change from code fires onClick as a click would; setting the current value fires nothing.
    if (Handle() == nullptr || value < 0 || value > 2 || value == value_) return;
    Check(value);
    Fire(onClick);
}

void Win32CheckBox::OnCommand(WORD code) {
    if (code != BN_CLICKED || !Enabled()) return;
    // A click checks a grayed or unchecked box and clears a checked one.
    Check(value_ == 1 ? 0 : 1);
    Fire(onClick);
}

LRESULT Win32CheckBox::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // A BM_SETCHECK from elsewhere keeps value_ in step with what the box shows.
    if (message == BM_SETCHECK && !checking_) {
        value_ = wParam == BST_CHECKED ? 1 : wParam == BST_INDETERMINATE ? 2 : 0;
    }
    return TextControl::OnMessage(message, wParam, lParam);
}

// ------------------------------------------------------------------------ ProgressBar

Win32ProgressBar::Win32ProgressBar(HWND parent, const ui::ControlDescription& description) : Widget(description.name) {
    CreateSystemChild(parent, PROGRESS_CLASSW, "", WS_VISIBLE | PBS_SMOOTH, 0, description.rect);
    // The range starts at the initial max_.
    if (Handle() != nullptr) ::SendMessageW(Handle(), PBM_SETRANGE32, 0, max_);
}

void Win32ProgressBar::SetMax(int max) {
    max_ = max;
    // Range and position wait for the batch, so many quick changes cost one update.
    ShowWithNextBatch();
}

void Win32ProgressBar::SetValue(int value) {
    value_ = value;
    ShowWithNextBatch();
}

void Win32ProgressBar::ShowChanges() {
    // The position stays within 0 to max_: max 100 and value 150 show 100, and a negative max
    // shows 0.
    const int position = std::clamp(value_, 0, std::max(max_, 0));
    if (max_ != shownMax_) {
        // A new range may move the position inside the control: the position is given again.
        ::SendMessageW(Handle(), PBM_SETRANGE32, 0, max_);
        shownMax_ = max_;
    } else if (position == shownPosition_) {
        return;
    }
    ::SendMessageW(Handle(), PBM_SETPOS, static_cast<WPARAM>(position), 0);
    shownPosition_ = position;
}

// ------------------------------------------------------------------------ TextBox

Win32TextBox::Win32TextBox(HWND parent, const ui::ControlDescription& description, ui::TextBoxOptions options) : Widget(description.name) {
    DWORD style = WS_VISIBLE | WS_TABSTOP;
    style |= options.multiLine ? (ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL) : ES_AUTOHSCROLL;
    if (options.readOnly) style |= ES_READONLY;
    CreateSystemChild(parent, WC_EDITW, description.caption, style, WS_EX_CLIENTEDGE, description.rect);
    // A limit of 0 lifts the edit control's default text limit to its maximum.
    if (Handle() != nullptr) ::SendMessageW(Handle(), EM_SETLIMITTEXT, 0, 0);
}

// Text goes to the window at once and is read back from it; no batch is involved.
void Win32TextBox::SetText(std::string_view text) { SetWindowTextUtf8(Handle(), text); }
std::string Win32TextBox::Text() const { return WindowText(Handle()); }

// ------------------------------------------------------------------------ ListBox

Win32ListBox::Win32ListBox(HWND parent, const ui::ControlDescription& description, ui::ListBoxOptions options)
    : Widget(description.name), sorted_(options.sorted) {
    // No LBS_SORT: the system's order is not the program's case-insensitive order.
    CreateSystemChild(parent, WC_LISTBOXW, "",
                      WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS,
                      WS_EX_CLIENTEDGE, description.rect);
}

void Win32ListBox::AddItem(std::string_view text) {
    if (Handle() == nullptr) return;
    int at = Count();
    if (sorted_) {
        // After every item that does not sort behind the new one.
        int low = 0, high = at;
        const std::string item(text);
        while (low < high) {
            const int mid = low + (high - low) / 2;
            if (CompareNoCase(item, Item(mid)) < 0) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        at = low;
    }
    ::SendMessageW(Handle(), LB_INSERTSTRING, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(Wide(text).c_str()));
}

void Win32ListBox::RemoveItem(int index) {
    if (Handle() != nullptr && index >= 0 && index < Count()) {
        ::SendMessageW(Handle(), LB_DELETESTRING, static_cast<WPARAM>(index), 0);
    }
}

void Win32ListBox::Clear() {
    if (Handle() != nullptr) ::SendMessageW(Handle(), LB_RESETCONTENT, 0, 0);
}

int Win32ListBox::Count() const {
    if (Handle() == nullptr) return 0;
    const auto count = ::SendMessageW(Handle(), LB_GETCOUNT, 0, 0);
    return count == LB_ERR ? 0 : static_cast<int>(count);
}

std::string Win32ListBox::Item(int index) const {
    if (Handle() == nullptr || index < 0 || index >= Count()) return {};
    const auto length = ::SendMessageW(Handle(), LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == LB_ERR || length <= 0) return {};
    // One more character for the terminator; the string is cut to the count the control reports
    // having copied.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const auto got = ::SendMessageW(Handle(), LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(got == LB_ERR ? 0 : static_cast<std::size_t>(got));
    return Narrow(text);
}

int Win32ListBox::SelectedIndex() const {
    if (Handle() == nullptr) return -1;
    const auto index = ::SendMessageW(Handle(), LB_GETCURSEL, 0, 0);
    return index == LB_ERR ? -1 : static_cast<int>(index);
}

void Win32ListBox::SetSelectedIndex(int index) {
    if (Handle() == nullptr) return;
    // An index out of range becomes -1, which clears the selection.
    const int to = index >= 0 && index < Count() ? index : -1;
    ::SendMessageW(Handle(), LB_SETCURSEL, static_cast<WPARAM>(to), 0);
}

void Win32ListBox::OnCommand(WORD code) {
    // The list box sends LBN_SELCHANGE only for the user's selection, so SetSelectedIndex fires no
    // onClick.
    if (code == LBN_SELCHANGE) Fire(onClick);
    if (code == LBN_DBLCLK) Fire(onDoubleClick);
}

// ------------------------------------------------------------------------ PictureBox

Win32PictureBox::Win32PictureBox(HWND parent, const ui::ControlDescription& description) : Widget(description.name) {
    // Without a parent window the box makes no window.
    if (parent == nullptr) return;
    CreateOwn(kPictureClass, "", WS_CHILD | WS_VISIBLE, 0, description.rect.x, description.rect.y, description.rect.w, description.rect.h, parent);
}

Win32PictureBox::~Win32PictureBox() { DestroyControl(); }

void Win32PictureBox::Clear() {
    icon_.reset();
    size_ = 0;
    if (Handle() != nullptr) ::InvalidateRect(Handle(), nullptr, TRUE);
}

void Win32PictureBox::DrawFileIcon(std::string_view path, int size) {
    // Only 16 and 32 pixels are drawn; any other size, or a file without an icon, keeps the
    // current picture.
    if (size != 16 && size != 32) return;
    UniqueIcon icon = ShellFileIcon(path, size);
    if (!icon) return;
    icon_ = std::move(icon);
    size_ = size;
    if (Handle() != nullptr) ::InvalidateRect(Handle(), nullptr, TRUE);
}

LRESULT Win32PictureBox::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The background is painted in WM_PAINT instead, in the parent's colour when the parent is a
    // container and the window colour otherwise.
    if (message == WM_ERASEBKGND) return 1;
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        const HDC dc = ::BeginPaint(Handle(), &paint);
        RECT client;
        ::GetClientRect(Handle(), &client);
        auto* parent = dynamic_cast<ContainerControl*>(FromHandle(::GetParent(Handle())));
        ::FillRect(dc, &client, parent != nullptr ? parent->BackgroundBrush() : ::GetSysColorBrush(COLOR_WINDOW));
        if (icon_) ::DrawIconEx(dc, 0, 0, icon_.get(), size_, size_, 0, nullptr, DI_NORMAL);
        ::EndPaint(Handle(), &paint);
        return 0;
    }
    return Control::OnMessage(message, wParam, lParam);
}

// ------------------------------------------------------------------------ Factory

Win32WidgetFactory::Win32WidgetFactory() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    // Registers the common control classes that the widgets use.
    controls.dwICC = ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_PROGRESS_CLASS |
                     ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES;
    ::InitCommonControlsEx(&controls);

    const HINSTANCE instance = Instance();
    const auto programIcon = [instance](int size) {
        // LR_SHARED icons belong to the system, so the class keeps them without freeing them.
        return static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(VELNOR_IDI_PROGRAM), IMAGE_ICON, size, size,
                                               LR_DEFAULTCOLOR | LR_SHARED));
    };
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = Control::OwnClassProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = programIcon(::GetSystemMetrics(SM_CXICON));
    windowClass.hIconSm = programIcon(::GetSystemMetrics(SM_CXSMICON));
    if (windowClass.hIcon == nullptr) windowClass.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassExW(&windowClass);  // fails harmlessly when a second factory registers again

    // Panels and picture boxes use the same procedure and cursor but no icon.
    windowClass.hIcon = nullptr;
    windowClass.hIconSm = nullptr;
    windowClass.lpszClassName = kPanelClass;
    ::RegisterClassExW(&windowClass);
    windowClass.lpszClassName = kPictureClass;
    ::RegisterClassExW(&windowClass);
}

std::unique_ptr<ui::Window> Win32WidgetFactory::CreateWindow(const ui::WindowDescription& description) {
    return std::make_unique<Win32Window>(description);
}

std::unique_ptr<ui::Panel> Win32WidgetFactory::CreatePanel(ui::Container& parent, const ui::ControlDescription& description, bool framed) {
    // A panel and a tab strip take their parent's background colour; the other controls need only
    // its window.
    const ParentInfo p = ParentOf(parent);
    return std::make_unique<Win32Panel>(p.window, p.background, description, framed);
}

std::unique_ptr<ui::Button> Win32WidgetFactory::CreateButton(ui::Container& parent, const ui::ControlDescription& description) {
    return std::make_unique<Win32Button>(ParentOf(parent).window, description);
}

std::unique_ptr<ui::Label> Win32WidgetFactory::CreateLabel(ui::Container& parent, const ui::ControlDescription& description) {
    return std::make_unique<Win32Label>(ParentOf(parent).window, description);
}
std::unique_ptr<ui::Label> Win32WidgetFactory::CreatePathLabel(ui::Container& parent, const ui::ControlDescription& description) {
    return std::make_unique<Win32Label>(ParentOf(parent).window, description, Win32Label::Lines::OnePath);
}

std::unique_ptr<ui::CheckBox> Win32WidgetFactory::CreateCheckBox(ui::Container& parent, const ui::ControlDescription& description,
                                                                 int value) {
    return std::make_unique<Win32CheckBox>(ParentOf(parent).window, description, value);
}

std::unique_ptr<ui::ProgressBar> Win32WidgetFactory::CreateProgressBar(ui::Container& parent, const ui::ControlDescription& description) {
    return std::make_unique<Win32ProgressBar>(ParentOf(parent).window, description);
}

std::unique_ptr<ui::TextBox> Win32WidgetFactory::CreateTextBox(ui::Container& parent, const ui::ControlDescription& description,
                                                               ui::TextBoxOptions options) {
    return std::make_unique<Win32TextBox>(ParentOf(parent).window, description, options);
}

std::unique_ptr<ui::ListBox> Win32WidgetFactory::CreateListBox(ui::Container& parent, const ui::ControlDescription& description,
                                                               ui::ListBoxOptions options) {
    return std::make_unique<Win32ListBox>(ParentOf(parent).window, description, options);
}

std::unique_ptr<ui::PictureBox> Win32WidgetFactory::CreatePictureBox(ui::Container& parent, const ui::ControlDescription& description) {
    return std::make_unique<Win32PictureBox>(ParentOf(parent).window, description);
}

std::unique_ptr<ui::ListView> Win32WidgetFactory::CreateListView(ui::Container& parent, const ui::ControlDescription& description) {
    return std::make_unique<Win32ListView>(ParentOf(parent).window, description);
}

std::unique_ptr<ui::TreeView> Win32WidgetFactory::CreateTreeView(ui::Container& parent, const ui::ControlDescription& description) {
    return std::make_unique<Win32TreeView>(ParentOf(parent).window, description);
}

std::unique_ptr<ui::TabStrip> Win32WidgetFactory::CreateTabStrip(ui::Container& parent, const ui::ControlDescription& description) {
    const ParentInfo p = ParentOf(parent);
    return std::make_unique<Win32TabStrip>(p.window, p.background, description);
}

std::unique_ptr<ui::Timer> Win32WidgetFactory::CreateTimer(ui::Window& owner, std::string_view name, std::uint32_t intervalMs) {
    // An owner from another binding gives a null window, and the timer then never runs.
    return std::make_unique<Win32Timer>(dynamic_cast<Win32Window*>(&owner), std::string(name), intervalMs);
}

std::unique_ptr<ui::Menu> Win32WidgetFactory::CreatePopupMenu(ui::Window& owner, std::string_view name) {
    // The popup menu owns its HMENU and shows itself over the owner's window.
    return std::make_unique<Win32Menu>(reinterpret_cast<HWND>(owner.NativeHandle()), ::CreatePopupMenu(), true, false,
                                       std::string(name), nullptr);
}

ui::Menu& Win32WidgetFactory::MenuBar(ui::Window& owner) {
    if (auto* window = dynamic_cast<Win32Window*>(&owner)) return window->MenuBar();
    // A window of another binding has no bar here; its items go into a menu nobody shows.
    if (!detachedBar_) detachedBar_ = std::make_unique<Win32Menu>(nullptr, ::CreateMenu(), true, true, "menubar", nullptr);
    return *detachedBar_;
}

}  // namespace velnor::platform::win32
