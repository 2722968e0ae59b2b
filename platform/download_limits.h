// The two limits every download binding enforces the same way: the time-out of silence and the
// deadline of the whole download.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/network.h"

namespace velnor::platform {

// The end of a download still under way that has run past its deadline or stayed silent longer
// than its time-out; nothing while it is within both.
inline std::optional<DownloadResult> OverdueResult(std::chrono::steady_clock::duration running,
                                                   std::chrono::steady_clock::duration silent, std::uint32_t timeoutMs,
                                                   std::uint32_t deadlineMs) {
    DownloadResult result;
    if (running >= std::chrono::milliseconds(deadlineMs)) {
        result.outcome = DownloadOutcome::OverDeadline;
        result.error = DeadlineText(deadlineMs);
    } else if (silent >= std::chrono::milliseconds(timeoutMs)) {
        result.outcome = DownloadOutcome::TimedOut;
        result.error = "timed out";
    } else {
        return std::nullopt;
    }
    return result;
}

}  // namespace velnor::platform
