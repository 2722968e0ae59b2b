/*
 * Carries out the portable shell, dialog, tray and message-loop requests with the shell and user
 * calls of Windows on the user-interface thread. Each call that needs COM holds a ComScope for its
 * own span only. All four tray calls build the same icon record from the window handle and one
 * fixed id, so Add must succeed before ShowBalloon, ClearBalloon or Remove can find the icon. The
 * message loop's quit flag and exit code are shared by Pump, Yield, Wait and Run, so a WM_QUIT
 * taken during a yield or a wait still ends Run.
 */
#include "platform/win32/win32_services.h"

#include <commdlg.h>

#include "platform/win32/win32_widgets.h"

#include "platform/widgets.h"

namespace velnor::platform::win32 {

// A null window gives a null handle, which the calls below pass on as "no owner".
HWND HandleOf(const ui::Window* window) {
    return window == nullptr ? nullptr : reinterpret_cast<HWND>(window->NativeHandle());
}

// ------------------------------------------------------------------------ shell

bool Win32Shell::Open(std::string_view target, std::string_view workingFolder) {
    const ComScope com;  // the shell's handlers may be COM objects
    const std::wstring file = Wide(target);
    const std::wstring folder = Wide(workingFolder);
    // ShellExecuteW returns a value above 32 on success and a code of 32 or below on failure; an
    // empty working folder is passed as null so the shell uses its default.
    const HINSTANCE result = ::ShellExecuteW(nullptr, L"open", file.c_str(), nullptr,
                                             folder.empty() ? nullptr : folder.c_str(), SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

bool Win32Shell::RunExplorer(std::string_view arguments) {
    // CreateProcessW may write into its command line, so it gets the string's own writable buffer;
    // the arguments are appended as given, with no quoting added.
    std::wstring commandLine = L"Explorer.exe " + Wide(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &started)) {
        return false;
    }
    // Both handles are closed as the method returns: Explorer is neither waited for nor tracked.
    const UniqueHandle process(started.hProcess), thread(started.hThread);
    return true;
}

void Win32Shell::ShowProperties(std::string_view path, ui::Window* owner) {
    // Exactly this mask: invoke the item's verb through its context menu, keep the process
    // handle, no error UI. With another mask some shells run the file instead, and the file
    // may be malware.
    constexpr ULONG kPropertiesMask = SEE_MASK_INVOKEIDLIST | SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    static_assert(kPropertiesMask == 0x44C);
    ShowPendingChanges();
    const ComScope com;
    const std::wstring file = Wide(path);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = kPropertiesMask;
    info.hwnd = HandleOf(owner);
    info.lpVerb = L"properties";
    info.lpFile = file.c_str();
    info.lpParameters = L"";
    info.lpDirectory = L"";
    info.nShow = 0;
    info.hInstApp = ::GetModuleHandleW(nullptr);
    ::ShellExecuteExW(&info);
    // Whatever process handle the shell put here is closed as the method ends; nothing is reported
    // back to the caller.
    const UniqueHandle process(info.hProcess);
}

ShortcutInfo Win32Shell::ReadShortcut(std::string_view path) {
    // Every failure returns this value as constructed; ok becomes true only after the link loaded
    // and both the target and the arguments were read.
    ShortcutInfo result;
    const ComScope com;
    ComPtr<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void()))) {
        return result;
    }
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.put_void()))) return result;
    if (FAILED(file->Load(Wide(path).c_str(), STGM_READ))) return result;
    wchar_t target[1024] = {};
    wchar_t arguments[1024] = {};
    if (FAILED(link->GetPath(target, 1024, nullptr, 0))) return result;
    if (FAILED(link->GetArguments(arguments, 1024))) return result;
    result.ok = true;
    result.target = NarrowZ(target, 1024);
    result.arguments = NarrowZ(arguments, 1024);
    return result;
}

bool Win32Shell::WriteShortcut(std::string_view path, const ShortcutContent& content) {
    const ComScope com;
    ComPtr<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void()))) {
        return false;
    }
    if (FAILED(link->SetPath(Wide(content.target).c_str()))) return false;
    if (FAILED(link->SetShowCmd(content.showCommand))) return false;
    // An empty field is left unset and counts as success. A given field whose setter fails stops
    // the whole write before Save, so no shortcut file is written. With only arguments "-x" given
    // besides the target, SetArguments is the only optional setter called.
    const auto setIfGiven = [](const std::string& text, auto&& set) { return text.empty() || SUCCEEDED(set(Wide(text).c_str())); };
    if (!setIfGiven(content.description, [&](const wchar_t* t) { return link->SetDescription(t); })) return false;
    if (!setIfGiven(content.workingFolder, [&](const wchar_t* t) { return link->SetWorkingDirectory(t); })) return false;
    if (!setIfGiven(content.arguments, [&](const wchar_t* t) { return link->SetArguments(t); })) return false;
    if (!setIfGiven(content.iconFile, [&](const wchar_t* t) { return link->SetIconLocation(t, content.iconIndex); })) {
        return false;
    }
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.put_void()))) return false;
    // TRUE makes the saved path the link's current file.
    return SUCCEEDED(file->Save(Wide(path).c_str(), TRUE));
}

// ------------------------------------------------------------------------ dialogs

// A dialog shows over the program's windows as they are: batched changes go out first.

int Win32Dialogs::MessageBox(ui::Window* owner, std::string_view text, std::string_view title, int style) {
    ShowPendingChanges();
    return ::MessageBoxW(HandleOf(owner), Wide(text).c_str(), Wide(title).c_str(), static_cast<UINT>(style));
}

std::string Win32Dialogs::BrowseForFolder(ui::Window* owner, std::string_view title) {
    ShowPendingChanges();
    const ComScope com;
    const std::wstring caption = Wide(title);
    BROWSEINFOW info{};
    info.hwndOwner = HandleOf(owner);
    info.lpszTitle = caption.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    // The chosen item list comes from the COM allocator and is freed by UniqueCoMem; null means
    // the user cancelled or the dialog failed.
    const UniqueCoMem chosen(::SHBrowseForFolderW(&info));
    if (!chosen) return {};
    wchar_t path[MAX_PATH + 1] = {};
    // A chosen item with no file-system path gives an empty string.
    if (!::SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(chosen.get()), path)) return {};
    return NarrowZ(path, MAX_PATH + 1);
}

std::string Win32Dialogs::OpenFile(ui::Window* owner, std::string_view title, std::string_view filter) {
    // Entries use '|' between display name and pattern, as in "Text (*.txt)|*.txt"; each '|'
    // becomes a NUL, and the two appended NULs end the list. An empty filter shows all files.
    std::wstring filters = filter.empty() ? std::wstring(L"All Files (*.*)|*.*") : Wide(filter);
    for (wchar_t& c : filters) {
        if (c == L'|') c = L'\0';
    }
    filters.append(2, L'\0');
    const std::wstring caption = Wide(title);
    // Room for long paths; zeroed so no initial file name is proposed.
    std::wstring file(32768, L'\0');
    OPENFILENAMEW info{};
    info.lStructSize = sizeof info;
    info.hwndOwner = HandleOf(owner);
    info.lpstrFilter = filters.c_str();
    info.nFilterIndex = 1;
    info.lpstrFile = file.data();
    info.nMaxFile = static_cast<DWORD>(file.size());
    info.lpstrTitle = caption.empty() ? nullptr : caption.c_str();
    info.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    ShowPendingChanges();
    // Cancel and failure both return an empty string.
    if (!::GetOpenFileNameW(&info)) return {};
    return NarrowZ(file.c_str(), file.size());
}

// ------------------------------------------------------------------------ tray

namespace {

// The icon data up to the balloon fields: understood by every shell since Windows 2000.
NOTIFYICONDATAW IconData(const ui::Window& window) {
    NOTIFYICONDATAW data{};
    data.cbSize = NOTIFYICONDATAW_V3_SIZE;
    data.hWnd = HandleOf(&window);
    data.uID = kTrayIconId;
    return data;
}

HICON WindowIcon(HWND window) {
    // The window's own small icon comes first, then its class's small icon, then the class's large
    // one; null when none is set.
    auto icon = reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, ICON_SMALL, 0));
    if (icon == nullptr) icon = reinterpret_cast<HICON>(::GetClassLongPtrW(window, GCLP_HICONSM));
    if (icon == nullptr) icon = reinterpret_cast<HICON>(::GetClassLongPtrW(window, GCLP_HICON));
    return icon;
}

}  // namespace

bool Win32Tray::Add(ui::Window& window, std::string_view tooltip) {
    NOTIFYICONDATAW data = IconData(window);
    // A window without a native handle cannot own an icon, so nothing is sent.
    if (data.hWnd == nullptr) return false;
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = WindowIcon(data.hWnd);
    CopyCapped(data.szTip, std::size(data.szTip), Wide(tooltip));
    return ::Shell_NotifyIconW(NIM_ADD, &data) != 0;
}

bool Win32Tray::Remove(ui::Window& window) {
    NOTIFYICONDATAW data = IconData(window);
    return data.hWnd != nullptr && ::Shell_NotifyIconW(NIM_DELETE, &data) != 0;
}

bool Win32Tray::ShowBalloon(ui::Window& window, std::string_view text, std::string_view title, int kind) {
    NOTIFYICONDATAW data = IconData(window);
    if (data.hWnd == nullptr) return false;
    data.uFlags = NIF_INFO;
    CopyCapped(data.szInfo, std::size(data.szInfo), Wide(text));
    CopyCapped(data.szInfoTitle, std::size(data.szInfoTitle), Wide(title));
    // Kind 2 gives the warning icon; every other value, 0 included, gives the information icon.
    data.dwInfoFlags = kind == 2 ? NIIF_WARNING : NIIF_INFO;
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != 0;
}

bool Win32Tray::ClearBalloon(ui::Window& window) {
    NOTIFYICONDATAW data = IconData(window);
    if (data.hWnd == nullptr) return false;
    data.uFlags = NIF_INFO;  // an empty balloon text takes the balloon away
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != 0;
}

// ------------------------------------------------------------------------ message loop

Win32MessageLoop::Win32MessageLoop() {
    LARGE_INTEGER frequency;
    // Without a usable counter the frequency is taken as 1000, the tick rate of the GetTickCount
    // fallback in NowTicks. At 10,000,000 per second the 5 ms interval becomes 50,000 ticks.
    frequency_ = ::QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0 ? frequency.QuadPart : 1000;
    pumpInterval_ = static_cast<std::uint64_t>(frequency_) * kYieldPumpIntervalMs / 1000;
}

std::uint64_t Win32MessageLoop::NowTicks() const {
    LARGE_INTEGER counter;
    if (!::QueryPerformanceCounter(&counter)) return static_cast<std::uint64_t>(::GetTickCount());
    return static_cast<std::uint64_t>(counter.QuadPart);
}

bool Win32MessageLoop::Pump() {
    // Counts every pump, Wait's included; Yield uses a zero count to pump on its first call
    // whatever the time.
    ++pumps_;
    // Bounded, so that a flood of posted messages cannot keep a yield from returning.
    constexpr int kMaxMessagesPerPump = 1000;
    MSG msg;
    for (int i = 0; i < kMaxMessagesPerPump && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        // WM_QUIT is never dispatched. Recording it here matters because the message is now gone
        // from the queue: Run sees quit_ and returns this code instead of waiting for a quit that
        // will not come again.
        if (msg.message == WM_QUIT) {
            quit_ = true;
            exitCode_ = static_cast<int>(msg.wParam);
            return false;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return true;
}

void Win32MessageLoop::Yield() {
    const std::uint64_t now = NowTicks();
    // Unsigned subtraction: a counter reading below lastPump_ wraps to a huge difference and so
    // causes a pump rather than a stall.
    if (pumps_ != 0 && now - lastPump_ < pumpInterval_) return;
    lastPump_ = now;
    ShowPendingChangesWhenDue();
    Pump();
}

void Win32MessageLoop::Wait(std::uint32_t milliseconds) {
    const std::uint64_t start = NowTicks();
    // The wait is kept in counter ticks: 20 ms at 10,000,000 per second is 200,000 ticks.
    const std::uint64_t span = static_cast<std::uint64_t>(frequency_) * milliseconds / 1000;
    for (;;) {
        ShowPendingChanges();
        Pump();
        lastPump_ = NowTicks();
        const std::uint64_t elapsed = lastPump_ - start;
        if (elapsed >= span) return;
        ShowPendingChanges();
        // Ticks left are turned back into milliseconds and one is added, so rounding down never
        // gives a zero timeout that would spin: 15,000 ticks at 10,000,000 per second is 1 ms,
        // plus 1 is 2 ms. MWMO_INPUTAVAILABLE also wakes for input already queued.
        const auto left = static_cast<DWORD>((span - elapsed) * 1000 / static_cast<std::uint64_t>(frequency_) + 1);
        ::MsgWaitForMultipleObjectsEx(0, nullptr, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

void Win32MessageLoop::Sleep(std::uint32_t milliseconds) {
    // What the program changed before is shown; nothing queued is dispatched.
    ShowPendingChanges();
    ::Sleep(milliseconds);
}

int Win32MessageLoop::Run() {
    MSG msg;
    // A quit already taken by Pump skips the loop and returns its code.
    while (!quit_) {
        // Nothing is held back while the thread waits for input.
        ShowPendingChanges();
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            quit_ = true;
            exitCode_ = static_cast<int>(msg.wParam);
            break;
        }
        // GetMessageW returns -1 on error; the loop ends without setting quit_ and returns the
        // last stored exit code.
        if (got == -1) break;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return exitCode_;
}

void Win32MessageLoop::Quit(int exitCode) {
    // Stored now as well as posted, so Run returns this code whichever of Pump or Run takes the
    // WM_QUIT; both then store the same value again from wParam.
    exitCode_ = exitCode;
    ::PostQuitMessage(exitCode);
}

}  // namespace velnor::platform::win32
