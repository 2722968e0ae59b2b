/*
 * Serves HTTP over loopback TCP for tests. The constructor binds a listener and starts an accept
 * thread, and that thread starts one thread per connection to run Serve. Serve reads the request
 * head, records its path and raw head, and looks up the answer table under the shared mutex. It
 * then sends the answer cut short, in pieces, with pauses or stalled, as the answer asks. The
 * destructor raises stopping_, which the accept, read and pause loops poll, and then joins every
 * thread it started.
 */
#include "tests/support/http_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>

namespace velnor::test_support {

namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
void CloseSocket(std::intptr_t s) { ::closesocket(static_cast<SOCKET>(s)); }
constexpr int kSendFlags = 0;
// Runs WSAStartup only on the first call, through the initialiser of the static local; later calls
// do nothing.
void StartSockets() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
#else
using NativeSocket = int;
void CloseSocket(std::intptr_t s) { ::close(static_cast<int>(s)); }
// MSG_NOSIGNAL makes a send to a peer that has closed fail with an error instead of raising
// SIGPIPE, so SendAll just returns false.
constexpr int kSendFlags = MSG_NOSIGNAL;
void StartSockets() {}
#endif

NativeSocket Native(std::intptr_t s) { return static_cast<NativeSocket>(s); }

// Whether the socket has something to read (or was closed) within the time.
bool Readable(std::intptr_t s, int milliseconds) {
#ifdef _WIN32
    fd_set set;
    FD_ZERO(&set);
    FD_SET(Native(s), &set);
    timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return ::select(0, &set, nullptr, nullptr, &wait) > 0;
#else
    pollfd entry{static_cast<int>(s), POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) > 0;
#endif
}

const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

TestHttpServer::TestHttpServer() {
    StartSockets();
    const NativeSocket listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // a free port
    socklen_t length = sizeof address;
    // Port 0 asks the system for a free port, and getsockname reads back the one it chose. Any
    // failure here closes the socket and leaves listener_ at kNoSocket, so Listening() is false,
    // Port() is 0 and no accept thread runs.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        CloseSocket(static_cast<std::intptr_t>(listener));
        return;
    }
    listener_ = static_cast<Socket>(listener);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
    // The accept thread is joined first, so connections_ gets no more threads. The connection
    // threads are then swapped out under the lock and joined outside it, because Serve takes the
    // same lock and would block on a joiner that held it.
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    if (listener_ != kNoSocket) CloseSocket(listener_);
    std::vector<std::thread> connections;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        connections.swap(connections_);
    }
    for (std::thread& connection : connections) connection.join();
}

std::string TestHttpServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void TestHttpServer::Set(const std::string& path, Answer answer) {
    const std::lock_guard<std::mutex> guard(lock_);
    answers_[path] = std::move(answer);
}

std::vector<std::string> TestHttpServer::Requests() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

std::size_t TestHttpServer::RequestsFor(std::string_view path) const {
    const std::lock_guard<std::mutex> guard(lock_);
    return static_cast<std::size_t>(std::count(requests_.begin(), requests_.end(), path));
}

std::vector<std::string> TestHttpServer::RawRequests() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return rawRequests_;
}

void TestHttpServer::AcceptLoop() {
    while (!stopping_) {
        // Waiting at most 50 ms before each accept keeps the loop rechecking stopping_ instead of
        // blocking in accept.
        if (!Readable(listener_, 50)) continue;
        const NativeSocket connection = ::accept(Native(listener_), nullptr, nullptr);
        if (connection == static_cast<NativeSocket>(-1)) continue;
        const std::lock_guard<std::mutex> guard(lock_);
        // Threads are added under lock_ because the destructor takes connections_ out under the
        // same lock.
        connections_.emplace_back([this, connection] { Serve(static_cast<Socket>(connection)); });
    }
}

bool TestHttpServer::SendAll(Socket connection, std::string_view bytes) {
    while (!bytes.empty()) {
        // Each send is capped at 64 KiB so the length fits the int that send takes. After a
        // partial send the loop sends the rest, and it stops with false on an error or a closed
        // peer.
        const int sent = ::send(Native(connection), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 16)),
                                kSendFlags);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool TestHttpServer::Pause(Socket connection, std::uint32_t milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!stopping_ && std::chrono::steady_clock::now() < end) {
        // Checks every 10 ms. A byte that does arrive is read and dropped, and the pause goes on.
        if (Readable(connection, 10)) {
            char probe;
            // Anything readable after the request is the client closing its end.
            if (::recv(Native(connection), &probe, 1, 0) <= 0) return false;
        }
    }
    return !stopping_;
}

void TestHttpServer::Serve(Socket connection) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the head, 16384 bytes or a stop. A request body is
    // never read, and a closed connection ends the read with what arrived.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 && !stopping_) {
        if (!Readable(connection, 50)) continue;
        const int got = ::recv(Native(connection), buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    // The path is the text between the first two spaces, e.g. "/a.bin?x=1" from "GET /a.bin?x=1
    // HTTP/1.1", so a query string is part of it. With fewer than two spaces the path is empty.
    const std::size_t space = request.find(' ');
    const std::size_t secondSpace = space == std::string::npos ? std::string::npos : request.find(' ', space + 1);
    const std::string path =
        secondSpace == std::string::npos ? std::string() : request.substr(space + 1, secondSpace - space - 1);
    Answer answer;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(path);
        rawRequests_.push_back(request.substr(0, request.find("\r\n\r\n")));
        const auto it = answers_.find(path);
        if (it == answers_.end()) {
            answer.status = 404;
            answer.body = "<html><body>404 Not Found</body></html>";
        } else {
            answer = it->second;
        }
    }
    // Content-Length always gives the full body, even when sendOnly cuts it short.
    const std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) +
                             "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                             "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    std::string_view body = answer.body;
    if (answer.sendOnly < body.size()) body = body.substr(0, answer.sendOnly);
    bool open = SendAll(connection, head);
    // A pieceSize of 0 sends the body as one piece, and the max with 1 keeps the step above zero.
    // E.g. 10 bytes with pieceSize 4 go as 4, 4 and 2, with a pause after each piece, the last one
    // too.
    const std::size_t piece = answer.pieceSize == 0 ? std::max<std::size_t>(body.size(), 1) : answer.pieceSize;
    for (std::size_t at = 0; open && at < body.size(); at += piece) {
        open = SendAll(connection, body.substr(at, piece));
        if (open && answer.pauseMs > 0) open = Pause(connection, answer.pauseMs);
    }
    // Keeps the connection open and silent until the client closes it or the server stops.
    if (open && answer.stall) {
        while (Pause(connection, 100)) {
        }
    }
    CloseSocket(connection);
}

}  // namespace velnor::test_support
