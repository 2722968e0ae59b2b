#include "platform/posix/on_demand_network.h"

#include <utility>

namespace velnor::platform::posix {

PosixNetwork& OnDemandNetwork::Network() {
    if (!network_) network_ = std::make_unique<PosixNetwork>();
    return *network_;
}

bool OnDemandNetwork::LibraryLoaded() {
    if (!tried_) {
        tried_ = true;
        loaded_ = loader_(loadError_);
    }
    return loaded_;
}

DownloadId OnDemandNetwork::Begin(const DownloadRequest& request, DownloadEvents events) {
    if (LibraryLoaded()) return Network().Begin(request, std::move(events));
    if (!IsWebAddress(request.url)) return 0;
    // The library never loads later in the same process, so these ids never meet the network's.
    const DownloadId id = ++lastRefused_;
    refused_.emplace(id, std::move(events));
    return id;
}

void OnDemandNetwork::Cancel(DownloadId id) {
    if (refused_.erase(id) != 0) return;
    if (network_) network_->Cancel(id);
}

void OnDemandNetwork::Poll(std::uint32_t waitMs) {
    // An event may cancel a later one (then it is not reported) or begin new ones (reported at
    // the next Poll).
    std::vector<DownloadId> due;
    for (const auto& [id, events] : refused_) due.push_back(id);
    for (const DownloadId id : due) {
        const auto it = refused_.find(id);
        if (it == refused_.end()) continue;
        DownloadEvents events = std::move(it->second);
        refused_.erase(it);
        DownloadResult result;
        result.outcome = DownloadOutcome::Failed;
        result.error = loadError_;
        if (events.onFinished) events.onFinished(std::move(result));
    }
    if (network_) network_->Poll(waitMs);
}

}  // namespace velnor::platform::posix
