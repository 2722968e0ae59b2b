// The main window's asynchronous download control: fetches one address at a time into memory
// through the machine's network and, when the answer is complete, writes it into the file it
// was asked for. It reports with three events, all on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/network.h"

namespace velnor {

class basFile;

class Downloader {
public:
    // The answers it accepts: the body of a database part or of the update page is far smaller.
    static constexpr std::uint64_t kMaxDownloadBytes = 4u << 20;

    Downloader(platform::INetwork& network, basFile& files);
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Starts reading the address anew (never from a cache), keyed by SaveFile; a download under
    // way is dropped first. RetSub is 1 when the read started, -1 when it could not start (then
    // no event follows).
    void BeginDownload(std::string_view URL, std::string_view SaveFile, int& RetSub);
    // Drops the download under way; none of its events follow.
    void Cancel();
    bool Busy() const { return id_ != 0; }
    // Why the last download failed ("HTTP 404", "timed out" ...); empty after a good one.
    const std::string& LastError() const { return lastError_; }

    // The silence after which a download fails, and the longest a download may take.
    std::uint32_t timeoutMs = 30'000;
    std::uint32_t deadlineMs = 600'000;

    // Bytes read so far and bytes expected (0: not announced), for each notice with bytes.
    std::function<void(std::uint64_t CurBytes, std::uint64_t MaxBytes, const std::string& SaveFile)> DownloadProgress;
    // The read ended without a good answer: no bytes, a status other than 200 (the body of an
    // error page is never saved), a broken or silent connection, or SaveFile not written.
    std::function<void(const std::string& SaveFile)> DownloadError;
    // Every read that ends raises it, after DownloadError when that was raised: bytes read.
    std::function<void(std::uint64_t MaxBytes, const std::string& SaveFile)> DownloadComplete;

private:
    void Finished(platform::DownloadResult result);

    platform::INetwork& network_;
    basFile& files_;
    platform::DownloadId id_ = 0;
    std::string saveFile_;
    std::string lastError_;
};

// What went wrong with a download result, for messages; empty when it is a good answer.
std::string DownloadFailure(const platform::DownloadResult& result);

}  // namespace velnor
