#include "cli/checks_ahead.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "cli/check_worker.h"
#include "cli/environment.h"
#include "engine/file_verdict.h"
#include "engine/heuristics.h"
#include "engine/scan_file.h"
#include "model/context.h"
#include "scan/walker.h"
#include "text/text.h"

namespace velnor::cli {

namespace {

using platform::DirEntry;
using platform::posix::DriveMap;

// Files listed ahead per worker: enough to keep every worker busy while the walk catches up,
// few enough that what is in flight stays small.
constexpr std::size_t kWindowPerJob = 64;

// A file handed out by the lister, from its listing until the walk takes or passes it.
struct Slot {
    enum class State { Waiting, Running, Done };
    std::string path;
    std::string walkRoot;
    State state = State::Waiting;
    FileVerdict verdict;
};

// The file check of a folder's files, in the walk's own order: depth first, each folder's
// entries in find order, a folder entered where it is met.
class AheadLister {
public:
    AheadLister(platform::IFileSystem& files, const ScanOptions& options) : files_(files), quick_(options.quick) {}

    // Hands every file below the target that the walk may be answered for to `submit`, until it
    // answers false. A drive root's own files are checked by the drive-root phase, not the walk.
    bool ListTarget(const std::string& target, const std::function<bool(std::string)>& submit) {
        const std::uint32_t attributes = files_.GetAttributes(target);
        if (attributes == platform::attr::kInvalid || (attributes & platform::attr::kDirectory) == 0) return true;
        const bool driveRoot = target.size() == 3 && target[1] == ':' && target[2] == '\\';
        struct Level {
            std::unique_ptr<platform::DirectorySearch> search;
            std::string folder;  // with its backslash
        };
        std::vector<Level> levels;
        const auto enter = [&](std::string folder) {
            if (folder.empty() || folder.back() != '\\') folder += '\\';
            auto search = files_.SearchNames(folder);
            if (search) levels.push_back(Level{std::move(search), std::move(folder)});
        };
        enter(target);
        DirEntry entry;
        while (!levels.empty()) {
            if (!levels.back().search->Next(entry)) {
                levels.pop_back();
                continue;
            }
            const std::string name = TrimAtNul(entry.name);
            if (name == "." || name == "..") continue;
            std::string full = levels.back().folder + name;
            if (entry.IsFolder()) {
                enter(std::move(full));
            } else if (!entry.IsDevice() && !(driveRoot && levels.size() == 1) && Answerable(full)) {
                if (!submit(std::move(full))) return false;
            }
        }
        return true;
    }

private:
    // A file whose check neither reads nor leaves state for the next file's, and that the walk
    // checks (the quick-scan filter).
    bool Answerable(const std::string& path) {
        if (quick_ && !HasListedExtension(path, QuickScanExtensions)) return false;
        if (EndsWithUpper(path, ".LNK")) return false;
        return !OnRemovableDrive(path);
    }
    bool OnRemovableDrive(const std::string& path) {
        const std::string root = FirstChars(path, 3);
        auto known = removable_.find(root);
        if (known == removable_.end()) {
            known = removable_.emplace(root, files_.GetDriveType(root) == platform::DriveType::Removable).first;
        }
        return known->second;
    }

    platform::IFileSystem& files_;
    bool quick_;
    std::map<std::string, bool> removable_;
};

// Worker threads take no signals: Ctrl-C and SIGTERM reach the main thread, whose walk notes them.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_{};
};

class PosixChecksAhead final : public ChecksAhead {
public:
    PosixChecksAhead(const DriveMap& drives, const ScanOptions& options, SharedEngineData data,
                     std::vector<std::string> targets, unsigned jobs)
        : targets_(std::move(targets)), limit_(kWindowPerJob * jobs), samples_(data->samples.entries.size()) {
        listerWorker_ = std::make_unique<CheckWorker>(drives, options);
        for (unsigned i = 0; i < jobs; ++i) {
            workers_.push_back(std::make_unique<CheckWorker>(drives, options));
            workers_.back()->Use(data);
        }
        const SignalsBlocked blocked;
        threads_.emplace_back([this, options] { List(options); });
        for (auto& worker : workers_) threads_.emplace_back([this, w = worker.get()] { Work(*w); });
    }
    ~PosixChecksAhead() override { Stop(); }
    PosixChecksAhead(const PosixChecksAhead&) = delete;
    PosixChecksAhead& operator=(const PosixChecksAhead&) = delete;

    void Check(Context& ctx, std::string_view path) override {
        std::optional<FileVerdict> verdict = Take(path);
        if (verdict && ctx.userSamples.entries.size() != samples_) {
            // The walk's samples grew: every verdict found ahead compared too few.
            verdict.reset();
            Stop();
        }
        if (verdict && !verdict->unreadable) {
            ApplyVerdict(ctx, *verdict);
        } else {
            ScanFile(ctx, path);
        }
    }

private:
    // The lister's thread: the targets' files into the window, waiting while it is full.
    void List(const ScanOptions& options) {
        AheadLister lister(listerWorker_->Files(), options);
        for (const std::string& target : targets_) {
            const bool more = lister.ListTarget(target, [&](std::string path) { return Submit(std::move(path), target); });
            if (!more) return;
        }
    }

    bool Submit(std::string path, const std::string& walkRoot) {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [this] { return stopping_ || window_.size() < limit_; });
        if (stopping_) return false;
        const std::uint64_t seq = first_ + window_.size();
        // A path listed twice (a target named twice) is answered once; the later slot is passed by.
        bySeq_.emplace(path, seq);
        window_.push_back(Slot{std::move(path), walkRoot, Slot::State::Waiting, {}});
        work_.notify_one();
        return true;
    }

    // A worker's thread: the oldest waiting file in turn.
    void Work(CheckWorker& worker) {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return stopping_ || std::max(nextToRun_, first_) < first_ + window_.size(); });
            if (stopping_) return;
            const std::uint64_t seq = std::max(nextToRun_, first_);
            nextToRun_ = seq + 1;
            Slot& slot = window_[seq - first_];
            if (slot.state != Slot::State::Waiting) continue;
            slot.state = Slot::State::Running;
            const std::string path = slot.path;
            const std::string walkRoot = slot.walkRoot;
            lock.unlock();
            FileVerdict verdict = worker.CheckWalked(path, walkRoot);
            lock.lock();
            if (seq < first_) continue;  // passed by meanwhile
            Slot& done = window_[seq - first_];
            done.verdict = std::move(verdict);
            done.state = Slot::State::Done;
            done_.notify_all();
        }
    }

    // The verdict of the path, waiting for it when a worker has yet to finish it; nullopt when
    // the path was never listed (the walk checks it itself then). Every file listed is judged by
    // a worker, whichever thread is quicker, so that a run takes the same way each time.
    std::optional<FileVerdict> Take(std::string_view path) {
        std::unique_lock lock(mutex_);
        const auto found = bySeq_.find(std::string(path));
        if (found == bySeq_.end()) return std::nullopt;
        const std::uint64_t seq = found->second;
        while (first_ < seq) PopFront();
        done_.wait(lock, [this] { return window_.front().state == Slot::State::Done; });
        std::optional<FileVerdict> verdict = std::move(window_.front().verdict);
        PopFront();
        return verdict;
    }

    void PopFront() {
        const auto indexed = bySeq_.find(window_.front().path);
        if (indexed != bySeq_.end() && indexed->second == first_) bySeq_.erase(indexed);
        window_.pop_front();
        ++first_;
        space_.notify_one();
    }

    // Ends the threads (a worker finishes the file it is on) and forgets what was found ahead.
    void Stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        space_.notify_all();
        work_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
        window_.clear();
        bySeq_.clear();
    }

    const std::vector<std::string> targets_;
    const std::size_t limit_;
    // How many samples the shared snapshot holds: the verdicts hold only while the walk has as many.
    const std::size_t samples_;
    std::unique_ptr<CheckWorker> listerWorker_;
    std::vector<std::unique_ptr<CheckWorker>> workers_;

    std::mutex mutex_;
    std::condition_variable space_;  // the lister waits for room in the window
    std::condition_variable work_;   // workers wait for files
    std::condition_variable done_;   // the walk waits for a verdict
    std::deque<Slot> window_;        // in walk order; window_[0] is number first_
    std::uint64_t first_ = 0;
    std::uint64_t nextToRun_ = 0;
    std::unordered_map<std::string, std::uint64_t> bySeq_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

std::unique_ptr<ChecksAhead> StartChecksAhead(Environment& env, const ScanOptions& options,
                                              const std::vector<std::string>& targets, unsigned jobs) {
    if (jobs <= 1 || targets.empty()) return nullptr;
    const Context& ctx = env.ctx;
    auto data = std::make_shared<EngineData>();
    data->database = ctx.Database();
    data->trust = ctx.Trust();
    data->samples = ctx.userSamples;
    return std::make_unique<PosixChecksAhead>(env.files.Drives(), options, std::move(data), targets, jobs);
}

}  // namespace velnor::cli
