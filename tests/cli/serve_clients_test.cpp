// velnor serve behind the programs people already run: Debian's clamdscan, unchanged, in each of
// its modes, and Debian's HAProxy balancing two instances of which one is killed mid-run.
// Both programs come with scripts/install-deps; a machine without them skips these tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/support/pe_builder.h"
#include "tests/support/serve_client.h"
#include "tests/support/temp_folder.h"
#include "tests/support/velnor_process.h"

// The Balancer copies this process's own environment into haproxy's.
extern char** environ;

namespace velnor {
namespace {

using namespace std::string_literals;
using test_support::ServeClient;
using test_support::ServeProcess;

// A program run to its end, with its output.
struct Finished {
    // Stays -1 until the program has been waited for.
    int exit = -1;
    std::string out;
};

// Argv is built before fork, so the child only redirects its output and execs. argv[0] must be a
// full path, since execv does not search PATH. Output and errors go to one file, which is read
// after WaitAtMost returns; 127 means exec failed.
Finished RunProgram(std::vector<std::string> args, int seconds = 60) {
    test_support::TempFolder scratch;
    const std::string out = scratch.NativePath("out");
    std::vector<char*> argv = test_support::Argv(args);
    const pid_t pid = fork();
    if (pid == 0) {
        const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, 1), dup2(file, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Finished run;
    run.exit = test_support::WaitAtMost(pid, seconds);
    run.out = test_support::ReadAll(out);
    return run;
}

// The program's full path (sbin folders are not on every user's PATH); empty when it is missing.
std::string Installed(const std::string& program) {
    // The first folder in which the program is executable wins.
    for (const char* folder : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
        if (access((folder + program).c_str(), X_OK) == 0) return folder + program;
    }
    return {};
}

TEST(ServeWithClamdscan, EachModeReportsWhatTheEngineFindsWithTheReferenceExitCodes) {
    const std::string clamdscan = Installed("clamdscan");
    if (clamdscan.empty()) GTEST_SKIP() << "clamdscan is not installed (scripts/install-deps installs it)";
    ServeProcess serve({"--threads", "2"});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    test_support::TempFolder files;
    const std::string eicar = files.Write("mail/eicar.com", test_support::kEicarText);
    const std::string sample = files.Write("mail/attachments/setup.exe", test_support::TestSampleBytes());
    const std::string clean = files.Write("mail/readme.txt", "nothing to see\r\n");
    // The clamdscan config only points its local socket at the service's.
    const std::string config = files.Write("clamd.conf", "LocalSocket " + serve.Socket() + "\n");

    // Streams, passed descriptors and plain paths, each alone and with -m.
    for (const std::vector<std::string>& mode :
         std::vector<std::vector<std::string>>{{"--stream"}, {"--fdpass"}, {}, {"-m"}, {"-m", "--fdpass"}, {"-m", "--stream"}}) {
        std::string shown;
        for (const std::string& option : mode) shown += option + " ";
        SCOPED_TRACE("clamdscan " + shown);
        std::vector<std::string> args = {clamdscan, "-c", config, "--no-summary"};
        args.insert(args.end(), mode.begin(), mode.end());
        std::vector<std::string> folder = args;
        folder.push_back(files.NativePath("mail"));
        // With --no-summary only the findings are printed; exit code 1 means something was found.
        const Finished found = RunProgram(folder);
        EXPECT_EQ(found.exit, 1) << found.out;
        EXPECT_NE(found.out.find(eicar + ": EICAR Test AV FOUND"), std::string::npos) << found.out;
        EXPECT_NE(found.out.find(sample + ": " + std::string(test_support::kTestSampleName) + " FOUND"), std::string::npos)
            << found.out;
        // The clean readme must not appear in the output.
        EXPECT_EQ(found.out.find("readme.txt"), std::string::npos) << found.out;

        std::vector<std::string> single = args;
        single.push_back(clean);
        // A single clean file exits with 0 and prints its "OK" line.
        const Finished ok = RunProgram(single);
        EXPECT_EQ(ok.exit, 0) << ok.out;
        EXPECT_NE(ok.out.find(clean + ": OK"), std::string::npos) << ok.out;
    }
}

// The frontend of packaging/velnor-haproxy.cfg in front of two instances on TCP.
class Balancer {
public:
    Balancer(const std::string& haproxy, int front, int first, int second) {
        err_ = scratch_.NativePath("haproxy.err");
        // -db keeps haproxy in the foreground, so its pid is the one to stop.
        std::vector<std::string> args = {haproxy, "-db", "-f", std::string(VELNOR_SOURCE_DIR) + "/packaging/velnor-haproxy.cfg"};
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        // The addresses reach the shipped config through these variables.
        env.push_back("VELNOR_FRONTEND=127.0.0.1:" + std::to_string(front));
        env.push_back("VELNOR_SERVE_1=127.0.0.1:" + std::to_string(first));
        env.push_back("VELNOR_SERVE_2=127.0.0.1:" + std::to_string(second));
        std::vector<char*> argv = test_support::Argv(args);
        std::vector<char*> envp = test_support::Argv(env);
        pid_ = fork();
        if (pid_ == 0) {
            const int file = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(file, 1), dup2(file, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    // Stops haproxy and waits for it for up to 10 s.
    ~Balancer() {
        kill(pid_, SIGTERM);
        test_support::WaitAtMost(pid_, 10);
    }
    std::string Err() const { return test_support::ReadAll(err_); }

private:
    test_support::TempFolder scratch_;
    std::string err_;
    pid_t pid_ = -1;
};

TEST(ServeBehindHaproxy, OneOfTwoInstancesKilledMidRunAndEveryRequestGetsItsRightAnswer) {
    const std::string haproxy = Installed("haproxy");
    if (haproxy.empty()) GTEST_SKIP() << "haproxy is not installed (scripts/install-deps installs it)";
    // Three free ports: the frontend and one for each instance.
    const int front = test_support::FreePort(), first = test_support::FreePort(), second = test_support::FreePort();
    ServeProcess one({"--tcp", std::to_string(first), "--threads", "2"});
    ServeProcess two({"--tcp", std::to_string(second), "--threads", "2"});
    ASSERT_TRUE(one.Ready() && two.Ready()) << one.Err() << two.Err();
    Balancer balancer(haproxy, front, first, second);
    const auto ping = [front] {
        ServeClient client = ServeClient::Tcp(front);
        // Empty when the connection or the send fails.
        return client.Connected() && client.Send("zPING\0"s) ? client.ReadToEnd(2) : std::string();
    };
    std::string pong;
    // Polls about 5 s until haproxy accepts and forwards to an instance.
    for (int tries = 0; tries < 100 && pong != "PONG\0"s; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pong = ping();
    }
    ASSERT_EQ(pong, "PONG\0"s) << balancer.Err();

    const std::vector<std::pair<std::string, std::string>> contents = {
        {std::string(test_support::kEicarText), "stream: EICAR Test AV FOUND\0"s},
        {test_support::TestSampleBytes(), "stream: "s + test_support::kTestSampleName + " FOUND\0"s},
        {std::string(10 * 1024, 'x'), "stream: OK\0"s},
    };
    // 16 × 125 = 2000 requests; one instance is killed after the 700th answer.
    constexpr int kClients = 16, kPerClient = 125, kKillAfter = 700;
    std::atomic<int> answered = 0, retried = 0;
    std::atomic<bool> killed = false;
    std::vector<std::string> wrong(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kPerClient; ++i) {
                const auto& [content, expected] = contents[static_cast<std::size_t>(c + i) % contents.size()];
                std::string reply;
                // A connection cut by the killed instance gets no reply: it is asked again, as a
                // client asks again after a failure of its service.
                for (int attempt = 0; attempt < 50 && reply.empty(); ++attempt) {
                    if (attempt > 0) {
                        ++retried;
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    ServeClient client = ServeClient::Tcp(front);
                    if (client.Connected() && client.SendStream(content)) reply = client.ReadToEnd(10);
                }
                if (reply != expected) wrong[static_cast<std::size_t>(c)] += "[" + reply + "]";
                // Only the thread whose increment reaches exactly 700 kills the instance, so it is
                // killed once.
                if (++answered == kKillAfter) {
                    EXPECT_EQ(one.Stop(SIGKILL), 128 + SIGKILL);
                    killed = true;
                }
            }
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_TRUE(killed);
    // Every one of the 2000 requests got some reply.
    EXPECT_EQ(answered, kClients * kPerClient);
    for (const std::string& w : wrong) EXPECT_EQ(w, "");
    // The instance left served the requests after the kill.
    const std::string stats = test_support::AskLocal(two.Socket(), "zSTATS\0"s);
    // Reads the number after " open, " in the survivor's STATS; it must exceed 2000 − 700 = 1300.
    const std::size_t accepted = std::stoul(stats.substr(stats.find(" open, ") + 7));
    EXPECT_GT(accepted, static_cast<std::size_t>(kClients * kPerClient - kKillAfter)) << stats;
    // The retry count is printed for information, not checked.
    std::cout << "[ retried  ] " << retried << " request(s) cut by the kill\n";
}

}  // namespace
}  // namespace velnor
