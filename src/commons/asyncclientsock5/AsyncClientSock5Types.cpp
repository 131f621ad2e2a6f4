/*
 * Defines the fixed disconnection reasons and the stub through which the client calls the
 * application. A reason is identified by its address, so code passes references or pointers to
 * these static objects and compares them without looking at the texts. Each stub method forwards
 * to the application's callback object inside a try block; whatever is thrown there is reported
 * and goes no further, so the calling thread carries on.
 */
#include "commons/asyncclientsock5/AsyncClientSock5Types.h"

#include "commons/qorvelComn_Diagnostics.h"

namespace qorvel::asyncclientsock5 {

namespace qorvelComn = commons::qorvelComn;

const ACSDisconnectionReasonType ACSDisconnectionReasonType::NetworkError{"NetworkError",
                                                                          "Network error"};
const ACSDisconnectionReasonType ACSDisconnectionReasonType::EOF_{"EOF",
                                                                  "Received EOF on connection"};
const ACSDisconnectionReasonType ACSDisconnectionReasonType::CertificateException{
    "CertificateException", "Certificate error while connecting to server"};
const ACSDisconnectionReasonType ACSDisconnectionReasonType::MalformedPacket{"MalformedPacket",
                                                                             "Malformed packet"};
const ACSDisconnectionReasonType ACSDisconnectionReasonType::ClientInternalError{
    "ClientInternalError", "Internal error"};
const ACSDisconnectionReasonType ACSDisconnectionReasonType::ClientInitiated{
    "ClientInitiated", "Connection closed by client"};
const ACSDisconnectionReasonType ACSDisconnectionReasonType::Unknown{"Unknown", "Unknown"};

// Builds a fresh vector per call, but the pointers stay valid for as long as the static constants
// live. A new constant has to be added here by hand, in declaration order.
std::vector<const ACSDisconnectionReasonType*> ACSDisconnectionReasonType::values() {
    return {
        &NetworkError,    &EOF_,   &CertificateException, &MalformedPacket, &ClientInternalError,
        &ClientInitiated, &Unknown};
}

void AsyncClientSock5CallbackStub::onClientSockConnectError(
    const std::exception_ptr& failure) noexcept {
    // Catching everything matters because the method is noexcept: an exception that left it would
    // terminate the process.
    try {
        gCB->onClientSockConnectError(failure);
    } catch (...) {
        qorvelComn::ierr("Error in onClientSockConnectError. Ignoring.", std::current_exception());
    }
}

void AsyncClientSock5CallbackStub::onClientSockConnectedToServer() noexcept {
    try {
        gCB->onClientSockConnectedToServer();
    } catch (...) {
        qorvelComn::ierr("Error in onClientSockConnectedToServer. Ignoring.",
                         std::current_exception());
    }
}

void AsyncClientSock5CallbackStub::onClientSockDisconnectedFromServer(
    const ACSDisconnectionReasonType& reason) noexcept {
    try {
        gCB->onClientSockDisconnectedFromServer(reason);
    } catch (...) {
        qorvelComn::ierr("Error in onClientSockDisconnectedFromServer. Ignoring.",
                         std::current_exception());
    }
}

int32_t AsyncClientSock5CallbackStub::onClientSockReceivedData(std::span<const uint8_t> buffer,
                                                               int32_t count) noexcept {
    try {
        // The answer passes through unchanged, sign included: -300 still means that a packet needs
        // 300 bytes.
        return gCB->onClientSockReceivedData(buffer, count);
    } catch (...) {
        qorvelComn::ierr("Error in onClientSockReceivedPacket. Ignoring.",
                         std::current_exception());
        // 0 is the "need more" answer, so a callback that throws counts as having consumed
        // nothing.
        return 0;
    }
}

}  // namespace qorvel::asyncclientsock5
