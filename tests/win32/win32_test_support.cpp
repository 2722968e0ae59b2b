/*
 * Test helpers for Windows (Wine) runs: RAII scratch folders, named-mutex turns between test
 * processes, and a copied library removed at the end. File helpers read and write whole files and
 * list folders. Message pumping dispatches this thread's messages until a predicate holds or time
 * runs out. The widget helpers click controls and read their contents through the controls' own
 * messages. Several helpers map Linux paths onto Wine's Z: drive by prefixing "Z:" and turning
 * each "/" into "\".
 */
#include "tests/win32/win32_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "text/text.h"

namespace velnor::test_support {

using platform::win32::Narrow;
using platform::win32::UniqueHandle;
using platform::win32::Wide;

namespace {

// Deletes depth-first: each subfolder is emptied and removed before the search moves on.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    platform::win32::UniqueFind search(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (search) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            // Attributes are reset to normal first so read-only files and folders can still be
            // deleted.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(search.get(), &entry));
    }
    // Closes the find handle so the search no longer holds the folder open when it is removed.
    search.reset();
    ::SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::RemoveDirectoryW(folder.c_str());
}

}  // namespace

void CopyShippedDatabase(const std::string& programFolder) {
    // The build's program folder as Wine shows it, with each "/" then turned into "\".
    std::string built = std::string("Z:") + VELNOR_EXE_DIR + "/Data";
    std::replace(built.begin(), built.end(), '/', '\\');
    ::CreateDirectoryW(Wide(programFolder + "\\Data").c_str(), nullptr);
    // Sixteen database files are copied, "0x.vdf" through "Fx.vdf", one per character of this
    // string; FALSE lets each copy overwrite an existing file.
    const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        const std::string name = std::string(1, digits[i]) + "x.vdf";
        ::CopyFileW(Wide(built + "\\" + name).c_str(), Wide(programFolder + "\\Data\\" + name).c_str(), FALSE);
    }
}

std::string SystemFolder() {
    wchar_t folder[MAX_PATH + 1] = {};
    // The returned length excludes the terminating NUL, and it is 0 on failure, which gives an
    // empty string.
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
    return Narrow(std::wstring_view(folder, length));
}

std::string WindowsFolder() {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = ::GetWindowsDirectoryW(folder, MAX_PATH + 1);
    return Narrow(std::wstring_view(folder, length));
}

PlacedLibrary::PlacedLibrary(std::string path) : path_(std::move(path)) {
    // The library's Linux path is mapped onto Z:; Placed() reports whether the copy succeeded.
    placed_ = ::CopyFileW(Wide(LinuxPathOnWine(VELNOR_TEST_SFCFILES)).c_str(), Wide(path_).c_str(), FALSE) != FALSE;
}

PlacedLibrary::~PlacedLibrary() { ::DeleteFileW(Wide(path_).c_str()); }

ProgramTurn::ProgramTurn(const wchar_t* name) : mutex_(::CreateMutexW(nullptr, FALSE, name)) {
    // An abandoned turn (a test process that crashed) passes on as well.
    const DWORD waited = mutex_ ? ::WaitForSingleObject(mutex_.get(), 120000) : WAIT_FAILED;
    // Waits up to two minutes (120000 ms); a timeout or a failed CreateMutexW leaves held_ false,
    // so the destructor releases nothing.
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

ProgramTurn::~ProgramTurn() {
    if (held_) ::ReleaseMutex(mutex_.get());
}

TempFolder::TempFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    // GetTempPathW's result ends in a backslash, so Create can append the new name directly.
    Create(temp);
}

TempFolder::TempFolder(std::string_view parent) { Create(Wide(AddBackslash(parent))); }

void TempFolder::Create(const std::wstring& parent) {
    // Names take the form "velnor-<pid>-<n>", for example "velnor-4120-1"; the counter is shared
    // by every TempFolder of the process and only grows.
    static unsigned counter = 0;
    for (;;) {
        const std::wstring candidate = parent + L"velnor-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(++counter);
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = Narrow(candidate);
            return;
        }
        // Only a name clash moves on to the next number; any other failure leaves path_ empty, and
        // the destructor then removes nothing.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
}

TempFolder::~TempFolder() {
    if (!path_.empty()) RemoveTree(Wide(path_));
}

void SaveWindowPicture(HWND window, std::string_view name) {
    const char* folder = std::getenv("VELNOR_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0') return;
    // The picture is taken from the screen: another test's window may lie over this one.
    constexpr UINT kKeepPlace = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    // The window is raised to top-most only for the capture; its earlier state is put back
    // afterwards.
    const bool wasTopmost = (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, kKeepPlace);
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // Gives the window time to repaint before the screen is copied.
    PumpFor(300);
    RECT frame;
    ::GetWindowRect(window, &frame);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    const HDC screen = ::GetDC(nullptr);
    const HDC memory = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
    ::SelectObject(memory, old);
    // The bitmap was put back out of the memory DC just before this, because GetDIBits needs a
    // bitmap that is not selected into a DC.
    if (!wasTopmost) ::SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, kKeepPlace);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    // A positive height makes rows run bottom-up, which is the order BMP files store them in.
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    // Each 24-bit row is padded to a multiple of 4 bytes: a width of 101 gives 303 bytes, rounded
    // up to 304.
    const int stride = (width * 3 + 3) & ~3;
    std::string pixels(static_cast<std::size_t>(stride) * height, '\0');
    ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // The pixels follow the two headers directly, with no colour table between them.
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
    bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
    bytes += pixels;
    WriteBytes(std::string(folder) + "\\" + std::string(name) + ".bmp", bytes);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
}

std::string LinuxPathOnWine(std::string_view linuxPath) {
    std::string path = "Z:" + std::string(linuxPath);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

bool WriteBytes(const std::string& path, std::string_view bytes) {
    const UniqueHandle file(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    // CREATE_ALWAYS truncates any existing file; the result is true only when one WriteFile call
    // wrote every byte.
    return file && ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

std::string ReadBytes(const std::string& path) {
    const UniqueHandle file(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    // A single ReadFile of up to 65536 bytes; anything past that is not read.
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    if (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) return {};
    bytes.resize(got);
    return bytes;
}

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(Wide(folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = platform::win32::Narrow(found.cFileName);
        // The names come back in the order FindNextFileW gives them.
        if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

bool PumpUntil(const std::function<bool()>& done, unsigned timeoutMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // Messages are dispatched before `done` is asked, so it sees their effects; it is asked at
        // least once, even when timeoutMs is 0.
        if (done()) return true;
        const ULONGLONG now = ::GetTickCount64();
        if (now >= end) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 10)), QS_ALLINPUT);
    }
}

void PumpFor(unsigned milliseconds) {
    // The predicate never answers true, so the loop pumps for the whole time.
    PumpUntil([] { return false; }, milliseconds);
}

namespace {

struct WindowSearch {
    std::wstring caption;
    HWND found = nullptr;
};

// EnumWindows callback: it returns TRUE to keep enumerating and FALSE to stop at the first match,
// so only top-level windows are compared.
BOOL CALLBACK MatchOwnWindow(HWND window, LPARAM data) {
    auto& search = *reinterpret_cast<WindowSearch*>(data);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process != ::GetCurrentProcessId()) return TRUE;
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    if (search.caption != text) return TRUE;
    search.found = window;
    return FALSE;
}

}  // namespace

HWND FindOwnWindow(std::string_view caption) {
    WindowSearch search{Wide(caption), nullptr};
    ::EnumWindows(MatchOwnWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

int StateIconX(HWND tree, HTREEITEM node, int& y) {
    // TVM_GETITEMRECT takes the item in the rectangle's place.
    RECT text{};
    // With wParam TRUE the returned rectangle covers only the item's text, so the state icon lies
    // to its left.
    std::memcpy(&text, &node, sizeof node);
    ::SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&text));
    y = (text.top + text.bottom) / 2;
    // Probes the control pixel by pixel; the first x that hits this node's state icon is its left
    // edge, and 3 pixels are added to land inside the icon.
    for (int x = 0; x < text.left; ++x) {
        TVHITTESTINFO hit{};
        hit.pt = POINT{x, y};
        ::SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        if (hit.hItem == node && (hit.flags & TVHT_ONITEMSTATEICON)) return x + 3;
    }
    return -1;
}

void ClickAt(HWND control, int x, int y, bool right) {
    // Client coordinates, with x in the low word and y in the high word.
    const LPARAM at = MAKELPARAM(x, y);
    ::PostMessageW(control, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, right ? MK_RBUTTON : MK_LBUTTON, at);
    ::PostMessageW(control, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, at);
    // The messages are posted, so they only take effect when this pump dispatches them.
    PumpFor(50);
}

std::string ListItemText(HWND list, int row, int column) {
    wchar_t text[512] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 512;
    ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return platform::win32::Narrow(text);
}

int ListItemImage(HWND list, int row) {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    // iSubItem stays 0, the image of the row's first column.
    item.iItem = row;
    ::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return item.iImage;
}

std::string SourcePath(std::string_view relative) {
    std::string path = std::string("Z:") + VELNOR_SOURCE_DIR + "/" + std::string(relative);
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

}  // namespace velnor::test_support
