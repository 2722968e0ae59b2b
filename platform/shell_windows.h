// The shell's collection of its Explorer and browser windows, as the real-time guard watches it:
// the windows it holds, the folder each shows, and the events of the collection, of a window and
// of a window's folder view. Every event arrives on the user-interface thread, from the message
// loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velnor::platform {

// An item selected in a folder view: its "Name" and its "Path".
struct ShellItem {
    std::string name;
    std::string path;
};

// What a watched window tells: a document finished loading (with its address), the title changed,
// the window is closing, and the selection of its folder view changed.
struct ShellWindowEvents {
    std::function<void(const std::string& url)> documentComplete;
    std::function<void()> titleChange;
    std::function<void()> quit;
    std::function<void()> selectionChanged;
};

// One window of the collection. Its events are connected for as long as the object lives (or
// until Disconnect); a failed connection leaves the window unwatched.
class IShellWindow {
public:
    virtual ~IShellWindow() = default;
    // Connects the window's events (replacing earlier ones); false when it cannot be watched.
    virtual bool Connect(ShellWindowEvents events) = 0;
    virtual void Disconnect() = 0;
    // The window's handle as the browser object reports it; 0 when it cannot be read.
    virtual std::intptr_t Handle() = 0;
    // The address of what the window shows (file:///C:/... for a folder); empty on failure.
    virtual std::string LocationUrl() = 0;
    // Takes the window's current document as a folder view and connects its selection event;
    // false (no folder view) when the document is not one, e.g. a web page.
    virtual bool AttachFolderView() = 0;
    virtual void DetachFolderView() = 0;
    // The items selected in the attached folder view; empty without one.
    virtual std::vector<ShellItem> SelectedItems() = 0;
};

// The collection. Open creates it and connects its WindowRegistered event; Close drops it, which
// ends the event.
class IShellWindows {
public:
    virtual ~IShellWindows() = default;
    virtual bool Open(std::function<void()> windowRegistered) = 0;
    virtual void Close() = 0;
    // The number of windows; -1 when the collection cannot say.
    virtual int Count() = 0;
    // Window i (0-based); null when there is none or it cannot be had.
    virtual std::unique_ptr<IShellWindow> Item(int index) = 0;
};

}  // namespace velnor::platform
