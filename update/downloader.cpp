/*
 * Runs one download at a time through INetwork and keeps its id as the busy marker. The network's
 * finish callback lands in Finished, which turns the result into an error text, writes the body to
 * the target file only when that text is empty, and then raises the events.
 */
#include "update/downloader.h"

#include <span>
#include <utility>

#include "files/bas_file.h"

namespace velnor {

using platform::DownloadOutcome;
using platform::DownloadResult;

namespace {
constexpr int kHttpOk = 200;
}  // namespace

std::string DownloadFailure(const DownloadResult& result) {
    switch (result.outcome) {
        case DownloadOutcome::TimedOut: return "timed out";
        case DownloadOutcome::OverDeadline: return result.error.empty() ? std::string("over its deadline") : result.error;
        case DownloadOutcome::Failed: return result.error.empty() ? std::string("failed") : result.error;
        case DownloadOutcome::Completed: break;
    }
    // An error page is an answer too, but never the file that was asked for.
    if (result.httpStatus != kHttpOk) return "HTTP " + std::to_string(result.httpStatus);
    if (result.body.empty()) return "empty answer";
    return {};
}

Downloader::Downloader(platform::INetwork& network, basFile& files) : network_(network), files_(files) {}

Downloader::~Downloader() { Cancel(); }

void Downloader::BeginDownload(std::string_view URL, std::string_view SaveFile, int& RetSub) {
    // Cancelling first means the events of an earlier download can no longer arrive for the new
    // target.
    Cancel();
    saveFile_ = std::string(SaveFile);
    platform::DownloadRequest request;
    request.url = std::string(URL);
    request.timeoutMs = timeoutMs;
    request.deadlineMs = deadlineMs;
    request.maxBytes = kMaxDownloadBytes;
    platform::DownloadEvents events;
    events.onProgress = [this](std::uint64_t received, std::uint64_t expected) {
        if (received != 0 && DownloadProgress) DownloadProgress(received, expected, saveFile_);
    };
    events.onFinished = [this](DownloadResult result) { Finished(std::move(result)); };
    id_ = network_.Begin(request, std::move(events));
    // An id of 0 from the network means the request never began.
    RetSub = id_ != 0 ? 1 : -1;
    if (id_ == 0) lastError_ = "could not start the download of " + request.url;
}

void Downloader::Cancel() {
    if (id_ == 0) return;
    // The id is cleared before the network is told, so Busy is already false by then.
    network_.Cancel(std::exchange(id_, 0));
}

void Downloader::Finished(DownloadResult result) {
    id_ = 0;
    // This is a copy because an event handler may call BeginDownload, which replaces saveFile_.
    // Both events still receive the name of the download that ended.
    const std::string saveFile = saveFile_;
    lastError_ = DownloadFailure(result);
    if (lastError_.empty() && !files_.WriteFileBytes(saveFile, std::span<const std::uint8_t>(result.body))) {
        lastError_ = "could not write " + saveFile;
    }
    const std::uint64_t bytesRead = result.body.size();
    if (!lastError_.empty() && DownloadError) DownloadError(saveFile);
    if (DownloadComplete) DownloadComplete(bytesRead, saveFile);
}

}  // namespace velnor
