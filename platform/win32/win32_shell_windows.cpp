/*
 * Wraps the shell's collection of open shell windows and each window's browser object, and
 * delivers their COM events to plain functions. Win32ShellWindows::Open creates the collection and
 * connects its window-registered event; Count and Item then read it, and Item wraps one window in
 * a Win32ShellWindow. A window's Connect routes document, title and quit events to its
 * ShellWindowEvents, and AttachFolderView adds selection events from the folder view shown in it.
 * Every event path is a Connection owning an EventSink, and Reset stops the sink before
 * unadvising, so events that reach it after that point run no handler.
 */
#include "platform/win32/win32_shell_windows.h"

#include <exdisp.h>
#include <exdispid.h>
#include <shdispid.h>
#include <shldisp.h>

#include <atomic>
#include <utility>

namespace velnor::platform::win32 {

namespace {

// The events of one dispatch interface, handed to a function by their dispatch id.
class EventSink final : public IDispatch {
public:
    using Handler = std::function<void(DISPID, DISPPARAMS*)>;
    EventSink(const IID& events, Handler handler) : events_(events), handler_(std::move(handler)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // The sink answers for IUnknown, IDispatch and the one event interface it was made for,
        // which the connection point asks for when advising.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, events_)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count != nullptr) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        // The handler is copied: it may drop the connection (and with it this sink's owner).
        const Handler handler = handler_;
        if (handler) handler(id, params);
        // Every event, handled or not, is acknowledged with S_OK.
        return S_OK;
    }
    // The owner stops the events before it goes; a call already on its way does nothing.
    void Stop() { handler_ = nullptr; }

private:
    ~EventSink() = default;
    IID events_;
    Handler handler_;
    // Starts at 1 for the Connection that creates the sink; the connection point adds its own, and
    // the last Release deletes the sink. The private destructor leaves Release as the only way to
    // end it.
    std::atomic<ULONG> references_{1};
};

// An advised connection point, unadvised when the object goes.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { Reset(); }

    bool Advise(IUnknown* source, const IID& events, EventSink::Handler handler) {
        // Any earlier connection is dropped first, so one Connection holds at most one advise.
        Reset();
        if (source == nullptr) return false;
        ComPtr<IConnectionPointContainer> container;
        if (FAILED(source->QueryInterface(IID_IConnectionPointContainer, container.put_void()))) return false;
        if (FAILED(container->FindConnectionPoint(events, point_.put()))) return false;
        // The sink is created only once a connection point is found, and Connection keeps its
        // initial reference.
        sink_ = new EventSink(events, std::move(handler));
        if (FAILED(point_->Advise(sink_, &cookie_))) {
            Reset();
            return false;
        }
        return true;
    }
    void Reset() {
        // Stop comes first so an event already on its way into Invoke finds no handler; Unadvise
        // then ends delivery, and this side's reference is released last, while the connection
        // point may still hold its own.
        if (sink_ != nullptr) sink_->Stop();
        if (point_ && cookie_ != 0) point_->Unadvise(cookie_);
        cookie_ = 0;
        point_.reset();
        if (sink_ != nullptr) std::exchange(sink_, nullptr)->Release();
    }

private:
    ComPtr<IConnectionPoint> point_;
    EventSink* sink_ = nullptr;
    DWORD cookie_ = 0;
};

class Bstr {
public:
    Bstr() = default;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { ::SysFreeString(text_); }
    // The old string is freed before the out-pointer is handed out, so a reused Bstr never keeps a
    // stale string.
    BSTR* put() {
        ::SysFreeString(std::exchange(text_, nullptr));
        return &text_;
    }
    // The length comes from SysStringLen, so no terminator is relied on.
    std::string Utf8() const { return text_ == nullptr ? std::string() : Narrow({text_, ::SysStringLen(text_)}); }

private:
    BSTR text_ = nullptr;
};

// The text of an event argument, whether passed as a string or by reference to one.
std::string VariantText(const VARIANT& value) {
    const VARIANT* v = &value;
    // A VARIANT passed by reference is followed one level before its type is checked; any type
    // other than a string or a reference to one gives empty text.
    if (V_VT(v) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(v) != nullptr) v = V_VARIANTREF(v);
    if (V_VT(v) == VT_BSTR && V_BSTR(v) != nullptr) return Narrow({V_BSTR(v), ::SysStringLen(V_BSTR(v))});
    if (V_VT(v) == (VT_BYREF | VT_BSTR) && V_BSTRREF(v) != nullptr && *V_BSTRREF(v) != nullptr) {
        return Narrow({*V_BSTRREF(v), ::SysStringLen(*V_BSTRREF(v))});
    }
    return {};
}

class Win32ShellWindow final : public IShellWindow {
public:
    // Adopts the reference the caller holds.
    explicit Win32ShellWindow(IWebBrowser2* browser) { *browser_.put() = browser; }
    ~Win32ShellWindow() override {
        // The folder view goes first, then the browser events; both are unadvised here, before
        // events_ and the Connection members are destroyed, because the handlers capture this.
        DetachFolderView();
        Disconnect();
    }

    bool Connect(ShellWindowEvents events) override {
        // events_ is set before advising, so an event arriving during Advise already finds its
        // handlers; the result is whether the browser events could be connected.
        events_ = std::move(events);
        return browserEvents_.Advise(browser_.get(), DIID_DWebBrowserEvents2, [this](DISPID id, DISPPARAMS* params) {
            if (id == DISPID_DOCUMENTCOMPLETE) {
                // DocumentComplete(pDisp, URL): the arguments come last to first.
                const std::string url = params != nullptr && params->cArgs >= 1 ? VariantText(params->rgvarg[0]) : "";
                if (events_.documentComplete) events_.documentComplete(url);
            } else if (id == DISPID_TITLECHANGE) {
                if (events_.titleChange) events_.titleChange();
            } else if (id == DISPID_ONQUIT) {
                if (events_.quit) events_.quit();
            }
        });
    }
    void Disconnect() override {
        browserEvents_.Reset();
        // Cleared only after the reset has stopped the sink.
        events_ = {};
    }
    std::intptr_t Handle() override {
        SHANDLE_PTR handle = 0;
        // 0 when the window handle cannot be read.
        return SUCCEEDED(browser_->get_HWND(&handle)) ? static_cast<std::intptr_t>(handle) : 0;
    }
    std::string LocationUrl() override {
        Bstr url;
        return SUCCEEDED(browser_->get_LocationURL(url.put())) ? url.Utf8() : std::string();
    }
    bool AttachFolderView() override {
        DetachFolderView();
        ComPtr<IDispatch> document;
        if (FAILED(browser_->get_Document(document.put())) || !document) return false;
        // The document must be the shell's folder view; any other document returns false.
        if (FAILED(document->QueryInterface(IID_IShellFolderViewDual, view_.put_void()))) return false;
        // The result of connecting the view's events is not checked: the view stays attached and
        // SelectedItems works even without selection events.
        viewEvents_.Advise(view_.get(), DIID_DShellFolderViewEvents, [this](DISPID id, DISPPARAMS*) {
            if (id == DISPID_SELECTIONCHANGED && events_.selectionChanged) events_.selectionChanged();
        });
        return true;
    }
    void DetachFolderView() override {
        viewEvents_.Reset();
        view_.reset();
    }
    std::vector<ShellItem> SelectedItems() override {
        std::vector<ShellItem> items;
        ComPtr<FolderItems> selected;
        long count = 0;
        // With no attached view, or when the selection or its count cannot be read, the list is
        // empty.
        if (!view_ || FAILED(view_->SelectedItems(selected.put())) || !selected || FAILED(selected->get_Count(&count))) {
            return items;
        }
        for (long i = 0; i < count; ++i) {
            VARIANT index;
            ::VariantInit(&index);
            V_VT(&index) = VT_I4;
            V_I4(&index) = i;
            ComPtr<FolderItem> item;
            // An item that cannot be fetched is skipped, so the list may be shorter than count.
            if (FAILED(selected->Item(index, item.put())) || !item) continue;
            Bstr name, path;
            item->get_Name(name.put());
            item->get_Path(path.put());
            items.push_back({name.Utf8(), path.Utf8()});
        }
        return items;
    }

private:
    ComPtr<IWebBrowser2> browser_;
    ComPtr<IShellFolderViewDual> view_;
    Connection browserEvents_;
    Connection viewEvents_;
    ShellWindowEvents events_;
};

}  // namespace

struct Win32ShellWindows::Collection {
    // Declared first, so it is built before and destroyed after the interface and the connection
    // below.
    ComScope com;  // COM stays ready on this thread while the collection and its events live
    ComPtr<::IShellWindows> windows;  // the shell's own interface
    Connection registered;
};

Win32ShellWindows::Win32ShellWindows() = default;
Win32ShellWindows::~Win32ShellWindows() { Close(); }

bool Win32ShellWindows::Open(std::function<void()> windowRegistered) {
    // Any open collection is closed first. The new one is built aside and stored only on success,
    // so a failed Open leaves the object closed.
    Close();
    auto collection = std::make_unique<Collection>();
    if (FAILED(::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows,
                                  collection->windows.put_void()))) {
        return false;
    }
    // A collection without the event still lists its windows.
    collection->registered.Advise(collection->windows.get(), DIID_DShellWindowsEvents,
                                  [registered = std::move(windowRegistered)](DISPID id, DISPPARAMS*) {
                                      if (id == DISPID_WINDOWREGISTERED && registered) registered();
                                  });
    collection_ = std::move(collection);
    return true;
}

void Win32ShellWindows::Close() {
    if (!collection_) return;
    // The event connection is reset before the interface goes, so the registered callback cannot
    // run during teardown; resetting the struct then ends the COM scope last.
    collection_->registered.Reset();
    collection_->windows.reset();
    collection_.reset();
}

int Win32ShellWindows::Count() {
    long count = 0;
    // -1 tells a closed or failing collection apart from an empty one.
    if (!collection_ || FAILED(collection_->windows->get_Count(&count))) return -1;
    return static_cast<int>(count);
}

std::unique_ptr<IShellWindow> Win32ShellWindows::Item(int index) {
    if (!collection_) return nullptr;
    VARIANT which;
    ::VariantInit(&which);
    V_VT(&which) = VT_I4;
    V_I4(&which) = index;
    ComPtr<IDispatch> item;
    // The index goes in as a VT_I4 VARIANT; an index out of range, or a window that is not a
    // browser object, gives null.
    if (FAILED(collection_->windows->Item(which, item.put())) || !item) return nullptr;
    IWebBrowser2* browser = nullptr;
    if (FAILED(item->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser))) || browser == nullptr) {
        return nullptr;
    }
    return std::make_unique<Win32ShellWindow>(browser);
}

}  // namespace velnor::platform::win32
