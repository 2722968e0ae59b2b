// `velnor guard` as a process: files written, moved in and written into new folders are reported
// while it runs, a burst of events leaves its memory bounded and nothing detected unreported, and
// the polite signals end it with exit 0.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "cli/guard_block.h"
#include "tests/support/temp_folder.h"
#include "tests/support/velnor_process.h"

namespace velnor {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using test_support::ReadAll;
using test_support::TempFolder;

const std::string kData = std::string(VELNOR_SOURCE_DIR) + "/resources/Data";
constexpr std::string_view kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// How a guard is started besides its folders.
struct GuardStart {
    std::vector<std::string> options;  // before the folders: --fix, --block, --rescan ...
    bool unprivileged = false;         // as "nobody" when the tests run as root
    int watchLimit = 0;                // > 0: in a user namespace of its own with this inotify watch limit
    std::string dataHome;              // XDG_DATA_HOME (the quarantine's place)
};

// In the child before velnor replaces it: a user namespace whose inotify watch limit is lowered,
// leaving the machine's own limit and every other process alone; false when it cannot be had.
bool LowerWatchLimitInOwnNamespace(int limit) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    std::ofstream set("/proc/sys/user/max_inotify_watches");
    set << limit;
    set.close();
    std::ifstream check("/proc/sys/user/max_inotify_watches");
    int now = 0;
    check >> now;
    return now == limit;
}

// A running `velnor guard --json` whose rows are read as they come.
class GuardProcess {
public:
    explicit GuardProcess(const std::vector<std::string>& folders, const GuardStart& start = {}) {
        err_ = scratch_.NativePath("stderr");
        int ends[2];
        if (pipe(ends) != 0) return;
        std::vector<std::string> args = {VELNOR_CLI_PATH, "guard", "--json", "--data", kData};
        args.insert(args.end(), start.options.begin(), start.options.end());
        args.insert(args.end(), folders.begin(), folders.end());
        std::vector<char*> argv = test_support::Argv(args);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(open("/dev/null", O_RDONLY), 0);
            dup2(ends[1], 1);
            dup2(open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            close(ends[0]);
            close(ends[1]);
            if (!start.dataHome.empty()) setenv("XDG_DATA_HOME", start.dataHome.c_str(), 1);
            if (start.watchLimit > 0 && !LowerWatchLimitInOwnNamespace(start.watchLimit)) _exit(125);
            if (start.unprivileged && geteuid() == 0) {
                if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
            }
            execve(VELNOR_CLI_PATH, argv.data(), environ);
            _exit(127);
        }
        close(ends[1]);
        out_ = ends[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~GuardProcess() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    // Waits until it says that it guards its folders.
    bool Ready(int seconds = 30) {
        const auto guarding = [this] { return ReadAll(err_).find("guarding") != std::string::npos; };
        Until([&] { return guarding() || ended_ || EndedWith() != -1; }, seconds * 1000);
        return guarding() && !ended_;
    }
    // Waits until stderr holds the text.
    bool Said(const std::string& text, int milliseconds) {
        return Until([&] { return ReadAll(err_).find(text) != std::string::npos; }, milliseconds);
    }
    // The exit code when it already ended (125: the user namespace could not be had); -1 while it runs.
    int EndedWith() {
        int status = 0;
        if (ended_) return exit_;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return -1;
        ended_ = true;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_;
    }
    std::size_t RowsOf(const std::string& path) const {
        return static_cast<std::size_t>(std::count_if(rows_.begin(), rows_.end(), [&](const Json& row) { return row["path"] == path; }));
    }
    // Waits until a row for the path came; false when the time ran out.
    bool RowFor(const std::string& path, int milliseconds) {
        return Until([&] { return paths_.count(path) != 0; }, milliseconds);
    }
    // Waits until rows for all the paths came.
    bool RowsFor(const std::set<std::string>& paths, int milliseconds) {
        return Until(
            [&] {
                for (const std::string& p : paths) {
                    if (paths_.count(p) == 0) return false;
                }
                return true;
            },
            milliseconds);
    }
    // The most memory it held at once (kB).
    long PeakKb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        }
        return -1;
    }
    // Sends the signal and waits for the end: the exit code (128 + signal when killed by one).
    int Stop(int signal) {
        kill(pid_, signal);
        int status = 0;
        for (int tick = 0; tick < 600 && waitpid(pid_, &status, WNOHANG) != pid_; ++tick) {
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (tick == 599) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        ended_ = true;
        Drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::vector<Json>& Rows() const { return rows_; }
    std::string Errors() const { return ReadAll(err_); }

private:
    bool Until(const std::function<bool()>& done, int milliseconds) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            Drain();
            if (done()) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void Drain() {
        char buffer[65536];
        for (ssize_t got; (got = read(out_, buffer, sizeof buffer)) > 0;) text_.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = text_.find('\n')) != std::string::npos;) {
            const Json row = Json::parse(text_.substr(0, end), nullptr, false);
            text_.erase(0, end + 1);
            if (row.is_object() && row.contains("path")) {
                rows_.push_back(row);
                paths_.insert(row["path"].get<std::string>());
            }
        }
    }

    TempFolder scratch_;
    std::string err_;
    pid_t pid_ = -1;
    int out_ = -1;
    bool ended_ = false;
    int exit_ = -1;
    std::string text_;
    std::vector<Json> rows_;
    std::set<std::string> paths_;
};

TEST(VelnorGuard, ReportsFilesWrittenIntoTheFolderOrANewSubfolderAndFilesMovedInWithinASecond) {
    TempFolder temp;
    const std::string guarded = temp.MakeFolder("guarded");
    GuardProcess guard({guarded});
    ASSERT_TRUE(guard.Ready()) << guard.Errors();

    const std::string written = temp.Write("guarded/eicar.com", kEicar);
    EXPECT_TRUE(guard.RowFor(written, 1000)) << "written into the folder";

    ASSERT_EQ(mkdir((guarded + "/new").c_str(), 0755), 0);
    const std::string inNew = temp.Write("guarded/new/eicar.com", kEicar);
    EXPECT_TRUE(guard.RowFor(inNew, 1000)) << "written into a new subfolder";

    const std::string outside = temp.Write("outside/moved.com", kEicar);
    ASSERT_EQ(rename(outside.c_str(), (guarded + "/moved.com").c_str()), 0);
    EXPECT_TRUE(guard.RowFor(guarded + "/moved.com", 1000)) << "moved in";

    temp.Write("outside/tree/deep/inside.com", kEicar);
    ASSERT_EQ(rename(temp.NativePath("outside/tree").c_str(), (guarded + "/tree").c_str()), 0);
    EXPECT_TRUE(guard.RowFor(guarded + "/tree/deep/inside.com", 1000)) << "a folder moved in with its files";

    temp.Write("guarded/harmless.txt", "nothing");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(guard.Stop(SIGTERM), 0) << guard.Errors();
    for (const Json& row : guard.Rows()) {
        EXPECT_EQ(row["list"], "malware");
        EXPECT_EQ(row["name"], "EICAR Test AV");
        EXPECT_NE(row["path"].get<std::string>().find(".com"), std::string::npos) << row.dump();
    }
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer holds freed memory back (its quarantine, up to 256 MB), so there the resident
// peak says nothing of the guard's own bound; the watch's test measures that bound directly.
constexpr bool kPeakIsLiveMemory = false;
#else
constexpr bool kPeakIsLiveMemory = true;
#endif

// A file opened for writing, given its content from its start and closed: one close-after-write
// event. It is written over, not truncated first (some file systems flush a file truncated and
// written again at its close, which would make the burst crawl): the contents written to a file
// only ever grow.
void Rewrite(const std::string& path, std::string_view content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
}

TEST(VelnorGuard, ABurstOfAHundredThousandEventsKeepsMemoryBoundedAndReportsEveryDetectedFile) {
    TempFolder temp;
    const std::string guarded = temp.MakeFolder("burst");
    constexpr int kFiles = 10'000, kRounds = 10, kFolders = 10;
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(temp.MakeFolder("burst/f" + std::to_string(i % kFolders)) + "/file" + std::to_string(i));
    }
    GuardProcess guard({guarded});
    ASSERT_TRUE(guard.Ready()) << guard.Errors();
    const long before = guard.PeakKb();

    // 10,000 files written in turn ten times over: 100,000 close-after-write events and 10,000
    // creations, with more distinct files at once than the guard lets wait. Every 500th file
    // turns into a detection in the last round.
    std::set<std::string> detected;
    for (int round = 0; round < kRounds; ++round) {
        const bool last = round == kRounds - 1;
        for (int i = 0; i < kFiles; ++i) {
            const bool bad = last && i % 500 == 499;
            Rewrite(files[static_cast<std::size_t>(i)], bad ? kEicar : std::string_view("clean text"));
            if (bad) detected.insert(files[static_cast<std::size_t>(i)]);
        }
    }

    EXPECT_TRUE(guard.RowsFor(detected, 60'000)) << "every detected file reported; " << guard.Rows().size() << " rows";
    const long peak = guard.PeakKb();
    EXPECT_EQ(guard.Stop(SIGINT), 0) << guard.Errors();
    ASSERT_GT(before, 0);
    if (kPeakIsLiveMemory) {
        EXPECT_LT(peak - before, 32 * 1024) << "peak " << peak << " kB after " << before << " kB at the start";
    }
    for (const Json& row : guard.Rows()) EXPECT_EQ(detected.count(row["path"].get<std::string>()), 1u) << row.dump();
    // The burst went past what may wait, and it said so.
    EXPECT_NE(guard.Errors().find("dropped"), std::string::npos) << guard.Errors();
}

TEST(VelnorGuard, RefusesWhatItCannotGuard) {
    TempFolder temp;
    const std::string file = temp.Write("plain.txt", "x");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"guard", "--data", kData},
             {"guard", "--data", kData, temp.NativePath("missing")},
             {"guard", "--data", kData, file},
             {"guard", "--data", temp.NativePath("missing"), temp.Native()},
             {"guard", "--data", kData, "--fix", "burn", temp.Native()},
             {"guard", "--data", kData, "--rescan", "0", temp.Native()},
         }) {
        const test_support::Outcome outcome = test_support::Velnor(args);
        EXPECT_EQ(outcome.exit, 2) << args.back() << "\n" << outcome.err;
        EXPECT_FALSE(outcome.err.empty());
    }
}

// A guard whose rows cannot be written has no one to warn: its first lost row ends it, exit 2,
// with the reason on stderr.
TEST(VelnorGuard, RowsThatCannotBeWrittenEndItWithExitTwo) {
    TempFolder temp;
    const std::string folder = temp.MakeFolder("watched");
    const std::string err = temp.NativePath("stderr");
    std::vector<std::string> args = {VELNOR_CLI_PATH, "guard", "--data", kData, folder};
    std::vector<char*> argv = test_support::Argv(args);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(open("/dev/full", O_WRONLY), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        execve(VELNOR_CLI_PATH, argv.data(), environ);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (ReadAll(err).find("guarding") == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ofstream(folder + "/eicar.com") << kEicar;
    EXPECT_EQ(test_support::WaitAtMost(pid, 30), 2) << ReadAll(err);
    EXPECT_NE(ReadAll(err).find("velnor: the output could not be written (No space left on device)\n"), std::string::npos)
        << ReadAll(err);
}

}  // namespace
}  // namespace velnor

namespace velnor {
namespace {

namespace fs = std::filesystem;

// A detected file the quarantine takes: the test string padded past the store's smallest file.
std::string PaddedEicar() { return std::string(kEicar) + std::string(60, ' '); }

TEST(VelnorGuard, AFileWrittenOnceIsReportedOnceAndLinksInTheTreeAreNotFollowed) {
    TempFolder temp;
    const std::string guarded = temp.MakeFolder("guarded");
    const std::string outside = temp.Write("outside/eicar.com", kEicar);
    temp.MakeFolder("outside/folder");
    GuardProcess guard({guarded});
    ASSERT_TRUE(guard.Ready()) << guard.Errors();

    ASSERT_EQ(symlink(outside.c_str(), (guarded + "/link.com").c_str()), 0);
    ASSERT_EQ(symlink(temp.NativePath("outside/folder").c_str(), (guarded + "/linked").c_str()), 0);
    const std::string written = temp.Write("guarded/eicar.com", kEicar);  // created, written, closed
    EXPECT_TRUE(guard.RowFor(written, 2000));
    temp.Write("outside/folder/through-the-link.com", kEicar);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(guard.Stop(SIGTERM), 0) << guard.Errors();
    EXPECT_EQ(guard.RowsOf(written), 1u) << "one check per written file";
    EXPECT_EQ(guard.Rows().size(), 1u) << guard.Rows().back().dump();
}

// The system's watch limit lowered to 100 (in a user namespace of the guard's own) with 300
// folders: it says so, names the limit and every folder left without a watch, and finds what is
// written into them by looking through them every second.
TEST(VelnorGuard, PastTheWatchLimitItSaysSoAndLooksThroughTheFoldersWithoutAWatch) {
    TempFolder temp;
    const std::string guarded = temp.MakeFolder("guarded");
    for (int i = 0; i < 300; ++i) temp.MakeFolder("guarded/d" + std::to_string(i));
    GuardProcess guard({guarded}, GuardStart{{"--rescan", "1"}, false, 100, {}});
    if (!guard.Ready()) {
        if (guard.EndedWith() == 125) GTEST_SKIP() << "no user namespace may be made here to lower the watch limit in";
        FAIL() << guard.Errors();
    }
    const std::string errors = guard.Errors();
    EXPECT_NE(errors.find("fs.inotify.max_user_watches = 100"), std::string::npos) << errors;
    EXPECT_NE(errors.find(guarded + "/d"), std::string::npos) << "the folders without a watch are named";
    EXPECT_NE(errors.find("cannot be watched (the watch limit is reached)"), std::string::npos) << errors;

    std::set<std::string> copies;
    for (const int i : {0, 100, 200, 299}) copies.insert(temp.Write("guarded/d" + std::to_string(i) + "/eicar.com", kEicar));
    EXPECT_TRUE(guard.RowsFor(copies, 8000)) << guard.Rows().size() << " of 4 reported";
    // Two more looks through the same folders: nothing there changed since.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(guard.Stop(SIGINT), 0) << guard.Errors();
    EXPECT_NE(guard.Errors().find("without a watch were looked through"), std::string::npos) << guard.Errors();
    for (const std::string& copy : copies) EXPECT_EQ(guard.RowsOf(copy), 1u) << copy;
}

// As a user the system does not let read a folder: the folder is named with the reason, at the
// start and when a tree holding such a folder is moved in, and the rest is guarded.
TEST(VelnorGuard, ASubFolderItCannotWatchIsNamedWithTheReason) {
    TempFolder temp;
    fs::permissions(temp.Native(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string guarded = temp.MakeFolder("guarded");
    fs::permissions(guarded, fs::perms::all);
    const std::string closed = temp.MakeFolder("guarded/closed");
    const std::string moving = temp.MakeFolder("outside/tree/locked");
    for (const std::string& folder : {closed, moving}) ASSERT_EQ(chmod(folder.c_str(), 0311), 0);
    GuardProcess guard({guarded}, GuardStart{{}, true, 0, {}});
    ASSERT_TRUE(guard.Ready()) << guard.Errors();
    EXPECT_NE(guard.Errors().find(closed + ": cannot be watched (Permission denied)"), std::string::npos) << guard.Errors();

    ASSERT_EQ(rename(temp.NativePath("outside/tree").c_str(), (guarded + "/tree").c_str()), 0);
    EXPECT_TRUE(guard.Said(guarded + "/tree/locked: cannot be watched (Permission denied)", 2000)) << guard.Errors();
    const std::string written = temp.Write("guarded/eicar.com", kEicar);
    EXPECT_TRUE(guard.RowFor(written, 2000)) << "the rest is guarded";
    EXPECT_EQ(guard.Stop(SIGTERM), 0) << guard.Errors();
}

TEST(VelnorGuard, FollowsItsFolderWhenRenamedAndGuardsItAgainWhenItIsBackAfterADelete) {
    TempFolder temp;
    const std::string guarded = temp.MakeFolder("guarded");
    temp.MakeFolder("guarded/sub");
    GuardProcess guard({guarded});
    ASSERT_TRUE(guard.Ready()) << guard.Errors();

    const std::string renamed = temp.NativePath("renamed");
    ASSERT_EQ(rename(guarded.c_str(), renamed.c_str()), 0);
    EXPECT_TRUE(guard.Said(guarded + " was moved to " + renamed, 2000)) << guard.Errors();
    const std::string moved = temp.Write("renamed/sub/eicar.com", kEicar);
    EXPECT_TRUE(guard.RowFor(moved, 2000)) << "reported under the path it has now";

    fs::remove_all(renamed);
    EXPECT_TRUE(guard.Said(renamed + " was deleted", 2000)) << guard.Errors();
    temp.MakeFolder("renamed");
    EXPECT_TRUE(guard.Said(renamed + " is back", 2000)) << guard.Errors();
    const std::string again = temp.Write("renamed/again.com", kEicar);
    EXPECT_TRUE(guard.RowFor(again, 2000)) << "guarded again";
    EXPECT_EQ(guard.Stop(SIGTERM), 0) << guard.Errors();
}

TEST(VelnorGuard, FixQuarantineLeavesARecordAndNoFileAndFixDeleteLeavesNothing) {
    struct Case {
        const char* fix;
        const char* information;
        bool recorded;
    };
    for (const Case& c : {Case{"quarantine", "Sent to jail !", true}, Case{"delete", "Has been deleted !", false}}) {
        SCOPED_TRACE(c.fix);
        TempFolder temp;
        const std::string guarded = temp.MakeFolder("guarded");
        const std::string home = temp.MakeFolder("home");
        GuardProcess guard({guarded}, GuardStart{{"--fix", c.fix}, false, 0, home});
        ASSERT_TRUE(guard.Ready()) << guard.Errors();
        const std::string found = temp.Write("guarded/found.com", PaddedEicar());
        EXPECT_TRUE(guard.RowFor(found, 3000)) << guard.Errors();
        EXPECT_EQ(guard.Stop(SIGTERM), 0) << guard.Errors();

        ASSERT_EQ(guard.Rows().size(), 1u);
        EXPECT_EQ(guard.Rows()[0]["name"], "\u221A - EICAR Test AV");
        EXPECT_EQ(guard.Rows()[0]["info"], c.information);
        EXPECT_FALSE(fs::exists(found));
        const test_support::Outcome list = test_support::Velnor({"quarantine", "list", "--folder", home + "/velnor/quarantine"});
        EXPECT_EQ(list.out.find(found) != std::string::npos, c.recorded) << list.out << list.err;
    }
}

// A folder mounted on itself: the marks then cover that mount only, not the machine's root
// mount with every other program's opens.
class OwnMount {
public:
    explicit OwnMount(std::string folder) : folder_(std::move(folder)) {
        mounted_ = mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~OwnMount() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

// The errno of opening the file for reading (0: it opened, and read).
int OpenError(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char byte = 0;
    const ssize_t got = read(fd, &byte, 1);
    close(fd);
    return got == 1 ? 0 : -1;
}

// The errno of running the file (0: it ran).
int ExecError(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        execve(path.c_str(), argv, environ);
        _exit(errno);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VelnorGuard, BlockRefusesOpeningOrRunningADetectedFileAndLetsACleanOneBeRead) {
    if (geteuid() != 0) GTEST_SKIP() << "--block needs root";
    TempFolder temp;
    const std::string folder = temp.MakeFolder("mounted");
    const std::string detected = temp.Write("mounted/eicar.com", kEicar);
    const std::string clean = temp.Write("mounted/clean.txt", "clean text");
    ASSERT_EQ(chmod(detected.c_str(), 0755), 0);
    OwnMount own(folder);
    if (!own.Mounted()) GTEST_SKIP() << "the folder cannot be mounted on itself here: " << std::strerror(errno);

    GuardProcess guard({folder}, GuardStart{{"--block"}, false, 0, {}});
    ASSERT_TRUE(guard.Ready()) << guard.Errors();
    EXPECT_EQ(OpenError(detected), EPERM) << "cat of a detected file";
    EXPECT_EQ(OpenError(detected), EPERM) << "again, from the cache";
    EXPECT_EQ(ExecError(detected), EPERM) << "running it";
    EXPECT_EQ(OpenError(clean), 0) << "a clean file reads";
    EXPECT_TRUE(guard.RowFor(detected, 3000)) << "the refused file is reported";
    EXPECT_EQ(guard.Stop(SIGTERM), 0) << guard.Errors();
    EXPECT_NE(guard.Errors().find(" refused"), std::string::npos) << guard.Errors();
    EXPECT_EQ(OpenError(detected), 0) << "its marks went with it";
}

// A check that takes longer than --block-timeout lets the open go ahead and says so; its verdict
// is kept all the same, so the next open of the unchanged file is refused at once.
TEST(VelnorGuard, BlockAllowsAnOpenPastItsTimeOutAndKeepsTheVerdictForTheNext) {
    if (geteuid() != 0) GTEST_SKIP() << "--block needs root";
    TempFolder temp;
    const std::string folder = temp.MakeFolder("mounted");
    const std::string detected = temp.Write("mounted/eicar.com", kEicar);
    OwnMount own(folder);
    if (!own.Mounted()) GTEST_SKIP() << "the folder cannot be mounted on itself here: " << std::strerror(errno);

    GuardProcess guard({folder}, GuardStart{{"--block", "--block-timeout", "0"}, false, 0, {}});
    ASSERT_TRUE(guard.Ready()) << guard.Errors();
    EXPECT_EQ(OpenError(detected), 0) << "no time to check it: allowed";
    EXPECT_TRUE(guard.Said(detected + ": its check took longer than 0 s: the open was allowed", 3000)) << guard.Errors();
    EXPECT_TRUE(guard.RowFor(detected, 3000)) << "the check went on and found it";
    EXPECT_EQ(OpenError(detected), EPERM) << "the verdict kept for the unchanged file";
    EXPECT_EQ(guard.Stop(SIGTERM), 0) << guard.Errors();
}

// The cache of judged files: a file in another state is another entry, and however many files
// are judged it holds at most its capacity, the files asked for most recently staying.
TEST(GuardVerdictCache, KeepsVerdictsPerFileStateWithinItsCapacity) {
    cli::VerdictCache cache(4);
    const cli::JudgedFile file{1, 100, 50, 7, 68};
    cache.Keep(file, true);
    ASSERT_NE(cache.Find(file), nullptr);
    EXPECT_TRUE(*cache.Find(file));
    for (cli::JudgedFile other : {cli::JudgedFile{2, 100, 50, 7, 68}, cli::JudgedFile{1, 101, 50, 7, 68},
                                  cli::JudgedFile{1, 100, 51, 7, 68}, cli::JudgedFile{1, 100, 50, 8, 68},
                                  cli::JudgedFile{1, 100, 50, 7, 69}}) {
        EXPECT_EQ(cache.Find(other), nullptr) << "device, inode, change time and size all count";
    }
    for (std::uint64_t inode = 1000; inode < 1100; ++inode) {
        cache.Keep(cli::JudgedFile{1, inode, 0, 0, 1}, false);
        ASSERT_NE(cache.Find(file), nullptr) << "asked for again and again, it stays";
        EXPECT_LE(cache.Size(), 4u);
    }
    EXPECT_EQ(cache.Find(cli::JudgedFile{1, 1000, 0, 0, 1}), nullptr) << "the oldest went";
    ASSERT_NE(cache.Find(cli::JudgedFile{1, 1099, 0, 0, 1}), nullptr);
}

TEST(VelnorGuard, BlockIsRefusedWithoutRoot) {
    TempFolder temp;
    fs::permissions(temp.Native(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    test_support::Start start;
    start.unprivileged = true;
    const test_support::Outcome outcome = test_support::Velnor({"guard", "--block", "--data", kData, temp.Native()}, start);
    if (geteuid() == 0 || outcome.exit != 126) {
        EXPECT_EQ(outcome.exit, 2) << outcome.err;
        EXPECT_NE(outcome.err.find("--block needs root"), std::string::npos) << outcome.err;
    }
}

}  // namespace
}  // namespace velnor
