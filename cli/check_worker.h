// Files checked on worker threads: each worker owns a whole machine (the posix file system with
// velnor's drives, headless windows), a context and a main window of its own, since neither the
// file system binding nor a Context may be shared between threads; what all of them read (the
// signature database, trust lists and samples) is one EngineData snapshot shared read-only.
//
// A worker is used by one thread at a time. Its checks are the per-file check of `velnor scan`
// with the option boxes of the scan options it was made with (by default heuristics and
// PE-layout heuristics on), or the guard's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "engine/file_verdict.h"
#include "model/engine_data.h"
#include "platform/posix/posix_files.h"

namespace velnor::cli {

class CheckWorker {
public:
    explicit CheckWorker(const platform::posix::DriveMap& drives, const ScanOptions& options = {});
    ~CheckWorker();
    CheckWorker(const CheckWorker&) = delete;
    CheckWorker& operator=(const CheckWorker&) = delete;

    // The snapshot the next checks read; a check in progress is not affected.
    void Use(SharedEngineData data);
    const SharedEngineData& Data() const;

    // A file named by its native path (name-dependent tests apply). The rows' paths come back as
    // native paths.
    FileVerdict CheckPath(const std::string& native);
    // An open file: a client's descriptor under its real name (a native path; name-dependent
    // tests apply), or a stream's contents without a name (`native` empty: they do not). The
    // descriptor is read, never closed, and must be a regular file.
    FileVerdict CheckDescriptor(int fd, const std::string& native);
    // The same open file through the real-time guard's check (its rows are the alert window's).
    FileVerdict GuardCheckDescriptor(int fd, const std::string& native);
    // A file met by a walk of `walkRoot`, both drive paths: the rows keep their drive paths and
    // their objects count as found below the walk's root, as in the walk itself.
    FileVerdict CheckWalked(const std::string& drivePath, const std::string& walkRoot);

    // The worker's own file system, for listing on the worker's thread.
    platform::IFileSystem& Files();

private:
    FileVerdict CheckLent(int fd, const std::string& native, bool guard);

    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Where a snapshot is loaded from: a Data folder (native path) and the samples to add, each
// "FILE=NAME" as `velnor scan --sample` takes them.
struct EngineSource {
    std::string dataFolder;
    std::vector<std::string> samples;
};

struct LoadedEngine {
    SharedEngineData data;  // null when the source did not load whole
    std::string failure;    // why, when it did not
};

// Loads the sixteen database files, the trust lists and the samples into a new snapshot. All or
// nothing: a database file that fails, a trust list that is no regular file or a refused sample
// leaves `data` null.
LoadedEngine LoadEngineData(const platform::posix::DriveMap& drives, const EngineSource& source);

}  // namespace velnor::cli
