#include "platform/headless/headless_platform.h"

#include <algorithm>

namespace velnor::headless {

// ------------------------------------------------------------------------ HeadlessLoop

void HeadlessLoop::Yield() {
    // The count rises first, so an action scheduled with AtYield(2) while the count is 3 is keyed
    // 5 and runs on the second Yield after that.
    ++yields_;
    if (everyYield_) everyYield_();
    const auto range = scheduled_.equal_range(yields_);
    // Due actions are moved out and erased before any of them runs, so an action that schedules
    // more or yields again cannot disturb the range being walked.
    std::vector<std::function<void()>> due;
    for (auto it = range.first; it != range.second; ++it) due.push_back(std::move(it->second));
    scheduled_.erase(range.first, range.second);
    for (auto& action : due) action();
    // A positive msPerYield lets code that only yields still move the clock and its timers.
    if (msPerYield > 0) AdvanceTime(msPerYield);
}

void HeadlessLoop::Wait(std::uint32_t milliseconds) {
    // The clock moves by the whole wait in one step, so a timer sees one advance of that size, on
    // top of whatever msPerYield added.
    Yield();
    AdvanceTime(milliseconds);
}

int HeadlessLoop::Run() {
    // Returns the code given to Quit, or exitCode_'s initial value when the queue drained without
    // a Quit.
    while (!quit_ && !posted_.empty()) {
        auto action = std::move(posted_.front());
        posted_.pop_front();
        action();
    }
    return exitCode_;
}

void HeadlessLoop::Quit(int exitCode) {
    // Only a flag: the running action finishes, and Run stops before the next one.
    quit_ = true;
    exitCode_ = exitCode;
}

void HeadlessLoop::AtYield(std::uint64_t n, std::function<void()> action) {
    // n counts from the current yield: AtYield(1) fires on the very next Yield.
    scheduled_.emplace(yields_ + n, std::move(action));
}

void HeadlessLoop::AdvanceTime(std::uint64_t milliseconds) {
    now_ += milliseconds;
    if (factory_ == nullptr) return;
    // A copy: a tick may create or destroy timers.
    const std::vector<HeadlessTimer*> timers = factory_->Timers();
    for (HeadlessTimer* timer : timers) {
        const auto& live = factory_->Timers();
        // A timer destroyed or disabled by an earlier tick in this pass is skipped.
        if (std::find(live.begin(), live.end(), timer) == live.end() || !timer->Enabled()) continue;
        // A timer whose own Tick moved the clock (through Wait or Yield) is not advanced again
        // inside that Tick, which would recurse.
        if (std::find(ticking_.begin(), ticking_.end(), timer) != ticking_.end()) continue;
        // elapsed carries the remainder: with interval 100, an advance of 250 ticks twice and
        // leaves 50, so a later advance of 50 ticks once more; an interval of 0 never ticks.
        timer->elapsed += milliseconds;
        while (timer->Interval() > 0 && timer->elapsed >= timer->Interval() && timer->Enabled()) {
            timer->elapsed -= timer->Interval();
            ticking_.push_back(timer);
            timer->Tick();
            ticking_.erase(std::find(ticking_.begin(), ticking_.end(), timer));
            const auto& now = factory_->Timers();
            // A Tick that destroyed its own timer ends the catch-up before the timer is touched
            // again.
            if (std::find(now.begin(), now.end(), timer) == now.end()) break;
        }
    }
}

// ------------------------------------------------------------------------ HeadlessDialogs

int HeadlessDialogs::MessageBox(ui::Window* owner, std::string_view text, std::string_view title, int style) {
    // Every box is recorded, with its style and whether it had an owner, and onShow sees that
    // record before the answer is picked.
    shown.push_back(Shown{std::string(text), std::string(title), style, owner != nullptr});
    if (onShow) onShow(shown.back());
    // Only the low four bits pick the button set: kYesNo|kIconQuestion is 0x24, whose low bits are
    // 4, so queued answers apply; any other set, kOk included, gets kIdOk.
    if ((style & 0xF) != platform::mb::kYesNo) return platform::mb::kIdOk;
    // Each Yes/No box takes one queued answer; an empty queue gives defaultYesNo.
    if (answers.empty()) return defaultYesNo;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

std::string HeadlessDialogs::BrowseForFolder(ui::Window*, std::string_view) {
    // Folder and file dialogs answer from their own queues in order; an empty queue reads as a
    // cancel.
    if (folderAnswers.empty()) return {};
    std::string answer = folderAnswers.front();
    folderAnswers.pop_front();
    return answer;
}

std::string HeadlessDialogs::OpenFile(ui::Window*, std::string_view, std::string_view) {
    if (fileAnswers.empty()) return {};
    std::string answer = fileAnswers.front();
    fileAnswers.pop_front();
    return answer;
}

// ------------------------------------------------------------------------ HeadlessTray

bool HeadlessTray::Add(ui::Window&, std::string_view tip) {
    // Add always succeeds and is counted; the tooltip is the last one given.
    present = true;
    tooltip = tip;
    ++adds;
    return true;
}

bool HeadlessTray::Remove(ui::Window&) {
    const bool was = present;
    present = false;
    ++removes;
    return was;
}

bool HeadlessTray::ShowBalloon(ui::Window&, std::string_view text, std::string_view title, int kind) {
    // A balloon is recorded as requested even without an icon; it counts as shown, and returns
    // true, only while the icon is present.
    requested.push_back(Balloon{std::string(text), std::string(title), kind});
    if (!present) return false;
    shownBalloons.push_back(requested.back());
    return true;
}

bool HeadlessTray::ClearBalloon(ui::Window&) {
    // Counted either way; succeeds only while the icon is present.
    ++clears;
    return present;
}

// ------------------------------------------------------------------------ HeadlessShell

bool HeadlessShell::Open(std::string_view target, std::string_view workingFolder) {
    // The shell calls record their request and report success without opening anything.
    opened.emplace_back(std::string(target), std::string(workingFolder));
    return true;
}

bool HeadlessShell::RunExplorer(std::string_view arguments) {
    explorerRuns.emplace_back(arguments);
    return true;
}

void HeadlessShell::ShowProperties(std::string_view path, ui::Window*) { propertiesShown.emplace_back(path); }

platform::ShortcutInfo HeadlessShell::ReadShortcut(std::string_view path) {
    const auto it = shortcuts.find(std::string(path));
    // An unknown path gives a default ShortcutInfo.
    return it == shortcuts.end() ? platform::ShortcutInfo{} : it->second;
}

bool HeadlessShell::WriteShortcut(std::string_view path, const platform::ShortcutContent& content) {
    ++shortcutWrites;
    // A refused write is still counted but stores nothing.
    if (refuseShortcuts) return false;
    written[std::string(path)] = content;
    // A written shortcut can be read back at once through ReadShortcut, with the target and
    // arguments just written.
    shortcuts[std::string(path)] = platform::ShortcutInfo{true, content.target, content.arguments};
    return true;
}

// ------------------------------------------------------------------------ FakeSystem

std::string FakeSystem::SpecialFolderPath(int csidl) {
    // Unknown keys give an empty path here and an empty byte vector in OwnResource.
    const auto it = specialFolders.find(csidl);
    return it == specialFolders.end() ? std::string() : it->second;
}

std::vector<std::uint8_t> FakeSystem::OwnResource(std::string_view type, int number) {
    const auto it = resources.find({std::string(type), number});
    return it == resources.end() ? std::vector<std::uint8_t>() : it->second;
}

// ------------------------------------------------------------------------ FakeNetwork

platform::DownloadId FakeNetwork::Begin(const platform::DownloadRequest& request, platform::DownloadEvents events) {
    // A request whose url fails IsWebAddress is refused with id 0 and is not recorded.
    if (!platform::IsWebAddress(request.url)) return 0;
    started.push_back(Started{request, false});
    // Ids start at 1 and only grow. index ties a pending download to its record in started, which
    // is never removed, so a cancellation can still be marked there.
    pending_.push_back(Pending{++lastId_, started.size() - 1, std::move(events)});
    return lastId_;
}

void FakeNetwork::Cancel(platform::DownloadId id) {
    const auto it = std::find_if(pending_.begin(), pending_.end(), [id](const Pending& p) { return p.id == id; });
    if (it == pending_.end()) return;
    // Cancelling marks the record and drops the download from pending, so Poll never answers it;
    // an unknown or finished id is ignored.
    started[it->index].cancelled = true;
    pending_.erase(it);
}

void FakeNetwork::Poll(std::uint32_t) {
    if (hold) return;
    // Only downloads pending when this Poll begins are answered; downloads begun by an event wait
    // for the next Poll.
    std::vector<platform::DownloadId> due;
    for (const Pending& p : pending_) due.push_back(p.id);
    // An event may begin or cancel downloads: each one is looked up again before it is answered.
    const auto find = [this](platform::DownloadId id) {
        return std::find_if(pending_.begin(), pending_.end(), [id](const Pending& p) { return p.id == id; });
    };
    for (const platform::DownloadId id : due) {
        auto it = find(id);
        if (it == pending_.end()) continue;
        // A copy, because the events may change pending_ and invalidate it.
        const Pending download = *it;
        const std::string& url = started[download.index].request.url;
        platform::DownloadResult result;
        const auto answer = answers.find(url);
        if (answer == answers.end()) {
            // A url with no entry in answers finishes with the default outcome and an error naming
            // the url.
            result.error = "no answer for " + url;
        } else {
            result.outcome = answer->second.outcome;
            result.httpStatus = answer->second.status;
            result.body.assign(answer->second.body.begin(), answer->second.body.end());
            result.error = answer->second.error;
            if (!result.body.empty() && download.events.onProgress) {
                // Progress is reported once, with both arguments set to the body size, and only
                // for a non-empty body.
                download.events.onProgress(result.body.size(), result.body.size());
            }
        }
        // Looked up again because onProgress may have cancelled the download; a cancelled download
        // gets no onFinished.
        it = find(id);
        if (it == pending_.end()) continue;
        // Removed before onFinished, so a handler that polls again does not find it pending.
        pending_.erase(it);
        if (download.events.onFinished) download.events.onFinished(std::move(result));
    }
}

// ------------------------------------------------------------------------ shell windows

namespace {

using WindowState = FakeShellWindows::WindowState;

// Each Item call makes a new proxy with its own id over a shared window state. Connections and
// folder views are keyed by that id, so a proxy that goes removes only its own.
class FakeShellWindow : public platform::IShellWindow {
public:
    FakeShellWindow(std::shared_ptr<WindowState> state, int id) : state_(std::move(state)), id_(id) {}
    ~FakeShellWindow() override {
        Disconnect();
        DetachFolderView();
    }

    bool Connect(platform::ShellWindowEvents events) override {
        // A proxy holds at most one connection: connecting again replaces its earlier events.
        Disconnect();
        state_->connections.emplace_back(id_, std::move(events));
        return true;
    }
    void Disconnect() override {
        std::erase_if(state_->connections, [this](const auto& c) { return c.first == id_; });
    }
    std::intptr_t Handle() override { return state_->handle; }
    std::string LocationUrl() override { return state_->url; }
    bool AttachFolderView() override {
        DetachFolderView();
        // Attaching succeeds only for a folder window whose handle is non-zero, and Quit sets the
        // handle to 0.
        if (!state_->folder || state_->handle == 0) return false;
        state_->folderViews.push_back(id_);
        return true;
    }
    void DetachFolderView() override { std::erase(state_->folderViews, id_); }
    std::vector<platform::ShellItem> SelectedItems() override {
        const bool attached = std::find(state_->folderViews.begin(), state_->folderViews.end(), id_) != state_->folderViews.end();
        // The selection is visible only through a proxy whose folder view is attached.
        return attached ? state_->selected : std::vector<platform::ShellItem>{};
    }

private:
    std::shared_ptr<WindowState> state_;
    int id_;
};

// The events of every connection of a window, copied first: a handler may connect or disconnect.
std::vector<platform::ShellWindowEvents> EventsOf(const WindowState& state) {
    std::vector<platform::ShellWindowEvents> events;
    for (const auto& connection : state.connections) events.push_back(connection.second);
    return events;
}

}  // namespace

bool FakeShellWindows::Open(std::function<void()> windowRegistered) {
    ++opens;
    opened = true;
    windowRegistered_ = std::move(windowRegistered);
    return true;
}

void FakeShellWindows::Close() {
    ++closes;
    opened = false;
    windowRegistered_ = nullptr;
}

int FakeShellWindows::Count() {
    // -1 means failure: the windows are not open, or the test switched countWorks off.
    if (!opened || !countWorks) return -1;
    return static_cast<int>(windows.size());
}

std::unique_ptr<platform::IShellWindow> FakeShellWindows::Item(int index) {
    if (!opened || index < 0 || index >= static_cast<int>(windows.size())) return nullptr;
    // A fresh proxy id on every call, so two Items for the same index hold separate connections.
    return std::make_unique<FakeShellWindow>(windows[static_cast<std::size_t>(index)], ++nextProxyId_);
}

int FakeShellWindows::AddWindow(std::string url, bool folder) {
    auto state = std::make_shared<WindowState>();
    state->handle = nextHandle_;
    // Each added window gets its own handle, 0x10 above the previous one.
    nextHandle_ += 0x10;
    state->url = std::move(url);
    state->folder = folder;
    windows.push_back(std::move(state));
    if (opened && windowRegistered_) {
        // Copied before the call, so a callback that calls Close or Open does not destroy the
        // function while it runs.
        const auto registered = windowRegistered_;
        registered();
    }
    return static_cast<int>(windows.size()) - 1;
}

void FakeShellWindows::Navigate(int index, std::string url, bool folder, std::string locationUrl) {
    const auto state = windows.at(static_cast<std::size_t>(index));
    // A given locationUrl lets the reported location differ from the url navigated to;
    // documentComplete still receives the navigated url.
    state->url = locationUrl.empty() ? url : std::move(locationUrl);
    state->folder = folder;
    for (const auto& events : EventsOf(*state)) {
        if (events.documentComplete) events.documentComplete(url);
    }
    // Every documentComplete handler runs before any titleChange handler.
    for (const auto& events : EventsOf(*state)) {
        if (events.titleChange) events.titleChange();
    }
}

void FakeShellWindows::Select(int index, std::vector<platform::ShellItem> items) {
    const auto state = windows.at(static_cast<std::size_t>(index));
    state->selected = std::move(items);
    // Without an attached folder view, the selection is stored but not announced.
    if (state->folderViews.empty()) return;
    for (const auto& events : EventsOf(*state)) {
        if (events.selectionChanged) events.selectionChanged();
    }
}

void FakeShellWindows::Quit(int index) {
    const auto state = windows.at(static_cast<std::size_t>(index));
    // Quit handlers run while the window is still listed. The handle then becomes 0, so proxies
    // still held see a window that has quit, and later indexes shift down by one.
    for (const auto& events : EventsOf(*state)) {
        if (events.quit) events.quit();
    }
    state->handle = 0;
    windows.erase(windows.begin() + index);
}

std::size_t FakeShellWindows::Connections(int index) const {
    // at() throws std::out_of_range for a bad index, as in Navigate, Select and Quit.
    return windows.at(static_cast<std::size_t>(index))->connections.size();
}

}  // namespace velnor::headless
