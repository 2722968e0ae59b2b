#include "cli/check_worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/commands.h"
#include "cli/environment.h"
#include "cli/row_printer.h"
#include "cli/text_output.h"
#include "engine/signature_database.h"
#include "engine/user_samples.h"
#include "model/frmMain.h"
#include "platform/headless/headless_platform.h"
#include "platform/headless/headless_processes.h"
#include "platform/headless/headless_registry.h"
#include "platform/posix/posix_shell.h"
#include "platform/posix/posix_system.h"
#include "remedy/trust_lists.h"

namespace velnor::cli {

namespace {

using platform::FileHandle;
using platform::posix::DriveMap;
using platform::posix::PosixFileSystem;

// The posix file system with one open file lent to it under a name: opening that name for
// reading opens a duplicate of the lent descriptor, and every other name is the disk's.
class LendingFileSystem : public PosixFileSystem {
public:
    using PosixFileSystem::PosixFileSystem;

    void Lend(int fd, std::string name) {
        lent_ = fd;
        name_ = std::move(name);
    }
    void TakeBack() {
        lent_ = -1;
        name_.clear();
    }

    FileHandle Open(std::string_view path, platform::OpenMode mode) override {
        if (lent_ < 0 || path != name_) return PosixFileSystem::Open(path, mode);
        // The lent file is only ever read; its name on the disk is never opened in its place.
        if (mode.create != 1) return 0;
        const int fd = fcntl(lent_, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return 0;
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            close(fd);
            return 0;
        }
        return HandleOf(fd);
    }

private:
    // The inverse of Descriptor: the binding's handles are descriptors moved up by one.
    static FileHandle HandleOf(int fd) { return static_cast<FileHandle>(fd) + 1; }

    int lent_ = -1;
    std::string name_;
};

// Message boxes nobody sees: the last text is kept (a loader reports it), questions answer No.
class QuietDialogs : public platform::IDialogs {
public:
    int MessageBox(ui::Window*, std::string_view text, std::string_view, int style) override {
        last = BoxTextAsLines(text);
        return (style & 0xF) == platform::mb::kYesNo ? platform::mb::kIdNo : platform::mb::kIdOk;
    }
    std::string BrowseForFolder(ui::Window*, std::string_view) override { return {}; }
    std::string OpenFile(ui::Window*, std::string_view, std::string_view) override { return {}; }

    std::string last;
};

// Only the file system, the system's texts and the shortcut reader are real: nothing a check
// does reaches the registry, processes, services or the network.
using WorkerMachine = platform::Machine<LendingFileSystem, platform::posix::PosixSystem, platform::posix::PosixShell,
                                        QuietDialogs, headless::HeadlessTray, headless::HeadlessFactory,
                                        headless::HeadlessLoop, headless::MemoryRegistry,
                                        headless::ScriptedFileProtection, headless::FakeNetwork,
                                        headless::ScriptedProcesses, headless::ScriptedServices,
                                        headless::FakeShellWindows>;

// The first letter from Y: down that names no mapped drive.
char UnmappedLetter(const DriveMap& drives) {
    for (char letter = 'Y'; letter >= 'A'; --letter) {
        if (drives.Find(letter) == nullptr) return letter;
    }
    return 'Z';
}

// A machine, a context and a main window whose option boxes are those of a default scan.
struct WorkerParts {
    WorkerParts(const DriveMap& drives, const ScanOptions& options)
        : streamName(std::string(1, UnmappedLetter(drives)) + ":\\<stream>") {
        machine.files.Drives() = drives;
        ctx.main = &form;
        ctx.rtp = &alert;
        SetOptionBoxes(form, options);
    }
    ~WorkerParts() {
        ctx.rtp = nullptr;
        ctx.main = nullptr;
    }
    WorkerParts(const WorkerParts&) = delete;
    WorkerParts& operator=(const WorkerParts&) = delete;

    std::string ToNative(const std::string& drivePath) const {
        const auto native = machine.files.Drives().ToNative(drivePath);
        return native ? *native : drivePath;
    }
    FileVerdict Check(const std::string& drivePath, bool guard = false) {
        FileVerdict verdict = guard ? GuardFileVerdict(ctx, drivePath) : CheckFileVerdict(ctx, drivePath);
        for (FoundRow& row : verdict.rows) row.path = ToNative(row.path);
        return verdict;
    }

    WorkerMachine machine;
    // What a stream is called inside the engine: a name on a drive letter that no folder is
    // mapped to, so that nothing on the disks can answer to it or be read in its place.
    const std::string streamName;
    Context ctx{machine.platform};
    frmMain form{ctx};
    frmRTP alert{ctx};
};

}  // namespace

struct CheckWorker::Parts : WorkerParts {
    using WorkerParts::WorkerParts;
};

CheckWorker::CheckWorker(const DriveMap& drives, const ScanOptions& options)
    : parts_(std::make_unique<Parts>(drives, options)) {}

CheckWorker::~CheckWorker() = default;

void CheckWorker::Use(SharedEngineData data) {
    if (data == parts_->ctx.shared) return;
    if (data) parts_->ctx.userSamples = data->samples;
    parts_->ctx.shared = std::move(data);
}

const SharedEngineData& CheckWorker::Data() const { return parts_->ctx.shared; }

FileVerdict CheckWorker::CheckPath(const std::string& native) {
    const auto drive = parts_->machine.files.Drives().ToDrive(native);
    if (!drive) return FileVerdict{{}, true, {}};
    return parts_->Check(*drive);
}

FileVerdict CheckWorker::CheckDescriptor(int fd, const std::string& native) { return CheckLent(fd, native, false); }

FileVerdict CheckWorker::GuardCheckDescriptor(int fd, const std::string& native) { return CheckLent(fd, native, true); }

FileVerdict CheckWorker::CheckLent(int fd, const std::string& native, bool guard) {
    std::optional<std::string> name;
    if (!native.empty()) name = parts_->machine.files.Drives().ToDrive(native);
    if (!name) name = parts_->streamName;
    LendingFileSystem& files = parts_->machine.files;
    files.Lend(fd, *name);
    // Taken back whichever way the check ends: the descriptor is the caller's to close.
    const std::unique_ptr<LendingFileSystem, void (*)(LendingFileSystem*)> lent(&files, [](LendingFileSystem* f) { f->TakeBack(); });
    return parts_->Check(*name, guard);
}

FileVerdict CheckWorker::CheckWalked(const std::string& drivePath, const std::string& walkRoot) {
    const WalkRootScope rootScope(parts_->ctx, walkRoot);
    return CheckFileVerdict(parts_->ctx, drivePath);
}

platform::IFileSystem& CheckWorker::Files() { return parts_->machine.files; }

LoadedEngine LoadEngineData(const DriveMap& drives, const EngineSource& source) {
    const auto fail = [](std::string why) { return LoadedEngine{nullptr, std::move(why)}; };
    const std::string folder = AbsoluteNative(source.dataFolder);
    const auto dataDrive = drives.ToDrive(folder);
    if (!dataDrive) return fail(Printable(folder) + ": lies on no drive");
    if (!CheckTrustListFiles(folder)) return fail(Printable(folder) + ": a trust list is no regular file");

    WorkerParts loader(drives, ScanOptions{});
    Context& ctx = loader.ctx;
    if (!LoadSignatureDatabaseFrom(ctx.database, ctx.files, loader.machine.dialogs, nullptr, *loader.form.lbWorm,
                                   *dataDrive)) {
        return fail(loader.machine.dialogs.last);
    }
    ctx.trust.dataFolder = *dataDrive;
    LoadTrustLists(ctx);
    for (const std::string& option : source.samples) {
        const std::size_t equals = option.rfind('=');
        const std::string file = equals == std::string::npos ? option : option.substr(0, equals);
        const auto sample = drives.ToDrive(AbsoluteNative(file));
        if (equals == std::string::npos || equals + 1 == option.size() || !sample ||
            !AddUserSample(ctx, *sample, option.substr(equals + 1))) {
            return fail("sample " + Printable(option) + " refused (give FILE=NAME, FILE a readable file that is not empty)");
        }
    }

    auto data = std::make_shared<EngineData>();
    data->database = std::move(ctx.database);
    data->trust = std::move(ctx.trust);
    data->samples = std::move(ctx.userSamples);
    return LoadedEngine{std::move(data), {}};
}

}  // namespace velnor::cli
