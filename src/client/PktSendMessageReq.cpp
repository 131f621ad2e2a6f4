/*
 * Builds send-message requests, numbering them from a process-wide counter.
 */
#include "client/PktSendMessageReq.h"

#include <atomic>
#include <vector>

namespace norvane::client {

int64_t PktSendMessageReq::nextRequestId() {
    static std::atomic<int64_t> counter{0};
    // fetch_add returns the old value, so a counter of 0 gives id 1; being atomic, it gives
    // concurrent callers distinct ids.
    return counter.fetch_add(1) + 1;
}

std::shared_ptr<PktSendMessageReq> PktSendMessageReq::build(std::span<const uint8_t> messageFrame,
                                                            int32_t maxAge) {
    auto req = std::make_shared<PktSendMessageReq>();
    req->requestId.set(nextRequestId());
    req->message.set(std::vector<uint8_t>(messageFrame.begin(), messageFrame.end()));
    if (maxAge != 0)
        req->maxAge.set(maxAge);
    return req;
}

}  // namespace norvane::client
