#include "platform/posix/posix_folder_watch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/posix/posix_files.h"

namespace velnor::platform::posix {

namespace {

constexpr std::uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_MOVE_SELF |
                                        IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// File systems that keep change times coarsely: a change this much before the queue was last
// seen empty may still be one whose event was lost.
constexpr std::int64_t kChangeTimeSlackNs = 2'000'000'000;
// A file created but not closed after writing within this time is checked as it is then (a hard
// link made by a program that never writes, a file created and closed unwritten).
constexpr std::int64_t kCreationSettleNs = 2'000'000'000;

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string Rebased(const std::string& path, const std::string& from, const std::string& to) {
    return to + path.substr(from.size());
}

// The entries of a set or map of paths that lie at or below `from`, moved to the same place below `to`.
template <typename Keyed>
void RebaseKeys(Keyed& keyed, const std::string& from, const std::string& to) {
    std::vector<typename Keyed::node_type> moved;
    for (auto it = keyed.begin(); it != keyed.end();) {
        const std::string* key;
        if constexpr (requires { it->first; }) {
            key = &it->first;
        } else {
            key = &*it;
        }
        if (IsAtOrBelow(*key, from)) {
            moved.push_back(keyed.extract(it++));
        } else {
            ++it;
        }
    }
    for (auto& node : moved) {
        if constexpr (requires { node.key(); }) {
            node.key() = Rebased(node.key(), from, to);
        } else {
            node.value() = Rebased(node.value(), from, to);
        }
        keyed.insert(std::move(node));
    }
}

}  // namespace

bool IsAtOrBelow(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              (folder == "/" || path[folder.size()] == '/'));
}

std::int64_t RealTimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t ChangeTimeNs(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
}

bool FolderWatch::List(const std::string& folder, const std::function<void(const std::string&, EntryKind)>& each) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
        }
        each(entry->d_name, type == DT_DIR ? EntryKind::Folder : type == DT_REG ? EntryKind::File : EntryKind::Other);
    }
    closedir(dir);
    return true;
}

FolderWatch::FolderWatch(std::size_t maxPending)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), maxPending_(std::max<std::size_t>(maxPending, 1)),
      lastDrained_(RealTimeNs()), lastLook_(MonotonicNs()) {}

FolderWatch::~FolderWatch() {
    for (const RootState& root : roots_) {
        if (root.pathFd >= 0) close(root.pathFd);
    }
    if (fd_ >= 0) close(fd_);
}

void FolderWatch::Notify(Notice::Kind kind, const std::string& path, int error, std::string to) {
    notices_.push_back(Notice{kind, path, error, std::move(to)});
}

std::vector<FolderWatch::Notice> FolderWatch::TakeNotices() { return std::exchange(notices_, {}); }

bool FolderWatch::WatchOne(const std::string& folder, bool retry) {
    const int wd = inotify_add_watch(fd_, folder.c_str(), kFolderEvents);
    if (wd < 0) {
        const int error = errno;
        if (retry) return false;  // told already, and looked through as it was
        ++notWatched_;
        if (error == ENOSPC) {
            if (!limitReached_) Notify(Notice::Kind::LimitReached, folder, error);
            limitReached_ = true;
            // Looked through at an interval instead; what changes from now on counts.
            unwatched_.emplace(folder, RealTimeNs() - kChangeTimeSlackNs);
        }
        Notify(Notice::Kind::NotWatched, folder, error);
        errno = error;
        return false;
    }
    unwatched_.erase(folder);
    // A folder that moved within the tree keeps its watch: its path, and those below it, change.
    const auto known = paths_.find(wd);
    if (known != paths_.end() && known->second != folder) Renamed(known->second, folder);
    paths_[wd] = folder;
    watches_[folder] = wd;
    return true;
}

bool FolderWatch::AddTree(const std::string& folder) {
    if (fd_ < 0) return false;
    if (!WatchOne(folder) && unwatched_.count(folder) == 0) return false;
    // Depth first with an explicit list of folders still to open: no recursion, one open
    // listing at a time. Below a folder without a watch (past the limit) the walk goes on: its
    // folders are named too, and looked through.
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();
        std::vector<std::string> below;
        const bool listed = List(current, [&](const std::string& name, EntryKind kind) {
            if (kind == EntryKind::Folder) below.push_back(Join(current, name));
        });
        if (!listed) Notify(Notice::Kind::NotListed, current, errno);
        for (std::string& path : below) {
            if (WatchOne(path) || unwatched_.count(path) != 0) pending.push_back(std::move(path));
        }
    }
    return true;
}

bool FolderWatch::AddRoot(const std::string& folder) {
    if (fd_ < 0) return false;
    const int pathFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (pathFd < 0) return false;
    if (!WatchOne(folder)) {
        const int error = errno;
        close(pathFd);
        errno = error;
        return false;
    }
    roots_.push_back(RootState{folder, watches_[folder], pathFd, false});
    AddTree(folder);
    return true;
}

std::vector<FolderWatch::Root> FolderWatch::Roots() const {
    std::vector<Root> roots;
    for (const RootState& root : roots_) roots.push_back(Root{root.path, root.gone});
    return roots;
}

FolderWatch::RootState* FolderWatch::RootOf(int wd) {
    for (RootState& root : roots_) {
        if (!root.gone && root.wd == wd) return &root;
    }
    return nullptr;
}

void FolderWatch::WatchIfNew(const std::string& folder) {
    if (watches_.count(folder) != 0 || unwatched_.count(folder) != 0) return;
    if (!AddTree(folder)) return;
    if (queued_.insert(folder).second) queue_.push_back({Work::Kind::NewFolder, folder, 0});
}

void FolderWatch::ReadEvents() {
    if (fd_ < 0) return;
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t length = read(fd_, buffer.data(), buffer.size());
        if (length <= 0) {
            if (length < 0 && errno == EINTR) continue;
            lastDrained_ = RealTimeNs();
            break;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char* name = buffer.data() + at + sizeof(inotify_event);
            const std::size_t nameLength = strnlen(name, event.len);
            Handle(event.wd, event.mask, event.cookie, std::string(name, event.len == 0 ? 0 : nameLength));
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
    SettleMovesOut();
}

void FolderWatch::Handle(int wd, std::uint32_t mask, std::uint32_t cookie, const std::string& name) {
    if ((mask & IN_Q_OVERFLOW) != 0) {
        ++overflows_;
        for (const auto& watched : paths_) MarkForRescan(watched.first);
        return;
    }
    const auto folder = paths_.find(wd);
    if (folder == paths_.end()) return;
    if ((mask & IN_IGNORED) != 0) {
        if (RootState* root = RootOf(wd)) {
            // Deleted, or the file system went away: the root is waited for.
            root->gone = true;
            if (root->pathFd >= 0) close(root->pathFd);
            root->pathFd = -1;
            root->wd = -1;
            Notify(Notice::Kind::RootGone, root->path);
        }
        const auto named = watches_.find(folder->second);
        if (named != watches_.end() && named->second == wd) watches_.erase(named);
        rescan_.erase(wd);
        paths_.erase(folder);
        return;
    }
    if (name.empty()) {
        HandleSelfEvent(wd, mask);
        return;
    }
    const std::string path = Join(folder->second, name);
    if ((mask & IN_ISDIR) != 0) {
        HandleFolderEvent(mask, cookie, path);
    } else {
        HandleFileEvent(wd, mask, path);
    }
}

void FolderWatch::HandleSelfEvent(int wd, std::uint32_t mask) {
    if ((mask & IN_MOVE_SELF) == 0) return;
    // A folder below a root moves with a pair of events in its folders; a root's own folder is
    // watched by nobody, so where it went is asked of the descriptor held on it.
    RootState* root = RootOf(wd);
    if (root == nullptr) return;
    const std::string now = CurrentPathOfDescriptor(root->pathFd);
    if (now.empty() || now == root->path) return;
    const std::string before = root->path;
    Renamed(before, now);
    Notify(Notice::Kind::RootMoved, before, 0, now);
}

void FolderWatch::HandleFolderEvent(std::uint32_t mask, std::uint32_t cookie, const std::string& path) {
    if ((mask & IN_MOVED_FROM) != 0) {
        if (watches_.count(path) != 0 || unwatched_.count(path) != 0) movedFrom_[cookie] = path;
        return;
    }
    if ((mask & IN_MOVED_TO) != 0) {
        const auto from = movedFrom_.find(cookie);
        if (from != movedFrom_.end()) {
            // Moved within the watched trees: the same folders under new paths, nothing new in them.
            Renamed(from->second, path);
            movedFrom_.erase(from);
            return;
        }
    } else if ((mask & IN_CREATE) == 0) {
        return;
    }
    // Watched before its files are looked at, so that nothing written into it is missed. A new
    // folder is always kept as work: their number is bounded by the watches themselves.
    AddTree(path);
    if (queued_.insert(path).second) queue_.push_back({Work::Kind::NewFolder, path, 0});
}

void FolderWatch::HandleFileEvent(int wd, std::uint32_t mask, const std::string& path) {
    if ((mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) {
        created_.erase(path);
        Queue(Work::Kind::File, path, wd);
        return;
    }
    if ((mask & IN_CREATE) == 0) return;
    struct stat info {};
    // A link is not followed, and a FIFO or device is no file to check.
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (info.st_nlink > 1) {
        // A new name of a file that exists already: no write will follow.
        Queue(Work::Kind::File, path, wd);
        return;
    }
    if (created_.size() >= maxPending_) {
        ++dropped_;
        MarkForRescan(wd);
        return;
    }
    created_.emplace(path, MonotonicNs() + kCreationSettleNs);
}

void FolderWatch::Renamed(const std::string& from, const std::string& to) {
    if (from == to) return;
    std::vector<std::pair<int, std::string>> moved;
    for (const auto& [wd, path] : paths_) {
        if (IsAtOrBelow(path, from)) moved.emplace_back(wd, path);
    }
    for (const auto& [wd, path] : moved) {
        const auto named = watches_.find(path);
        if (named != watches_.end() && named->second == wd) watches_.erase(named);
    }
    for (const auto& [wd, path] : moved) {
        const std::string now = Rebased(path, from, to);
        paths_[wd] = now;
        watches_[now] = wd;
    }
    RebaseKeys(unwatched_, from, to);
    // Work already waiting below the folder is done at its new place.
    RebaseKeys(queued_, from, to);
    RebaseKeys(created_, from, to);
    for (Work& work : queue_) {
        if (IsAtOrBelow(work.path, from)) work.path = Rebased(work.path, from, to);
    }
    for (RootState& root : roots_) {
        if (!root.gone && IsAtOrBelow(root.path, from)) root.path = Rebased(root.path, from, to);
    }
}

void FolderWatch::Forget(const std::string& folder) {
    std::vector<int> gone;
    for (const auto& [wd, path] : paths_) {
        if (IsAtOrBelow(path, folder) && RootOf(wd) == nullptr) gone.push_back(wd);
    }
    for (const int wd : gone) {
        inotify_rm_watch(fd_, wd);
        watches_.erase(paths_[wd]);
        rescan_.erase(wd);
        paths_.erase(wd);
    }
    std::erase_if(unwatched_, [&folder](const auto& entry) { return IsAtOrBelow(entry.first, folder); });
}

void FolderWatch::SettleMovesOut() {
    // A folder moved away whose arrival was not seen went out of the watched trees: events
    // inside it would name paths that no longer hold anything, so its watches go.
    for (const auto& [cookie, path] : movedFrom_) Forget(path);
    movedFrom_.clear();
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

void FolderWatch::QueueSettledCreations() {
    const std::int64_t now = MonotonicNs();
    for (auto it = created_.begin(); it != created_.end();) {
        if (it->second > now) {
            ++it;
            continue;
        }
        const std::string path = it->first;
        it = created_.erase(it);
        if (queued_.insert(path).second) queue_.push_back({Work::Kind::File, path, 0});
    }
}

void FolderWatch::NoticeDeletedRoots() {
    for (RootState& root : roots_) {
        // The descriptor held on a root keeps the kernel from telling its deletion: its name is asked.
        if (root.gone || root.pathFd < 0 || CurrentPathOfDescriptor(root.pathFd) != "") continue;
        const std::string path = root.path;
        Forget(path);
        inotify_rm_watch(fd_, root.wd);
        const auto named = watches_.find(path);
        if (named != watches_.end() && named->second == root.wd) watches_.erase(named);
        rescan_.erase(root.wd);
        paths_.erase(root.wd);
        close(root.pathFd);
        root.pathFd = -1;
        root.wd = -1;
        root.gone = true;
        Notify(Notice::Kind::RootGone, path);
    }
}

void FolderWatch::Tick(std::int64_t interval) {
    NoticeDeletedRoots();
    for (RootState& root : roots_) {
        if (!root.gone) continue;
        struct stat info {};
        if (stat(root.path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        const int pathFd = open(root.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (pathFd < 0) continue;
        if (!WatchOne(root.path, root.toldNotWatched)) {
            root.toldNotWatched = true;
            close(pathFd);
            continue;
        }
        root.toldNotWatched = false;
        if (root.pathFd >= 0) close(root.pathFd);
        root.pathFd = pathFd;
        root.wd = watches_[root.path];
        root.gone = false;
        Notify(Notice::Kind::RootBack, root.path);
        AddTree(root.path);
        // Whatever it holds came while it was not watched.
        if (queued_.insert(root.path).second) queue_.push_back({Work::Kind::NewFolder, root.path, 0});
    }
    const std::int64_t now = MonotonicNs();
    if (unwatched_.empty() || now - lastLook_ < interval) return;
    lastLook_ = now;
    ++looksThrough_;
    const std::int64_t mark = RealTimeNs() - kChangeTimeSlackNs;
    std::vector<std::pair<std::string, std::int64_t>> due(unwatched_.begin(), unwatched_.end());
    for (const auto& [folder, since] : due) {
        // The limit may have been raised, or watches freed: a folder that gets one now is looked
        // through once more for what changed while it had none.
        WatchOne(folder, true);
        if (queued_.insert(folder).second) queue_.push_back({Work::Kind::Rescan, folder, since});
        const auto still = unwatched_.find(folder);
        if (still != unwatched_.end()) still->second = mark;
    }
}

std::optional<FolderWatch::Work> FolderWatch::Next() {
    if (queue_.empty()) QueueSettledCreations();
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
