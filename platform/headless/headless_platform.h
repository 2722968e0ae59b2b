// In-memory stand-ins for the machine's user-facing services: a message loop driven by a script
// and fake time, message boxes answered from a queue, a recorded tray and shell, and a system
// whose version, names and folders a test sets.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/headless/headless_processes.h"
#include "platform/headless/headless_registry.h"
#include "platform/headless/headless_widgets.h"
#include "platform/platform.h"

namespace velnor::headless {

class HeadlessLoop : public platform::IMessageLoop {
public:
    // Timers made by `factory` run on fake time.
    explicit HeadlessLoop(HeadlessFactory* factory = nullptr) : factory_(factory) {}

    void Yield() override;
    void Wait(std::uint32_t milliseconds) override;
    // Fake time passes; no yield, no scheduled action and no timer tick happens in it.
    void Sleep(std::uint32_t milliseconds) override { now_ += milliseconds; }
    int Run() override;
    void Quit(int exitCode) override;

    // Runs `action` inside the n-th yield from now on (1 = the next yield).
    void AtYield(std::uint64_t n, std::function<void()> action);
    // Runs `action` inside every yield.
    void EveryYield(std::function<void()> action) { everyYield_ = std::move(action); }
    // Queues an action for Run (as if a message arrived).
    void Post(std::function<void()> action) { posted_.push_back(std::move(action)); }
    // Moves fake time on, delivering due timer ticks (a timer does not tick inside its own tick).
    void AdvanceTime(std::uint64_t milliseconds);

    std::uint64_t Yields() const { return yields_; }
    std::uint64_t Now() const { return now_; }
    bool QuitRequested() const { return quit_; }
    // Fake milliseconds that pass in each yield.
    std::uint64_t msPerYield = 0;

private:
    HeadlessFactory* factory_;
    std::uint64_t yields_ = 0;
    std::uint64_t now_ = 0;
    std::multimap<std::uint64_t, std::function<void()>> scheduled_;
    std::function<void()> everyYield_;
    std::deque<std::function<void()>> posted_;
    std::vector<const ui::Timer*> ticking_;
    bool quit_ = false;
    int exitCode_ = 0;
};

class HeadlessDialogs : public platform::IDialogs {
public:
    struct Shown {
        std::string text, title;
        int style = 0;
        bool owned = false;
    };
    int MessageBox(ui::Window* owner, std::string_view text, std::string_view title, int style) override;
    std::string BrowseForFolder(ui::Window* owner, std::string_view title) override;
    std::string OpenFile(ui::Window* owner, std::string_view title, std::string_view filter) override;

    std::vector<Shown> shown;
    // Answers for Yes/No boxes, in order; when empty, `defaultYesNo`.
    std::deque<int> answers;
    int defaultYesNo = platform::mb::kIdNo;
    std::deque<std::string> folderAnswers, fileAnswers;
    // Runs while a box is up (a modal box pumps messages too).
    std::function<void(const Shown&)> onShow;
};

class HeadlessTray : public platform::ITray {
public:
    struct Balloon {
        std::string text, title;
        int kind = 0;
    };
    bool Add(ui::Window& window, std::string_view tooltip) override;
    bool Remove(ui::Window& window) override;
    bool ShowBalloon(ui::Window& window, std::string_view text, std::string_view title, int kind) override;
    bool ClearBalloon(ui::Window& window) override;

    bool present = false;
    std::string tooltip;
    int adds = 0, removes = 0, clears = 0;
    std::vector<Balloon> requested;  // every ShowBalloon request, shown or not
    std::vector<Balloon> shownBalloons;  // only those that showed (an icon existed)
};

class HeadlessShell : public platform::IShell {
public:
    bool Open(std::string_view target, std::string_view workingFolder) override;
    bool RunExplorer(std::string_view arguments) override;
    void ShowProperties(std::string_view path, ui::Window* owner) override;
    platform::ShortcutInfo ReadShortcut(std::string_view path) override;
    // Refused while `refuseShortcuts` is set; otherwise kept in `written` and readable back.
    bool WriteShortcut(std::string_view path, const platform::ShortcutContent& content) override;

    std::vector<std::pair<std::string, std::string>> opened;  // target, working folder
    std::vector<std::string> explorerRuns, propertiesShown;
    std::map<std::string, platform::ShortcutInfo> shortcuts;  // by path
    std::map<std::string, platform::ShortcutContent> written;  // by path, the last content written
    int shortcutWrites = 0;
    bool refuseShortcuts = false;
};

class FakeSystem : public platform::ISystem {
public:
    platform::VersionInfo Version() override { return version; }
    std::string ComputerName() override { return computerName; }
    std::string UserName() override { return userName; }
    std::string SpecialFolderPath(int csidl) override;
    std::optional<std::string> OwnImageSectionName() override { return sectionName; }
    std::string ExecutableFolder() override { return executableFolder; }
    std::string ExecutableBaseName() override { return executableBaseName; }
    std::string CommandLineArguments() override { return commandLine; }
    std::string NowGeneralDateTime() override { return now; }
    std::string ThousandsSeparator() override { return thousandsSeparator; }
    std::uint64_t TickCountMs() override { return ++ticks; }
    bool ClaimSingleInstance() override { return !anotherInstance; }
    std::vector<std::uint8_t> OwnResource(std::string_view type, int number) override;

    platform::VersionInfo version{true, 2, 5, 1, 2600, "Service Pack 3"};
    std::string computerName = "TESTPC", userName = "tester";
    std::map<int, std::string> specialFolders;
    std::optional<std::string> sectionName;
    std::string executableFolder = "C:\\Program Files\\Velnor", executableBaseName = "DurereDI";
    std::string commandLine;
    std::string now = "12/15/2026 10:00:00 AM";
    std::string thousandsSeparator = ",";
    std::uint64_t ticks = 0;
    bool anotherInstance = false;
    std::map<std::pair<std::string, int>, std::vector<std::uint8_t>> resources;
};

// Downloads answered from a script: each address gets the answer set for it when Poll runs.
class FakeNetwork : public platform::INetwork {
public:
    struct Answer {
        platform::DownloadOutcome outcome = platform::DownloadOutcome::Completed;
        int status = 200;
        std::string body;
        std::string error;
    };
    struct Started {
        platform::DownloadRequest request;
        bool cancelled = false;
    };

    bool IsOnline(std::uint32_t& flags) override {
        flags = onlineFlags;
        return online;
    }
    platform::DownloadId Begin(const platform::DownloadRequest& request, platform::DownloadEvents events) override;
    void Cancel(platform::DownloadId id) override;
    bool Busy() const override { return !pending_.empty(); }
    // Answers the downloads begun before the call: a progress notice with the whole body, then
    // the end. An address without an answer fails as unreachable. Nothing happens while `hold`.
    void Poll(std::uint32_t waitMs) override;

    std::map<std::string, Answer> answers;  // by address
    bool hold = false;
    bool online = true;
    std::uint32_t onlineFlags = 0;
    std::vector<Started> started;  // every download begun, in order

private:
    struct Pending {
        platform::DownloadId id = 0;
        std::size_t index = 0;  // into started
        platform::DownloadEvents events;
    };
    std::vector<Pending> pending_;
    platform::DownloadId lastId_ = 0;
};

// A shell window collection a test drives: it adds windows, makes them show folders or pages,
// selects items and closes them, and the events arrive as the shell would send them. With
// `countWorks` cleared the collection cannot tell its count (as Wine's).
class FakeShellWindows : public platform::IShellWindows {
public:
    struct WindowState {
        std::intptr_t handle = 0;
        std::string url;
        bool folder = true;  // the document is a folder view
        std::vector<platform::ShellItem> selected;
        // Connections in the order made; a window's proxy removes its own when it goes.
        std::vector<std::pair<int, platform::ShellWindowEvents>> connections;
        std::vector<int> folderViews;  // proxies with the folder view attached
    };

    bool Open(std::function<void()> windowRegistered) override;
    void Close() override;
    int Count() override;
    std::unique_ptr<platform::IShellWindow> Item(int index) override;

    // A new window showing `url` (a folder view when `folder`); raises WindowRegistered.
    int AddWindow(std::string url, bool folder = true);
    // The window navigates: its document completes with `url` as the shell reports it (the
    // location URL becomes `locationUrl`, or `url` when that is empty), then its title changes.
    void Navigate(int index, std::string url, bool folder = true, std::string locationUrl = {});
    // The user selects items in the window's folder view.
    void Select(int index, std::vector<platform::ShellItem> items);
    // The window closes: OnQuit, and it leaves the collection.
    void Quit(int index);
    // Live event connections of a window (all kinds).
    std::size_t Connections(int index) const;

    bool opened = false;
    bool countWorks = true;
    int opens = 0, closes = 0;
    std::vector<std::shared_ptr<WindowState>> windows;

private:
    std::function<void()> windowRegistered_;
    std::intptr_t nextHandle_ = 0x10010;
    int nextProxyId_ = 0;
};

// The headless services over a file system and a system of the caller's choice.
template <class Files, class System = FakeSystem, class Network = FakeNetwork>
using HeadlessMachine = platform::Machine<Files, System, HeadlessShell, HeadlessDialogs, HeadlessTray, HeadlessFactory,
                                          HeadlessLoop, MemoryRegistry, ScriptedFileProtection, Network,
                                          ScriptedProcesses, ScriptedServices, FakeShellWindows>;

}  // namespace velnor::headless
