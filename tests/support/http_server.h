// A small HTTP server on 127.0.0.1 for the update tests, on a free port the system picks. Each
// connection is answered on a thread of its own from the table of answers by path; an answer
// can break off, stall or come slowly, as real servers and networks do.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velnor::test_support {

class TestHttpServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        // Only this many bytes of the body are sent (the header announces all of them), then the
        // connection is closed or, with `stall`, kept open and silent.
        std::size_t sendOnly = std::string::npos;
        bool stall = false;
        // The body in pieces of this size with a pause after each (0: all at once).
        std::size_t pieceSize = 0;
        std::uint32_t pauseMs = 0;
    };

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    bool Listening() const { return listener_ != kNoSocket; }
    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(std::string_view path = {}) const;
    // Paths without an answer get 404.
    void Set(const std::string& path, Answer answer);
    // The request paths received, in order.
    std::vector<std::string> Requests() const;
    std::size_t RequestsFor(std::string_view path) const;
    // Every request as received (request line and header lines).
    std::vector<std::string> RawRequests() const;

private:
    using Socket = std::intptr_t;
    static constexpr Socket kNoSocket = -1;

    void AcceptLoop();
    void Serve(Socket connection);
    bool SendAll(Socket connection, std::string_view bytes);
    // Sleeps while the server runs and the client stays; false when either went away.
    bool Pause(Socket connection, std::uint32_t milliseconds);

    Socket listener_ = kNoSocket;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex lock_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> requests_;
    std::vector<std::string> rawRequests_;
    std::vector<std::thread> connections_;
};

}  // namespace velnor::test_support
