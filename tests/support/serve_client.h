// velnor serve as the tests meet it: the service started as a process on a socket of a temporary
// folder, and a client that speaks the clamd protocol to it over Unix or TCP sockets.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_folder.h"

namespace velnor::test_support {

inline constexpr std::string_view kEicarText = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
// The project's own test sample (known to the shipped database as kTestSampleName, pe_builder.h).
std::string TestSampleBytes();
inline constexpr std::string_view kEicarName = "EICAR Test AV";

// A connected client socket.
class ServeClient {
public:
    // Unix socket at `path`, or TCP to 127.0.0.1:`port` (port > 0).
    static ServeClient Local(const std::string& path);
    static ServeClient Tcp(int port);
    ServeClient(ServeClient&& other) noexcept;
    ~ServeClient();
    ServeClient(const ServeClient&) = delete;
    ServeClient& operator=(const ServeClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    bool Send(std::string_view bytes);
    // Sends the bytes with a descriptor attached.
    bool SendWithDescriptor(std::string_view bytes, int fd);
    // "zINSTREAM\0", the content in chunks of `chunk` bytes, the zero chunk.
    bool SendStream(std::string_view content, std::size_t chunk = 4096, char prefix = 'z');
    void ShutdownWrite();
    // Everything until the service closes the connection (or `seconds` pass: then Closed() is false).
    std::string ReadToEnd(double seconds = 10);
    // Replies up to `count` endings (`ending` '\0' or '\n'), without them; fewer when the
    // connection closes or the time runs out.
    std::vector<std::string> ReadReplies(std::size_t count, char ending = '\0', double seconds = 10);
    // Whether the last read saw the service close the connection.
    bool Closed() const { return closed_; }

private:
    explicit ServeClient(int fd) : fd_(fd) {}
    int fd_ = -1;
    bool closed_ = false;
    std::string buffered_;
};

// One request on a connection of its own: the whole reply, ending removed.
std::string AskLocal(const std::string& socket, std::string_view request);
std::string StreamReply(const std::string& socket, std::string_view content);

// The Data folder shipped with the sources.
std::string ShippedData();

// A running velnor serve.
class ServeProcess {
public:
    // Starts `velnor serve --socket <folder>/velnor.sock --data <data> <args>` and waits until it
    // listens. Extra environment entries ("NAME=value") go to the child.
    explicit ServeProcess(std::vector<std::string> args = {}, std::string data = ShippedData(),
                          std::vector<std::string> environment = {});
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Socket() const { return socket_; }
    pid_t Pid() const { return pid_; }
    TempFolder& Folder() { return folder_; }
    std::string Err() const;
    // Waits until stderr holds the text; false when the time ran out.
    bool SaysWithin(std::string_view text, double seconds) const;
    // Sends the signal and waits for the exit code (-1: it had to be killed after `seconds`).
    int Stop(int signal, int seconds = 20);
    // Waits for the end of the process without a signal.
    int Wait(int seconds = 20);

private:
    TempFolder folder_;
    std::string socket_;
    std::string err_;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool ended_ = false;
};

// A free TCP port on 127.0.0.1 (bound and released: another program may take it meanwhile).
int FreePort();

using SteadyClock = std::chrono::steady_clock;
double SecondsSince(SteadyClock::time_point start);

}  // namespace velnor::test_support
