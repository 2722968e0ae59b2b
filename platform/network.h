// The Internet as the program uses it: whether a connection is up, and downloads of an address
// into memory that run beside the user-interface thread's work and report back on that thread.
//
// A download's events run on the user-interface thread only: from the message loop where one
// drives the downloads (win32), from Poll elsewhere (posix, headless). Every download ends with
// exactly one onFinished, unless it is cancelled first: after Cancel nothing of it is reported.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::platform {

using DownloadId = std::uint64_t;  // 0: no download

struct DownloadRequest {
    std::string url;  // http:// or https:// (certificates checked); other schemes are refused
    // The longest silence allowed: no connection, no header or no new byte for this long ends the
    // download as timed out.
    std::uint32_t timeoutMs = 30'000;
    // A body longer than this ends the download as failed (nothing larger is kept in memory).
    std::uint64_t maxBytes = 16u << 20;
    // The longest the whole download may take, however steadily the bytes come: a server that
    // sends one byte at a time never goes silent, and would otherwise hold the download forever.
    std::uint32_t deadlineMs = 600'000;
};

enum class DownloadOutcome {
    Completed,  // the server's whole answer arrived (whatever its status)
    Failed,     // no connection, a broken transfer, a refused address, a body over maxBytes
    TimedOut,   // the server went silent for longer than the request allows
    OverDeadline,  // the download took longer than the request's deadline
};

struct DownloadResult {
    DownloadOutcome outcome = DownloadOutcome::Failed;
    int httpStatus = 0;  // 0 when no status line arrived
    std::vector<std::uint8_t> body;
    std::string error;   // what went wrong, for messages; empty when completed
};

struct DownloadEvents {
    // Bytes of the body received so far and the length the server announced (0: not announced).
    std::function<void(std::uint64_t received, std::uint64_t expected)> onProgress;
    std::function<void(DownloadResult result)> onFinished;
};

class INetwork {
public:
    virtual ~INetwork() = default;

    // Whether the system reports an Internet connection, with its connection flags.
    virtual bool IsOnline(std::uint32_t& flags) = 0;

    // Starts fetching the address anew (never a cached copy); 0 when it cannot be started (an
    // address that is not http:// or https://, no resources). No event runs inside this call.
    virtual DownloadId Begin(const DownloadRequest& request, DownloadEvents events) = 0;
    // Stops a download; nothing of it is reported afterwards. Unknown ids are ignored.
    virtual void Cancel(DownloadId id) = 0;
    // Whether any download has not finished yet.
    virtual bool Busy() const = 0;
    // Moves the downloads on, waiting at most `waitMs` for the network, and runs their events.
    // Where the message loop drives the downloads (win32) this only lets the loop run.
    virtual void Poll(std::uint32_t waitMs) = 0;
};

// The error text of a download ended by its deadline.
inline std::string DeadlineText(std::uint32_t deadlineMs) {
    std::string deadline;
    if (deadlineMs == 1000) {
        deadline = "1 second";
    } else if (deadlineMs % 1000 == 0) {
        deadline = std::to_string(deadlineMs / 1000) + " seconds";
    } else {
        deadline = std::to_string(deadlineMs) + " ms";
    }
    return "the download took longer than its deadline of " + deadline;
}

// Whether an address begins with a scheme prefix such as "https://", in any case.
inline bool HasScheme(std::string_view url, std::string_view lowerPrefix) {
    if (url.size() <= lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

// Whether an address names a scheme the downloads speak (http:// or https://).
inline bool IsWebAddress(std::string_view url) { return HasScheme(url, "http://") || HasScheme(url, "https://"); }

}  // namespace velnor::platform
