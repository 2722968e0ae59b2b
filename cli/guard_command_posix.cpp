// `velnor guard`: the real-time guard on Linux. The folders are watched through inotify (see
// platform/posix/posix_folder_watch.h); every file written and closed or moved in goes through
// the guard's check, and its rows are printed as the alert window would show them. With --fix the
// alert window's "Fix All" acts on them first (or the quarantine takes every one), and the rows are
// printed as the fix left them; with --block opens of a detected file are refused (see
// cli/guard_block.h). Removable media the system mounts meanwhile (told by /proc/self/mountinfo)
// are announced on stderr and scanned alone by a scan run of that drive, as the desktop program
// offers for a new USB drive. SIGINT or SIGTERM ends it cleanly.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "app/program.h"
#include "cli/check_worker.h"
#include "cli/commands.h"
#include "cli/guard_block.h"
#include "cli/interrupt.h"
#include "cli/row_printer.h"
#include "cli/text_output.h"
#include "engine/scan_file.h"
#include "engine/signature_database.h"
#include "model/finding_objects.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "model/trust_store.h"
#include "platform/posix/posix_drives.h"
#include "platform/posix/posix_folder_watch.h"
#include "remedy/fix_actions.h"
#include "remedy/trust_lists.h"
#include "scan/scan_run.h"
#include "text/text.h"

namespace velnor::cli {

namespace {

using platform::posix::FolderWatch;
using Work = FolderWatch::Work;
using Notice = FolderWatch::Notice;

// How long a wait for events lasts before the signals are looked at again.
constexpr int kPollMs = 200;
// Pieces of work done between two reads of the kernel's events, so that its queue keeps moving.
constexpr int kWorkPerRead = 64;
// The alert list's index among the printer's lists.
constexpr int kAlertList = 0;
// Files that looks through folders remember having checked.
constexpr std::size_t kSeenByLooks = 16384;

std::string WatchLimitText() {
    // The limit of the user namespace the guard runs in (the same value outside any).
    std::string value;
    std::ifstream("/proc/sys/user/max_inotify_watches") >> value;
    if (value.empty()) std::ifstream("/proc/sys/fs/inotify/max_user_watches") >> value;
    return "fs.inotify.max_user_watches" + (value.empty() ? std::string() : " = " + value);
}

std::string Seconds(double seconds) {
    std::string text = std::to_string(seconds);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.')) text.pop_back();
    return text;
}

class Guard {
public:
    Guard(Environment& env, frmMain& form, frmRTP& alert, const GuardOptions& options)
        : env_(env), ctx_(env.ctx), form_(form), alert_(alert), options_(options),
          printer_(env, Lists(form, alert), options.json, nullptr) {
        const auto& lists = printer_.Lists();
        for (int i = 0; i < static_cast<int>(lists.size()); ++i) {
            lists[static_cast<std::size_t>(i)].list->RetainNewestRows(kRetainedRows);
            lists[static_cast<std::size_t>(i)].list->onRowAdded = [this, i](int row) {
                // With a fix the alert rows are printed as the fix leaves them.
                if (i == kAlertList && Fixing()) {
                    held_.push_back(row);
                } else {
                    printer_.Added(i, row);
                }
            };
        }
    }

    bool Watch(const std::string& native) {
        const bool watched = watch_.AddRoot(native);
        const int error = errno;
        TellNotices();
        if (!watched) Complain("guard: " + Printable(native) + ": cannot be watched" + Because(std::strerror(error)));
        return watched;
    }
    bool Ok() const { return watch_.Ok(); }

    // Opens of detected files are refused from now on; false (reason printed) when they cannot be.
    bool Block(const std::vector<std::string>& folders, SharedEngineData data) {
        OpenBlocker::Settings settings;
        settings.timeoutSeconds = options_.blockTimeout;
        blocker_.emplace(env_.files.Drives(), std::move(data), settings);
        std::string why;
        if (blocker_->Start(folders, why)) return true;
        Complain("guard: --block: " + Printable(why));
        blocker_.reset();
        return false;
    }

    int Run() {
        const int mountInfo = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        UpdateMounts(false);
        env_.loop.EveryYield([this] {
            printer_.Flush();
            // As the Abort button: a signal during a drive's scan ends that run first.
            if ((Interrupted() || OutputLost()) && form_.cmdStartScan->Caption() != kCaptionStart) RunScan(ctx_);
        });
        const std::int64_t rescanNs = static_cast<std::int64_t>(options_.rescan * 1e9);
        // A guard whose rows can no longer be written has no one to warn: it ends.
        while (!Interrupted() && !OutputLost()) {
            pollfd waits[3] = {{watch_.Descriptor(), POLLIN, 0},
                               {mountInfo, POLLPRI, 0},
                               {blocker_ ? blocker_->WakeDescriptor() : -1, POLLIN, 0}};
            const int ready = poll(waits, 3, kPollMs);
            if (ready < 0 && errno != EINTR) break;
            if (ready > 0 && (waits[1].revents & (POLLPRI | POLLERR)) != 0) UpdateMounts(true);
            watch_.ReadEvents();
            watch_.Tick(rescanNs);
            TellNotices();
            TakeBlockerMessages();
            DoWaitingWork();
        }
        env_.loop.EveryYield(nullptr);
        printer_.Flush();
        if (mountInfo >= 0) close(mountInfo);
        if (blocker_) blocker_->Stop();
        PrintSummary();
        return kExitClean;
    }

private:
    static std::vector<ListOfRows> Lists(frmMain& form, frmRTP& alert) {
        std::vector<ListOfRows> lists = {{"malware", &dynamic_cast<headless::HeadlessListView&>(*alert.lvRTP)}};
        for (const ListOfRows& list : ScanRunLists(form)) lists.push_back(list);
        return lists;
    }

    bool Fixing() const { return !options_.fix.empty(); }

    void TellNotices() {
        bool rootsChanged = false;
        for (const Notice& notice : watch_.TakeNotices()) {
            const std::string path = Printable(notice.path);
            switch (notice.kind) {
                case Notice::Kind::LimitReached:
                    Complain("guard: the system's limit of inotify watches (" + WatchLimitText() +
                             ") is reached: folders without a watch are looked through for changed files every " +
                             Seconds(options_.rescan) + " s");
                    break;
                case Notice::Kind::NotWatched:
                    Complain("guard: " + path + ": cannot be watched" +
                             Because(notice.error == ENOSPC ? "the watch limit is reached" : std::strerror(notice.error)));
                    break;
                case Notice::Kind::NotListed:
                    Complain("guard: " + path + ": cannot be listed" + Because(std::strerror(notice.error)) +
                             ": the folders below it are not guarded");
                    break;
                case Notice::Kind::RootMoved:
                    Complain("guard: " + path + " was moved to " + Printable(notice.to) + ": guarding it there");
                    rootsChanged = true;
                    break;
                case Notice::Kind::RootGone:
                    Complain("guard: " + path + " was deleted: it is guarded again when it is back");
                    rootsChanged = true;
                    break;
                case Notice::Kind::RootBack:
                    Complain("guard: " + path + " is back: guarding it");
                    rootsChanged = true;
                    break;
            }
        }
        if (rootsChanged && blocker_) {
            std::vector<std::string> roots;
            for (const FolderWatch::Root& root : watch_.Roots()) roots.push_back(root.path);
            blocker_->SetRoots(std::move(roots));
        }
    }

    void TakeBlockerMessages() {
        if (!blocker_) return;
        for (const OpenBlocker::Message& message : blocker_->TakeMessages()) {
            if (message.kind == OpenBlocker::Message::Kind::TimedOut) {
                Complain("guard: " + Printable(message.path) + ": its check took longer than " +
                         Seconds(options_.blockTimeout) + " s: the open was allowed");
            } else {
                // Refused: its row (and its fix) come from the guard's own check of it.
                CheckFile(message.path);
            }
        }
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
        switch (work.kind) {
            case Work::Kind::File:
                CheckFile(work.path);
                break;
            case Work::Kind::NewFolder:
                CheckTree(work.path);
                break;
            case Work::Kind::Rescan:
                FolderWatch::List(work.path, [&](const std::string& name, FolderWatch::EntryKind kind) {
                    const std::string path = work.path + "/" + name;
                    if (kind == FolderWatch::EntryKind::Folder) {
                        watch_.WatchIfNew(path);
                    } else if (kind == FolderWatch::EntryKind::File && platform::posix::ChangeTimeNs(path) >= work.since) {
                        CheckIfNotSeen(path);
                    }
                });
                break;
        }
    }

    // A look through a folder takes the files changed since a little before the last look (change
    // times may be coarse): a file already checked in the same state is not checked, nor reported,
    // again.
    void CheckIfNotSeen(const std::string& native) {
        struct stat info {};
        if (lstat(native.c_str(), &info) != 0) return;
        const JudgedFile state = JudgedFileOf(info);
        if (seenByLooks_.Find(state) != nullptr) return;
        seenByLooks_.Keep(state, false);
        CheckFile(native);
    }

    // Every file of a folder that appeared, below it too; links are not followed.
    void CheckTree(const std::string& folder) {
        std::vector<std::string> pending{folder};
        while (!pending.empty() && !Interrupted()) {
            const std::string current = std::move(pending.back());
            pending.pop_back();
            FolderWatch::List(current, [&](const std::string& name, FolderWatch::EntryKind kind) {
                const std::string path = current + "/" + name;
                if (kind == FolderWatch::EntryKind::Folder) pending.push_back(path);
                if (kind == FolderWatch::EntryKind::File && !Interrupted()) CheckFile(path);
            });
        }
    }

    // The guarded folder a path lies in (the innermost one); empty when none.
    std::string RootOf(const std::string& native) const {
        std::string best;
        for (const FolderWatch::Root& root : watch_.Roots()) {
            if (!root.gone && platform::posix::IsAtOrBelow(native, root.path) && root.path.size() > best.size()) best = root.path;
        }
        return best;
    }

    // The guard's check of one file, unless its folder is trusted; then the fix, when asked for,
    // and the rows.
    void CheckFile(const std::string& native) {
        const std::string root = RootOf(native);
        if (root.empty()) return;
        const auto drive = env_.files.Drives().ToDrive(native);
        const auto rootDrive = env_.files.Drives().ToDrive(root);
        if (!drive || !rootDrive || IsFolderTrusted(ctx_, ParentFolder(*drive))) return;
        // Reached from its guarded folder without a link on the way, and a plain file: a link
        // made in the tree is not followed to what it names.
        if (!env_.files.OpenBeneath(*rootDrive, *drive, platform::ObjectAccess::Read)) return;
        ++checked_;
        {
            // What is found is found below the guarded folder: a fix acts only inside it.
            WalkRootScope scope(ctx_, *rootDrive);
            GuardScanFile(ctx_, *drive);
        }
        if (Fixing() && !held_.empty()) FixAndPrint();
        printer_.Flush();
        // Nothing waits for the user here: a file held by a check is let go at once, and the rows,
        // printed, are let go with what they kept of their objects.
        ctx_.files.ReleaseLockedFiles();
        ctx_.findings.Forget(*alert_.lvRTP);
        alert_.lvRTP->Clear();
        held_.clear();
    }

    void FixAndPrint() {
        const MalwareFixKind kind = options_.fix == "quarantine" ? MalwareFixKind::Quarantine : MalwareFixKind::AsFound;
        FixMalwareRows(ctx_, *alert_.lvRTP, FixScope::All, kAlertFixScrollThreshold, kind);
        for (const int row : held_) {
            if (row < alert_.lvRTP->RowCount()) printer_.Added(kAlertList, row);
        }
        printer_.Flush();
    }

    void PrintSummary() {
        std::string text = "guard: " + std::to_string(checked_) + " file(s) checked; " +
                           std::to_string(watch_.Watches()) + " folder(s) watched";
        if (watch_.NeverWatched() > 0) {
            text += ", " + std::to_string(watch_.NeverWatched()) + " could not be watched";
        }
        if (watch_.LimitReached()) {
            text += "; past the watch limit " + std::to_string(watch_.Unwatched()) +
                    " folder(s) without a watch were looked through " + std::to_string(watch_.LooksThrough()) +
                    " time(s)";
        }
        Complain(text);
        if (watch_.Dropped() > 0 || watch_.Overflows() > 0) {
            Complain(std::to_string(watch_.Dropped()) + " event(s) dropped and " + std::to_string(watch_.Overflows()) +
                     " overflow(s) of the system's queue; their folders were looked through again");
        }
        if (blocker_) {
            const OpenBlocker::Counts n = blocker_->CountsSoFar();
            Complain("guard: --block: " + std::to_string(n.checked) + " open(s) checked, " + std::to_string(n.denied) +
                     " refused, " + std::to_string(n.fromCache) + " answered from the cache, " +
                     std::to_string(n.timedOut) + " allowed past the time-out");
        }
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
        PrintScanReport(env_, form_, options_.json);
    }

    Environment& env_;
    Context& ctx_;
    frmMain& form_;
    frmRTP& alert_;
    const GuardOptions& options_;
    RowPrinter printer_;
    FolderWatch watch_;
    std::optional<OpenBlocker> blocker_;
    platform::posix::RemovableMounts mounts_;
    std::vector<int> held_;  // alert rows waiting for the fix
    VerdictCache seenByLooks_{kSeenByLooks};
    std::uint64_t checked_ = 0;
};

bool CheckGuardOptions(const GuardOptions& options) {
    if (options.paths.empty()) {
        Complain("guard: give a FOLDER to guard");
        return false;
    }
    if (!options.fix.empty() && options.fix != "quarantine" && options.fix != "delete") {
        Complain("guard: --fix takes quarantine or delete");
        return false;
    }
    if (!(options.rescan > 0) || !(options.blockTimeout >= 0)) {
        Complain("guard: --rescan takes seconds above 0, --block-timeout seconds from 0 on");
        return false;
    }
    if (options.block && geteuid() != 0) {
        Complain("guard: --block needs root (fanotify permission events)");
        return false;
    }
    return true;
}

}  // namespace

int GuardCommand(const GlobalOptions& global, const GuardOptions& options) {
    if (!CheckGuardOptions(options)) return kExitError;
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
    // Asking for a fix on the command line is the answer to the fix's question.
    if (!options.fix.empty()) {
        env.dialogs.yes = true;
        if (!StoreFolder(env, QuarantineOptions{}, true)) {
            forget();
            return kExitError;
        }
    }

    SharedEngineData blockData;
    if (options.block) {
        LoadedEngine loaded = LoadEngineData(env.files.Drives(), EngineSource{env.ToNative(*dataFolder), {}});
        if (!loaded.data) {
            Complain("guard: --block: " + loaded.failure);
            forget();
            return kExitError;
        }
        blockData = std::move(loaded.data);
    }

    int result = kExitError;
    {
        Guard guard(env, form, alert, options);
        bool watching = guard.Ok();
        if (!watching) Complain("guard: inotify is not available" + Because(std::strerror(errno)));
        for (const std::string& folder : folders) watching = watching && guard.Watch(folder);
        if (watching && options.block) watching = guard.Block(folders, std::move(blockData));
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
