/*
 * Starts velnor serve as a child process and talks to it as a client. ServeProcess builds the
 * command line and environment, forks, sends the child's stderr to a file in its temporary folder
 * and counts as ready once that file says "worker(s)". ServeClient connects over a Unix or
 * loopback TCP socket, sends raw bytes, a chunked INSTREAM request or bytes with an attached
 * descriptor, and reads replies. Both readers share `buffered_`: ReadReplies leaves bytes past its
 * last reply there and ReadToEnd starts with them, so the two can be mixed on one connection.
 */
#include "tests/support/serve_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "tests/support/velnor_process.h"

// The parent's own environment is copied so that the child inherits it.
extern char** environ;

namespace velnor::test_support {

double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

std::string TestSampleBytes() { return ReadAll(std::string(VELNOR_SOURCE_DIR) + "/resources/samples/velnor-test-sample.exe"); }

std::string ShippedData() { return std::string(VELNOR_SOURCE_DIR) + "/resources/Data"; }

// strncpy leaves the last byte zero, so a path that is too long is cut off rather than left
// unterminated. A failed socket() also ends in a client whose fd is -1.
ServeClient ServeClient::Local(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return ServeClient(-1);
    }
    return ServeClient(fd);
}

ServeClient ServeClient::Tcp(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return ServeClient(-1);
    }
    return ServeClient(fd);
}

// The moved-from client gets -1, so its destructor closes nothing that this one now owns.
ServeClient::ServeClient(ServeClient&& other) noexcept
    : fd_(other.fd_), closed_(other.closed_), buffered_(std::move(other.buffered_)) {
    other.fd_ = -1;
}

ServeClient::~ServeClient() {
    if (fd_ >= 0) close(fd_);
}

// send may take fewer bytes than asked for, hence the loop. MSG_NOSIGNAL turns a closed peer into
// an error instead of a SIGPIPE, and a return of 0 also counts as failure.
bool ServeClient::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// One SCM_RIGHTS control message carries exactly one int. There is a single sendmsg with no retry,
// so success means that all bytes went in that one call.
bool ServeClient::SendWithDescriptor(std::string_view bytes, int fd) {
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(fd_, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Each piece is preceded by its length as a 4-byte big-endian number. For example, 10000 bytes
// with chunk 4096 go as 4096, 4096 and 1808, followed by the zero length. Empty content sends only
// the command and the zero length. A prefix other than 'z' ends the command with a newline.
bool ServeClient::SendStream(std::string_view content, std::size_t chunk, char prefix) {
    std::string bytes = std::string(1, prefix) + "INSTREAM" + (prefix == 'z' ? '\0' : '\n');
    for (std::size_t at = 0; at < content.size(); at += chunk) {
        const std::string_view piece = content.substr(at, chunk);
        const std::uint32_t length = htonl(static_cast<std::uint32_t>(piece.size()));
        bytes.append(reinterpret_cast<const char*>(&length), 4);
        bytes.append(piece);
    }
    bytes.append(4, '\0');
    return Send(bytes);
}

// Half-closes the connection: the service sees the end of input while replies can still be read.
void ServeClient::ShutdownWrite() { shutdown(fd_, SHUT_WR); }

// Polls in 50 ms steps. On end of stream or a read error it sets closed_ and returns; when the
// time runs out it returns what has arrived so far.
std::string ServeClient::ReadToEnd(double seconds) {
    const auto start = SteadyClock::now();
    std::string all = std::move(buffered_);
    buffered_.clear();
    char buffer[65536];
    while (SecondsSince(start) < seconds) {
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0) continue;
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            closed_ = true;
            return all;
        }
        all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
}

// Splits `buffered_` at each `ending`, for example "a\0b\0c" with count 2 gives "a" and "b" and
// keeps "c" for a later read. After a close the loop runs once more, so bytes already buffered are
// still split before it returns.
std::vector<std::string> ServeClient::ReadReplies(std::size_t count, char ending, double seconds) {
    const auto start = SteadyClock::now();
    std::vector<std::string> replies;
    char buffer[65536];
    for (;;) {
        std::size_t end;
        while (replies.size() < count && (end = buffered_.find(ending)) != std::string::npos) {
            replies.push_back(buffered_.substr(0, end));
            buffered_.erase(0, end + 1);
        }
        if (replies.size() >= count || closed_ || SecondsSince(start) >= seconds) return replies;
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0) continue;
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            closed_ = true;
            continue;
        }
        buffered_.append(buffer, static_cast<std::size_t>(got));
    }
}

// If the connection failed, Send fails on the -1 descriptor, so the answer is "<not sent>". Only
// one trailing '\0' or '\n' is removed.
std::string AskLocal(const std::string& socket, std::string_view request) {
    ServeClient client = ServeClient::Local(socket);
    if (!client.Send(request)) return "<not sent>";
    std::string reply = client.ReadToEnd();
    if (!reply.empty() && (reply.back() == '\0' || reply.back() == '\n')) reply.pop_back();
    return reply;
}

// Only a trailing '\0' is removed, the ending used by the 'z' stream request.
std::string StreamReply(const std::string& socket, std::string_view content) {
    ServeClient client = ServeClient::Local(socket);
    if (!client.SendStream(content)) return "<not sent>";
    std::string reply = client.ReadToEnd();
    if (!reply.empty() && reply.back() == '\0') reply.pop_back();
    return reply;
}

// argv and envp are built before fork, so the child only redirects and calls execve. Extra entries
// come after the inherited ones. The child exits with 127 if execve fails.
ServeProcess::ServeProcess(std::vector<std::string> args, std::string data, std::vector<std::string> environment) {
    socket_ = folder_.NativePath("velnor.sock");
    err_ = folder_.NativePath("stderr");
    std::vector<std::string> all = {VELNOR_CLI_PATH, "serve", "--socket", socket_, "--data", data};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = Argv(all);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp = Argv(env);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(open("/dev/null", O_WRONLY), 1);
        dup2(open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        execve(VELNOR_CLI_PATH, argv.data(), envp.data());
        _exit(127);
    }
    // A failed fork leaves pid_ at -1, and ready_ stays false without waiting.
    ready_ = pid_ > 0 && SaysWithin("worker(s)", 30);
}

// Stop or Wait sets ended_ and waits on the process themselves, so the destructor kills and reaps
// only a process that nobody waited for.
ServeProcess::~ServeProcess() {
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string ServeProcess::Err() const { return ReadAll(err_); }

// The whole stderr file is re-read every 20 ms until the text appears or the time runs out.
bool ServeProcess::SaysWithin(std::string_view text, double seconds) const {
    const auto start = SteadyClock::now();
    while (SecondsSince(start) < seconds) {
        if (Err().find(text) != std::string::npos) return true;
        // Ended (looked at without reaping it): nothing more will be said.
        siginfo_t info{};
        if (!ended_ && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
            // One last read catches text the process wrote just before it ended.
            return Err().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Returns -1 without sending a signal when there is no process or it was already waited for.
int ServeProcess::Stop(int signal, int seconds) {
    if (pid_ <= 0 || ended_) return -1;
    kill(pid_, signal);
    return Wait(seconds);
}

// ended_ is set before waiting, so neither a later Stop or Wait nor the destructor touches this
// process again.
int ServeProcess::Wait(int seconds) {
    if (pid_ <= 0 || ended_) return -1;
    ended_ = true;
    return WaitAtMost(pid_, seconds);
}

// Binding port 0 lets the kernel choose a free port, and getsockname reads it back. The result is
// 0 when any step fails.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

}  // namespace velnor::test_support
