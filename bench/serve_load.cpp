// A load of INSTREAM requests on a clamd-protocol service (velnor serve or the reference daemon):
// N connections at once, each a loop of connect, zINSTREAM with the file in chunks, the reply,
// close. Prints requests per second and the p50/p99 latency; with --rss-pid, the service's
// resident memory every tenth of the run (to see that it stays flat).
//
//   velnor_serve_load (--unix PATH | --tcp HOST:PORT) [--connections 16] [--requests 10000]
//                     [--expect "stream: OK"] [--rss-pid PID] FILE...
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Filled once by Parse before any thread starts; the worker threads then only read it, so it needs
// no lock.
struct Options {
    std::string unixPath;
    std::string host, port;
    int connections = 16;
    long requests = 10000;
    std::string expect = "stream: OK";
    long rssPid = 0;
    // Each FILE argument is framed once at parse time, so the timed loop only sends bytes that are
    // already built.
    std::vector<std::string> requestsBytes;  // each file as a whole INSTREAM request
};

// A new connection is made for every request; a Unix path, when given, is used even if --tcp was
// also given, and -1 means no connection.
int Connect(const Options& o) {
    if (!o.unixPath.empty()) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed first and at most sizeof sun_path - 1 bytes are copied, so the
        // path stays NUL-terminated even when cut short.
        std::strncpy(address.sun_path, o.unixPath.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only the first address getaddrinfo returns is tried.
    if (getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &found) != 0) return -1;
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const bool ok = connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    freeaddrinfo(found);
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

// Frames a file as a clamd zINSTREAM request: the NUL-ended command, then each chunk after its
// 4-byte big-endian length, then a zero length that ends the stream. For example, a 20000-byte
// file gives chunks of 8192, 8192 and 3616 bytes, 20026 bytes in all; an empty file gives only the
// command and the terminator, 14 bytes.
std::string StreamRequest(const std::string& content) {
    std::string bytes("zINSTREAM\0", 10);
    constexpr std::size_t kChunk = 8192;
    for (std::size_t at = 0; at < content.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, content.size() - at);
        const std::uint32_t length = htonl(static_cast<std::uint32_t>(n));
        bytes.append(reinterpret_cast<const char*>(&length), 4);
        bytes.append(content, at, n);
    }
    bytes.append(4, '\0');
    return bytes;
}

// One request; its reply without the ending, or empty on failure.
std::string Ask(const Options& o, const std::string& request) {
    const int fd = Connect(o);
    if (fd < 0) return {};
    std::size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL makes a peer that has closed return an error instead of raising SIGPIPE;
        // after a failed send the reply is still read.
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
        // A z-command reply ends in a NUL, so reading stops at that byte rather than waiting for
        // the peer to close.
        if (reply.back() == '\0') break;
    }
    close(fd);
    // The terminator is dropped so the reply compares directly with --expect; a failed request
    // returns an empty string, which counts as wrong.
    if (!reply.empty() && reply.back() == '\0') reply.pop_back();
    return reply;
}

long ResidentKb(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // atol skips the spaces after "VmRSS:" and stops at " kB"; -1 means the process or its
        // line was not found.
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A flag given last reads as an empty value, which atoi turns into 0, and that fails the
        // check at the end.
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--unix") {
            o.unixPath = next();
        } else if (a == "--tcp") {
            const std::string address = next();
            // The split is at the last colon, so "::1:3310" gives host "::1" and port "3310".
            o.host = address.substr(0, address.rfind(':'));
            o.port = address.substr(address.rfind(':') + 1);
        } else if (a == "--connections") {
            o.connections = std::atoi(next().c_str());
        } else if (a == "--requests") {
            o.requests = std::atol(next().c_str());
        } else if (a == "--expect") {
            o.expect = next();
        } else if (a == "--rss-pid") {
            o.rssPid = std::atol(next().c_str());
        } else {
            // Any argument that is not a flag is a file; one that cannot be opened makes the whole
            // parse fail.
            std::ifstream in(a, std::ios::binary);
            if (!in) return false;
            o.requestsBytes.push_back(StreamRequest({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}));
        }
    }
    return (!o.unixPath.empty() || !o.port.empty()) && o.connections > 0 && o.requests > 0 && !o.requestsBytes.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s (--unix PATH | --tcp HOST:PORT) [--connections N] [--requests N] "
                             "[--expect TEXT] [--rss-pid PID] FILE...\n", argv[0]);
        return 2;
    }
    // next hands out request numbers across all threads, so exactly --requests requests are made
    // in total, whatever the number of connections.
    std::atomic<long> next = 0, wrong = 0;
    // One latency list per thread, so the hot loop takes no lock.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(o.connections));
    std::vector<long> rss;
    std::mutex rssMutex;
    // A baseline taken before the first request.
    if (o.rssPid > 0) rss.push_back(ResidentKb(o.rssPid));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < o.connections; ++c) {
        threads.emplace_back([&, c] {
            for (long i; (i = next++) < o.requests;) {
                const std::string& request = o.requestsBytes[static_cast<std::size_t>(i) % o.requestsBytes.size()];
                const auto asked = Clock::now();
                const std::string reply = Ask(o, request);
                // The latency covers connect, send, reply and close.
                latencies[static_cast<std::size_t>(c)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
                if (reply != o.expect) {
                    if (wrong++ < 5) std::fprintf(stderr, "unexpected reply: \"%s\"\n", reply.c_str());
                }
                // With 10000 requests a sample is taken every 1000, 11 values counting the
                // baseline; max(1, ...) avoids a modulo by zero below 10 requests.
                if (o.rssPid > 0 && (i + 1) % std::max(1L, o.requests / 10) == 0) {
                    std::lock_guard lock(rssMutex);
                    rss.push_back(ResidentKb(o.rssPid));
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // The index is floor(q·n), capped at n-1: with 10000 samples p99 is element 9900, and with one
    // sample every quantile is element 0.
    const auto at = [&](double q) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]; };
    std::printf("requests %ld  seconds %.2f  requests/s %.0f  p50 %.3f ms  p99 %.3f ms  wrong %ld\n", o.requests, seconds,
                static_cast<double>(o.requests) / seconds, at(0.50), at(0.99), wrong.load());
    if (!rss.empty()) {
        std::printf("resident KB every tenth:");
        for (const long kb : rss) std::printf(" %ld", kb);
        std::printf("\n");
    }
    // Exits 1 when any reply differed from --expect.
    return wrong == 0 ? 0 : 1;
}
