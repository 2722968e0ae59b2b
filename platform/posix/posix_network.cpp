/*
 * Runs HTTP and HTTPS downloads together on one curl multi handle. Each download is a Transfer
 * owned by transfers_ under its id, and its body is collected in memory up to a byte limit. Poll
 * drives curl, then reports progress, ends finished transfers, and ends those past their timeout
 * or deadline. User events run only outside curl's callbacks and after any map iteration, so an
 * event may cancel or begin downloads.
 */
#include "platform/posix/posix_network.h"

#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <vector>

#include "platform/download_limits.h"

namespace velnor::platform::posix {

using Clock = std::chrono::steady_clock;

// Owns the easy handle and the header list, and frees both when destroyed. Every path that
// destroys it first removes the easy handle from the multi handle.
struct PosixNetwork::Transfer {
    DownloadId id = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    DownloadEvents events;
    std::uint32_t timeoutMs = 0;
    std::uint32_t deadlineMs = 0;
    std::uint64_t maxBytes = 0;
    std::vector<std::uint8_t> body;
    bool overLimit = false;
    std::uint64_t reported = 0;  // body bytes last reported by onProgress
    Clock::time_point started;
    // Refreshed by body and header bytes; EndOverdueTransfers measures inactivity from it, and
    // measures the whole duration from started.
    Clock::time_point lastActivity;

    ~Transfer() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (headers != nullptr) curl_slist_free_all(headers);
    }
};

namespace {

CURLM* Multi(void* multi) { return static_cast<CURLM*>(multi); }

// Body bytes arrive here, inside curl; events wait until curl has returned.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<PosixNetwork::Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer.lastActivity = Clock::now();
    // With maxBytes 1000, a body of 900 and 200 new bytes, the transfer is marked over the limit
    // and nothing is stored.
    if (transfer.body.size() + bytes > transfer.maxBytes) {
        transfer.overLimit = true;
        return 0;  // curl ends the transfer as a write error
    }
    transfer.body.insert(transfer.body.end(), data, data + bytes);
    return bytes;
}

// Headers count as activity but are not kept.
std::size_t OnHeader(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<PosixNetwork::Transfer*>(user)->lastActivity = Clock::now();
    return size * count;
}

void InitialiseCurlOnce() {
    // A function-local static runs curl_global_init once per process, even when several objects
    // are built.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
}

}  // namespace

PosixNetwork::PosixNetwork() {
    InitialiseCurlOnce();
    // May be null; Begin then refuses every request, and Poll finds no transfers.
    multi_ = curl_multi_init();
}

PosixNetwork::~PosixNetwork() {
    // Handles leave the multi handle before the transfers that own them are destroyed; no
    // onFinished is called for them.
    for (auto& [id, transfer] : transfers_) curl_multi_remove_handle(Multi(multi_), transfer->easy);
    transfers_.clear();
    if (multi_ != nullptr) curl_multi_cleanup(Multi(multi_));
}

bool PosixNetwork::IsOnline(std::uint32_t& flags) {
    flags = 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool online = false;
    for (const ifaddrs* entry = list; entry != nullptr && !online; entry = entry->ifa_next) {
        const unsigned up = IFF_UP | IFF_RUNNING;
        // Online means some interface has an address, is up and running, and is not loopback; the
        // loop stops at the first such interface. flags is always left at 0.
        online = entry->ifa_addr != nullptr && (entry->ifa_flags & up) == up && (entry->ifa_flags & IFF_LOOPBACK) == 0;
    }
    freeifaddrs(list);
    return online;
}

DownloadId PosixNetwork::Begin(const DownloadRequest& request, DownloadEvents events) {
    // 0 means the download was not started.
    if (multi_ == nullptr || !IsWebAddress(request.url)) return 0;
    auto transfer = std::make_unique<Transfer>();
    transfer->easy = curl_easy_init();
    if (transfer->easy == nullptr) return 0;
    transfer->id = ++lastId_;
    transfer->events = std::move(events);
    // A zero timeout or deadline is raised to 1 ms.
    transfer->timeoutMs = std::max<std::uint32_t>(request.timeoutMs, 1);
    transfer->deadlineMs = std::max<std::uint32_t>(request.deadlineMs, 1);
    transfer->maxBytes = request.maxBytes;
    transfer->started = Clock::now();
    transfer->lastActivity = transfer->started;
    // Proxies and caches between here and the server hand out nothing stored.
    transfer->headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    transfer->headers = curl_slist_append(transfer->headers, "Pragma: no-cache");

    CURL* easy = transfer->easy;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Only HTTP and HTTPS are allowed, both for the first request and, with the next option, for
    // redirections.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirection never leaves HTTPS once the address asked for it.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, HasScheme(request.url, "https://") ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    // curl is told not to use signals, including for its timeouts.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transfer->timeoutMs));
    // A server that announces a length over the limit is refused by curl with
    // CURLE_FILESIZE_EXCEEDED; a body without an announced length is caught in OnBody.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Velnor DireDuvuz/1.1");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    // Lets EndDoneTransfers find the Transfer from curl's easy handle.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    // On failure the unique_ptr frees the Transfer and its handle, but the id is already used up.
    if (curl_multi_add_handle(Multi(multi_), easy) != CURLM_OK) return 0;
    const DownloadId id = transfer->id;
    transfers_.emplace(id, std::move(transfer));
    return id;
}

void PosixNetwork::Cancel(DownloadId id) {
    const auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    curl_multi_remove_handle(Multi(multi_), it->second->easy);
    transfers_.erase(it);
}

void PosixNetwork::Poll(std::uint32_t waitMs) {
    if (transfers_.empty()) return;
    int running = 0;
    // Performing before the poll starts or advances transfers so that the poll waits on their
    // sockets; the second perform handles whatever arrived during the wait.
    curl_multi_perform(Multi(multi_), &running);
    curl_multi_poll(Multi(multi_), nullptr, 0, static_cast<int>(waitMs), nullptr);
    curl_multi_perform(Multi(multi_), &running);
    ReportProgress();
    EndDoneTransfers();
    EndOverdueTransfers();
}

void PosixNetwork::ReportProgress() {
    std::vector<DownloadId> ids;
    // The ids are copied first, because onProgress may cancel or begin downloads while the map
    // would otherwise be iterated.
    for (const auto& [id, transfer] : transfers_) ids.push_back(id);
    for (const DownloadId id : ids) {
        const auto it = transfers_.find(id);  // an event may have cancelled it
        if (it == transfers_.end()) continue;
        Transfer& transfer = *it->second;
        if (transfer.body.size() == transfer.reported) continue;
        transfer.reported = transfer.body.size();
        curl_off_t expected = -1;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        if (transfer.events.onProgress) {
            // An unknown content length (-1) is reported as 0.
            transfer.events.onProgress(transfer.reported, expected > 0 ? static_cast<std::uint64_t>(expected) : 0);
        }
    }
}

void PosixNetwork::EndDoneTransfers() {
    std::vector<std::pair<DownloadId, CURLcode>> done;
    int left = 0;
    // Messages are collected before any are handled, because Finish runs user callbacks; an
    // earlier onFinished may cancel a later transfer, so each id is looked up again.
    while (CURLMsg* message = curl_multi_info_read(Multi(multi_), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        if (transfer != nullptr) done.emplace_back(transfer->id, message->data.result);
    }
    for (const auto& [id, code] : done) {
        const auto it = transfers_.find(id);
        if (it == transfers_.end()) continue;
        Transfer& transfer = *it->second;
        DownloadResult result;
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        // Stays 0 when no response arrived.
        result.httpStatus = static_cast<int>(status);
        if (code == CURLE_OK) {
            result.outcome = DownloadOutcome::Completed;
            result.body = std::move(transfer.body);
        } else if (code == CURLE_OPERATION_TIMEDOUT) {
            result.outcome = DownloadOutcome::TimedOut;
            result.error = "timed out";
        } else {
            result.outcome = DownloadOutcome::Failed;
            // A body refused in OnBody ends as a curl write error but is reported as too large,
            // the same as curl's own size refusal.
            result.error = transfer.overLimit || code == CURLE_FILESIZE_EXCEEDED ? std::string("answer too large")
                                                                                   : std::string(curl_easy_strerror(code));
        }
        Finish(id, std::move(result));
    }
}

void PosixNetwork::EndOverdueTransfers() {
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<DownloadId, DownloadResult>> overdue;
    for (const auto& [id, transfer] : transfers_) {
        auto result = OverdueResult(now - transfer->started, now - transfer->lastActivity, transfer->timeoutMs, transfer->deadlineMs);
        if (result) overdue.emplace_back(id, std::move(*result));
    }
    // Results are gathered first because Finish erases entries from transfers_.
    for (auto& [id, result] : overdue) Finish(id, std::move(result));
}

void PosixNetwork::Finish(DownloadId id, DownloadResult result) {
    const auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    // The Transfer is taken out of the map before onFinished runs, so cancelling this id from the
    // callback does nothing.
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    transfers_.erase(it);
    curl_multi_remove_handle(Multi(multi_), transfer->easy);
    // The events are moved out before the Transfer is destroyed, so the callback outlives the easy
    // handle.
    DownloadEvents events = std::move(transfer->events);
    transfer.reset();
    if (events.onFinished) events.onFinished(std::move(result));
}

}  // namespace velnor::platform::posix
