#include "platform/headless/headless_platform.h"

#include <algorithm>

namespace velnor::headless {

// ------------------------------------------------------------------------ HeadlessLoop

void HeadlessLoop::Yield() {
    ++yields_;
    if (everyYield_) everyYield_();
    const auto range = scheduled_.equal_range(yields_);
    std::vector<std::function<void()>> due;
    for (auto it = range.first; it != range.second; ++it) due.push_back(std::move(it->second));
    scheduled_.erase(range.first, range.second);
    for (auto& action : due) action();
    if (msPerYield > 0) AdvanceTime(msPerYield);
}

void HeadlessLoop::Wait(std::uint32_t milliseconds) {
    Yield();
    AdvanceTime(milliseconds);
}

int HeadlessLoop::Run() {
    while (!quit_ && !posted_.empty()) {
        auto action = std::move(posted_.front());
        posted_.pop_front();
        action();
    }
    return exitCode_;
}

void HeadlessLoop::Quit(int exitCode) {
    quit_ = true;
    exitCode_ = exitCode;
}

void HeadlessLoop::AtYield(std::uint64_t n, std::function<void()> action) {
    scheduled_.emplace(yields_ + n, std::move(action));
}

void HeadlessLoop::AdvanceTime(std::uint64_t milliseconds) {
    now_ += milliseconds;
    if (factory_ == nullptr) return;
    // A copy: a tick may create or destroy timers.
    const std::vector<HeadlessTimer*> timers = factory_->Timers();
    for (HeadlessTimer* timer : timers) {
        const auto& live = factory_->Timers();
        if (std::find(live.begin(), live.end(), timer) == live.end() || !timer->Enabled()) continue;
        if (std::find(ticking_.begin(), ticking_.end(), timer) != ticking_.end()) continue;
        timer->elapsed += milliseconds;
        while (timer->Interval() > 0 && timer->elapsed >= timer->Interval() && timer->Enabled()) {
            timer->elapsed -= timer->Interval();
            ticking_.push_back(timer);
            timer->Tick();
            ticking_.erase(std::find(ticking_.begin(), ticking_.end(), timer));
            const auto& now = factory_->Timers();
            if (std::find(now.begin(), now.end(), timer) == now.end()) break;
        }
    }
}

// ------------------------------------------------------------------------ HeadlessDialogs

int HeadlessDialogs::MessageBox(ui::Window* owner, std::string_view text, std::string_view title, int style) {
    shown.push_back(Shown{std::string(text), std::string(title), style, owner != nullptr});
    if (onShow) onShow(shown.back());
    if ((style & 0xF) != platform::mb::kYesNo) return platform::mb::kIdOk;
    if (answers.empty()) return defaultYesNo;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

std::string HeadlessDialogs::BrowseForFolder(ui::Window*, std::string_view) {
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
    requested.push_back(Balloon{std::string(text), std::string(title), kind});
    if (!present) return false;
    shownBalloons.push_back(requested.back());
    return true;
}

bool HeadlessTray::ClearBalloon(ui::Window&) {
    ++clears;
    return present;
}

// ------------------------------------------------------------------------ HeadlessShell

bool HeadlessShell::Open(std::string_view target, std::string_view workingFolder) {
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
    return it == shortcuts.end() ? platform::ShortcutInfo{} : it->second;
}

bool HeadlessShell::WriteShortcut(std::string_view path, const platform::ShortcutContent& content) {
    ++shortcutWrites;
    if (refuseShortcuts) return false;
    written[std::string(path)] = content;
    shortcuts[std::string(path)] = platform::ShortcutInfo{true, content.target, content.arguments};
    return true;
}

// ------------------------------------------------------------------------ FakeSystem

std::string FakeSystem::SpecialFolderPath(int csidl) {
    const auto it = specialFolders.find(csidl);
    return it == specialFolders.end() ? std::string() : it->second;
}

std::vector<std::uint8_t> FakeSystem::OwnResource(std::string_view type, int number) {
    const auto it = resources.find({std::string(type), number});
    return it == resources.end() ? std::vector<std::uint8_t>() : it->second;
}

}  // namespace velnor::headless
