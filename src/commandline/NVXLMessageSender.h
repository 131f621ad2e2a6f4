#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/DataProvider.h"
#include "client/VelmorCallbacks.h"
#include "commandline/ConfigBlockStack.h"
#include "commons/FnResult.h"

namespace norvane::client {
class Connection;
class CertReconcilerInbound;
class CertReconcilerOutbound;
class PendingDestCert;
}  // namespace norvane::client

namespace norvane::commandline {

class VelmorClClient;

// The sender's own state; constants compare by identity.
class SenderState {
public:
    static const SenderState Down;
    static const SenderState WaitingForAuth;
    static const SenderState Authenticated;
    static const SenderState AuthFail;
    static const SenderState Disconnected;

    const std::string& getName() const { return gName; }
    bool operator==(const SenderState& other) const { return this == &other; }

    SenderState(const SenderState&) = delete;
    SenderState& operator=(const SenderState&) = delete;

private:
    explicit SenderState(std::string name) : gName(std::move(name)) {}
    std::string gName;
};

// The sending run: opens the identity file, builds the connection chain (connection, inbound
// and outbound certificate reconcilers), logs in and sends one end-to-end message to every
// destination. The certificates of all destinations are asked for at once; the messages go out
// in the destinations' order. The connection stays open after a send.
class NVXLMessageSender : public client::ForwardingVelmorCallbacks {
public:
    // Longest wait for the authentication result.
    static constexpr int64_t SERVERMAXLOGINTIMEMS = 10000;
    // Longest wait for the server to close after the session is ended in order: a round trip
    // on a slow network, with room.
    static constexpr int64_t SERVERMAXCLOSEMS = 3000;

    // Connects and authenticates; NVXLParsingError or NVXLOperationException otherwise.
    NVXLMessageSender(VelmorClClient* parent, std::shared_ptr<ConfigBlockStack> stack);
    ~NVXLMessageSender() override;
    NVXLMessageSender(const NVXLMessageSender&) = delete;
    NVXLMessageSender& operator=(const NVXLMessageSender&) = delete;

    virtual bool IsDown();
    virtual bool IsPhoneConnected();
    virtual void ShutdownWhenPossible();
    // Sends to every destination of the stack; NVXLParsingError for a bad msgid,
    // NVXLOperationException when no destination was sent to.
    virtual void sendMessage(std::shared_ptr<ConfigBlockStack> stack);
    // Polls every 500 ms until the sender is down or ms have passed; returns the down flag.
    virtual bool waitUntilDown(int64_t ms);
    // With true, sendMessage ends the session in order once every message is written (a run
    // that ends the process after it); the outcomes print after that end.
    void endSessionAfterSend(bool end) { gEndSessionAfterSend = end; }

    // The authentication wait: the state at its end.
    const SenderState& waitForStateChange();
    const SenderState& getState();

    // The login wait, for tests of the embedding interface; SERVERMAXLOGINTIMEMS by default.
    static inline std::atomic<int64_t> gLoginWaitMs{SERVERMAXLOGINTIMEMS};

private:
    // The receiver registered with the chain. It outlives the sender while the connection's
    // threads may still report, so it holds the state, not the sender. The sender's own events
    // go to it.
    struct Events;
    std::shared_ptr<client::VelmorCallbacks> eventReceiver() const override;

    void connectToServer();
    void sendMessagesToAllRecipients();
    // pending: the destination's certificate as already asked for; nullptr: asked for now.
    // sentTo: the certificate id the message went to, when it was handed over.
    qorvel::commons::FnResult sendPacket(const std::string& destination, const std::string& text,
                                         int64_t id, int32_t category,
                                         client::PendingDestCert* pending,
                                         std::optional<int64_t>& sentTo);

    VelmorClClient* gParent;  // kept, not consulted
    std::shared_ptr<ConfigBlockStack> gBlockStack;
    std::string gSignupFileName;
    std::shared_ptr<client::DataProvider> gDataProvider;
    std::shared_ptr<client::Connection> gRealConnection;
    std::shared_ptr<client::CertReconcilerInbound> gCertReconcilerInbound;
    std::shared_ptr<client::CertReconcilerOutbound> gCertReconcilerOutbound;
    std::shared_ptr<client::CertReconcilerOutbound> gConnection;
    std::optional<std::string> gCustomDestAddress;
    std::shared_ptr<Events> gEvents;
    bool gEndSessionAfterSend = false;
};

}  // namespace norvane::commandline
