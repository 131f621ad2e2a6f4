/*
 * Declares the set of events a connection raises and two ready-made ways to take part in them. The
 * interface is all pure virtual, so an implementer has to answer every event. A receiver that
 * cares about a few events starts from the do-nothing template and overrides those. An object
 * placed between connection and application starts from the forwarding class, which looks up its
 * target anew for each event and passes the arguments on. A new event therefore needs three edits
 * here: the pure declaration, the empty body and the forwarding body.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/DisconnectionReasonType.h"
#include "client/PresenceState.h"

namespace norvane::crng {
// Declarations are enough here because ids are only passed by reference; code that looks inside
// one must include its header.
class SubCertId;
class SubOnlyId;
}  // namespace norvane::crng

namespace norvane::client {

// Packets appear only as shared_ptr to a declared type, which keeps the packet headers out of
// everything that includes the callbacks.
class PktDeliveryReport;
class PktDeliveryReportAck;
class PktMessage;
class PktSendMessageResp;

// The events a connection reports to the application; raised on the connection's socket thread.
class VelmorCallbacks {
public:
    // Virtual so that an implementation can be destroyed through a pointer to this interface.
    virtual ~VelmorCallbacks() = default;

    // One received packet has been dispatched.
    virtual void afterPacket() = 0;
    virtual void onAuthFail(int32_t code, const std::string& message) = 0;
    virtual void onAuthenticated() = 0;
    // phoneNum is absent when the request was by certificate id.
    virtual void onCertificateResponseError(const std::optional<std::string>& phoneNum,
                                            int32_t code, const std::string& message) = 0;
    // phoneNum is optional here too, so a receiver has to test it before reading it. The
    // references hold for the call; a receiver that needs the id or the certificate bytes later
    // must copy them.
    virtual void onCertificateRsponse(const crng::SubCertId& id, const std::vector<uint8_t>& cert,
                                      const std::optional<std::string>& phoneNum) = 0;
    // The failure arrives as an exception_ptr, so a receiver that wants its type or text must
    // rethrow it with std::rethrow_exception inside a try block.
    virtual void onConnectError(std::exception_ptr cause) = 0;
    virtual void onConnected() = 0;
    // The pointer comes by reference: a receiver that keeps the report after returning must copy
    // the shared_ptr. The object itself is not const, so changes made to it are seen by everyone
    // else who holds it.
    virtual void onDelivery(const std::shared_ptr<PktDeliveryReport>& report) = 0;
    virtual void onDeliveryReportAck(const std::shared_ptr<PktDeliveryReportAck>& ack) = 0;
    virtual void onDisconnected(DisconnectionReasonType reason) = 0;
    virtual void onMessage(const std::shared_ptr<PktMessage>& message) = 0;
    // phoneNum and email are independent of each other; either, both or neither may be present.
    virtual void onPresenceResponse(const crng::SubOnlyId& subscriber, const crng::SubCertId& id,
                                    PresenceState state, const std::optional<std::string>& phoneNum,
                                    const std::optional<std::string>& email,
                                    int32_t staleSeconds) = 0;
    virtual void onSendMessageResp(const std::shared_ptr<PktSendMessageResp>& response) = 0;
    virtual void onSignupComplete() = 0;
    // requestType is the packet type of the refused request (10, 12, 14 or 16).
    virtual void onSignupError(int32_t requestType, int32_t code, const std::string& message) = 0;
    virtual void onSignupNeedPin() = 0;

    // Only declared here, because its base template derives from VelmorCallbacks and needs that
    // class complete; the definition follows further down.
    class Empty;
};

// Does nothing for every event of Callbacks (VelmorCallbacks or an extension of it).
template <class Callbacks>
class EmptyVelmorCallbacks : public Callbacks {
public:
    // The override on each body ties it to the interface: if a signature changes in one place
    // only, compilation fails instead of leaving a body that is never called. An extension that
    // adds events of its own must still supply bodies for those, as the template covers just the
    // events of VelmorCallbacks.
    void afterPacket() override {}
    void onAuthFail(int32_t, const std::string&) override {}
    void onAuthenticated() override {}
    void onCertificateResponseError(const std::optional<std::string>&, int32_t,
                                    const std::string&) override {}
    void onCertificateRsponse(const crng::SubCertId&, const std::vector<uint8_t>&,
                              const std::optional<std::string>&) override {}
    void onConnectError(std::exception_ptr) override {}
    void onConnected() override {}
    void onDelivery(const std::shared_ptr<PktDeliveryReport>&) override {}
    void onDeliveryReportAck(const std::shared_ptr<PktDeliveryReportAck>&) override {}
    void onDisconnected(DisconnectionReasonType) override {}
    void onMessage(const std::shared_ptr<PktMessage>&) override {}
    void onPresenceResponse(const crng::SubOnlyId&, const crng::SubCertId&, PresenceState,
                            const std::optional<std::string>&, const std::optional<std::string>&,
                            int32_t) override {}
    void onSendMessageResp(const std::shared_ptr<PktSendMessageResp>&) override {}
    void onSignupComplete() override {}
    void onSignupError(int32_t, int32_t, const std::string&) override {}
    void onSignupNeedPin() override {}
};

// Does nothing for every event.
class VelmorCallbacks::Empty : public EmptyVelmorCallbacks<VelmorCallbacks> {};

// Passes every event on to the receiver eventReceiver() gives (never null), for the objects that
// stand between the connection and the application; they override the events they act on.
class ForwardingVelmorCallbacks : public VelmorCallbacks {
public:
    // The shared_ptr returned by eventReceiver() is a temporary that lasts to the end of the full
    // expression, and this keeps the target alive during the call. It is dereferenced unchecked,
    // so an implementation returning null would crash here. Two events in a row may reach
    // different receivers if the target is swapped between them.
    void afterPacket() override { eventReceiver()->afterPacket(); }
    void onAuthFail(int32_t code, const std::string& message) override {
        eventReceiver()->onAuthFail(code, message);
    }
    void onAuthenticated() override { eventReceiver()->onAuthenticated(); }
    void onCertificateResponseError(const std::optional<std::string>& phoneNum, int32_t code,
                                    const std::string& message) override {
        // An absent phoneNum is passed on as absent, so the final receiver can still tell a
        // request by id from one by number.
        eventReceiver()->onCertificateResponseError(phoneNum, code, message);
    }
    void onCertificateRsponse(const crng::SubCertId& id, const std::vector<uint8_t>& cert,
                              const std::optional<std::string>& phoneNum) override {
        eventReceiver()->onCertificateRsponse(id, cert, phoneNum);
    }
    void onConnectError(std::exception_ptr cause) override {
        // cause is this method's own copy, so it can be moved on; it must not be read after this
        // line.
        eventReceiver()->onConnectError(std::move(cause));
    }
    void onConnected() override { eventReceiver()->onConnected(); }
    void onDelivery(const std::shared_ptr<PktDeliveryReport>& report) override {
        eventReceiver()->onDelivery(report);
    }
    void onDeliveryReportAck(const std::shared_ptr<PktDeliveryReportAck>& ack) override {
        eventReceiver()->onDeliveryReportAck(ack);
    }
    void onDisconnected(DisconnectionReasonType reason) override {
        // Nothing is caught in these bodies: an exception thrown by the receiver travels back to
        // whoever raised the event.
        eventReceiver()->onDisconnected(reason);
    }
    void onMessage(const std::shared_ptr<PktMessage>& message) override {
        eventReceiver()->onMessage(message);
    }
    void onPresenceResponse(const crng::SubOnlyId& subscriber, const crng::SubCertId& id,
                            PresenceState state, const std::optional<std::string>& phoneNum,
                            const std::optional<std::string>& email,
                            int32_t staleSeconds) override {
        eventReceiver()->onPresenceResponse(subscriber, id, state, phoneNum, email, staleSeconds);
    }
    void onSendMessageResp(const std::shared_ptr<PktSendMessageResp>& response) override {
        eventReceiver()->onSendMessageResp(response);
    }
    void onSignupComplete() override { eventReceiver()->onSignupComplete(); }
    void onSignupError(int32_t requestType, int32_t code, const std::string& message) override {
        eventReceiver()->onSignupError(requestType, code, message);
    }
    // A subclass that overrides an event replaces the forwarding for it, and must call the base
    // method itself if the application should still hear of the event.
    void onSignupNeedPin() override { eventReceiver()->onSignupNeedPin(); }

protected:
    // Held for the call: a receiver replaced meanwhile lives until it returns.
    virtual std::shared_ptr<VelmorCallbacks> eventReceiver() const = 0;
};

}  // namespace norvane::client
