/*
 * Turns a send or signup request into one run of the shared client. The request's parameter block
 * is taken out, given the mode and quiet entries, and run under gRunLock; client errors are
 * rethrown as the interface's own exception types. Background sends go through the same
 * sendMessage on a thread of their own, and gThreadsList counts them until they end.
 */
#include "api/v1/Endpoint.h"

#include <stdexcept>

#include "api/v1/OperationException.h"
#include "api/v1/ParameterException.h"
#include "api/v1/SendMsgAsyncThread.h"
#include "commandline/NVXLOperationException.h"
#include "commandline/NVXLParsingError.h"
#include "commandline/VelmorClClient.h"
#include "commons/qvLifetime.h"
#include "utils/ShutdownRegistry.h"

namespace norvane::api::v1 {

using K = commandline::EnConfigParamKey;

Endpoint& Endpoint::getInstance() {
    return qorvel::commons::qvSingleton<Endpoint>();
}

// The shutdown hook captures this, which stays valid because the singleton is never destroyed.
Endpoint::Endpoint()
    : gClient(std::make_unique<commandline::VelmorClClient>()),
      gThreadsList(std::make_shared<AsyncThreadsList>()) {
    // Background sends are not daemon threads: the process waits for them at its end.
    utils::ShutdownRegistry::add([this] { waitForSendThreads(-1); });
}

int Endpoint::getNoOfSendMessageThreads() {
    return gThreadsList->getNoOfThreads();
}

bool Endpoint::waitForSendThreads(int64_t ms) {
    return gThreadsList->waitUntilEmpty(ms);
}

void Endpoint::sendMessage(const std::shared_ptr<OutboundMessage>& msg) {
    if (!msg)
        throw std::invalid_argument("The parameter msg was null");
    // Taking the block empties the message, so sending it again needs its parameters set again,
    // even after a failed run.
    run(msg->takeBlock(), K::SendMessage, nullptr);
}

void Endpoint::signup(const std::shared_ptr<SignupInfo>& info,
                      const std::shared_ptr<SignupCodeProvider>& provider) {
    if (!info)
        throw std::invalid_argument("The signupinfo was null");
    if (!provider)
        throw std::invalid_argument("The signup code provider was null");
    run(info->takeBlock(), K::Signup, provider);
}

void Endpoint::run(std::shared_ptr<commandline::ConfigBlock> block,
                   commandline::EnConfigParamKey mode,
                   const std::shared_ptr<SignupCodeProvider>& provider) {
    block->setEntry(mode, "");
    // Two quiet switches: only error lines print.
    block->appendEntry(K::Quiet, "");
    block->appendEntry(K::Quiet, "");
    // Held until the client returns or throws, so a send or signup on another thread waits here
    // for its turn.
    qorvel::commons::qvLockGuard lk(gRunLock);
    try {
        gClient->doRun_Embedded(std::move(block), provider);
    } catch (const commandline::NVXLParsingError& e) {
        throw ParameterException(std::string("A parameter is invalid: ") + e.what(),
                                 std::current_exception());
    } catch (const commandline::NVXLOperationException& e) {
        throw OperationException(std::string("The operation failed: ") + e.what(),
                                 std::current_exception());
    }
}

// The message is shared, not copied. Its parameters are taken only when the new thread reaches
// sendMessage, so changes made after this returns can still end up in the send.
void Endpoint::sendMessageInNewThread(const std::shared_ptr<OutboundMessage>& msg, int64_t callId,
                                      std::shared_ptr<SendMessageStatusCallback> callback) {
    if (!msg)
        throw std::invalid_argument("The parameter msg was null");
    auto thread =
        std::make_shared<SendMsgAsyncThread>(*this, msg, callId, std::move(callback), gThreadsList);
    // Registered before the start: a fast thread could otherwise deregister first, and its entry
    // would then stay and keep an unlimited wait from ending.
    gThreadsList->registerThread(thread);
    try {
        thread->start();
    } catch (...) {
        // No thread runs after a failed start, so nothing else would remove the entry.
        gThreadsList->deregister(thread);
        throw;
    }
}

}  // namespace norvane::api::v1
