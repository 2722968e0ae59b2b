// Owners for every kind of system object the binding touches, and the UTF-8 <-> UTF-16 bridge.
// Each owner closes its object exactly once, in its destructor or on reset; none can be copied.
#pragma once

#include "platform/win32/win32_api.h"

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace velnor::platform::win32 {

template <class T, class Traits>
class Unique {
public:
    Unique() = default;
    explicit Unique(T value) : value_(value) {}
    ~Unique() { reset(); }
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    Unique(Unique&& other) noexcept : value_(other.release()) {}
    Unique& operator=(Unique&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    T get() const { return value_; }
    bool valid() const { return Traits::Valid(value_); }
    explicit operator bool() const { return valid(); }
    T release() { return std::exchange(value_, Traits::Empty()); }
    void reset(T value = Traits::Empty()) {
        const T old = std::exchange(value_, value);
        if (Traits::Valid(old)) Traits::Close(old);
    }

private:
    T value_ = Traits::Empty();
};

struct HandleTraits {
    static HANDLE Empty() { return nullptr; }
    // CreateFile answers INVALID_HANDLE_VALUE, most other calls answer null.
    static bool Valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { ::CloseHandle(h); }
};
struct FindTraits {
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    static void Close(HANDLE h) { ::FindClose(h); }
};
struct KeyTraits {
    static HKEY Empty() { return nullptr; }
    static bool Valid(HKEY k) { return k != nullptr; }
    static void Close(HKEY k) { ::RegCloseKey(k); }
};
struct WindowTraits {
    static HWND Empty() { return nullptr; }
    static bool Valid(HWND w) { return w != nullptr; }
    static void Close(HWND w) {
        if (::IsWindow(w)) ::DestroyWindow(w);
    }
};
template <class G>
struct GdiTraits {
    static G Empty() { return nullptr; }
    static bool Valid(G g) { return g != nullptr; }
    static void Close(G g) { ::DeleteObject(g); }
};
struct IconTraits {
    static HICON Empty() { return nullptr; }
    static bool Valid(HICON i) { return i != nullptr; }
    static void Close(HICON i) { ::DestroyIcon(i); }
};
struct MenuTraits {
    static HMENU Empty() { return nullptr; }
    static bool Valid(HMENU m) { return m != nullptr; }
    static void Close(HMENU m) { ::DestroyMenu(m); }
};
struct ImageListTraits {
    static HIMAGELIST Empty() { return nullptr; }
    static bool Valid(HIMAGELIST l) { return l != nullptr; }
    static void Close(HIMAGELIST l) { ::ImageList_Destroy(l); }
};
struct ModuleTraits {
    static HMODULE Empty() { return nullptr; }
    static bool Valid(HMODULE m) { return m != nullptr; }
    static void Close(HMODULE m) { ::FreeLibrary(m); }
};
struct CoMemTraits {
    static void* Empty() { return nullptr; }
    static bool Valid(void* p) { return p != nullptr; }
    static void Close(void* p) { ::CoTaskMemFree(p); }
};

using UniqueHandle = Unique<HANDLE, HandleTraits>;
using UniqueFind = Unique<HANDLE, FindTraits>;
using UniqueKey = Unique<HKEY, KeyTraits>;
using UniqueWindow = Unique<HWND, WindowTraits>;
using UniqueFont = Unique<HFONT, GdiTraits<HFONT>>;
using UniqueBrush = Unique<HBRUSH, GdiTraits<HBRUSH>>;
using UniqueIcon = Unique<HICON, IconTraits>;
using UniqueMenu = Unique<HMENU, MenuTraits>;
using UniqueImageList = Unique<HIMAGELIST, ImageListTraits>;
using UniqueCoMem = Unique<void*, CoMemTraits>;
// A library loaded by this program (LoadLibraryEx), freed when the owner goes.
using UniqueModule = Unique<HMODULE, ModuleTraits>;

// An exported function of a loaded module as the function type the caller knows it by; null
// when the module does not export it.
template <class Function>
Function ProcedureOf(HMODULE module, const char* name) {
    static_assert(std::is_pointer_v<Function> && sizeof(Function) == sizeof(FARPROC));
    const FARPROC address = module == nullptr ? nullptr : ::GetProcAddress(module, name);
    Function function = nullptr;
    std::memcpy(&function, &address, sizeof function);
    return function;
}

// A COM interface pointer that releases its reference.
template <class I>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    I* get() const { return ptr_; }
    I* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // For calls that hand out a new reference.
    I** put() {
        reset();
        return &ptr_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
    }

private:
    I* ptr_ = nullptr;
};

// COM for the calling thread for as long as the object lives (a no-op when the thread already
// runs COM in another mode).
class ComScope {
public:
    ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

// UTF-8 <-> UTF-16 for the wide-character calls.
std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// A NUL-terminated buffer as text, cut at its first NUL.
std::string NarrowZ(const wchar_t* buffer, std::size_t capacity);
// Copies text into a fixed wide buffer, cut so that it fits with its NUL (never inside a
// surrogate pair).
void CopyCapped(wchar_t* buffer, std::size_t capacity, std::wstring_view text);

}  // namespace velnor::platform::win32
