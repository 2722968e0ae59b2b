// `velnor serve` as a process, spoken to over its sockets: every command in both prefixed forms
// and the bare one, sessions, the stream limit, time-outs, a full queue, RELOAD and SIGHUP with
// a good and a broken Data folder, many clients at once, and the ways it starts and stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "tests/support/pe_builder.h"
#include "tests/support/serve_client.h"
#include "tests/support/temp_folder.h"
#include "tests/support/velnor_process.h"

namespace velnor {
namespace {

using namespace std::string_literals;
using test_support::ServeClient;
using test_support::ServeProcess;
using test_support::SteadyClock;

// Files every test may scan: two the engine reports and one it does not, and a tree of them.
class ServeTest : public ::testing::Test {
protected:
    // Paths are kept exactly as Write and NativePath return them, because Expected picks its reply
    // by comparing strings. The tree folder holds two files the engine reports and one it does
    // not; the clean folder holds only plain text, for the case where a folder gets one "OK" line.
    ServeTest() {
        eicar = files.Write("tree/eicar.com", test_support::kEicarText);
        sample = files.Write("tree/sub/setup.exe", test_support::TestSampleBytes());
        clean = files.Write("tree/readme.txt", "nothing to see\r\n");
        files.Write("clean/a.txt", "a\r\n");
        files.Write("clean/deeper/b.txt", "b\r\n");
        tree = files.NativePath("tree");
        cleanTree = files.NativePath("clean");
    }

    // Picks the reply by path equality: eicar and sample get their finding, every other path "OK".
    // With an empty label the result begins with ": ", so callers use substr(1) to get a suffix
    // such as " <name> FOUND" that matches the end of an "fd[...]: <name> FOUND" reply whatever
    // the descriptor label is.
    std::string Expected(const std::string& label, const std::string& path) const {
        if (path == eicar) return label + ": " + std::string(test_support::kEicarName) + " FOUND";
        if (path == sample) return label + ": " + std::string(test_support::kTestSampleName) + " FOUND";
        return label + ": OK";
    }

    // Owns every file the tests scan; the paths below point into it.
    test_support::TempFolder files;
    std::string eicar, sample, clean, tree, cleanTree;
};

// The tests compare its result without the reply's trailing NUL or newline, unlike ReadToEnd,
// which keeps it.
std::string Ask(const std::string& socket, const std::string& request) { return test_support::AskLocal(socket, request); }

// Splits at each ending into a set, so order and duplicates are lost and any text after the last
// ending is dropped. For example, "a\nb\nc" with '\n' gives {"a", "b"}.
std::set<std::string> Lines(std::string text, char ending) {
    std::set<std::string> lines;
    for (std::size_t end; (end = text.find(ending)) != std::string::npos; text.erase(0, end + 1)) lines.insert(text.substr(0, end));
    return lines;
}

// Two threads, so the STATS line below can be checked for "live 2".
TEST_F(ServeTest, EveryCommandInBothPrefixedFormsAndTheBareOne) {
    ServeProcess serve({"--threads", "2"});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    const std::string& socket = serve.Socket();
    // With 'z' each command and reply ends in NUL; with 'n' it ends in a newline.
    for (const char prefix : {'z', 'n'}) {
        SCOPED_TRACE(std::string("prefix ") + prefix);
        const char ending = prefix == 'z' ? '\0' : '\n';
        const auto command = [&](const std::string& text) { return std::string(1, prefix) + text + ending; };
        // Uses its own connection and reads until the service closes it, for commands that answer
        // with several lines.
        const auto all = [&](const std::string& text) {
            ServeClient client = ServeClient::Local(socket);
            client.Send(command(text));
            return client.ReadToEnd();
        };
        EXPECT_EQ(Ask(socket, command("PING")), "PONG");
        // The version reply must begin with the program's version followed by "/1/".
        EXPECT_TRUE(Ask(socket, command("VERSION")).starts_with("velnor " VELNOR_PROGRAM_VERSION "/1/"));
        EXPECT_NE(Ask(socket, command("VERSIONCOMMANDS")).find("| COMMANDS: SCAN "), std::string::npos);
        const std::string stats = Ask(socket, command("STATS"));
        EXPECT_TRUE(stats.starts_with("POOLS: ") && stats.ends_with("\nEND")) << stats;
        EXPECT_NE(stats.find("THREADS: live 2 "), std::string::npos) << stats;

        // Each file goes four ways: SCAN, ALLMATCHSCAN, INSTREAM in 1000-byte chunks, and FILDES.
        for (const std::string& path : {eicar, sample, clean}) {
            EXPECT_EQ(Ask(socket, command("SCAN " + path)), Expected(path, path));
            EXPECT_EQ(Ask(socket, command("ALLMATCHSCAN " + path)), Expected(path, path));
            ServeClient stream = ServeClient::Local(socket);
            stream.SendStream(test_support::ReadAll(path), 1000, prefix);
            // ReadToEnd returns the raw reply, so the expected text carries the ending.
            EXPECT_EQ(stream.ReadToEnd(), Expected("stream", path) + ending);
            ServeClient fildes = ServeClient::Local(socket);
            // Once sent, the test closes its own descriptor.
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            fildes.Send(command("FILDES"));
            // The descriptor travels with a single NUL byte of data after the FILDES command.
            fildes.SendWithDescriptor(std::string(1, '\0'), fd);
            close(fd);
            const std::string reply = fildes.ReadToEnd();
            // The "fd[...]" label varies, so only its start and the finding at its end are
            // checked.
            EXPECT_TRUE(reply.starts_with("fd[")) << reply;
            EXPECT_TRUE(reply.ends_with(Expected("", path).substr(1) + ending)) << reply;
        }
        // A folder: every file found (SCAN stops at the first), or the folder's own "OK".
        const std::set<std::string> found = {Expected(eicar, eicar), Expected(sample, sample)};
        // Both findings come back, and the clean readme is not named.
        EXPECT_EQ(Lines(all("CONTSCAN " + tree), ending), found);
        EXPECT_EQ(Lines(all("MULTISCAN " + tree), ending), found);
        EXPECT_EQ(Lines(all("ALLMATCHSCAN " + tree), ending), found);
        // Plain SCAN on the tree stops at the first finding, giving one line.
        EXPECT_EQ(Lines(all("SCAN " + tree), ending).size(), 1u);
        // A folder with nothing to report is answered with one line naming the folder.
        EXPECT_EQ(Ask(socket, command("MULTISCAN " + cleanTree)), cleanTree + ": OK");
        // A relative path is refused before anything is looked up.
        EXPECT_EQ(Ask(socket, command("SCAN relative/path")), "relative/path: Path must be absolute. ERROR");
        EXPECT_EQ(Ask(socket, command("SCAN " + files.NativePath("missing"))),
                  files.NativePath("missing") + ": No such file or directory. ERROR");
        // An unknown command is answered, and the connection does not just close.
        EXPECT_EQ(Ask(socket, command("WHATEVER")), "UNKNOWN COMMAND");
    }
    // The bare form of the commands that have one.
    EXPECT_EQ(Ask(socket, "PING\n"), "PONG");
    // The bare form ends in a newline, like the 'n' form.
    EXPECT_EQ(Ask(socket, "SCAN " + eicar + "\n"), Expected(eicar, eicar));
    // Ask drops the last ending, so one is added back so that Lines keeps the final line; the two
    // lines are the eicar and sample findings.
    EXPECT_EQ(Lines(Ask(socket, "CONTSCAN " + tree + "\n") + "\n", '\n').size(), 2u);
    // INSTREAM has no bare form.
    EXPECT_EQ(Ask(socket, "INSTREAM\n"), "UNKNOWN COMMAND");

    // RELOAD answers at once and reloads afterwards, so the test waits up to 10 s for the log
    // line.
    EXPECT_EQ(Ask(socket, "zRELOAD\0"s), "RELOADING");
    EXPECT_TRUE(serve.SaysWithin("database reloaded", 10)) << serve.Err();
    // SHUTDOWN gets no reply; the process then exits with 0 and removes its socket file.
    EXPECT_EQ(Ask(socket, "zSHUTDOWN\0"s), "");
    EXPECT_EQ(serve.Wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket file is removed at the end";
}

// Three threads, so replies can finish out of order.
TEST_F(ServeTest, ASessionNumbersItsRepliesAndEndsWithEnd) {
    ServeProcess serve({"--threads", "3"});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    ServeClient client = ServeClient::Local(serve.Socket());
    const int fd = open(sample.c_str(), O_RDONLY | O_CLOEXEC);
    // After IDSESSION, commands are numbered in the order they are sent, from 1: PING 1, the
    // stream 2, FILDES 3, SCAN 4, VERSION 5. END gets no number and closes the session.
    ASSERT_TRUE(client.Send("zIDSESSION\0zPING\0"s));
    ASSERT_TRUE(client.SendStream(test_support::kEicarText));
    ASSERT_TRUE(client.Send("zFILDES\0"s));
    ASSERT_TRUE(client.SendWithDescriptor(std::string(1, '\0'), fd));
    close(fd);
    // A session can mix 'z' and 'n' forms, so replies are split on either ending below.
    ASSERT_TRUE(client.Send("zSCAN " + clean + '\0' + "nVERSION\n" + "zEND\0"s));
    // Answered as they are done: in any order, each under its number.
    std::string all = client.ReadToEnd();
    EXPECT_TRUE(client.Closed());
    std::map<int, std::string> replies;
    // For a line such as "2: stream: <name> FOUND", stoi reads 2, and the text after the first ":
    // " is the reply itself.
    for (std::size_t end; (end = all.find_first_of(std::string("\0\n", 2))) != std::string::npos; all.erase(0, end + 1)) {
        const std::string line = all.substr(0, end);
        replies[std::stoi(line)] = line.substr(line.find(": ") + 2);
    }
    // Five replies for five commands; END adds none.
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(replies[1], "PONG");
    EXPECT_EQ(replies[2], Expected("stream", eicar));
    EXPECT_TRUE(replies[3].starts_with("fd[") && replies[3].ends_with(Expected("", sample).substr(1))) << replies[3];
    EXPECT_EQ(replies[4], Expected(clean, clean));
    EXPECT_TRUE(replies[5].starts_with("velnor ")) << replies[5];

    // MULTISCAN is refused inside a session and the session ends there, so the PING after it,
    // which would be 3, is never answered.
    EXPECT_EQ(Ask(serve.Socket(), "zIDSESSION\0zPING\0zMULTISCAN /\0zPING\0"s),
              "1: PONG\0" "2: Command invalid inside IDSESSION. ERROR"s);
}

TEST_F(ServeTest, ASessionThatLagsBehindItsRepliesIsHeldBackNotDropped) {
    // A client that sends faster than it reads: the service stops taking its commands while
    // a megabyte of replies waits, and takes them again as the client reads; none is lost.
    ServeProcess serve({"--threads", "2"});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    // Each reply is about ten bytes, so two hundred thousand of them far exceed a megabyte.
    constexpr int kPings = 200'000;
    ServeClient client = ServeClient::Local(serve.Socket());
    std::string commands = "zIDSESSION\0"s;
    for (int i = 0; i < kPings; ++i) commands += "zPING\0"s;
    commands += "zEND\0"s;
    // Sending from another thread lets Send block while the service holds the client back, and
    // lets the main thread read meanwhile.
    std::thread writer([&] { client.Send(commands); });
    // Gives the service half a second to fill its reply buffer before anything is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Asks for one reply more than the PINGs; the size check below requires exactly kPings, since
    // END has no reply.
    const std::vector<std::string> replies = client.ReadReplies(kPings + 1, '\0', 60);
    writer.join();
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(kPings));
    for (int i = 0; i < kPings; ++i) {
        // Replies must arrive in number order; FAIL stops at the first wrong one instead of
        // reporting thousands.
        if (replies[static_cast<std::size_t>(i)] != std::to_string(i + 1) + ": PONG") {
            FAIL() << "reply " << i + 1 << ": " << replies[static_cast<std::size_t>(i)];
        }
    }
    EXPECT_TRUE(client.Closed());
}

TEST_F(ServeTest, OverTcpPathsAndDescriptorsAreRefused) {
    // TCP needs a port that nothing else is listening on.
    const int port = test_support::FreePort();
    ServeProcess serve({"--tcp", std::to_string(port), "--threads", "2"});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    const auto ask = [port](const std::string& request) {
        ServeClient client = ServeClient::Tcp(port);
        client.Send(request);
        return client.ReadToEnd();
    };
    // ReadToEnd keeps the NUL ending that Ask strips.
    EXPECT_EQ(ask("zPING\0"s), "PONG\0"s);
    // Over TCP a path command is answered with an error that names the path, in the command's own
    // ending.
    EXPECT_EQ(ask("zSCAN " + eicar + '\0'), eicar + ": Path commands are accepted on the local socket only. ERROR" + '\0');
    EXPECT_EQ(ask("nCONTSCAN /\n"), "/: Path commands are accepted on the local socket only. ERROR\n");
    // TCP cannot carry a descriptor, so FILDES reports that none arrived.
    EXPECT_EQ(ask("zFILDES\0\0"s), "No file descriptor received. ERROR\0"s);
    ServeClient stream = ServeClient::Tcp(port);
    // Streams carry their bytes over the connection itself, so they are still scanned over TCP.
    stream.SendStream(test_support::TestSampleBytes());
    EXPECT_EQ(stream.ReadToEnd(), Expected("stream", sample) + '\0');
    // The same service still reads paths for its local clients.
    EXPECT_EQ(Ask(serve.Socket(), "zSCAN " + eicar + '\0'), Expected(eicar, eicar));
}

TEST_F(ServeTest, TheStreamLimitIsAnsweredAndTheConnectionClosed) {
    // A limit of 1K, which is 1024 bytes, checked below.
    ServeProcess serve({"--stream-max", "1K", "--threads", "1"});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    // Exactly 1024 bytes, made of the EICAR text padded with spaces; a stream of exactly the limit
    // is still scanned.
    const std::string limit = std::string(test_support::kEicarText) + std::string(1024 - test_support::kEicarText.size(), ' ');
    EXPECT_EQ(test_support::StreamReply(serve.Socket(), limit), "stream: EICAR Test AV FOUND");
    // One byte over the limit is refused both when sent as one 1025-byte chunk and when the excess
    // arrives in the last of several 100-byte chunks.
    for (const std::size_t chunk : {std::size_t{1025}, std::size_t{100}}) {
        ServeClient client = ServeClient::Local(serve.Socket());
        client.SendStream(limit + "x", chunk);
        EXPECT_EQ(client.ReadToEnd(), "INSTREAM size limit exceeded. ERROR\0"s);
        EXPECT_TRUE(client.Closed());
    }
    // A length beyond the limit is refused at once: nothing of it is awaited or kept.
    ServeClient huge = ServeClient::Local(serve.Socket());
    // A four-byte chunk length of 0xFFFFFFF0, with no data after it, far beyond 1024 whichever
    // byte order is read. The reply must come within 2 s, from the length alone.
    huge.Send("zINSTREAM\0\xFF\xFF\xFF\xF0"s);
    EXPECT_EQ(huge.ReadToEnd(2), "INSTREAM size limit exceeded. ERROR\0"s);
    EXPECT_TRUE(huge.Closed());
    // Refusing one client leaves the service answering others.
    EXPECT_EQ(Ask(serve.Socket(), "zPING\0"s), "PONG");
}

TEST_F(ServeTest, SlowAndSilentClientsAreCutOffWithoutHoldingTheWorker) {
    // One worker, with both time-outs at 0.6 s.
    ServeProcess serve({"--threads", "1", "--command-timeout", "0.6", "--idle-timeout", "0.6"});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    const auto start = SteadyClock::now();
    // silent sends nothing, so only the idle time-out can end it.
    ServeClient silent = ServeClient::Local(serve.Socket());
    ServeClient trickle = ServeClient::Local(serve.Socket());
    ServeClient stalled = ServeClient::Local(serve.Socket());
    // A chunk length of 16 followed by only seven bytes, so the stream never completes.
    stalled.Send("zINSTREAM\0\0\0\0\x10partial"s);
    std::atomic<bool> trickling = true;
    std::thread slow([&] {
        // A byte every 0.2 s: never silent for long, but the command never comes whole.
        for (const char c : std::string("zPINGPINGPINGPINGPINGPINGPING")) {
            // Stops once the test is done or the service has closed the connection. The 29 bytes
            // would take about 5.8 s, so only the command time-out can end this client before the
            // 4 s bound below.
            if (!trickling || !trickle.Send(std::string(1, c))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // Meanwhile the one worker answers others at once.
    const auto asked = SteadyClock::now();
    // A reply within 0.5 s shows the lone worker is not held by the three stuck clients.
    EXPECT_EQ(test_support::StreamReply(serve.Socket(), test_support::kEicarText), "stream: EICAR Test AV FOUND");
    EXPECT_LT(test_support::SecondsSince(asked), 0.5);

    for (ServeClient* client : {&silent, &trickle, &stalled}) {
        // Each is closed without any reply; ReadToEnd waits up to 5 s.
        EXPECT_EQ(client->ReadToEnd(5), "");
        EXPECT_TRUE(client->Closed());
    }
    const double took = test_support::SecondsSince(start);
    trickling = false;
    slow.join();
    // The lower and upper bounds place the cut-off near the 0.6 s time-outs, not at the 5 s read
    // limit.
    EXPECT_GE(took, 0.5);
    EXPECT_LT(took, 4.0);
}

TEST_F(ServeTest, PastAFullQueueNewConnectionsAreToldAndClosed) {
    // Two places in the queue and one worker, so a third connection is over the limit.
    ServeProcess serve({"--max-queue", "2", "--threads", "1"});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    ServeClient first = ServeClient::Local(serve.Socket());
    ServeClient second = ServeClient::Local(serve.Socket());
    ServeClient third = ServeClient::Local(serve.Socket());
    // The refusal ends in a newline.
    EXPECT_EQ(third.ReadToEnd(), "Server queue full, try again later. ERROR\n");
    EXPECT_TRUE(third.Closed());
    // The ones let in are served, and their places are free again afterwards.
    first.Send("zPING\0"s);
    EXPECT_EQ(first.ReadToEnd(), "PONG\0"s);
    EXPECT_EQ(Ask(serve.Socket(), "zPING\0"s), "PONG");
    // second was held in its place the whole time and is still served.
    second.Send("zPING\0"s);
    EXPECT_EQ(second.ReadToEnd(), "PONG\0"s);
}

TEST_F(ServeTest, ReloadSwitchesToAWholeDataFolderAndKeepsTheOldOneOtherwise) {
    // Two databases, each knowing one of two small images of their own.
    test_support::PeImage image = test_support::TestSampleImage();
    std::map<std::string, std::string> checksum;
    for (const std::string tag : {"first", "second"}) {
        // In the DOS stub, whose bytes the checksum samples.
        image.dosStub.assign(64, static_cast<std::uint8_t>(tag[0]));
        const Bytes bytes = test_support::BuildPe(image);
        const std::string path = files.Write(tag + ".exe", bytes);
        const test_support::Outcome sum = test_support::Velnor({"checksum", path});
        // The checksum is the first word of the command's output.
        checksum[tag] = sum.out.substr(0, sum.out.find(' '));
    }
    const std::string data = files.MakeFolder("data");
    const auto build = [&](const std::string& tag) {
        // One entry per list, "checksum=Test.tag" after a header line. Each build writes into the
        // same data folder, and the checks below show that only the latest list is found.
        const std::string list = files.Write("list-" + tag + ".txt", "header\n" + checksum[tag] + "=Test." + tag + "\n");
        const test_support::Outcome built = test_support::Velnor({"db", "build", "--out", data, list});
        // ASSERT inside the lambda only returns from the lambda; the test itself goes on.
        ASSERT_EQ(built.exit, 0) << built.err;
    };
    build("first");
    // The service loads the folder that has just been built from the "first" list.
    ServeProcess serve({"--threads", "2"}, data);
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    const std::string first = files.NativePath("first.exe"), second = files.NativePath("second.exe");
    EXPECT_EQ(Ask(serve.Socket(), "zSCAN " + first + '\0'), first + ": Test.first FOUND");
    // Before the reload only the first image is known.
    EXPECT_EQ(Ask(serve.Socket(), "zSCAN " + second + '\0'), second + ": OK");

    build("second");
    // The rebuild alone changes nothing until RELOAD.
    EXPECT_EQ(Ask(serve.Socket(), "zRELOAD\0"s), "RELOADING");
    ASSERT_TRUE(serve.SaysWithin("database reloaded", 10)) << serve.Err();
    EXPECT_EQ(Ask(serve.Socket(), "zSCAN " + first + '\0'), first + ": OK");
    EXPECT_EQ(Ask(serve.Socket(), "zSCAN " + second + '\0'), second + ": Test.second FOUND");

    // A part that does not load: the whole new folder is refused, the old database stays.
    build("first");
    // Cutting the file to three bytes makes that part fail to load.
    std::filesystem::resize_file(data + "/5x.vdf", 3);
    // SIGHUP reloads like RELOAD; the log names the bad file and says the old database stays in
    // use.
    kill(serve.Pid(), SIGHUP);
    ASSERT_TRUE(serve.SaysWithin("stays in use", 10)) << serve.Err();
    EXPECT_NE(serve.Err().find("5x.vdf"), std::string::npos) << serve.Err();
    // The answers are still those of the "second" database, not of the "first" folder just
    // rebuilt.
    EXPECT_EQ(Ask(serve.Socket(), "zSCAN " + first + '\0'), first + ": OK");
    EXPECT_EQ(Ask(serve.Socket(), "zSCAN " + second + '\0'), second + ": Test.second FOUND");
    // SIGTERM with nothing in flight exits with 0.
    EXPECT_EQ(serve.Stop(SIGTERM), 0);
}

TEST_F(ServeTest, SixtyFourClientsAtOnceEachGetTheirRightAnswer) {
    ServeProcess serve({"--threads", "4"});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    const std::vector<std::string> paths = {eicar, sample, clean};
    std::vector<std::string> wrong(64);
    std::vector<std::thread> clients;
    for (int c = 0; c < 64; ++c) {
        clients.emplace_back([&, c] {
            for (int round = 0; round < 6; ++round) {
                // The path index and the switch both use (c + round) % 3, so streams always carry
                // eicar, FILDES always sample, and SCAN always the clean file. For example, c = 5
                // and round = 1 give 0: eicar by stream.
                const std::string& path = paths[static_cast<std::size_t>(c + round) % paths.size()];
                std::string expected, reply;
                switch ((c + round) % 3) {
                    case 0:
                        expected = Expected("stream", path);
                        reply = test_support::StreamReply(serve.Socket(), test_support::ReadAll(path));
                        break;
                    case 1: {
                        ServeClient client = ServeClient::Local(serve.Socket());
                        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                        client.SendWithDescriptor("zFILDES\0\0"s, fd);
                        close(fd);
                        reply = client.ReadToEnd();
                        expected = Expected("", path).substr(1) + '\0';
                        // The "fd[...]" label varies, so a reply with the right start and end is
                        // counted as the expected one.
                        if (reply.starts_with("fd[") && reply.ends_with(expected)) reply = expected;
                        break;
                    }
                    default:
                        expected = Expected(path, path);
                        reply = Ask(serve.Socket(), "zSCAN " + path + '\0');
                }
                // Each thread writes only its own slot, and the checks run after join on the main
                // thread.
                if (reply != expected) wrong[static_cast<std::size_t>(c)] += "[" + reply + " for " + path + "]";
            }
        });
    }
    for (std::thread& client : clients) client.join();
    for (const std::string& w : wrong) EXPECT_EQ(w, "");
}

TEST_F(ServeTest, SigtermFinishesTheRequestsInFlightAndExitsWithZero) {
    ServeProcess serve({"--threads", "1"});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    // Streams half sent, streams sent whole and waiting for the one worker, and a client that
    // has not said anything yet.
    std::vector<ServeClient> halfSent, queued;
    const std::string content = test_support::TestSampleBytes();
    const std::string header = "zINSTREAM\0"s;
    for (int i = 0; i < 4; ++i) {
        halfSent.push_back(ServeClient::Local(serve.Socket()));
        // A chunk that announces 5 bytes but sends only "ab".
        halfSent.back().Send(header + "\0\0\0\x05" "ab"s);
        queued.push_back(ServeClient::Local(serve.Socket()));
        // Whole streams that wait behind the one worker.
        queued.back().SendStream(content);
    }
    ServeClient idle = ServeClient::Local(serve.Socket());
    // A PONG shows the service is up and serving; the pause then lets it take in the waiting
    // clients.
    EXPECT_EQ(Ask(serve.Socket(), "zPING\0"s), "PONG");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    kill(serve.Pid(), SIGTERM);
    ASSERT_TRUE(serve.SaysWithin("stopping", 5)) << serve.Err();
    // Once stopping, the service accepts no new connections.
    EXPECT_FALSE(ServeClient::Local(serve.Socket()).Connected()) << "no new connection once it stops";
    // A client that had sent nothing is closed without a reply.
    EXPECT_EQ(idle.ReadToEnd(), "");
    EXPECT_TRUE(idle.Closed());
    for (ServeClient& client : halfSent) {
        // "cde" completes the five-byte chunk, and four zero bytes, a zero-length chunk, end the
        // stream; "abcde" is reported OK.
        client.Send("cde"s + std::string(4, '\0'));
        EXPECT_EQ(client.ReadToEnd(), "stream: OK\0"s);
    }
    // Every stream already queued is still scanned and answered.
    for (ServeClient& client : queued) EXPECT_EQ(client.ReadToEnd(), Expected("stream", sample) + '\0');
    EXPECT_EQ(serve.Wait(), 0) << serve.Err();
}

TEST_F(ServeTest, ASecondSignalEndsItWithoutWaiting) {
    ServeProcess serve({"--threads", "1"});
    ASSERT_TRUE(serve.Ready()) << serve.Err();
    ServeClient halfSent = ServeClient::Local(serve.Socket());
    // The unfinished stream keeps the first signal's shutdown waiting.
    halfSent.Send("zINSTREAM\0\0\0\0\x05"s + "ab");
    EXPECT_EQ(Ask(serve.Socket(), "zPING\0"s), "PONG");
    kill(serve.Pid(), SIGTERM);
    ASSERT_TRUE(serve.SaysWithin("stopping", 5)) << serve.Err();
    const auto start = SteadyClock::now();
    // A second signal ends it at once, with exit code 2 and a message saying why.
    EXPECT_EQ(serve.Stop(SIGINT), 2);
    EXPECT_LT(test_support::SecondsSince(start), 5.0);
    EXPECT_NE(serve.Err().find("a second signal"), std::string::npos) << serve.Err();
}

TEST_F(ServeTest, ASocketInUseIsLeftAloneAndAStaleOneReplaced) {
    ServeProcess first;
    ASSERT_TRUE(first.Ready()) << first.Err();
    const test_support::Outcome second = test_support::Velnor(
        {"serve", "--socket", first.Socket(), "--data", test_support::ShippedData()});
    // The second instance finds the first answering on the socket, refuses with exit 2 and leaves
    // it alone.
    EXPECT_EQ(second.exit, 2);
    EXPECT_NE(second.err.find("another service answers on it"), std::string::npos) << second.err;
    EXPECT_EQ(Ask(first.Socket(), "zPING\0"s), "PONG");

    // Killed without a chance to clean up: its socket file stays, and the next start takes it over.
    const std::string socket = first.Socket();
    // Stop reports a death by signal as 128 plus the signal number.
    EXPECT_EQ(first.Stop(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(socket));
    // Started by hand so that its output goes to /dev/null; 127 shows that exec failed.
    const int pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1), dup2(null, 2);
        execl(VELNOR_CLI_PATH, VELNOR_CLI_PATH, "serve", "--socket", socket.c_str(), "--data",
              test_support::ShippedData().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string pong;
    // Polls for up to 100 × 50 ms, about 5 s, until the new instance answers on the old path.
    for (int tries = 0; tries < 100 && pong != "PONG"; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pong = Ask(socket, "zPING\0"s);
    }
    EXPECT_EQ(pong, "PONG");
    kill(pid, SIGTERM);
    EXPECT_EQ(test_support::WaitAtMost(pid, 20), 0);

    // A file that is no socket is never replaced.
    const std::string notASocket = files.Write("not-a-socket", "keep me");
    const test_support::Outcome refused = test_support::Velnor(
        {"serve", "--socket", notASocket, "--data", test_support::ShippedData()});
    EXPECT_EQ(refused.exit, 2);
    EXPECT_EQ(files.Read("not-a-socket"), "keep me");
}

TEST_F(ServeTest, SocketsPassedBySystemdAndOptionsFromAConfigFile) {
    // As systemd starts the service: the listening socket is descriptor 3, named by LISTEN_FDS
    // and LISTEN_PID; no socket of its own is made.
    const std::string socket = files.NativePath("activated.sock");
    // The test makes, binds and listens on the socket itself, as systemd would.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address was zeroed, and at most sun_path's size minus one bytes are copied, so the path
    // stays NUL-terminated.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    const int port = test_support::FreePort();
    // The file's tcp is taken; its threads give way to the command line's.
    const std::string config = files.Write("serve.conf", "# velnor serve\ntcp = " + std::to_string(port) + "\nthreads = 3\n");
    const pid_t pid = fork();
    if (pid == 0) {
        // The passed socket must be descriptor 3.
        dup2(listener, 3);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1), dup2(null, 2);
        setenv("LISTEN_FDS", "1", 1);
        // LISTEN_PID must be the child's own pid, taken after fork; execl keeps the same pid.
        setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
        execl(VELNOR_CLI_PATH, VELNOR_CLI_PATH, "serve", "--config", config.c_str(), "--threads", "2", "--data",
              test_support::ShippedData().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The child's descriptor 3 keeps the listener open after the parent closes its copy.
    close(listener);
    EXPECT_EQ(Ask(socket, "zPING\0"s), "PONG") << "the connection waits in the passed socket until it is served";
    const std::string stats = Ask(socket, "zSTATS\0"s);
    // "live 2" shows the command line's thread count won.
    EXPECT_NE(stats.find("THREADS: live 2 "), std::string::npos) << stats;
    // The port given in the config file is listening.
    ServeClient tcp = ServeClient::Tcp(port);
    tcp.Send("nPING\n");
    EXPECT_EQ(tcp.ReadToEnd(), "PONG\n");
    kill(pid, SIGTERM);
    EXPECT_EQ(test_support::WaitAtMost(pid, 20), 0);
    // The service leaves a socket it did not create in place.
    EXPECT_TRUE(std::filesystem::exists(socket)) << "a socket systemd made is systemd's to remove";
}

}  // namespace
}  // namespace velnor
