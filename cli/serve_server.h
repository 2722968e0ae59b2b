// velnor serve: the engine as a scanning service. One thread reads and writes every connection
// (a client that sends slowly holds no worker), a pool of workers checks streams, descriptors and
// paths, each on its own CheckWorker, and all of them read one engine snapshot that RELOAD and
// SIGHUP replace as a whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/check_worker.h"
#include "platform/posix/posix_files.h"

namespace velnor::cli::serve {

struct ServeSettings {
    EngineSource source;
    unsigned threads = 1;
    // The most connections served at once; one more is told so and closed.
    std::size_t maxQueue = 100;
    std::uint64_t streamMax = 25ull << 20;
    // Seconds: the whole command line must have come this long after the wait for it began.
    double commandTimeout = 30;
    // Seconds: the longest silence while a command's data comes, or while a reply waits for the
    // client to take it.
    double idleTimeout = 120;
};

// A socket the service accepts connections on.
struct Listener {
    int fd = -1;
    bool local = false;     // a Unix socket: path commands and descriptors are accepted
    std::string name;       // what the log calls it
    std::string unlinkPath; // the socket file made for it, removed at the end (empty: none)
};

// Serves until SIGTERM, SIGINT or SHUTDOWN, then finishes the requests in flight and returns 0;
// a second signal returns at once (2). SIGHUP reloads as RELOAD does. Closes the listeners.
int Serve(const ServeSettings& settings, const platform::posix::DriveMap& drives, SharedEngineData engine,
          std::vector<Listener> listeners);

}  // namespace velnor::cli::serve
