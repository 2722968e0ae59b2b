// The real-time guard: a watcher on every window of the shell's window collection, and the check
// of each folder a watched window shows. Detected files gather in the alert window frmRTP, which
// comes up on top of all windows, and are held open until the user fixes or ignores them.
//
// The guard acts only while protection is on and no scan run is active. Every failure of the
// shell's objects is swallowed: a window that cannot be attached is simply not watched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell_windows.h"

namespace velnor {

struct Context;

// A location URL as a path: "file:///" dropped, "/" turned into "\", and every "%" followed by
// two hexadecimal digits (code 32 to 255) replaced by that character of the ANSI code page. The
// text is decoded once: a "%" that a decoded "%25" yields stays as it is, so the path is the
// folder the window shows (%2541 is the folder "%41", not "A").
std::string ValidatePath(std::string_view url);

// The watcher of one shell window. Its events: the window shows a path, the user's selection
// began to be reported, one selected item (name, path), the window closed.
class rtp_mode : public std::enable_shared_from_this<rtp_mode> {
public:
    explicit rtp_mode(Context& ctx);
    ~rtp_mode();
    rtp_mode(const rtp_mode&) = delete;
    rtp_mode& operator=(const rtp_mode&) = delete;

    std::function<void(const std::string& path)> PathChange;
    std::function<void(const std::string& name, const std::string& path)> FileNameSeletedChange;
    std::function<void()> FileNameSeletedStart;
    std::function<void()> IEClosed;

    // Whether selection changes raise events; off at creation.
    bool EnabledMonitoring = false;
    // The watched window's handle as its browser object reports it; 0 when nothing is watched.
    std::intptr_t IEKey() const { return window_; }
    // Watches the window: detaches first, connects its events, takes its folder view, reports the
    // folder it shows and its selection. False when it failed on the way (a window showing a web
    // page keeps its events and its IEKey but has no folder view; a window whose events cannot be
    // connected is not watched at all).
    bool AddSubClass(std::unique_ptr<platform::IShellWindow> window);
    // Detaches: no events, no folder view, and IEKey 0.
    void SetIENothing();
    bool HasFolderView() const { return SpaceIE; }

private:
    void SelectionChanged();
    void Quit();

    Context& ctx_;
    std::unique_ptr<platform::IShellWindow> IEObject;
    bool SpaceIE = false;
    std::intptr_t window_ = 0;
};

// Start-up (not for "-S"): watchers on every window the collection holds now; new windows are
// attached by the collection's WindowRegistered event while protection is on.
void StartExplorerWatch(Context& ctx);
// Exit: the collection is dropped, which ends its events, and every watcher lets go.
void StopExplorerWatch(Context& ctx);
// WindowRegistered: watchers for the windows no watcher has yet.
void AttachNewWindows(Context& ctx);
// Loads watcher `index` of the main window's control array, wired to the guard; does nothing
// when it is loaded already.
void AddIEObj(Context& ctx, int index);
// Whether some watcher watches the window with this handle.
bool FindID(Context& ctx, std::intptr_t handle);

// A watcher's PathChange: the folder is checked while protection is on and no scan run is active.
void OnPathChange(Context& ctx, const std::string& path);
// Checks every file lying directly in the folder with the guard's check, unless the folder is
// trusted or protection is off; with detections, frmRTP comes up on top and every detected file
// is held open.
void GuardFolder(Context& ctx, std::string_view path);

// frmRTP's caption while it shows detections: "Velnor Protector [ n ]".
std::string ProtectorCaption(int rows);
// "Ignore": every held file let go, the list emptied, the window hidden.
void IgnoreAlerts(Context& ctx);

// The tray entry "Enable Protection": the entry and the option box reversed, the settings saved
// and applied again by `applySettings` (which sets ProtectionEnabled from the box), and a balloon
// that says whether protection is on, shown for two seconds.
void SwitchProtection(Context& ctx, const std::function<void()>& applySettings);

void WireGuard(Context& ctx);

}  // namespace velnor
