#include "cli/guard_block.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "cli/check_worker.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_folder_watch.h"

namespace velnor::cli {

namespace {

constexpr std::uint64_t kBlockEvents = FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM;

using Clock = std::chrono::steady_clock;

}  // namespace

JudgedFile JudgedFileOf(const struct stat& info) {
    return JudgedFile{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::int64_t>(info.st_ctim.tv_sec), static_cast<std::int64_t>(info.st_ctim.tv_nsec),
                      static_cast<std::int64_t>(info.st_size)};
}

std::size_t JudgedFileHash::operator()(const JudgedFile& f) const noexcept {
    std::size_t hash = std::hash<std::uint64_t>{}(f.inode);
    for (const std::uint64_t part : {f.device, static_cast<std::uint64_t>(f.changeSeconds),
                                     static_cast<std::uint64_t>(f.changeNanoseconds), static_cast<std::uint64_t>(f.size)}) {
        hash ^= std::hash<std::uint64_t>{}(part) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    }
    return hash;
}

const bool* VerdictCache::Find(const JudgedFile& file) {
    if (const auto found = newer_.find(file); found != newer_.end()) return &found->second;
    const auto old = older_.find(file);
    if (old == older_.end()) return nullptr;
    // Asked again: it moves to the newer generation, so that files in use stay.
    const bool detected = old->second;
    older_.erase(old);
    Keep(file, detected);
    return &newer_.find(file)->second;
}

void VerdictCache::Keep(const JudgedFile& file, bool detected) {
    if (newer_.size() >= half_ && newer_.find(file) == newer_.end()) {
        older_ = std::move(newer_);
        newer_ = {};
    }
    newer_[file] = detected;
}

struct OpenBlocker::Job {
    int fd = -1;
    std::string path;
    JudgedFile file;
    Clock::time_point deadline;
    bool answered = false;
};

OpenBlocker::OpenBlocker(const platform::posix::DriveMap& drives, SharedEngineData data, Settings settings)
    : drives_(drives), data_(std::move(data)), settings_(settings), cache_(settings.cacheEntries) {}

OpenBlocker::~OpenBlocker() { Stop(); }

bool OpenBlocker::Start(const std::vector<std::string>& folders, std::string& why) {
    // The descriptors the events carry are opened without touching access times (the guard's reads
    // leave no trace), read-only and never inherited.
    fan_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC | O_NOATIME);
    if (fan_ < 0) {
        why = std::string("fanotify is not available (") + std::strerror(errno) + ")" +
              (errno == EPERM ? ": --block needs root" : "");
        return false;
    }
    for (const std::string& folder : folders) {
        // Held open so that the mark is removed from the same mount should the folder move.
        const int pathFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (pathFd < 0 || fanotify_mark(fan_, FAN_MARK_ADD | FAN_MARK_MOUNT, kBlockEvents, pathFd, nullptr) != 0) {
            why = "the mount of " + folder + " cannot be marked (" + std::strerror(errno) + ")";
            if (pathFd >= 0) close(pathFd);
            Stop();
            return false;
        }
        marked_.push_back(pathFd);
    }
    SetRoots(folders);
    if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0 || (wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0 ||
        (queued_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
        why = std::string("cannot start (") + std::strerror(errno) + ")";
        Stop();
        return false;
    }
    // The checkers and one more, which is always free to answer.
    const unsigned servers = (settings_.checkers > 0 ? settings_.checkers : 1) + 1;
    servers_.reserve(servers);
    const std::lock_guard lock(mutex_);  // no server checks before all are counted
    for (unsigned i = 0; i < servers; ++i) servers_.emplace_back([this] { ServeLoop(); });
    return true;
}

void OpenBlocker::SetRoots(std::vector<std::string> roots) {
    const std::lock_guard lock(mutex_);
    roots_ = std::move(roots);
}

bool OpenBlocker::BelowRoots(const std::string& path) const {
    return std::any_of(roots_.begin(), roots_.end(),
                       [&path](const std::string& root) { return platform::posix::IsAtOrBelow(path, root); });
}

void OpenBlocker::Answer(int fd, bool allow) {
    const fanotify_response response{fd, static_cast<std::uint32_t>(allow ? FAN_ALLOW : FAN_DENY)};
    // Nothing to do about a failed answer: the kernel allows what is never answered once the
    // descriptor of the group closes.
    [[maybe_unused]] const ssize_t written = write(fan_, &response, sizeof response);
}

void OpenBlocker::Tell(Message::Kind kind, const std::string& path) {
    messages_.push_back(Message{kind, path});
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

// What a server waits on. The events and the checks waiting wake one server each, not all of
// them (EPOLLEXCLUSIVE), so that a file does not cost every server a wake-up; the stop wakes all.
class ServerWaits {
public:
    ServerWaits(int stop, int events, int queued)
        : epoll_(epoll_create1(EPOLL_CLOEXEC)), stop_(stop), events_(events), queued_(queued) {
        Add(stop, EPOLLIN);
        Add(events, EPOLLIN | EPOLLEXCLUSIVE);
        Add(queued, EPOLLIN | EPOLLEXCLUSIVE);
    }
    ~ServerWaits() {
        if (epoll_ >= 0) close(epoll_);
    }
    ServerWaits(const ServerWaits&) = delete;
    ServerWaits& operator=(const ServerWaits&) = delete;

    struct Woken {
        bool stop = false, events = false;
    };
    // Without room for more checks the events are not waited for: they stay in the kernel. Once
    // stopping, only the events are (the opens of the checks still running).
    Woken Wait(bool room, bool stopping, int timeoutMs) {
        Woken woken;
        if (stopping) {
            pollfd events{events_, POLLIN, 0};
            woken.events = poll(&events, 1, timeoutMs) > 0 && (events.revents & POLLIN) != 0;
            return woken;
        }
        if (!room || epoll_ < 0) {
            pollfd waits[2] = {{stop_, POLLIN, 0}, {queued_, POLLIN, 0}};
            if (poll(waits, 2, room ? timeoutMs : std::min(timeoutMs < 0 ? 10 : timeoutMs, 10)) > 0) {
                woken.stop = (waits[0].revents & POLLIN) != 0;
                if ((waits[1].revents & POLLIN) != 0) Drain();
            }
            return woken;
        }
        std::array<epoll_event, 3> ready{};
        const int count = epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), timeoutMs);
        for (int i = 0; i < count; ++i) {
            const int fd = ready[static_cast<std::size_t>(i)].data.fd;
            if (fd == stop_) woken.stop = true;
            if (fd == queued_) Drain();
            if (fd != stop_ && fd != queued_) woken.events = true;
        }
        return woken;
    }

private:
    void Add(int fd, std::uint32_t what) {
        if (fd < 0 || epoll_ < 0) return;
        epoll_event event{};
        event.events = what;
        event.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }
    void Drain() {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(queued_, &count, sizeof count);
    }

    int epoll_;
    int stop_, events_, queued_;
};

void OpenBlocker::ServeLoop() {
    CheckWorker worker(drives_);
    worker.Use(data_);
    ServerWaits waits(stopPipe_[0], fan_, queued_);
    for (;;) {
        if (const std::shared_ptr<Job> job = TakeCheck()) {
            const FileVerdict verdict = worker.GuardCheckDescriptor(job->fd, job->path);
            Finish(*job, verdict.Found());
            continue;
        }
        int timeoutMs = -1;
        bool room = true;
        bool stopping = false;
        {
            const std::lock_guard lock(mutex_);
            // Stopping, a server ends once no check is left that could open a file meanwhile.
            stopping = stopping_;
            if (stopping && checking_ == 0) return;
            room = waiting_.size() < settings_.maxWaiting;
            if (!waiting_.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(waiting_.front()->deadline - Clock::now());
                timeoutMs = static_cast<int>(std::max<std::int64_t>(0, left.count()) + 1);
            }
            if (stopping) timeoutMs = 10;
        }
        // Stopping, the stop stays readable: the server only waits for the checks to end.
        const ServerWaits::Woken woken = waits.Wait(room, stopping, timeoutMs);
        ExpireWaiting();
        if (woken.events) HandleEvents();
    }
}

std::shared_ptr<OpenBlocker::Job> OpenBlocker::TakeCheck() {
    const std::lock_guard lock(mutex_);
    // One server at least never checks: it is free to answer the opens the checks make.
    if (stopping_ || queue_.empty() || checking_ + 1 >= servers_.size()) return nullptr;
    std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    ++checking_;
    return job;
}

void OpenBlocker::ExpireWaiting() {
    const std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    while (!waiting_.empty() && (waiting_.front()->answered || waiting_.front()->deadline <= now)) {
        Job& job = *waiting_.front();
        // Past its time the open goes ahead; the check goes on and its verdict is kept.
        if (!job.answered) AllowPastTimeOut(job);
        waiting_.erase(waiting_.begin());
    }
}

void OpenBlocker::AllowPastTimeOut(Job& job) {
    Answer(job.fd, true);
    job.answered = true;
    ++counts_.timedOut;
    Tell(Message::Kind::TimedOut, job.path);
}

void OpenBlocker::HandleEvents() {
    alignas(fanotify_event_metadata) std::array<char, 16 * 1024> buffer;
    const ssize_t length = read(fan_, buffer.data(), buffer.size());
    if (length <= 0) return;
    const pid_t self = getpid();
    auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer.data());
    for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if (event->vers != FANOTIFY_METADATA_VERSION || event->fd < 0) continue;
        const int fd = event->fd;
        const auto allowNow = [&] {
            Answer(fd, true);
            close(fd);
        };
        if ((event->mask & kBlockEvents) == 0) {
            close(fd);
            continue;
        }
        // The guard's own opens (its checks, its fixes, its data) never wait for itself.
        struct stat info {};
        if (event->pid == self || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            allowNow();
            continue;
        }
        std::string path = platform::posix::CurrentPathOfDescriptor(fd);
        const JudgedFile file = JudgedFileOf(info);
        const std::lock_guard lock(mutex_);
        // Outside the guarded folders, or no worker takes checks any more: the open goes ahead.
        if (path.empty() || !BelowRoots(path) || stopping_) {
            allowNow();
            continue;
        }
        if (const bool* detected = cache_.Find(file)) {
            ++counts_.fromCache;
            if (*detected) ++counts_.denied;
            Answer(fd, !*detected);
            close(fd);
            continue;
        }
        auto job = std::make_shared<Job>();
        job->fd = fd;
        job->path = std::move(path);
        job->file = file;
        job->deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(settings_.timeoutSeconds));
        waiting_.push_back(job);
        queue_.push_back(std::move(job));
    }
    // The server that read them takes the first check itself; another is woken for the rest.
    const std::lock_guard lock(mutex_);
    if (queue_.size() > 1) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(queued_, &one, sizeof one);
    }
}

void OpenBlocker::SkipWhileUnchanged(const Job& job) {
    // A clean file's later opens raise no event at all until it is written: the kernel clears an
    // ignore mask when the file is modified. A change between the event and the mark is caught by
    // asking the file's state again after the mark is set. The marks hold their files in memory,
    // so they are bounded: at the bound all of them go, and files are checked (and marked) anew.
    if (ignoreMarks_ >= settings_.cacheEntries) {
        fanotify_mark(fan_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
        ignoreMarks_ = 0;
    }
    if (fanotify_mark(fan_, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, kBlockEvents, job.fd, nullptr) != 0) return;
    struct stat now {};
    if (fstat(job.fd, &now) != 0 || !(JudgedFileOf(now) == job.file)) {
        fanotify_mark(fan_, FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, kBlockEvents, job.fd, nullptr);
        return;
    }
    ++ignoreMarks_;
}

void OpenBlocker::Finish(Job& job, bool detected) {
    const std::lock_guard lock(mutex_);
    cache_.Keep(job.file, detected);
    if (!detected) SkipWhileUnchanged(job);
    ++counts_.checked;
    if (!job.answered && Clock::now() > job.deadline) {
        // The check took longer than it may hold an open, whatever it found.
        AllowPastTimeOut(job);
    } else if (!job.answered) {
        Answer(job.fd, !detected);
        job.answered = true;
        if (detected) ++counts_.denied;
    }
    if (detected) Tell(Message::Kind::Denied, job.path);
    close(job.fd);
    job.fd = -1;
    --checking_;
}

void OpenBlocker::Stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (stopPipe_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(stopPipe_[1], &byte, 1);
    }
    for (std::thread& server : servers_) {
        if (server.joinable()) server.join();
    }
    servers_.clear();
    {
        // Whatever still waits goes ahead.
        const std::lock_guard lock(mutex_);
        for (const auto& job : waiting_) {
            if (!job->answered && fan_ >= 0) Answer(job->fd, true);
            job->answered = true;
        }
        for (const auto& job : queue_) {
            if (job->fd >= 0) close(job->fd);
            job->fd = -1;
        }
        waiting_.clear();
        queue_.clear();
    }
    for (const int pathFd : marked_) {
        if (fan_ >= 0) fanotify_mark(fan_, FAN_MARK_REMOVE | FAN_MARK_MOUNT, kBlockEvents, pathFd, nullptr);
        close(pathFd);
    }
    marked_.clear();
    for (int* fd : {&fan_, &stopPipe_[0], &stopPipe_[1], &wake_, &queued_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

std::vector<OpenBlocker::Message> OpenBlocker::TakeMessages() {
    std::uint64_t count = 0;
    if (wake_ >= 0) {
        [[maybe_unused]] const ssize_t got = read(wake_, &count, sizeof count);
    }
    const std::lock_guard lock(mutex_);
    return std::exchange(messages_, {});
}

OpenBlocker::Counts OpenBlocker::CountsSoFar() {
    const std::lock_guard lock(mutex_);
    return counts_;
}

}  // namespace velnor::cli
