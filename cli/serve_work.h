// The workers of velnor serve and what they do: the engine snapshot they share, the pool that
// runs checks on CheckWorkers, and the path commands (a file, or a folder walked).
#pragma once

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/check_worker.h"
#include "cli/serve_protocol.h"

namespace velnor::cli::serve {

// The snapshot that new work starts with. Work keeps the snapshot it started with to its end, so
// replacing it never changes a check in progress.
class EngineStore {
public:
    explicit EngineStore(SharedEngineData first);
    SharedEngineData Current() const;
    void Replace(SharedEngineData next);
    // The VERSION text: "velnor <version>/<entries>/<load time>".
    std::string VersionText() const;
    std::int32_t Entries() const;

private:
    mutable std::mutex mutex_;
    SharedEngineData current_;
    std::time_t loaded_;
};

class WorkerPool {
public:
    using Job = std::function<void(CheckWorker&)>;

    // Starts the threads; each job runs on the snapshot current when it starts.
    WorkerPool(unsigned threads, const platform::posix::DriveMap& drives, const EngineStore& store);
    // Ends the threads once their jobs in progress are done; jobs still waiting are dropped (the
    // service ends only when every request was answered, or at once on a second signal).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Post(Job job);
    unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }
    std::size_t Waiting() const;
    unsigned Busy() const;

private:
    void Work(const platform::posix::DriveMap& drives);

    const EngineStore& store_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    unsigned busy_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// One line of a request's reply (the text, without number or ending), given as it is known.
using ReplyLine = std::function<void(std::string text)>;

// SCAN, CONTSCAN, MULTISCAN or ALLMATCHSCAN of an absolute native path, on the worker it runs on:
// a file is checked, a folder walked without following links below it (SCAN stops at the first
// file found, MULTISCAN also checks on the pool's other workers). A line for every file found
// (ALLMATCHSCAN: every row) or not read, "<path>: OK" when there was neither. A walk ends early,
// without its last line, once `cancelled` is set (the client went).
void ScanPath(CheckWorker& worker, WorkerPool& pool, Command command, const std::string& path,
              const std::atomic<bool>& cancelled, const ReplyLine& line);

}  // namespace velnor::cli::serve
