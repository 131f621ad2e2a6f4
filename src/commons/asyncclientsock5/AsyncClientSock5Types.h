// The reconnecting client socket's callbacks, the reasons a connection ended, and its failures.
#pragma once

#include "commons/qorvelException.h"

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

namespace qorvel::asyncclientsock5 {

// Why an established connection ended. Only the seven constants exist.
class ACSDisconnectionReasonType {
public:
    static const ACSDisconnectionReasonType NetworkError;
    static const ACSDisconnectionReasonType EOF_;
    static const ACSDisconnectionReasonType CertificateException;
    static const ACSDisconnectionReasonType MalformedPacket;
    static const ACSDisconnectionReasonType ClientInternalError;
    static const ACSDisconnectionReasonType ClientInitiated;
    static const ACSDisconnectionReasonType Unknown;

    [[nodiscard]] const std::string& getInternalName() const { return gInternalName; }
    [[nodiscard]] const std::string& getDisplayName() const { return gDisplayName; }
    // The seven constants in declaration order.
    [[nodiscard]] static std::vector<const ACSDisconnectionReasonType*> values();
    bool operator==(const ACSDisconnectionReasonType& o) const { return this == &o; }

private:
    ACSDisconnectionReasonType(std::string internalName, std::string displayName)
        : gInternalName(std::move(internalName)), gDisplayName(std::move(displayName)) {}
    const std::string gInternalName;
    const std::string gDisplayName;
};

// The server ended the stream.
class qvSocketReceivedEOFException : public commons::qorvelException {
public:
    using commons::qorvelException::qorvelException;
};
// The read buffer would have to exceed its maximum, or has no free byte left.
class qvSocketPacketTooLargeException : public commons::qorvelException {
public:
    using commons::qorvelException::qorvelException;
};
// Every failure of send.
class qvSocketSendException : public commons::qorvelException {
public:
    using commons::qorvelException::qorvelException;
};
class qvUnusableConnectionException : public qvSocketSendException {
public:
    using qvSocketSendException::qvSocketSendException;
};
class qvSocketNotConnectedException : public qvUnusableConnectionException {
public:
    using qvUnusableConnectionException::qvUnusableConnectionException;
};

// The application's side; every call comes from the client's own thread.
class AsyncClientSock5Callbacks {
public:
    virtual ~AsyncClientSock5Callbacks() = default;
    // A connection attempt ended before the connection was usable.
    virtual void onClientSockConnectError(const std::exception_ptr& failure) = 0;
    virtual void onClientSockConnectedToServer() = 0;
    virtual void onClientSockDisconnectedFromServer(const ACSDisconnectionReasonType& reason) = 0;
    // buffer starts with count unconsumed bytes (it may be longer) and is valid during the
    // call only. Returns n > 0: n bytes consumed; 0: need more; -n: a packet needs n bytes.
    virtual int32_t onClientSockReceivedData(std::span<const uint8_t> buffer, int32_t count) = 0;
};

// Calls the application and reports and swallows what it throws.
class AsyncClientSock5CallbackStub {
public:
    explicit AsyncClientSock5CallbackStub(std::shared_ptr<AsyncClientSock5Callbacks> cb)
        : gCB(std::move(cb)) {}
    void onClientSockConnectError(const std::exception_ptr& failure) noexcept;
    void onClientSockConnectedToServer() noexcept;
    void onClientSockDisconnectedFromServer(const ACSDisconnectionReasonType& reason) noexcept;
    // 0 when the application throws.
    [[nodiscard]] int32_t onClientSockReceivedData(std::span<const uint8_t> buffer,
                                                   int32_t count) noexcept;

private:
    const std::shared_ptr<AsyncClientSock5Callbacks> gCB;
};

}  // namespace qorvel::asyncclientsock5
