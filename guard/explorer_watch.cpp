#include "guard/explorer_watch.h"

#include <algorithm>

#include "model/context.h"
#include "model/frmMain.h"
#include "model/notices.h"
#include "model/result_lists.h"
#include "model/settings.h"
#include "model/trust_store.h"
#include "platform/text.h"
#include "scan/walker.h"
#include "text/text.h"

namespace velnor {

namespace {

constexpr std::string_view kFileUrlPrefix = "file:///";
// Escapes below this code (control characters) are left as they stand.
constexpr int kFirstDecodedCode = 32;
constexpr std::uint32_t kBalloonMs = 2000;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string RemoveAll(std::string_view text, std::string_view piece) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, piece.size()) == piece) {
            at += piece.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

// A handler of a watcher's own event that holds the watcher for as long as it runs: the handler
// may unload watchers (a nested start of the watch) or detach this one.
template <class... Args>
auto WhileAlive(rtp_mode& watcher, void (rtp_mode::*member)(Args...)) {
    return [weak = watcher.weak_from_this(), member](Args... args) {
        if (const auto self = weak.lock()) ((*self).*member)(args...);
    };
}

template <class Event, class... Args>
void Raise(const Event& event, Args&&... args) {
    const Event copy = event;  // the handler may replace the event it runs in
    if (copy) copy(std::forward<Args>(args)...);
}

std::vector<std::shared_ptr<rtp_mode>>& Watchers(Context& ctx) { return ctx.main->rtp_mode1; }

bool IsBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

std::string ValidatePath(std::string_view url) {
    std::string text = RemoveAll(url, kFileUrlPrefix);
    std::replace(text.begin(), text.end(), '/', '\\');
    std::string path;
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '%' && at + 2 < text.size()) {
            const int high = HexValue(text[at + 1]);
            const int low = HexValue(text[at + 2]);
            const int code = high * 16 + low;
            if (high >= 0 && low >= 0 && code >= kFirstDecodedCode) {
                path += platform::AnsiToUtf8(std::string(1, static_cast<char>(code)));
                at += 3;
                continue;
            }
        }
        path += text[at++];
    }
    return path;
}

// ------------------------------------------------------------------------ rtp_mode

rtp_mode::rtp_mode(Context& ctx) : ctx_(ctx) {}

rtp_mode::~rtp_mode() { SetIENothing(); }

void rtp_mode::SetIENothing() {
    if (IEObject) {
        IEObject->DetachFolderView();
        IEObject->Disconnect();
    }
    SpaceIE = false;
    // A detached watcher watches nothing: a handle kept here would make FindID take the old
    // window for watched, and it would never be attached again.
    window_ = 0;
    // The object goes last: its events may be the caller.
    const std::unique_ptr<platform::IShellWindow> old = std::move(IEObject);
}

bool rtp_mode::AddSubClass(std::unique_ptr<platform::IShellWindow> window) {
    SetIENothing();
    if (!window) return false;
    IEObject = std::move(window);
    // The handle belongs to the window object, folder view or not: a window that shows a page
    // keeps its events here and must read as watched, or the next registration attaches it a
    // second time and checks its folder again.
    window_ = IEObject->Handle();
    const auto self = weak_from_this();
    platform::ShellWindowEvents events;
    events.documentComplete = [self](const std::string& url) {
        if (const auto watcher = self.lock()) Raise(watcher->PathChange, url);
    };
    events.titleChange = [self] {
        if (const auto watcher = self.lock(); watcher && watcher->IEObject) {
            watcher->SpaceIE = watcher->IEObject->AttachFolderView();
        }
    };
    events.quit = WhileAlive(*this, &rtp_mode::Quit);
    events.selectionChanged = WhileAlive(*this, &rtp_mode::SelectionChanged);
    if (!IEObject->Connect(std::move(events))) {
        // Without its events the window is not watched at all.
        SetIENothing();
        return false;
    }

    SpaceIE = IEObject->AttachFolderView();
    if (!SpaceIE) return false;

    const std::string path = ValidatePath(IEObject->LocationUrl());
    if (!IsBlank(path)) Raise(PathChange, path);
    SelectionChanged();
    return true;
}

void rtp_mode::Quit() {
    window_ = 0;
    SetIENothing();
    Raise(IEClosed);
}

void rtp_mode::SelectionChanged() {
    if (!EnabledMonitoring || !IEObject) return;
    Raise(FileNameSeletedStart);
    for (const platform::ShellItem& item : IEObject->SelectedItems()) {
        Raise(FileNameSeletedChange, item.name, item.path);
        ctx_.platform.loop.Yield();
    }
}

// ------------------------------------------------------------------------ the watch

void AddIEObj(Context& ctx, int index) {
    auto& watchers = Watchers(ctx);
    while (static_cast<int>(watchers.size()) <= index) {
        auto watcher = std::make_shared<rtp_mode>(ctx);
        watcher->PathChange = [&ctx](const std::string& path) { OnPathChange(ctx, path); };
        watchers.push_back(std::move(watcher));
    }
}

bool FindID(Context& ctx, std::intptr_t handle) {
    const auto& watchers = Watchers(ctx);
    return std::any_of(watchers.begin(), watchers.end(),
                       [handle](const std::shared_ptr<rtp_mode>& watcher) { return watcher->IEKey() == handle; });
}

void StartExplorerWatch(Context& ctx) {
    frmMain& f = *ctx.main;
    f.AttachingWindows = true;
    StopExplorerWatch(ctx);
    platform::IShellWindows& shell = ctx.platform.shellWindows;
    shell.Open([&ctx] {
        if (ctx.flags.ProtectionEnabled) AttachNewWindows(ctx);
    });
    const int count = shell.Count();
    for (int i = 0; i < count; ++i) {
        if (i > 0) AddIEObj(ctx, i);
        // A watcher unloaded meanwhile (a nested start) leaves the rest to that start.
        if (i >= static_cast<int>(f.rtp_mode1.size())) break;
        const std::shared_ptr<rtp_mode> watcher = f.rtp_mode1[static_cast<std::size_t>(i)];
        watcher->AddSubClass(shell.Item(i));
    }
    f.AttachingWindows = false;
}

void StopExplorerWatch(Context& ctx) {
    auto& watchers = Watchers(ctx);
    // Copies: a watcher's detaching may run handlers that change the array.
    for (const std::shared_ptr<rtp_mode>& watcher : std::vector(watchers)) watcher->SetIENothing();
    ctx.platform.shellWindows.Close();
    if (watchers.size() > 1) watchers.resize(1);
    AddIEObj(ctx, 0);
}

void AttachNewWindows(Context& ctx) {
    frmMain& f = *ctx.main;
    if (f.AttachingWindows) return;
    platform::IShellWindows& shell = ctx.platform.shellWindows;
    const int last = shell.Count() - 1;
    for (int i = 0; i <= last; ++i) {
        if (static_cast<int>(f.rtp_mode1.size()) < last + 1) AddIEObj(ctx, i);
        std::unique_ptr<platform::IShellWindow> window = shell.Item(i);
        if (!window || i >= static_cast<int>(f.rtp_mode1.size())) continue;
        if (FindID(ctx, window->Handle())) continue;
        const std::shared_ptr<rtp_mode> watcher = f.rtp_mode1[static_cast<std::size_t>(i)];
        watcher->EnabledMonitoring = true;
        watcher->AddSubClass(std::move(window));
    }
}

// ------------------------------------------------------------------------ the folder check

void OnPathChange(Context& ctx, const std::string& path) {
    if (ctx.flags.ProtectionEnabled && ctx.flags.ScanStopped) GuardFolder(ctx, path);
}

std::string ProtectorCaption(int rows) { return "Velnor Protector [ " + std::to_string(rows) + " ]"; }

void GuardFolder(Context& ctx, std::string_view path) {
    if (IsFolderTrusted(ctx, path) || !ctx.flags.ProtectionEnabled) return;
    ctx.platform.loop.Yield();
    ScanFolderFiles(ctx, path);
    if (ctx.rtp == nullptr) return;
    frmRTP& alert = *ctx.rtp;
    const int rows = alert.lvRTP->RowCount();
    if (rows == 0) return;
    alert.window->Show();
    alert.window->SetTopmost(true);
    alert.window->BringToForeground();
    alert.window->SetCaption(ProtectorCaption(rows));
    for (int row = 0; row < rows; ++row) ctx.files.LockFile(alert.lvRTP->Text(row, kColumnPath));
}

void IgnoreAlerts(Context& ctx) {
    ctx.files.ReleaseLockedFiles();
    if (ctx.rtp == nullptr) return;
    ctx.rtp->lvRTP->Clear();
    ctx.findings.Forget(*ctx.rtp->lvRTP);
    ctx.rtp->window->Redraw();
    ctx.rtp->window->Hide();
}

void SwitchProtection(Context& ctx, const std::function<void()>& applySettings) {
    frmMain& f = *ctx.main;
    const bool on = !f.mnEPro->Checked();
    f.mnEPro->SetChecked(on);
    f.ck8->SetValue(on ? 1 : 0);
    if (applySettings) applySettings();
    if (ctx.flags.ProtectionEnabled) {
        ShowBalloon(ctx, "Velnor DireDuvuz Protector is turn ON, your system are protected by Velnor DireDuvuz now!",
                    "Information", 1);
    } else {
        ShowBalloon(ctx, "Velnor DireDuvuz Protector is turn OFF,Velnor DireDuvuz is rest to protect your system!",
                    "Caution", 2);
    }
    // The balloon stays for its time and the program answers nothing meanwhile: timers, tray
    // events and a second click of this entry are handled after the wait, never inside it.
    ctx.platform.loop.Sleep(kBalloonMs);
    ClearBalloon(ctx);
}

void WireGuard(Context& ctx) {
    AddIEObj(ctx, 0);
    if (ctx.rtp == nullptr) return;
    frmRTP& alert = *ctx.rtp;
    alert.window->SetTopmost(true);
    alert.cmdDelete[2]->onClick = [&ctx] { IgnoreAlerts(ctx); };
}

}  // namespace velnor
