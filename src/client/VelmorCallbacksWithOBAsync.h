#pragma once

#include <cstdint>

#include "client/EnMsgSendResultType.h"
#include "client/VelmorCallbacks.h"

namespace norvane::client {

// The connection's events plus the outcome of messages queued in the asynchronous outbound
// reconciler.
class VelmorCallbacksWithOBAsync : public VelmorCallbacks {
public:
    // A queued message could not be sent, for the reason given. Raised on the reconciler's thread.
    virtual void onSendMessageResultOfOBAsync(int64_t messageId, EnMsgSendResultType result) = 0;

    class Empty;
};

// Does nothing for every event.
class VelmorCallbacksWithOBAsync::Empty : public EmptyVelmorCallbacks<VelmorCallbacksWithOBAsync> {
public:
    void onSendMessageResultOfOBAsync(int64_t, EnMsgSendResultType) override {}
};

}  // namespace norvane::client
