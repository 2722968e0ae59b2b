// Downloads through libcurl's multi interface, moved on by Poll on the calling thread: no thread
// of its own, every event runs inside Poll.
#pragma once

#include <chrono>
#include <map>
#include <memory>

#include "platform/network.h"

namespace velnor::platform::posix {

class PosixNetwork : public INetwork {
public:
    PosixNetwork();
    ~PosixNetwork() override;
    PosixNetwork(const PosixNetwork&) = delete;
    PosixNetwork& operator=(const PosixNetwork&) = delete;

    // An interface other than loopback is up and running with an address.
    bool IsOnline(std::uint32_t& flags) override;
    DownloadId Begin(const DownloadRequest& request, DownloadEvents events) override;
    void Cancel(DownloadId id) override;
    bool Busy() const override { return !transfers_.empty(); }
    void Poll(std::uint32_t waitMs) override;

    struct Transfer;

private:
    void Finish(DownloadId id, DownloadResult result);
    void ReportProgress();
    // Ends the transfers that went silent too long or passed their deadline.
    void EndOverdueTransfers();
    void EndDoneTransfers();

    void* multi_ = nullptr;  // CURLM
    std::map<DownloadId, std::unique_ptr<Transfer>> transfers_;
    DownloadId lastId_ = 0;
};

}  // namespace velnor::platform::posix
