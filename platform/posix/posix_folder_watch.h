// Folder trees watched through inotify: every folder of a tree gets a watch (new folders too, as
// they appear), and each file that is closed after writing or moved in becomes a piece of work. A
// file that is only created waits for its close (one check per written file), unless it is a new
// name of a file that exists already (a hard link) or no close comes within a few seconds. The
// work waiting is bounded whatever the rate of events: a path waits at most once (a second event
// for it joins the first), and past the limit an event is counted as dropped and its folder is
// marked to be looked through again instead. When the kernel's own queue overflows, every watched
// folder is marked so.
//
// A folder looked through again yields only the files changed since the events were lost (by
// their change time, which no program can set back), so nothing reported before it is reported
// again for that reason alone.
//
// Nothing goes unsaid: a folder that cannot be watched or listed is told as a notice with the
// reason. Past the system's watch limit the folders without a watch are kept and looked through
// for changed files at an interval instead. Folders that move keep their watch, and the paths of
// every watch below them follow the move; a root that moves is followed too (its new path is read
// from a descriptor held on it). A root that is deleted is told, and watched again when a folder
// of its name appears. Symbolic links are never followed below a root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velnor::platform::posix {

class FolderWatch {
public:
    struct Work {
        enum class Kind {
            File,       // check this file
            NewFolder,  // a folder that appeared: check every file in its tree
            Rescan,     // events of this folder were lost (or it has no watch): its files changed since `since`
        };
        Kind kind = Kind::File;
        std::string path;
        std::int64_t since = 0;  // nanoseconds of the real-time clock (Rescan)
    };

    // What the watch has to tell its user.
    struct Notice {
        enum class Kind {
            NotWatched,    // `path` got no watch; `error` says why
            NotListed,     // `path` could not be listed, so folders below it were not found
            LimitReached,  // the system's watch limit was reached (told once)
            RootMoved,     // the root `path` is now `to`
            RootGone,      // the root `path` was deleted (or unmounted)
            RootBack,      // a folder is at the root's path again, and is watched
        };
        Kind kind;
        std::string path;
        int error = 0;
        std::string to;
    };

    explicit FolderWatch(std::size_t maxPending = 4096);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // False when inotify is not available (the reason in errno).
    bool Ok() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }

    // Watches a root folder and every folder below it (symbolic links are not followed); false,
    // with the reason in errno, when the folder itself cannot be watched.
    bool AddRoot(const std::string& folder);
    // Reads every event the kernel holds now (never waits).
    void ReadEvents();
    // The next piece of work, oldest first; nullopt when none waits.
    std::optional<Work> Next();
    // Notices since the last call, in order.
    std::vector<Notice> TakeNotices();

    // Looks for deleted roots that are back (a stat per missing root), and, once `interval`
    // nanoseconds passed since the last time, marks every folder without a watch to be looked
    // through (trying to watch it first). Call it now and then.
    void Tick(std::int64_t interval);

    // The roots as they are named now (after moves), with whether they are there.
    struct Root {
        std::string path;
        bool gone = false;
    };
    std::vector<Root> Roots() const;

    // Events let go because too much work waited, and the times the kernel's queue overflowed.
    std::uint64_t Dropped() const { return dropped_; }
    std::uint64_t Overflows() const { return overflows_; }
    std::size_t Waiting() const { return queue_.size(); }
    std::size_t Watches() const { return paths_.size(); }
    // Folders that have no watch (past the watch limit) and are looked through at an interval.
    std::size_t Unwatched() const { return unwatched_.size(); }
    // Every folder that could not be watched, ever, and the looks through unwatched folders.
    std::uint64_t NeverWatched() const { return notWatched_; }
    std::uint64_t LooksThrough() const { return looksThrough_; }
    bool LimitReached() const { return limitReached_; }

    // A folder found while looking a folder through that has no watch yet gets one (or waits
    // among the unwatched ones), and comes as new work.
    void WatchIfNew(const std::string& folder);

    // Kind of a folder entry, as seen without following links.
    enum class EntryKind { File, Folder, Other };
    // Lists a folder's entries (not "." and ".."), the folder opened without following a link;
    // false, with errno set, when it cannot be opened.
    static bool List(const std::string& folder, const std::function<void(const std::string& name, EntryKind kind)>& each);

private:
    struct RootState {
        std::string path;
        int wd = -1;
        int pathFd = -1;  // O_PATH descriptor: where the root is now
        bool gone = false;
        bool toldNotWatched = false;  // back, but its watch was refused: said once, tried each tick
    };

    bool AddTree(const std::string& folder);
    bool WatchOne(const std::string& folder, bool retry = false);
    void Handle(int wd, std::uint32_t mask, std::uint32_t cookie, const std::string& name);
    void HandleFolderEvent(std::uint32_t mask, std::uint32_t cookie, const std::string& path);
    void HandleFileEvent(int wd, std::uint32_t mask, const std::string& path);
    void HandleSelfEvent(int wd, std::uint32_t mask);
    void Queue(Work::Kind kind, const std::string& path, int folderWd);
    void MarkForRescan(int wd);
    void Renamed(const std::string& from, const std::string& to);
    void Forget(const std::string& folder);
    void SettleMovesOut();
    void NoticeDeletedRoots();
    void QueueSettledCreations();
    void Notify(Notice::Kind kind, const std::string& path, int error = 0, std::string to = {});
    RootState* RootOf(int wd);

    int fd_ = -1;
    std::size_t maxPending_;
    std::unordered_map<int, std::string> paths_;   // watch -> folder
    std::unordered_map<std::string, int> watches_;  // folder -> watch
    std::deque<Work> queue_;
    std::unordered_set<std::string> queued_;        // files and new folders waiting
    std::unordered_map<int, std::int64_t> rescan_;  // watch -> changes since (lost events)
    std::unordered_map<std::uint32_t, std::string> movedFrom_;  // cookie -> folder moved away
    std::unordered_map<std::string, std::int64_t> created_;     // new file -> check at (monotonic ns)
    std::unordered_map<std::string, std::int64_t> unwatched_;   // folder -> changes since
    std::vector<RootState> roots_;
    std::vector<Notice> notices_;
    std::int64_t lastDrained_ = 0;  // the kernel's queue was last seen empty
    std::int64_t lastLook_ = 0;     // unwatched folders were last looked through (monotonic ns)
    std::uint64_t dropped_ = 0;
    std::uint64_t overflows_ = 0;
    std::uint64_t notWatched_ = 0;
    std::uint64_t looksThrough_ = 0;
    bool limitReached_ = false;
};

// Whether a native path is the folder or lies below it.
bool IsAtOrBelow(const std::string& path, const std::string& folder);

// Nanoseconds of the real-time clock, the clock of file change times.
std::int64_t RealTimeNs();
// Nanoseconds of the monotonic clock.
std::int64_t MonotonicNs();
// A file's change time in the same units; -1 when it cannot be read.
std::int64_t ChangeTimeNs(const std::string& path);

}  // namespace velnor::platform::posix
