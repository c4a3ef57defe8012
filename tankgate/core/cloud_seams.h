// The thin seams between the device link / processing worker and the cloud link. The cloud link
// fills them in (cloud/cloud_link.h); tests use recording fakes.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/record.h"

namespace tankgate {

struct CloudSeams {
    // Hands one frame to the cloud link's senders and returns at once (a frame that finds no
    // sender is kept in rowdata_send). `rowId` is the rowdata_send row the frame came from (none
    // for a first send).
    std::function<void(const Bytes& frame, std::optional<long long> rowId)> sendToCloud;
    // The re-send of frames that never reached the cloud; called on every pass of the worker with
    // its clock's time (Unix seconds), it starts a round of re-sends when one is due and returns at
    // once.
    std::function<void(double now)> retryUnsent;
    // The configuration bytes waiting for this gauge, or none. Runs on the caller's thread.
    std::function<std::optional<Bytes>(const std::string& productId)> getDownConfig;
    // The two HTTPS fetches; they block for up to their time-out, so callers run them on threads
    // of their own.
    std::function<void(const std::string& productId)> getBasicDataFromCloud;
    std::function<void(const std::string& productId, long long reportTime)> getLastFillTimeBytime;
};

}  // namespace tankgate
