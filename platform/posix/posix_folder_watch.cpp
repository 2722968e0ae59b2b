#include "platform/posix/posix_folder_watch.h"

#include <dirent.h>
#include <errno.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace velnor::platform::posix {

namespace {

constexpr std::uint32_t kFolderEvents =
    IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// File systems that keep change times coarsely: a change this much before the queue was last
// seen empty may still be one whose event was lost.
constexpr std::int64_t kChangeTimeSlackNs = 2'000'000'000;

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

std::int64_t RealTimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t ChangeTimeNs(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
}

FolderWatch::FolderWatch(std::size_t maxPending)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), maxPending_(std::max<std::size_t>(maxPending, 1)),
      lastDrained_(RealTimeNs()) {}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) close(fd_);
}

void FolderWatch::WatchOne(const std::string& folder) {
    const int wd = inotify_add_watch(fd_, folder.c_str(), kFolderEvents);
    if (wd < 0) return;
    // A folder moved within the tree keeps its watch: only its path changes.
    const auto known = paths_.find(wd);
    if (known != paths_.end() && known->second != folder) watches_.erase(known->second);
    paths_[wd] = folder;
    watches_[folder] = wd;
}

bool FolderWatch::AddTree(const std::string& folder) {
    if (fd_ < 0) return false;
    WatchOne(folder);
    if (watches_.find(folder) == watches_.end()) return false;
    // Depth first with an explicit list of folders still to open: no recursion, one open
    // listing at a time.
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();
        DIR* dir = opendir(current.c_str());
        if (dir == nullptr) continue;
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            const std::string path = Join(current, entry->d_name);
            bool folderEntry = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                folderEntry = lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            }
            if (!folderEntry) continue;
            WatchOne(path);
            pending.push_back(path);
        }
        closedir(dir);
    }
    return true;
}

void FolderWatch::WatchIfNew(const std::string& folder) {
    if (watches_.count(folder) != 0) return;
    if (!AddTree(folder)) return;
    queue_.push_back({Work::Kind::NewFolder, folder, 0});
    queued_.insert(folder);
}

void FolderWatch::ReadEvents() {
    if (fd_ < 0) return;
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t length = read(fd_, buffer.data(), buffer.size());
        if (length <= 0) {
            if (length < 0 && errno == EINTR) continue;
            lastDrained_ = RealTimeNs();
            return;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char* name = buffer.data() + at + sizeof(inotify_event);
            const std::size_t nameLength = strnlen(name, event.len);
            Handle(event.wd, event.mask, std::string(name, event.len == 0 ? 0 : nameLength));
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
}

void FolderWatch::Handle(int wd, std::uint32_t mask, const std::string& name) {
    if ((mask & IN_Q_OVERFLOW) != 0) {
        ++overflows_;
        for (const auto& watched : paths_) MarkForRescan(watched.first);
        return;
    }
    const auto folder = paths_.find(wd);
    if (folder == paths_.end()) return;
    if ((mask & IN_IGNORED) != 0) {
        watches_.erase(folder->second);
        rescan_.erase(wd);
        paths_.erase(folder);
        return;
    }
    if (name.empty()) return;
    const std::string path = Join(folder->second, name);
    if ((mask & IN_ISDIR) != 0) {
        if ((mask & (IN_CREATE | IN_MOVED_TO)) == 0) return;
        // Watched before its files are looked at, so that nothing written into it is missed. A new
        // folder is always kept as work: their number is bounded by the watches themselves.
        AddTree(path);
        if (queued_.insert(path).second) queue_.push_back({Work::Kind::NewFolder, path, 0});
        return;
    }
    if ((mask & (IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO)) != 0) Queue(Work::Kind::File, path, wd);
}

void FolderWatch::Queue(Work::Kind kind, const std::string& path, int folderWd) {
    if (queued_.count(path) != 0) return;  // joins the work already waiting for it
    if (queue_.size() >= maxPending_) {
        ++dropped_;
        MarkForRescan(folderWd);
        return;
    }
    queue_.push_back({kind, path, 0});
    queued_.insert(path);
}

void FolderWatch::MarkForRescan(int wd) {
    const std::int64_t since = lastDrained_ - kChangeTimeSlackNs;
    const auto [entry, added] = rescan_.emplace(wd, since);
    if (!added) entry->second = std::min(entry->second, since);
}

std::optional<FolderWatch::Work> FolderWatch::Next() {
    if (!queue_.empty()) {
        Work work = std::move(queue_.front());
        queue_.pop_front();
        queued_.erase(work.path);
        return work;
    }
    while (!rescan_.empty()) {
        const auto [wd, since] = *rescan_.begin();
        rescan_.erase(rescan_.begin());
        const auto folder = paths_.find(wd);
        if (folder != paths_.end()) return Work{Work::Kind::Rescan, folder->second, since};
    }
    return std::nullopt;
}

}  // namespace velnor::platform::posix
