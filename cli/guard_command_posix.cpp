// `velnor guard`: the real-time guard on Linux. The folders are watched through inotify (see
// platform/posix/posix_folder_watch.h); every file written and closed, created or moved in goes
// through the guard's check, and its rows are printed as the alert window would show them.
// Removable media the system mounts meanwhile (told by /proc/self/mountinfo) are announced on
// stderr and scanned alone by a scan run of that drive, as the desktop program offers for a new
// USB drive. SIGINT or SIGTERM ends it cleanly.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "app/program.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/row_printer.h"
#include "cli/text_output.h"
#include "engine/scan_file.h"
#include "engine/signature_database.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "model/trust_store.h"
#include "platform/posix/posix_drives.h"
#include "platform/posix/posix_folder_watch.h"
#include "remedy/trust_lists.h"
#include "scan/scan_run.h"
#include "text/text.h"

namespace velnor::cli {

namespace {

using platform::posix::FolderWatch;
using Work = FolderWatch::Work;

// How long a wait for events lasts before the signals are looked at again.
constexpr int kPollMs = 200;
// Pieces of work done between two reads of the kernel's events, so that its queue keeps moving.
constexpr int kWorkPerRead = 64;

class Guard {
public:
    Guard(Environment& env, frmMain& form, frmRTP& alert, bool json)
        : env_(env), ctx_(env.ctx), form_(form), json_(json), printer_(env, Lists(form, alert), json, nullptr) {
        const auto& lists = printer_.Lists();
        for (int i = 0; i < static_cast<int>(lists.size()); ++i) {
            lists[static_cast<std::size_t>(i)].list->RetainNewestRows(kRetainedRows);
            lists[static_cast<std::size_t>(i)].list->onRowAdded = [this, i](int row) { printer_.Added(i, row); };
        }
    }

    bool Watch(const std::string& native) {
        if (watch_.AddTree(native)) return true;
        Complain("guard: " + Printable(native) + ": cannot be watched" + Because(std::strerror(errno)));
        return false;
    }
    bool Ok() const { return watch_.Ok(); }

    int Run() {
        const int mountInfo = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        UpdateMounts(false);
        env_.loop.EveryYield([this] {
            printer_.Flush();
            // As the Abort button: a signal during a drive's scan ends that run first.
            if ((Interrupted() || OutputLost()) && form_.cmdStartScan->Caption() != kCaptionStart) RunScan(ctx_);
        });
        // A guard whose rows can no longer be written has no one to warn: it ends.
        while (!Interrupted() && !OutputLost()) {
            pollfd waits[2] = {{watch_.Descriptor(), POLLIN, 0}, {mountInfo, POLLPRI, 0}};
            const int ready = poll(waits, mountInfo >= 0 ? 2 : 1, kPollMs);
            if (ready < 0 && errno != EINTR) break;
            if (ready > 0 && (waits[1].revents & (POLLPRI | POLLERR)) != 0) UpdateMounts(true);
            watch_.ReadEvents();
            DoWaitingWork();
        }
        env_.loop.EveryYield(nullptr);
        printer_.Flush();
        if (mountInfo >= 0) close(mountInfo);
        if (watch_.Dropped() > 0 || watch_.Overflows() > 0) {
            Complain(std::to_string(watch_.Dropped()) + " event(s) dropped and " + std::to_string(watch_.Overflows()) +
                     " overflow(s) of the system's queue; their folders were looked through again");
        }
        return kExitClean;
    }

private:
    static std::vector<ListOfRows> Lists(frmMain& form, frmRTP& alert) {
        std::vector<ListOfRows> lists = {{"malware", &dynamic_cast<headless::HeadlessListView&>(*alert.lvRTP)}};
        for (const ListOfRows& list : ScanRunLists(form)) lists.push_back(list);
        return lists;
    }

    void DoWaitingWork() {
        int done = 0;
        while (!Interrupted()) {
            const std::optional<Work> work = watch_.Next();
            if (!work) return;
            Do(*work);
            if (++done % kWorkPerRead == 0) watch_.ReadEvents();
        }
    }

    void Do(const Work& work) {
        std::error_code error;
        switch (work.kind) {
            case Work::Kind::File:
                CheckFile(work.path);
                break;
            case Work::Kind::NewFolder:
                for (auto it = std::filesystem::recursive_directory_iterator(
                         FsPath(work.path), std::filesystem::directory_options::skip_permission_denied, error);
                     !error && it != std::filesystem::recursive_directory_iterator() && !Interrupted(); it.increment(error)) {
                    if (it->is_regular_file(error)) CheckFile(it->path().string());
                }
                break;
            case Work::Kind::Rescan:
                for (auto it = std::filesystem::directory_iterator(FsPath(work.path), error);
                     !error && it != std::filesystem::directory_iterator() && !Interrupted(); it.increment(error)) {
                    const std::string path = it->path().string();
                    if (it->is_directory(error) && !it->is_symlink(error)) {
                        watch_.WatchIfNew(path);
                    } else if (it->is_regular_file(error) && platform::posix::ChangeTimeNs(path) >= work.since) {
                        CheckFile(path);
                    }
                }
                break;
        }
    }

    // The guard's check of one file, unless its folder is trusted.
    void CheckFile(const std::string& native) {
        const auto drive = env_.files.Drives().ToDrive(native);
        if (!drive || IsFolderTrusted(ctx_, ParentFolder(*drive))) return;
        GuardScanFile(ctx_, *drive);
        printer_.Flush();
        // Nothing waits for the user here: a file held by a check is let go at once.
        ctx_.files.ReleaseLockedFiles();
    }

    void UpdateMounts(bool announce) {
        const std::vector<char> added = mounts_.Update(
            env_.files.Drives(), platform::posix::ReadMountInfo(),
            [](const platform::posix::MountEntry& m) { return platform::posix::IsRemovableDevice(m.device); },
            [](const platform::posix::MountEntry& m) {
                return m.source.starts_with("/") ? platform::posix::LabelOfDevice(m.source) : std::string();
            });
        if (!announce) return;
        for (char letter : added) ScanDrive(letter);
    }

    void ScanDrive(char letter) {
        const platform::posix::DriveMapping* drive = env_.files.Drives().Find(letter);
        if (drive == nullptr) return;
        Complain("Removable drive detected [ " + Printable(drive->label) + " (" + std::string(1, letter) + ") ] at " +
                 Printable(drive->folder) + ": scanning it");
        // Its rows were printed: the run need not ask about them.
        form_.lvMalware->Clear();
        form_.SingleRootTarget = std::string{letter, ':', '\\'};
        env_.dialogs.report.reset();
        RunScan(ctx_);
        printer_.Flush();
        PrintScanReport(env_, form_, json_);
    }

    Environment& env_;
    Context& ctx_;
    frmMain& form_;
    bool json_;
    RowPrinter printer_;
    FolderWatch watch_;
    platform::posix::RemovableMounts mounts_;
};

}  // namespace

int GuardCommand(const GlobalOptions& global, const GuardOptions& options) {
    if (options.paths.empty()) {
        Complain("guard: give a FOLDER to guard");
        return kExitError;
    }
    std::vector<std::string> folders;
    for (const std::string& path : options.paths) {
        std::error_code error;
        if (!std::filesystem::is_directory(FsPath(path), error)) {
            Complain("guard: " + Printable(path) + ": no such folder");
            return kExitError;
        }
        folders.push_back(AbsoluteNative(path));
    }
    Environment env(global);
    if (!env.Ok()) return kExitError;
    const auto dataFolder = env.DataFolder(options.data);
    if (!dataFolder || !CheckTrustListFiles(env.ToNative(*dataFolder))) return kExitError;
    for (const std::string& folder : folders) {
        if (!env.ToDrive(folder, "guard")) return kExitError;
    }

    Context& ctx = env.ctx;
    ctx.commandLine = "-S";
    frmMain form(ctx);
    ctx.main = &form;
    frmRTP alert(ctx);
    ctx.rtp = &alert;
    SetOptionBoxes(form, ScanOptions{});
    WireProgram(ctx);
    SetupResultColumns(ctx);
    SetupResultIcons(ctx);
    const auto forget = [&ctx] {
        ctx.rtp = nullptr;
        ctx.main = nullptr;
    };
    if (!LoadSignatureDatabaseFrom(ctx.database, ctx.files, env.dialogs, nullptr, *form.lbWorm, *dataFolder)) {
        forget();
        return kExitError;
    }
    ctx.trust.dataFolder = *dataFolder;
    LoadTrustLists(ctx);
    ctx.flags.ProtectionEnabled = true;

    int result = kExitError;
    {
        Guard guard(env, form, alert, options.json);
        bool watching = guard.Ok();
        if (!watching) Complain("guard: inotify is not available" + Because(std::strerror(errno)));
        for (const std::string& folder : folders) watching = watching && guard.Watch(folder);
        if (watching) {
            CatchInterrupts();
            for (const std::string& folder : folders) Complain("guarding " + Printable(folder));
            result = guard.Run();
        }
    }
    forget();
    return result;
}

}  // namespace velnor::cli
