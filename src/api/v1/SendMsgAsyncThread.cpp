/*
 * Runs one send on a detached thread and reports its outcome through the optional callback. The
 * thread cannot be joined, so its entry in the shared list is the only sign that it is still
 * running.
 */
#include "api/v1/SendMsgAsyncThread.h"

#include <thread>

#include "api/v1/AsyncThreadsList.h"
#include "api/v1/Endpoint.h"
#include "api/v1/SendMessageStatusCallback.h"
#include "commons/qvThreadNames.h"

namespace norvane::api::v1 {

SendMsgAsyncThread::SendMsgAsyncThread(Endpoint& endpoint, std::shared_ptr<OutboundMessage> message,
                                       int64_t callId,
                                       std::shared_ptr<SendMessageStatusCallback> callback,
                                       std::shared_ptr<AsyncThreadsList> list)
    : gEndpoint(endpoint),
      gMessage(std::move(message)),
      gCallback(std::move(callback)),
      gCallID(callId),
      gThreadsList(std::move(list)),
      gName(qorvel::commons::nextDefaultThreadName()) {}

void SendMsgAsyncThread::start() {
    // shared_from_this needs the object to be owned by a shared_ptr already, as Endpoint creates
    // it.
    std::thread([self = shared_from_this()] {
        qorvel::commons::setCurrentThreadName(self->gName);
        self->run();
    }).detach();
}

void SendMsgAsyncThread::run() {
    try {
        try {
            gEndpoint.sendMessage(gMessage);
            if (gCallback)
                gCallback->onSendMessageSuccess(gMessage, gCallID);
        } catch (...) {
            if (gCallback)
                gCallback->onSendMessageError(gMessage, gCallID, std::current_exception());
        }
    } catch (...) {
        // A failing callback must not end the process.
    }
    // Comes last and outside the try blocks, so the entry goes whatever the outcome, and a wait on
    // the list also covers the callback.
    gThreadsList->deregister(shared_from_this());
}

}  // namespace norvane::api::v1
