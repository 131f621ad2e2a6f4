#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace norvane::api::v1 {

class AsyncThreadsList;
class Endpoint;
class OutboundMessage;
class SendMessageStatusCallback;

// One background send: runs the endpoint's send on a thread of its own ("Thread-" + a
// process-wide number), reports the outcome to the callback and deregisters itself.
class SendMsgAsyncThread : public std::enable_shared_from_this<SendMsgAsyncThread> {
public:
    SendMsgAsyncThread(Endpoint& endpoint, std::shared_ptr<OutboundMessage> message, int64_t callId,
                       std::shared_ptr<SendMessageStatusCallback> callback,
                       std::shared_ptr<AsyncThreadsList> list);
    virtual ~SendMsgAsyncThread() = default;

    // Starts the thread; it keeps this object alive until it ends.
    void start();
    virtual void run();

    const std::string& getName() const { return gName; }

private:
    Endpoint& gEndpoint;  // the process-wide endpoint, never destroyed
    std::shared_ptr<OutboundMessage> gMessage;
    std::shared_ptr<SendMessageStatusCallback> gCallback;
    int64_t gCallID;
    std::shared_ptr<AsyncThreadsList> gThreadsList;
    std::string gName;
};

}  // namespace norvane::api::v1
