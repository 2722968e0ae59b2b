// `velnor serve`: the options, the engine loaded once, and the sockets: those systemd hands over
// (socket activation), else a Unix socket of its own and, when asked for, a TCP one.
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "cli/check_worker.h"
#include "cli/commands.h"
#include "cli/environment.h"
#include "cli/serve_server.h"
#include "cli/text_output.h"

namespace velnor::cli {

namespace {

using serve::Listener;

// Connections the system may hold for the service before it accepts them.
constexpr int kBacklog = 200;
// The first descriptor systemd passes.
constexpr int kFirstActivatedFd = 3;
// Caps the worker count: a --threads value or a core count above 256 is cut to 256.
constexpr unsigned kMaxThreads = 256;
// 4 GiB, the largest --stream-max that ParseSize accepts.
constexpr std::uint64_t kMaxStream = 4ull << 30;

// Reads errno at the moment it is called, so it must come right after the call that failed.
std::string Because() { return std::string(": ") + std::strerror(errno); }

// "25M" -> 26214400: decimal bytes with an optional K, M or G (powers of 1024).
std::optional<std::uint64_t> ParseSize(std::string_view text) {
    // Each digit is checked against kMaxStream at once, so value is at most 4 GiB before the next
    // multiply and cannot wrap. A unit then shifts it by at most 30 bits, and the check below
    // refuses cases such as "5G", since 5 << 30 is above 4 << 30.
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value > kMaxStream) return std::nullopt;
    }
    // Text without a leading digit, such as "" or "K", is refused.
    if (i == 0) return std::nullopt;
    // One character after the digits is the unit, and clearing its case bit makes 'k' and 'K' the
    // same. Two or more trailing characters are refused.
    if (i + 1 == text.size()) {
        const char unit = static_cast<char>(text[i] & ~0x20);
        const int shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : -1;
        if (shift < 0) return std::nullopt;
        value <<= shift;
    } else if (i != text.size()) {
        return std::nullopt;
    }
    // Zero ("0" or "0K") is refused too; "4G" itself passes.
    if (value == 0 || value > kMaxStream) return std::nullopt;
    return value;
}

// XDG_RUNTIME_DIR is used only when it holds an absolute path.
std::string DefaultSocket() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/velnor.sock";
    return "/run/velnor/velnor.sock";
}

// The sockets systemd passed (LISTEN_PID, LISTEN_FDS), each made non-blocking.
std::vector<Listener> ActivatedListeners() {
    std::vector<Listener> listeners;
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    // Nothing is taken unless LISTEN_PID names this process.
    if (pid == nullptr || count == nullptr || std::strtol(pid, nullptr, 10) != getpid()) return listeners;
    const long n = std::strtol(count, nullptr, 10);
    // n must lie in 1..63, and the descriptors run from 3 upward: LISTEN_FDS=2 gives fds 3 and 4.
    // A descriptor that getsockname refuses is skipped.
    for (int fd = kFirstActivatedFd; n > 0 && n < 64 && fd < kFirstActivatedFd + n; ++fd) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
        // Each socket is made close-on-exec and non-blocking, like the sockets that ListenLocal
        // and ListenTcp make.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        const bool local = address.ss_family == AF_UNIX;
        // These get no unlink path, so a failed OpenListeners closes them but leaves systemd's
        // socket file in place.
        listeners.push_back(Listener{fd, local, local ? "the socket systemd passed" : "the TCP socket systemd passed", {}});
    }
    // The variables are cleared once the sockets are taken, so no process started from here treats
    // these sockets as its own.
    for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) unsetenv(name);
    return listeners;
}

// A socket file left by a service that is gone answers no connection; one that answers is in use.
bool SocketInUse(const std::string& path) {
    // A live listener accepts the connect; a socket file with nothing behind it does not. The
    // caller has already checked that the path fits sun_path.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const bool answered = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return answered;
}

std::optional<Listener> ListenLocal(const std::string& path) {
    sockaddr_un address{};
    // The path plus its closing NUL must fit sun_path; a NUL inside the path would cut it short.
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) {
        Complain("serve: --socket " + Printable(path) + ": no usable socket path");
        return std::nullopt;
    }
    struct stat info {};
    // lstat does not follow links, so a symlink at the path counts as no socket and is left alone.
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            Complain("serve: " + Printable(path) + ": exists and is no socket; it is left as it is");
            return std::nullopt;
        }
        if (SocketInUse(path)) {
            Complain("serve: " + Printable(path) + ": another service answers on it");
            return std::nullopt;
        }
        // Only a stale socket gets here, and it is removed because bind cannot create a file that
        // already exists.
        unlink(path.c_str());
    } else {
        // The system service's folder (/run/velnor) when systemd did not make it.
        const std::string folder = path.substr(0, path.rfind('/'));
        // Only one level is made and the result is not checked; a missing folder shows up as
        // bind's error below.
        if (!folder.empty()) mkdir(folder.c_str(), 0755);
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Complain("serve: " + Printable(path) + Because());
        if (fd >= 0) close(fd);
        return std::nullopt;
    }
    // Clients need write access to connect: the owner and the owner's group.
    if (chmod(path.c_str(), 0660) != 0 || listen(fd, kBacklog) != 0) {
        // The file that bind made is removed along with the descriptor.
        Complain("serve: " + Printable(path) + Because());
        close(fd);
        unlink(path.c_str());
        return std::nullopt;
    }
    // The path doubles as the unlink path, so OpenListeners removes the file if a later listener
    // fails.
    return Listener{fd, true, path, path};
}

// "3310", "127.0.0.1:3310", "0.0.0.0:3310", "[::1]:3310", "localhost:3310".
std::optional<Listener> ListenTcp(const std::string& address) {
    // Without a colon, the whole text is the port and only loopback listens. The split is at the
    // last colon, so "[::1]:3310" gives host "::1" and port "3310" once the brackets are removed.
    std::string host = "127.0.0.1";
    std::string port = address;
    const std::size_t colon = address.rfind(':');
    if (colon != std::string::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // AI_NUMERICSERV makes a port name such as "http" fail. A host name is resolved, and only the
    // first address found is bound.
    if (port.empty() || host.empty() || getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        Complain("serve: --tcp " + Printable(address) + ": give [ADDR:]PORT");
        return std::nullopt;
    }
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    // SO_REUSEADDR lets a restarted service bind the port while the last run's connections linger
    // in TIME_WAIT.
    const bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                    bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, kBacklog) == 0;
    freeaddrinfo(found);
    if (!ok) {
        Complain("serve: --tcp " + Printable(address) + Because());
        if (fd >= 0) close(fd);
        return std::nullopt;
    }
    // An IPv6 host gets its brackets back in the printed name.
    return Listener{fd, false, (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port, {}};
}

std::optional<std::vector<Listener>> OpenListeners(const ServeOptions& options) {
    std::vector<Listener> listeners = ActivatedListeners();
    // Keeps a listener that opened and reports whether one did, so one failure skips the opens
    // after it.
    const auto give = [&listeners](std::optional<Listener> listener) {
        if (listener) listeners.push_back(std::move(*listener));
        return listener.has_value();
    };
    bool ok = true;
    // Without sockets from systemd or a TCP port, the default Unix socket; --socket always.
    if (!options.socket.empty() || (listeners.empty() && options.tcp.empty())) {
        ok = give(ListenLocal(options.socket.empty() ? DefaultSocket() : options.socket));
    }
    if (ok && !options.tcp.empty()) ok = give(ListenTcp(options.tcp));
    if (ok) return listeners;
    // Every listener is closed, systemd's included, but only the socket files this process bound
    // are unlinked.
    for (const Listener& listener : listeners) {
        close(listener.fd);
        if (!listener.unlinkPath.empty()) unlink(listener.unlinkPath.c_str());
    }
    return std::nullopt;
}

// The options of the command line and of a --config file, checked; nullopt (the reason printed)
// when they are no good.
std::optional<ServeOptions> CheckedOptions(const ServeOptions& given) {
    ServeOptions options = given;
    if (!options.config.empty()) {
        std::ifstream in(FsPath(options.config), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error;
        // The short circuit reports a file that could not be opened without trying to parse it.
        if (!in || !ApplyServeConfig(text, options, error)) {
            Complain("serve: --config " + Printable(options.config) + ": " + (in ? Printable(error) : "cannot be read"));
            return std::nullopt;
        }
    }
    // This runs after the file is applied, so a zero from either the command line or the file is
    // refused.
    if (options.maxQueue == 0 || !(options.idleTimeout > 0) || !(options.commandTimeout > 0)) {
        Complain("serve: --max-queue, --idle-timeout and --command-timeout must be more than 0");
        return std::nullopt;
    }
    return options;
}

}  // namespace

int ServeCommand(const GlobalOptions& global, const ServeOptions& givenOptions) {
    const auto checked = CheckedOptions(givenOptions);
    if (!checked) return kExitError;
    const ServeOptions& options = *checked;
    const auto streamMax = ParseSize(options.streamMax);
    if (!streamMax) {
        Complain("serve: --stream-max " + Printable(options.streamMax) + ": give bytes, 1 to 4G (K, M, G allowed)");
        return kExitError;
    }
    Environment env(global);
    if (!env.Ok()) return kExitError;
    const auto dataFolder = env.DataFolder(options.data);
    if (!dataFolder) return kExitError;

    serve::ServeSettings settings;
    settings.source = EngineSource{env.ToNative(*dataFolder), options.samples};
    // hardware_concurrency may return 0, hence the floor of 1. --threads 0 means one worker per
    // core.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    settings.threads = std::min(options.threads == 0 ? cores : options.threads, kMaxThreads);
    settings.maxQueue = options.maxQueue;
    settings.streamMax = *streamMax;
    settings.idleTimeout = options.idleTimeout;
    settings.commandTimeout = options.commandTimeout;

    // The engine is loaded before any socket is opened, so a failed load leaves no socket file
    // behind.
    LoadedEngine engine = LoadEngineData(env.files.Drives(), settings.source);
    if (!engine.data) {
        Complain("serve: " + Printable(engine.failure));
        return kExitError;
    }
    auto listeners = OpenListeners(options);
    if (!listeners) return kExitError;
    for (const Listener& listener : *listeners) Complain("serve: listening on " + Printable(listener.name));
    Complain("serve: " + std::to_string(engine.data->database.DatabaseTotal) + " database entries, " +
             std::to_string(settings.threads) + " worker(s)");
    // The engine and the listeners pass to the server, whose result becomes the exit code.
    return serve::Serve(settings, env.files.Drives(), std::move(engine.data), std::move(*listeners));
}

}  // namespace velnor::cli
