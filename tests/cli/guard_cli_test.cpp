// `velnor guard` as a process: files written, moved in and written into new folders are reported
// while it runs, a burst of events leaves its memory bounded and nothing detected unreported, and
// the polite signals end it with exit 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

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

// A running `velnor guard --json` whose rows are read as they come.
class GuardProcess {
public:
    explicit GuardProcess(const std::vector<std::string>& folders) {
        err_ = scratch_.NativePath("stderr");
        int ends[2];
        if (pipe(ends) != 0) return;
        std::vector<std::string> args = {VELNOR_CLI_PATH, "guard", "--json", "--data", kData};
        args.insert(args.end(), folders.begin(), folders.end());
        std::vector<char*> argv = test_support::Argv(args);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(open("/dev/null", O_RDONLY), 0);
            dup2(ends[1], 1);
            dup2(open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            close(ends[0]);
            close(ends[1]);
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
        return Until([this] { return ReadAll(err_).find("guarding") != std::string::npos; }, seconds * 1000);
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
