/*
 * Runs the scanning service on one thread around an epoll set keyed by number: a signalfd, an
 * eventfd that workers write to, the listeners, then one key per connection. Bytes read from a
 * connection are fed to its Conversation, which yields replies, close events and requests; simple
 * commands are answered at once, while checks are posted to the WorkerPool, whose jobs hand
 * results back as Completions in a mutex-guarded list, signalled through the eventfd. A connection
 * stops being read while it has too much in flight or unsent, keeping its bytes in unread until
 * Resume. Reloads load on their own thread but replace store_ only on the service thread, and Run
 * returns once stopping has dropped every connection.
 */
#include "cli/serve_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <unordered_map>

#include "cli/environment.h"
#include "cli/serve_protocol.h"
#include "cli/serve_work.h"
#include "cli/text_output.h"
#include "platform/posix/posix_files.h"

namespace velnor::cli::serve {

namespace {

using Clock = std::chrono::steady_clock;

// epoll keys below this are the service's own descriptors; connections count up from it.
enum Key : std::uint64_t { kSignalKey = 1, kWakeKey = 2, kFirstListenerKey = 16, kFirstConnectionKey = 1u << 20 };

// Size of buffer_, so each Receive takes at most 64 KiB; with four reads per event, one connection
// takes at most 256 KiB before other events get their turn.
constexpr std::size_t kReadSize = 64 * 1024;
// Descriptors a client may have sent ahead of its FILDES commands; more are closed at once.
constexpr std::size_t kMaxHeldDescriptors = 8;
// Replies a client has not taken yet: past this its next commands wait until it reads.
constexpr std::size_t kMaxUnsent = 1 << 20;
// How often the time-outs are looked at.
constexpr auto kTimeoutTick = std::chrono::milliseconds(100);
// How long accepting pauses when the process has no descriptor left for a connection.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// Converts a setting in seconds to the clock's ticks, truncating: 0.5 becomes 500 ms.
Clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A stream kept in an anonymous memory file while it arrives; a worker reads it as a file.
class MemoryFileSink : public StreamSink {
public:
    // Closes a stream file that was never handed to a worker, such as one cut off when its client
    // went.
    ~MemoryFileSink() override { Drop(); }
    // Each stream starts in a fresh, empty file; one left from an earlier stream that was never
    // taken is closed first.
    bool Open() override {
        Drop();
        fd_ = memfd_create("velnor-stream", MFD_CLOEXEC);
        return fd_ >= 0;
    }
    // Loops until every byte is written, retrying on EINTR and on partial writes. For example, if
    // 10 bytes are offered and write returns 6, the span moves on to the last 4. A write of 0 or
    // an error returns false.
    bool Append(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const ssize_t written = write(fd_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        return true;
    }
    // The finished stream's file, given to its new owner.
    int Take() {
        // After this the sink holds no file, so neither its destructor nor the next Open closes
        // the one a worker is reading.
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    void Drop() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // -1 while no stream file is held.
    int fd_ = -1;
};

// A check that fails in a way the engine does not answer for (no memory) decides nothing.
template <class Check>
FileVerdict Guarded(const Check& check) {
    // Only std::exception is caught; the verdict that replaces it carries no findings.
    try {
        return check();
    } catch (const std::exception&) {
        return FileVerdict{{}, true, {}};
    }
}

// One client. It owns its socket and the descriptors it was sent, and closes them when destroyed,
// so erasing it from connections_ is what closes it. Copying is deleted because two copies would
// close the same descriptors.
struct Connection {
    Connection(int socket, bool isLocal, std::uint64_t key, const ServeSettings& settings)
        : fd(socket), local(isLocal), serial(key), talk(settings.streamMax, isLocal, sink) {}
    ~Connection() {
        for (const int held : descriptors) close(held);
        close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const int fd;
    const bool local;
    // Both its key in connections_ and its epoll key.
    const std::uint64_t serial;
    MemoryFileSink sink;
    Conversation talk;
    std::string unread;             // read, not yet taken (the conversation waits for its requests)
    std::string out;                // replies not yet sent
    std::deque<int> descriptors;    // received with the bytes, oldest first
    unsigned inFlight = 0;          // requests on the workers, not yet answered
    bool closing = false;           // nothing more is read: closed once everything is answered
    bool inputEnded = false;        // the client sent its last byte
    bool reading = true;            // EPOLLIN is wanted
    bool writing = false;           // EPOLLOUT is wanted
    // Set when the client goes: work for it stops at its next file.
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    Clock::time_point waitBegan = Clock::now();  // the wait for the current command began
    Clock::time_point lastHeard = Clock::now();  // bytes came last
    Clock::time_point lastSent = Clock::now();   // a reply went out last
};

// What a worker hands back to the service's thread.
struct Completion {
    // 0 for reload actions; connection keys start at kFirstConnectionKey, so 0 never names a
    // connection.
    std::uint64_t serial = 0;
    std::string reply;
    bool done = false;                  // the request is answered
    std::function<void()> action;       // anything else the service's thread must do
};

// Owns the epoll loop and every connection. Only the service thread touches its state, except
// completions_, which is guarded by completionsMutex_ and announced through wake_.
class Server {
public:
    // store_ is declared before pool_, so it is built before the pool that is given it.
    Server(const ServeSettings& settings, const platform::posix::DriveMap& drives, SharedEngineData engine,
           std::vector<Listener> listeners)
        : settings_(settings),
          drives_(drives),
          store_(std::move(engine)),
          pool_(std::make_unique<WorkerPool>(settings.threads, drives, store_)),
          listeners_(std::move(listeners)) {}

    // Setting the gone flags makes running path scans stop early. The pool is then joined, because
    // its jobs call Post on this object; only after that are the connections destroyed and their
    // sockets closed.
    ~Server() {
        for (auto& [key, connection] : connections_) connection->gone->store(true);
        // The workers post to what follows: they end first.
        pool_.reset();
        connections_.clear();
        CloseListeners();
        if (reloader_.joinable()) reloader_.join();
        if (epoll_ >= 0) close(epoll_);
        if (wake_ >= 0) close(wake_);
        if (signals_ >= 0) close(signals_);
    }

    // The signal mask the workers inherit: the service's thread takes the signals.
    static bool BlockSignals(sigset_t& set) {
        // Must run before any thread starts, because new threads inherit this mask; signalfd then
        // receives these three signals on the service thread. SIGPIPE is ignored, so writing to a
        // closed peer fails with an error rather than ending the process.
        sigemptyset(&set);
        for (const int taken : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, taken);
        std::signal(SIGPIPE, SIG_IGN);
        return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
    }

    bool Start(const sigset_t& set) {
        // Each descriptor is close-on-exec and non-blocking, so draining them never stalls the
        // loop.
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        signals_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
        if (epoll_ < 0 || wake_ < 0 || signals_ < 0) return false;
        bool ok = Watch(signals_, kSignalKey, EPOLLIN) && Watch(wake_, kWakeKey, EPOLLIN);
        for (std::size_t i = 0; i < listeners_.size(); ++i) ok = ok && Watch(listeners_[i].fd, kFirstListenerKey + i, EPOLLIN);
        return ok;
    }

    // Keeps looping after stopping_ until the last connection is dropped. The wait runs to the
    // next tick: with 40 ms left, epoll waits 40 ms, and a tick already due gives a wait of 0.
    int Run() {
        epoll_event events[64];
        auto nextTick = Clock::now() + kTimeoutTick;
        while (!stopping_ || !connections_.empty()) {
            const auto now = Clock::now();
            const int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now).count());
            const int ready = epoll_wait(epoll_, events, 64, std::max(wait, 0));
            // EINTR leaves ready at -1, so the batch is skipped and the tick check still runs.
            if (ready < 0 && errno != EINTR) return kExitError;
            for (int i = 0; i < std::max(ready, 0); ++i) {
                // Dispatch fails only on a second stop signal.
                if (!Dispatch(events[i])) return kExitError;
            }
            if (Clock::now() >= nextTick) {
                ExpireTimeouts();
                ResumeAccepting();
                nextTick = Clock::now() + kTimeoutTick;
            }
        }
        return kExitClean;
    }

private:
    // Level-triggered (no EPOLLET), so data left unread brings the descriptor back on the next
    // wait.
    bool Watch(int fd, std::uint64_t key, std::uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.u64 = key;
        return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
    }

    // False when the service must end at once (a second signal).
    bool Dispatch(const epoll_event& event) {
        // Routes by key. Keys between the wake key and the first listener wrap to a huge index and
        // are ignored.
        const std::uint64_t key = event.data.u64;
        if (key == kSignalKey) return TakeSignals();
        if (key == kWakeKey) {
            TakeCompletions();
            return true;
        }
        if (key < kFirstConnectionKey) {
            const std::size_t index = key - kFirstListenerKey;
            if (index < listeners_.size() && listeners_[index].fd >= 0) Accept(listeners_[index]);
            return true;
        }
        // A connection dropped earlier in the same batch of events has no entry any more.
        const auto found = connections_.find(key);
        if (found == connections_.end()) return true;
        Connection& c = *found->second;
        // An error or hang-up is dropped at once only when nothing is left to read; otherwise Read
        // takes the remaining bytes and the end of input first.
        if ((event.events & (EPOLLERR | EPOLLHUP)) != 0 && !(event.events & EPOLLIN)) {
            Drop(c);
            return true;
        }
        // A false Flush means c was destroyed, so it must not be touched again.
        if ((event.events & EPOLLOUT) != 0 && !Flush(c)) return true;
        if ((event.events & EPOLLIN) != 0) Read(c);
        return true;
    }

    // ------------------------------------------------------------------ signals and stopping
    bool TakeSignals() {
        // Drains every pending signal. SIGHUP only reloads and never counts toward the second stop
        // signal.
        signalfd_siginfo info{};
        while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGHUP) {
                StartReload();
                continue;
            }
            if (stopping_) {
                Complain("serve: a second signal: ending without waiting for " + std::to_string(connections_.size()) +
                         " connection(s)");
                return false;
            }
            Complain("serve: stopping: the requests in flight are finished first");
            Stop();
        }
        return true;
    }

    // Keys are collected before dropping because Drop erases from the map. Connections in the
    // middle of a data stream keep reading, so the stream can arrive and be answered. All others
    // stop reading and close once their work is answered.
    void Stop() {
        stopping_ = true;
        CloseListeners();
        std::vector<std::uint64_t> idle;
        for (auto& [key, connection] : connections_) {
            if (Answered(*connection) && connection->talk.CurrentPhase() != Conversation::Phase::Data) idle.push_back(key);
        }
        for (const std::uint64_t key : idle) Drop(*connections_.at(key));
        for (auto& [key, connection] : connections_) {
            if (connection->talk.CurrentPhase() != Conversation::Phase::Data) StopReading(*connection);
        }
    }

    // Can be called more than once: a closed listener is marked -1 and skipped. Its socket file is
    // removed along with it.
    void CloseListeners() {
        for (Listener& listener : listeners_) {
            if (listener.fd < 0) continue;
            close(listener.fd);
            listener.fd = -1;
            if (!listener.unlinkPath.empty()) unlink(listener.unlinkPath.c_str());
        }
    }

    // ------------------------------------------------------------------ accepting
    void Accept(const Listener& listener) {
        // Accepts until accept4 fails, which ends the loop when no connection is pending (EAGAIN).
        for (;;) {
            const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE) PauseAccepting();
                return;
            }
            // With maxQueue at 100 and 100 connections open, the 101st is sent kQueueFull and
            // closed without being watched.
            if (connections_.size() >= settings_.maxQueue) {
                // Told why, without waiting for the client: the queue is full for it now.
                const std::string busy = std::string(kQueueFull) + "\n";
                // Non-blocking, and the result is ignored: a client that cannot take the line
                // simply does not receive it.
                [[maybe_unused]] const ssize_t ignored = send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                close(fd);
                ++refused_;
                continue;
            }
            // Replies are short lines, so TCP sockets send them without delay.
            if (!listener.local) {
                const int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            }
            // Keys only grow, so a completion for a dropped connection can never reach a newer
            // one.
            const std::uint64_t key = nextKey_++;
            auto connection = std::make_unique<Connection>(fd, listener.local, key, settings_);
            // The unique_ptr goes out of scope here, so the Connection's destructor closes fd.
            if (!Watch(fd, key, EPOLLIN)) continue;  // the connection closes with its owner
            connections_.emplace(key, std::move(connection));
            ++accepted_;
        }
    }

    // Listeners are removed from epoll while descriptors run out; a level-triggered listener with
    // a pending connection would otherwise wake the loop endlessly. The tick puts them back.
    void PauseAccepting() {
        acceptPausedUntil_ = Clock::now() + kAcceptPause;
        for (const Listener& listener : listeners_) {
            if (listener.fd >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, listener.fd, nullptr);
        }
        acceptPaused_ = true;
    }

    void ResumeAccepting() {
        // A stop closes the listeners, so they are never watched again after one.
        if (!acceptPaused_ || Clock::now() < acceptPausedUntil_ || stopping_) return;
        acceptPaused_ = false;
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            if (listeners_[i].fd >= 0) Watch(listeners_[i].fd, kFirstListenerKey + i, EPOLLIN);
        }
    }

    // ------------------------------------------------------------------ reading
    std::size_t MaxInFlight() const { return std::max(1u, pool_->Threads()); }

    // At most four reads per event, so a fast client cannot starve the others; level-triggered
    // epoll reports it again if more is waiting.
    void Read(Connection& c) {
        for (int reads = 0; reads < 4 && c.reading; ++reads) {
            const ssize_t got = Receive(c);
            if (got < 0) {
                if (errno == EAGAIN || errno == EINTR) return;
                Drop(c);
                return;
            }
            if (got == 0) {
                EndOfInput(c);
                return;
            }
            c.lastHeard = Clock::now();
            // Take returns false only when the connection was dropped while its events were
            // handled.
            if (!Take(c, std::span(buffer_.data(), static_cast<std::size_t>(got)))) return;
        }
    }

    // Bytes into buffer_, descriptors that came with them onto the connection's list.
    ssize_t Receive(Connection& c) {
        // Only Unix sockets can carry descriptors, so TCP uses a plain recv.
        if (!c.local) return recv(c.fd, buffer_.data(), buffer_.size(), 0);
        // Room for kMaxHeldDescriptors descriptors in one message.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxHeldDescriptors)];
        iovec part{buffer_.data(), buffer_.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Received descriptors are close-on-exec from the moment they arrive.
        const ssize_t got = recvmsg(c.fd, &message, MSG_CMSG_CLOEXEC);
        if (got < 0) return got;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
            // The payload length gives the descriptor count: a header whose cmsg_len is
            // CMSG_LEN(12) holds three 4-byte ints.
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                // Copied out because CMSG_DATA need not be aligned for int.
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                // Descriptors beyond the limit are closed right away, so a client cannot make the
                // service hold an unbounded number.
                if (c.descriptors.size() < kMaxHeldDescriptors) {
                    c.descriptors.push_back(fd);
                } else {
                    close(fd);
                }
            }
        }
        return got;
    }

    // Feeds the conversation while it may take more; keeps the rest for later. False when the
    // connection went.
    bool Take(Connection& c, std::span<const std::uint8_t> bytes) {
        // Kept by value, because Handle may destroy c.
        const std::uint64_t key = c.serial;
        std::vector<Event> events;
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            // Back-pressure: the remaining bytes wait in unread and EPOLLIN is turned off until
            // Resume feeds them.
            if (!MayTakeMore(c)) {
                c.unread.append(reinterpret_cast<const char*>(bytes.data() + offset), bytes.size() - offset);
                StopReading(c);
                return true;
            }
            const Conversation::Phase before = c.talk.CurrentPhase();
            events.clear();
            // Feed returns how many bytes it consumed; it may stop early so that MayTakeMore is
            // checked between commands.
            offset += c.talk.Feed(bytes.subspan(offset), events);
            // A command has just finished, so the command time-out counts from now.
            if (c.talk.CurrentPhase() == Conversation::Phase::Idle && before != Conversation::Phase::Idle) {
                c.waitBegan = Clock::now();
            }
            for (Event& event : events) {
                Handle(c, event);
                if (!connections_.contains(key)) return false;
            }
        }
        return true;
    }

    // A connection takes no new command while its session has as many requests in flight as
    // there are workers or a megabyte of replies it has not read, nor once the service stops.
    bool MayTakeMore(const Connection& c) const {
        // Only a new command is held back; a command line or data stream already under way is
        // always taken. With four workers, a fifth request is held until one is answered.
        const Conversation::Phase phase = c.talk.CurrentPhase();
        if (phase != Conversation::Phase::Idle) return true;
        return !stopping_ && c.inFlight < MaxInFlight() && c.out.size() < kMaxUnsent;
    }

    // The conversation may still turn a partial command into events; after that nothing more is
    // read, and the connection closes once it is answered.
    void EndOfInput(Connection& c) {
        c.inputEnded = true;
        std::vector<Event> events;
        c.talk.EndOfInput(events);
        const std::uint64_t key = c.serial;
        for (Event& event : events) {
            Handle(c, event);
            if (!connections_.contains(key)) return;
        }
        StopReading(c);
        CloseIfAnswered(c);
    }

    void StopReading(Connection& c) {
        if (!c.reading) return;
        c.reading = false;
        UpdateInterest(c);
    }

    // Takes what waited while the conversation could not, then reads again.
    void Resume(Connection& c) {
        // Does nothing while reading is already on, while the connection is closing or has ended
        // input, or while it is still over its limits.
        if (c.reading || c.closing || c.inputEnded || !MayTakeMore(c)) return;
        // Moved out first because Take may put the part it cannot take back into c.unread.
        const std::string unread = std::move(c.unread);
        c.unread.clear();
        c.reading = true;
        UpdateInterest(c);
        Take(c, std::span(reinterpret_cast<const std::uint8_t*>(unread.data()), unread.size()));
    }

    // Sets the interest from both flags in one call, so turning off reading never loses writing,
    // and the other way round.
    void UpdateInterest(Connection& c) {
        epoll_event event{};
        event.events = (c.reading ? EPOLLIN : 0u) | (c.writing ? EPOLLOUT : 0u);
        event.data.u64 = c.serial;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
    }

    // ------------------------------------------------------------------ requests
    void Handle(Connection& c, Event& event) {
        // Reply events are answered by the conversation itself; Close stops reading and waits for
        // the answers in flight.
        switch (event.kind) {
            case Event::Kind::Reply:
                Send(c, event.reply);
                return;
            case Event::Kind::Close:
                c.closing = true;
                StopReading(c);
                CloseIfAnswered(c);
                return;
            case Event::Kind::Request:
                Do(c, event.request);
                return;
        }
    }

    void Answer(Connection& c, const Request& request, std::string_view text) {
        Send(c, FormatReply(request.id, text, request.ending));
    }

    // SHUTDOWN gets no reply. RELOAD is answered before the load finishes, and the load's outcome
    // is only logged.
    void Do(Connection& c, const Request& request) {
        switch (request.command) {
            case Command::Ping: Answer(c, request, "PONG"); return;
            case Command::Version: Answer(c, request, store_.VersionText()); return;
            case Command::VersionCommands:
                Answer(c, request, store_.VersionText() + "| COMMANDS: " + std::string(kCommandList));
                return;
            case Command::Reload:
                StartReload();
                Answer(c, request, "RELOADING");
                return;
            case Command::Shutdown:
                Complain("serve: SHUTDOWN asked for");
                Stop();
                return;
            case Command::Stats: Answer(c, request, StatsText()); return;
            case Command::Instream: CheckStream(c, request); return;
            case Command::Fildes: CheckDescriptor(c, request); return;
            case Command::IdSession:
            // IdSession and End are dealt with inside the conversation, so nothing is done here.
            case Command::End: return;  // the conversation's own
            case Command::Scan:
            case Command::ContScan:
            case Command::MultiScan:
            case Command::AllMatchScan: ScanPathFor(c, request); return;
        }
    }

    void CheckStream(Connection& c, const Request& request) {
        // The sink now holds the finished stream; ownership of its file passes to the job, which
        // closes it.
        const int fd = c.sink.Take();
        const std::uint64_t serial = c.serial;
        ++c.inFlight;
        // Captures the serial rather than the connection, since the connection may be gone when
        // the job ends; the completion then finds no entry and is dropped.
        pool_->Post([this, fd, serial, request](CheckWorker& worker) {
            const FileVerdict verdict = Guarded([&] { return worker.CheckDescriptor(fd, {}); });
            close(fd);
            Complete(serial, FormatReply(request.id, VerdictReply("stream", verdict), request.ending), true);
        });
    }

    void CheckDescriptor(Connection& c, const Request& request) {
        // FILDES with no descriptor held is answered at once and puts nothing in flight.
        if (c.descriptors.empty()) {
            Answer(c, request, kNoDescriptor);
            return;
        }
        // Oldest first, so descriptors pair with FILDES commands in the order they came.
        const int fd = c.descriptors.front();
        c.descriptors.pop_front();
        const std::uint64_t serial = c.serial;
        ++c.inFlight;
        pool_->Post([this, fd, serial, request](CheckWorker& worker) {
            const FileVerdict verdict = Guarded([&] { return worker.CheckDescriptor(fd, platform::posix::CurrentPathOfDescriptor(fd)); });
            // The label shows the service's own number for the descriptor, not the one the client
            // used.
            const std::string label = "fd[" + std::to_string(fd) + "]";
            close(fd);
            Complete(serial, FormatReply(request.id, VerdictReply(label, verdict), request.ending), true);
        });
    }

    void ScanPathFor(Connection& c, const Request& request) {
        const std::uint64_t serial = c.serial;
        ++c.inFlight;
        // The shared flag outlives the connection, so the scan can see it was dropped.
        pool_->Post([this, serial, request, gone = c.gone](CheckWorker& worker) {
            // Each result line goes out as it is found with done false; the last Complete marks
            // the request answered.
            const auto line = [&](std::string text) { Complete(serial, FormatReply(request.id, text, request.ending), false); };
            try {
                ScanPath(worker, *pool_, request.command, request.path, *gone, line);
            } catch (const std::exception& failure) {
                line(ReplyField(request.path) + ": " + failure.what() + ". ERROR");
            }
            Complete(serial, {}, true);
        });
    }

    // Busy is clamped to the thread count, so the unsigned idle count cannot wrap: with 4 threads
    // and Busy at 5, idle shows 0.
    std::string StatsText() const {
        const unsigned threads = pool_->Threads();
        const unsigned busy = std::min(pool_->Busy(), threads);
        std::string text = "POOLS: 1\n\nSTATE: VALID PRIMARY\n";
        text += "THREADS: live " + std::to_string(threads) + "  idle " + std::to_string(threads - busy) + " max " +
                std::to_string(threads) + " idle-timeout " + std::to_string(static_cast<long>(settings_.idleTimeout)) + "\n";
        text += "QUEUE: " + std::to_string(pool_->Waiting()) + " items\n";
        text += "CONNECTIONS: " + std::to_string(connections_.size()) + " open, " + std::to_string(accepted_) +
                " accepted, " + std::to_string(refused_) + " refused (queue full)\n";
        text += "DATABASE: " + std::to_string(store_.Entries()) + " entries\n";
        text += "\nMEMSTATS: heap N/A mmap N/A used N/A free N/A releasable N/A pools 1 pools_used N/A pools_total N/A\nEND";
        return text;
    }

    // ------------------------------------------------------------------ reloading
    void StartReload() {
        // One load at a time. Any number of requests during a load become a single load after it,
        // which picks up every change made meanwhile.
        if (reloading_) {
            reloadAgain_ = true;
            return;
        }
        // The previous load thread has already finished here, since reloading_ was cleared by its
        // own completion; this join only reclaims it.
        if (reloader_.joinable()) reloader_.join();
        reloading_ = true;
        reloader_ = std::thread([this] {
            // Loading runs off the service thread, so connections are served meanwhile.
            LoadedEngine loaded = LoadEngineData(drives_, settings_.source);
            // The result comes back as an action, so store_ is replaced and the reload flags are
            // changed only on the service thread.
            Post(Completion{0, {}, false, [this, loaded = std::move(loaded)] {
                                reloading_ = false;
                                if (loaded.data) {
                                    store_.Replace(loaded.data);
                                    Complain("serve: database reloaded (" + std::to_string(loaded.data->database.DatabaseTotal) +
                                             " entries)");
                                } else {
                                    Complain("serve: the Data folder did not load whole (" + Printable(loaded.failure) +
                                             "): the database loaded before stays in use");
                                }
                                if (reloadAgain_) {
                                    reloadAgain_ = false;
                                    StartReload();
                                }
                            }});
        });
    }

    // ------------------------------------------------------------------ completions
    // From any thread: a reply line of a request, and whether that request is answered with it.
    void Complete(std::uint64_t serial, std::string reply, bool done) { Post(Completion{serial, std::move(reply), done, {}}); }

    // Safe from any thread. The eventfd adds up writes, so several posts may wake the loop once
    // and all be taken together.
    void Post(Completion completion) {
        {
            std::lock_guard lock(completionsMutex_);
            completions_.push_back(std::move(completion));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = write(wake_, &one, sizeof one);
    }

    void TakeCompletions() {
        std::uint64_t count;
        // Reading resets the eventfd's counter. The list is swapped out under the lock and handled
        // outside it, so workers can keep posting in the meantime.
        [[maybe_unused]] const ssize_t ignored = read(wake_, &count, sizeof count);
        std::vector<Completion> taken;
        {
            std::lock_guard lock(completionsMutex_);
            taken.swap(completions_);
        }
        for (Completion& completion : taken) {
            if (completion.action) {
                completion.action();
                continue;
            }
            const auto found = connections_.find(completion.serial);
            // Replies for a dropped connection are discarded.
            if (found == connections_.end()) continue;
            Connection& c = *found->second;
            if (completion.done) {
                // Once the last request is answered, the command time-out counts from now.
                --c.inFlight;
                if (c.inFlight == 0) c.waitBegan = Clock::now();
            }
            // A false Send means the connection was dropped.
            if (!completion.reply.empty() && !Send(c, completion.reply)) continue;
            if (completion.done) {
                // An answered request may allow waiting commands to be taken again.
                if (CloseIfAnswered(c)) continue;
                Resume(c);
            }
        }
    }

    // ------------------------------------------------------------------ writing and closing
    // False when the connection went.
    bool Send(Connection& c, std::string_view reply) {
        // The stall clock starts when output begins waiting, not when more is added to output that
        // is already waiting.
        if (c.out.empty()) c.lastSent = Clock::now();
        c.out += reply;
        return Flush(c);
    }

    bool Flush(Connection& c) {
        while (!c.out.empty()) {
            const ssize_t sent = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR) continue;
            // The kernel buffer is full; the rest waits for EPOLLOUT.
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            // Zero bytes or a real error drops the connection.
            if (sent <= 0) {
                Drop(c);
                return false;
            }
            c.out.erase(0, static_cast<std::size_t>(sent));
            c.lastSent = Clock::now();
        }
        const bool wantWrite = !c.out.empty();
        // epoll is only touched when the wanted state changes.
        if (wantWrite != c.writing) {
            c.writing = wantWrite;
            UpdateInterest(c);
        }
        // A connection that was only waiting for its replies to drain closes here.
        if (CloseIfAnswered(c)) return false;
        // Replies it waited on are gone: its commands may come again.
        if (!wantWrite && !c.unread.empty()) {
            const std::uint64_t key = c.serial;
            Resume(c);
            return connections_.contains(key);
        }
        return true;
    }

    // Nothing in flight and nothing left to send.
    static bool Answered(const Connection& c) { return c.inFlight == 0 && c.out.empty(); }

    // Closes a connection that has nothing more to say or hear; true when it did.
    bool CloseIfAnswered(Connection& c) {
        // While stopping, a connection in the middle of a data stream stays open so the stream can
        // finish.
        const bool finished = c.closing || (stopping_ && c.talk.CurrentPhase() != Conversation::Phase::Data);
        if (!finished || !Answered(c)) return false;
        Drop(c);
        return true;
    }

    // Erasing destroys the Connection, which closes its socket and held descriptors, so c dangles
    // afterwards. It is removed from epoll first, and gone is set so work for it stops.
    void Drop(Connection& c) {
        c.gone->store(true);
        epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        connections_.erase(c.serial);
    }

    // Three cases: a reply no read has taken for idleTimeout, a connection with nothing in flight
    // that has had no complete command for commandTimeout (for example waiting 31 s with a 30 s
    // setting), and a data stream silent for idleTimeout. Keys are collected first because Drop
    // erases from the map.
    void ExpireTimeouts() {
        const auto now = Clock::now();
        std::vector<std::uint64_t> expired;
        for (auto& [key, connection] : connections_) {
            const Connection& c = *connection;
            const Conversation::Phase phase = c.talk.CurrentPhase();
            const bool stalledReply = !c.out.empty() && now - c.lastSent > Seconds(settings_.idleTimeout);
            const bool waiting = c.inFlight == 0 && c.out.empty() && !c.closing;
            const bool noCommand = waiting && (phase == Conversation::Phase::Idle || phase == Conversation::Phase::Command) &&
                                   now - c.waitBegan > Seconds(settings_.commandTimeout);
            const bool silentData = waiting && phase == Conversation::Phase::Data && now - c.lastHeard > Seconds(settings_.idleTimeout);
            if (stalledReply || noCommand || silentData) expired.push_back(key);
        }
        for (const std::uint64_t key : expired) Drop(*connections_.at(key));
    }

    // A reference: Serve's arguments outlive the Server.
    const ServeSettings& settings_;
    const platform::posix::DriveMap& drives_;
    EngineStore store_;
    std::unique_ptr<WorkerPool> pool_;
    std::vector<Listener> listeners_;
    int epoll_ = -1;
    int wake_ = -1;
    int signals_ = -1;
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    // Starts above every service key, so connection keys never clash with them.
    std::uint64_t nextKey_ = kFirstConnectionKey;
    std::uint64_t accepted_ = 0;
    std::uint64_t refused_ = 0;
    // Shared by every connection; Take consumes or copies its bytes before the next Receive
    // overwrites them.
    std::array<std::uint8_t, kReadSize> buffer_{};
    bool stopping_ = false;
    bool acceptPaused_ = false;
    Clock::time_point acceptPausedUntil_;
    // Touched only on the service thread, either directly or through completion actions.
    bool reloading_ = false;
    bool reloadAgain_ = false;
    std::thread reloader_;
    std::mutex completionsMutex_;
    std::vector<Completion> completions_;
};

}  // namespace

// Signals are blocked before the Server exists, so the pool's threads and the reload thread
// inherit the mask.
int Serve(const ServeSettings& settings, const platform::posix::DriveMap& drives, SharedEngineData engine,
          std::vector<Listener> listeners) {
    sigset_t set;
    if (!Server::BlockSignals(set)) {
        Complain("serve: the signals cannot be taken");
        return kExitError;
    }
    int result = kExitError;
    {
        // The scope ensures the Server is destroyed, with its workers joined and listeners closed,
        // before the result is returned.
        Server server(settings, drives, std::move(engine), std::move(listeners));
        if (server.Start(set)) {
            result = server.Run();
        } else {
            // Start failed: the reason is reported from errno.
            Complain(std::string("serve: ") + std::strerror(errno));
        }
    }
    return result;
}

}  // namespace velnor::cli::serve
