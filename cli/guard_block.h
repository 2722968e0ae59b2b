// `velnor guard --block`: opens and runs of files below the guarded folders wait for the guard's
// check through fanotify permission events (FAN_OPEN_PERM, FAN_OPEN_EXEC_PERM on the mounts that
// hold the folders). A file the check detects is refused (FAN_DENY), anything else allowed.
//
// A few threads (servers) read the events and answer at once what needs no check: the guard's
// own opens (its checks, fixes and data files; every thread of this process), files outside the
// guarded folders, anything that is no regular file, and files already judged in the same state
// (device, inode, change time, size; a bounded cache). The rest are checked by the server that
// read them or another, each with an engine of its own over one shared snapshot; a check reads
// through the descriptor the event carries, which raises no event of its own and changes no access
// time. One server more than may check at once is always free, so that the opens a check makes
// itself are answered and no open waits past its time. A check that takes longer than the
// time-out is allowed and told, so that a slow disk never holds a program for long; its verdict
// still enters the cache. A file found clean gets an ignore mask in the kernel, which the kernel
// drops when the file is written: until then its opens do not wait at all. Every mark is removed
// when the blocker stops, and the kernel removes them too should the process end any other way.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "model/engine_data.h"
#include "platform/posix/posix_drives.h"

namespace velnor::cli {

// The state of a file as a verdict was taken on it: the same key means the same content.
struct JudgedFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changeSeconds = 0;
    std::int64_t changeNanoseconds = 0;
    std::int64_t size = 0;
    bool operator==(const JudgedFile&) const = default;
};

// The state of the file a stat describes.
JudgedFile JudgedFileOf(const struct stat& info);

struct JudgedFileHash {
    std::size_t operator()(const JudgedFile& f) const noexcept;
};

// Verdicts of files in a given state, at most `capacity` of them: two generations, the older
// one dropped whole when the newer is full, so that the files judged most recently stay.
class VerdictCache {
public:
    explicit VerdictCache(std::size_t capacity) : half_(capacity / 2 > 0 ? capacity / 2 : 1) {}
    // The verdict kept (true: detected); null when none.
    const bool* Find(const JudgedFile& file);
    void Keep(const JudgedFile& file, bool detected);
    std::size_t Size() const { return newer_.size() + older_.size(); }

private:
    std::size_t half_;
    std::unordered_map<JudgedFile, bool, JudgedFileHash> newer_, older_;
};

class OpenBlocker {
public:
    struct Settings {
        double timeoutSeconds = 5;
        unsigned checkers = 2;  // servers that may be checking at once
        std::size_t cacheEntries = 65536;
        std::size_t maxWaiting = 256;  // checks waiting at once; more events wait in the kernel
    };
    // What the blocker has to tell the guard (read on the guard's thread).
    struct Message {
        enum class Kind { Denied, TimedOut };
        Kind kind;
        std::string path;  // native
    };
    struct Counts {
        std::uint64_t checked = 0, denied = 0, timedOut = 0, fromCache = 0;
    };

    OpenBlocker(const platform::posix::DriveMap& drives, SharedEngineData data, Settings settings);
    ~OpenBlocker();
    OpenBlocker(const OpenBlocker&) = delete;
    OpenBlocker& operator=(const OpenBlocker&) = delete;

    // Marks the mounts of the folders and starts answering; false with the reason when fanotify
    // cannot be had (no root) or a mount cannot be marked (nothing stays marked then).
    bool Start(const std::vector<std::string>& folders, std::string& why);
    // The folders whose files are checked now (they may move while the guard runs).
    void SetRoots(std::vector<std::string> roots);
    // Answers every open still waiting (allowed), removes the marks and ends the threads.
    void Stop();

    // Readable when messages wait.
    int WakeDescriptor() const { return wake_; }
    std::vector<Message> TakeMessages();
    Counts CountsSoFar();

private:
    struct Job;

    void ServeLoop();
    std::shared_ptr<Job> TakeCheck();
    void HandleEvents();
    void Answer(int fd, bool allow);
    void Finish(Job& job, bool detected);
    void SkipWhileUnchanged(const Job& job);
    void ExpireWaiting();
    void AllowPastTimeOut(Job& job);
    bool BelowRoots(const std::string& path) const;  // mutex_ held
    void Tell(Message::Kind kind, const std::string& path);

    const platform::posix::DriveMap drives_;
    SharedEngineData data_;
    Settings settings_;
    int fan_ = -1;
    int stopPipe_[2] = {-1, -1};
    int wake_ = -1;
    std::vector<int> marked_;  // descriptors of the marked folders
    int queued_ = -1;  // readable when checks wait to be taken
    std::vector<std::thread> servers_;

    std::mutex mutex_;  // everything below
    std::deque<std::shared_ptr<Job>> queue_;
    std::vector<std::shared_ptr<Job>> waiting_;  // asked and not yet answered, oldest first
    VerdictCache cache_;
    std::vector<std::string> roots_;
    std::vector<Message> messages_;
    Counts counts_;
    std::size_t ignoreMarks_ = 0;
    std::size_t checking_ = 0;  // servers inside a check
    bool stopping_ = false;
};

}  // namespace velnor::cli
