// Folder trees watched through inotify: every folder of a tree gets a watch (new folders too, as
// they appear), and each file that is closed after writing, created or moved in becomes a piece
// of work. The work waiting is bounded whatever the rate of events: a path waits at most once (a
// second event for it joins the first), and past the limit an event is counted as dropped and
// its folder is marked to be looked through again instead. When the kernel's own queue
// overflows, every watched folder is marked so.
//
// A folder looked through again yields only the files changed since the events were lost (by
// their change time, which no program can set back), so nothing reported before it is reported
// again for that reason alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace velnor::platform::posix {

class FolderWatch {
public:
    struct Work {
        enum class Kind {
            File,       // check this file
            NewFolder,  // a folder that appeared: check every file in its tree
            Rescan,     // events of this folder were lost: check its files changed since `since`
        };
        Kind kind = Kind::File;
        std::string path;
        std::int64_t since = 0;  // nanoseconds of the real-time clock (Rescan)
    };

    explicit FolderWatch(std::size_t maxPending = 4096);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // False when inotify is not available (the reason in errno).
    bool Ok() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }

    // Watches the folder and every folder below it (symbolic links are not followed); false when
    // the folder itself cannot be watched.
    bool AddTree(const std::string& folder);
    // Reads every event the kernel holds now (never waits).
    void ReadEvents();
    // The next piece of work, oldest first; nullopt when none waits.
    std::optional<Work> Next();

    // Events let go because too much work waited, and the times the kernel's queue overflowed.
    std::uint64_t Dropped() const { return dropped_; }
    std::uint64_t Overflows() const { return overflows_; }
    std::size_t Waiting() const { return queue_.size(); }
    std::size_t Watches() const { return paths_.size(); }
    // A folder found while looking a folder through again that has no watch yet gets one, and
    // comes as new work.
    void WatchIfNew(const std::string& folder);

private:
    void Handle(int wd, std::uint32_t mask, const std::string& name);
    void Queue(Work::Kind kind, const std::string& path, int folderWd);
    void MarkForRescan(int wd);
    void WatchOne(const std::string& folder);

    int fd_ = -1;
    std::size_t maxPending_;
    std::unordered_map<int, std::string> paths_;   // watch -> folder
    std::unordered_map<std::string, int> watches_;  // folder -> watch
    std::deque<Work> queue_;
    std::unordered_set<std::string> queued_;        // files and new folders waiting
    std::unordered_map<int, std::int64_t> rescan_;  // watch -> changes since (lost events)
    std::int64_t lastDrained_ = 0;                  // the kernel's queue was last seen empty
    std::uint64_t dropped_ = 0;
    std::uint64_t overflows_ = 0;
};

// Nanoseconds of the real-time clock, the clock of file change times.
std::int64_t RealTimeNs();
// A file's change time in the same units; -1 when it cannot be read.
std::int64_t ChangeTimeNs(const std::string& path);

}  // namespace velnor::platform::posix
