#pragma once

#include <cstdint>
#include <exception>
#include <memory>

namespace norvane::api::v1 {

class OutboundMessage;

// Completion of a background send; called on the send's own thread.
class SendMessageStatusCallback {
public:
    virtual ~SendMessageStatusCallback() = default;
    virtual void onSendMessageError(const std::shared_ptr<OutboundMessage>& message, int64_t callId,
                                    std::exception_ptr failure) = 0;
    virtual void onSendMessageSuccess(const std::shared_ptr<OutboundMessage>& message,
                                      int64_t callId) = 0;
};

}  // namespace norvane::api::v1
