// velnor's network: the download library is loaded, and the downloads set up, only when a
// download or a connection check first needs them, so that every command that downloads nothing
// starts without them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/network.h"
#include "platform/posix/curl_library.h"
#include "platform/posix/posix_network.h"

namespace velnor::platform::posix {

class OnDemandNetwork : public INetwork {
public:
    // Makes the library usable; false with the reason when it cannot.
    using Loader = bool (*)(std::string& error);

    explicit OnDemandNetwork(Loader loader = LoadCurlLibrary) : loader_(loader) {}

    bool IsOnline(std::uint32_t& flags) override { return Network().IsOnline(flags); }
    // Without the library a download still begins: it ends at the next Poll as failed, with the
    // reason the library could not be loaded as its error.
    DownloadId Begin(const DownloadRequest& request, DownloadEvents events) override;
    void Cancel(DownloadId id) override;
    bool Busy() const override { return !refused_.empty() || (network_ && network_->Busy()); }
    void Poll(std::uint32_t waitMs) override;

private:
    PosixNetwork& Network();
    // Whether the library could be loaded (tried once); the reason kept when not.
    bool LibraryLoaded();

    Loader loader_;
    std::unique_ptr<PosixNetwork> network_;
    bool tried_ = false;
    bool loaded_ = false;
    std::string loadError_;
    std::map<DownloadId, DownloadEvents> refused_;  // begun without the library, not yet reported
    DownloadId lastRefused_ = 0;
};

}  // namespace velnor::platform::posix
