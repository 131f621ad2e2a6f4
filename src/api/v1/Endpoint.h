#pragma once

#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <memory>
#include <mutex>

#include "api/v1/AsyncThreadsList.h"
#include "api/v1/OutboundMessage.h"
#include "api/v1/SendMessageStatusCallback.h"
#include "api/v1/SignupCodeProvider.h"
#include "api/v1/SignupInfo.h"
#include "commons/qvLifetime.h"

namespace norvane::commandline {
class VelmorClClient;
}

namespace norvane::api::v1 {

// The process-wide entry of the embedding interface: sign-up and send for a host program, over
// one client object. Runs are serialised: one run at a time, so concurrent calls and background
// sends never share a run's parameters. The console is quiet; only error lines print.
class Endpoint {
public:
    // Created on first use, never destroyed.
    static Endpoint& getInstance();

    virtual int getNoOfSendMessageThreads();
    // std::invalid_argument "The parameter msg was null", ParameterException "A parameter is
    // invalid: ...", OperationException "The operation failed: ..."; other failures pass.
    virtual void sendMessage(const std::shared_ptr<OutboundMessage>& msg);
    // Returns at once; the outcome goes to the callback (may be null) on the send's thread.
    virtual void sendMessageInNewThread(const std::shared_ptr<OutboundMessage>& msg, int64_t callId,
                                        std::shared_ptr<SendMessageStatusCallback> callback);
    // std::invalid_argument "The signupinfo was null" (or for a null provider), then as
    // sendMessage.
    virtual void signup(const std::shared_ptr<SignupInfo>& info,
                        const std::shared_ptr<SignupCodeProvider>& provider);

    // Waits until no background send is running (ms < 0: without limit); true when none is.
    bool waitForSendThreads(int64_t ms);

    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

private:
    friend class qorvel::commons::qvProcessLifetime<Endpoint>;
    Endpoint();
    virtual ~Endpoint() = default;

    void run(std::shared_ptr<commandline::ConfigBlock> block, commandline::EnConfigParamKey mode,
             const std::shared_ptr<SignupCodeProvider>& provider);

    qorvel::commons::qvMutex gRunLock;
    std::unique_ptr<commandline::VelmorClClient> gClient QV_GUARDED_BY(gRunLock);
    std::shared_ptr<AsyncThreadsList> gThreadsList;
};

}  // namespace norvane::api::v1
