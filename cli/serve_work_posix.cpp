/*
 * Serves the path commands on one CheckWorker, along with the snapshot store and the pool that run
 * them. ScanPath stats the path, checks a regular file at once, and hands a folder to ScanFolder
 * or, for MULTISCAN, to MultiScanFolder. Both walk the folder with WalkFiles and gather a
 * FolderOutcome, whose flags decide whether the closing "OK" line is written. MultiScanFolder
 * posts one helper job for each other pool thread; the walker and its helpers share a SharedWalk
 * queue under its mutex. Pool threads each own a CheckWorker and give it the store's current
 * snapshot before every job.
 */
#include "cli/serve_work.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "cli/environment.h"

namespace velnor::cli::serve {

namespace {

// Paths a MULTISCAN walk may have found before workers took them: the walk checks files itself
// rather than let the list grow.
constexpr std::size_t kMultiScanBacklog = 256;

// Builds "<path>: <why>. ERROR", with the path passed through ReplyField as in the other replies.
std::string ErrorLine(std::string_view path, std::string_view why) { return ReplyField(path) + ": " + std::string(why) + ". ERROR"; }

// Hands every regular file below the folder to `visit` (false: stop), without following a link
// or opening anything that is no file or folder; a folder that cannot be listed to `unreadable`.
// False when `visit` stopped it.
bool WalkFiles(const std::string& root, const std::function<bool(const std::string&)>& visit,
               const std::function<void(const std::string&)>& unreadable) {
    namespace fs = std::filesystem;
    // Folders still to be listed sit on a stack, so the walk goes depth first and needs no
    // recursion however deep the tree. Files come in the order the listing gives them.
    std::vector<fs::path> folders = {FsPath(root)};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code error;
        // The root is opened through a link if it is one. Only the entries below it are judged by
        // symlink_status.
        fs::directory_iterator it(folder, error);
        // A folder that cannot be opened is reported and skipped, and the walk goes on with the
        // folders still stacked.
        if (error) {
            unreadable(folder.string());
            continue;
        }
        for (; it != fs::directory_iterator(); it.increment(error)) {
            // An entry whose own status cannot be read is passed over without a report. Links,
            // FIFOs, sockets and devices fall through both branches below and are ignored as well.
            const fs::file_status status = it->symlink_status(error);
            if (error) continue;
            if (fs::is_regular_file(status)) {
                // Returns at once, leaving any folders still on the stack unlisted.
                if (!visit(it->path().string())) return false;
            } else if (fs::is_directory(status)) {
                folders.push_back(it->path());
            }
        }
        // An error left by the last increment ended the listing early. The folder is reported
        // after the files already handed on.
        if (error) unreadable(folder.string());
    }
    return true;
}

// What a folder's files said so far: the folder's own "OK" line stands only when nothing was
// found and everything was read.
struct FolderOutcome {
    // found means some file's verdict said Found(); failed means some file or folder could not be
    // read. Either one suppresses the folder's "OK".
    bool found = false;
    bool failed = false;
};

// Checks one file of a walk and says what is to be said about it.
void CheckWalkedFile(CheckWorker& worker, Command command, const std::string& file, const ReplyLine& line,
                     FolderOutcome& outcome) {
    const FileVerdict verdict = worker.CheckPath(file);
    if (verdict.Found()) {
        outcome.found = true;
        // ALLMATCHSCAN writes one line for each row from AllMatchReplies, and the other commands
        // write a single line. A file that is neither found nor unreadable writes nothing.
        if (command == Command::AllMatchScan) {
            for (std::string& text : AllMatchReplies(file, verdict)) line(std::move(text));
        } else {
            line(VerdictReply(file, verdict));
        }
    } else if (verdict.unreadable) {
        outcome.failed = true;
        line(VerdictReply(file, verdict));
    }
}

// A MULTISCAN's files, shared by the worker that walks and the workers that help it.
struct SharedWalk {
    std::mutex mutex;
    std::condition_variable changed;
    // Paths found by the walker and not yet taken. walked is set once the walk is over. checking
    // counts files taken out but still being checked, so the walker can tell when every outcome is
    // in.
    std::deque<std::string> files;
    bool walked = false;
    int checking = 0;
    FolderOutcome outcome;
    // The walker's snapshot, so that helpers judge with the same engine data.
    SharedEngineData data;
    ReplyLine line;
    const std::atomic<bool>* cancelled = nullptr;

    // Takes the next file and checks it; false when there is none now (or no one waits for them).
    bool CheckNext(CheckWorker& worker, std::unique_lock<std::mutex>& lock) {
        // An empty queue returns false before anything else. After walked is set, this is how the
        // walker and the helpers see the end.
        if (files.empty()) return false;
        // Once the client has gone, the waiting files are dropped, so the walker and every helper
        // run out of work.
        if (cancelled->load()) {
            files.clear();
            return false;
        }
        const std::string file = std::move(files.front());
        files.pop_front();
        ++checking;
        // The mutex is released while checking so others can take files meanwhile. `line` is
        // therefore called from several threads at once, without the mutex held.
        lock.unlock();
        FolderOutcome mine;
        CheckWalkedFile(worker, Command::MultiScan, file, line, mine);
        lock.lock();
        outcome.found = outcome.found || mine.found;
        outcome.failed = outcome.failed || mine.failed;
        --checking;
        // Wakes the walker, which waits for checking to reach zero, as well as any waiting helper.
        changed.notify_all();
        return true;
    }
};

void HelpWalk(CheckWorker& worker, const std::shared_ptr<SharedWalk>& walk) {
    // Replaces the snapshot the pool gave this worker with the walker's. Every file of one
    // MULTISCAN is then judged by the same data, even if Replace ran in between.
    worker.Use(walk->data);
    std::unique_lock lock(walk->mutex);
    for (;;) {
        // A helper wakes for a file or for the end of the walk. walked with an empty queue makes
        // CheckNext false, and the job ends.
        walk->changed.wait(lock, [&] { return !walk->files.empty() || walk->walked; });
        if (!walk->CheckNext(worker, lock)) return;
    }
}

FolderOutcome MultiScanFolder(CheckWorker& worker, WorkerPool& pool, const std::string& folder,
                              const std::atomic<bool>& cancelled, const ReplyLine& line) {
    // Shared ownership, because a helper job may start only after this function has returned (when
    // the pool was busy) and still reads the state.
    auto walk = std::make_shared<SharedWalk>();
    walk->data = worker.Data();
    walk->line = line;
    walk->cancelled = &cancelled;
    // i starts at 1 because the walker's own thread counts. A pool of 4 threads posts 3 helpers; a
    // pool of 1 posts none, and the walker checks every file itself.
    for (unsigned i = 1; i < pool.Threads(); ++i) pool.Post([walk](CheckWorker& helper) { HelpWalk(helper, walk); });
    WalkFiles(
        folder,
        [&](const std::string& file) {
            std::unique_lock lock(walk->mutex);
            while (walk->files.size() >= kMultiScanBacklog) walk->CheckNext(worker, lock);
            walk->files.push_back(file);
            walk->changed.notify_one();
            // The file is queued first; false then stops the walk once the client has gone.
            return !cancelled.load();
        },
        [&](const std::string& unreadable) {
            line(ErrorLine(unreadable, "Folder could not be read"));
            std::lock_guard lock(walk->mutex);
            // The error line is written before the mutex is taken; only the flag needs it.
            walk->outcome.failed = true;
        });
    std::unique_lock lock(walk->mutex);
    walk->walked = true;
    // Wakes all helpers, so those waiting on an empty queue can leave.
    walk->changed.notify_all();
    // The walker drains what is left, alongside the helpers.
    while (walk->CheckNext(worker, lock)) {
    }
    // Files that helpers took are still being checked. Waiting here makes the outcome include
    // them.
    walk->changed.wait(lock, [&] { return walk->checking == 0; });
    return walk->outcome;
}

FolderOutcome ScanFolder(CheckWorker& worker, Command command, const std::string& folder,
                         const std::atomic<bool>& cancelled, const ReplyLine& line) {
    FolderOutcome outcome;
    WalkFiles(
        folder,
        [&](const std::string& file) {
            // Cancellation is checked before each file, so no file is started after the client has
            // gone.
            if (cancelled.load()) return false;
            CheckWalkedFile(worker, command, file, line, outcome);
            // SCAN stops after the first found file. For example, with files a, b, c and b found,
            // a and b are checked and c never is.
            return command != Command::Scan || !outcome.found;
        },
        [&](const std::string& unreadable) {
            outcome.failed = true;
            line(ErrorLine(unreadable, "Folder could not be read"));
        });
    return outcome;
}

}  // namespace

// loaded_ holds when the current snapshot was set; VersionText reports it.
EngineStore::EngineStore(SharedEngineData first) : current_(std::move(first)), loaded_(std::time(nullptr)) {}

SharedEngineData EngineStore::Current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void EngineStore::Replace(SharedEngineData next) {
    std::lock_guard lock(mutex_);
    current_ = std::move(next);
    loaded_ = std::time(nullptr);
}

std::int32_t EngineStore::Entries() const {
    std::lock_guard lock(mutex_);
    // With no snapshot, the count is zero.
    return current_ ? current_->database.DatabaseTotal : 0;
}

std::string EngineStore::VersionText() const {
    std::time_t loaded;
    {
        std::lock_guard lock(mutex_);
        loaded = loaded_;
    }
    std::tm local{};
    localtime_r(&loaded, &local);
    char when[64];
    // Weekday, month, space-padded day, time and year: the layout of ctime without its newline.
    std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &local);
    return std::string("velnor ") + VELNOR_VERSION + "/" + std::to_string(Entries()) + "/" + when;
}

WorkerPool::WorkerPool(unsigned threads, const platform::posix::DriveMap& drives, const EngineStore& store) : store_(store) {
    // Asking for 0 threads still starts one. drives is captured by copy; Work's reference points
    // into the thread's own lambda, which lives as long as the thread.
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this, drives] { Work(drives); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        // Work tests stopping_ before the queue, so jobs still waiting are never run.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

std::size_t WorkerPool::Waiting() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

unsigned WorkerPool::Busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

void WorkerPool::Work(const platform::posix::DriveMap& drives) {
    CheckWorker worker(drives);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Stopping wins over waiting jobs, which are left unrun.
        if (stopping_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        ++busy_;
        lock.unlock();
        // The snapshot is fetched when the job starts, outside the pool's mutex. A later Replace
        // affects only jobs started after it.
        worker.Use(store_.Current());
        job(worker);
        // Releases whatever the job captured, such as a MULTISCAN's shared walk, before the thread
        // takes the lock and waits again.
        job = nullptr;
        lock.lock();
        // busy_ counts jobs between being taken and finishing; Busy reports this count.
        --busy_;
    }
}

void ScanPath(CheckWorker& worker, WorkerPool& pool, Command command, const std::string& path,
              const std::atomic<bool>& cancelled, const ReplyLine& line) {
    // Only a leading '/' is required, so both "" and "tmp/x" are refused here.
    if (path.empty() || path.front() != '/') {
        line(ErrorLine(path, "Path must be absolute"));
        return;
    }
    struct stat info {};
    // stat follows links, so a link to a file is checked as a file and a link to a folder is
    // walked. The error text comes from errno.
    if (stat(path.c_str(), &info) != 0) {
        line(ErrorLine(path, std::strerror(errno)));
        return;
    }
    if (S_ISREG(info.st_mode)) {
        // A single file never gets the "OK" line from here; VerdictReply decides its line.
        const FileVerdict verdict = worker.CheckPath(path);
        if (command == Command::AllMatchScan) {
            for (std::string& text : AllMatchReplies(path, verdict)) line(std::move(text));
        } else {
            line(VerdictReply(path, verdict));
        }
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        line(ErrorLine(path, "Not a regular file or folder"));
        return;
    }
    const FolderOutcome outcome = command == Command::MultiScan ? MultiScanFolder(worker, pool, path, cancelled, line)
                                                                : ScanFolder(worker, command, path, cancelled, line);
    // "OK" is written only when neither flag was set.
    if (!outcome.found && !outcome.failed) line(ReplyField(path) + ": OK");
}

}  // namespace velnor::cli::serve
