#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/SignupState.h"
#include "crng/Crng25519.h"
#include "crng/SubCertId.h"
#include "crng/SubOnlyId.h"

namespace norvane::client {

class CertInfo;
class PktMessage;
class ShutdownInfo;
class VelmorPacket;

// The operations of a connection to the service; implemented by the connection and by the
// objects that wrap one. Time stamps are milliseconds since the epoch; absent values are
// std::nullopt or nullptr. Send failures are PacketSendException (or its subclasses).
class iConnection {
public:
    using Key = crng::Crng25519::Key;
    using Bytes = std::vector<uint8_t>;

    virtual ~iConnection() = default;

    // Gives the identity's own certificate its private part; any other key comes back unchanged.
    virtual std::shared_ptr<Key> addPrivateKey(std::shared_ptr<Key> key) = 0;
    virtual void fetchCertForPhone(const std::string& phoneNum) = 0;
    // The requests for several numbers; a connection may write them all at once.
    virtual void fetchCertsForPhones(const std::vector<std::string>& phoneNums) {
        for (const std::string& phoneNum : phoneNums)
            fetchCertForPhone(phoneNum);
    }
    // At most one request per id and socket connection.
    virtual void fetchCertForSubid(const crng::SubCertId& id) = 0;
    // The stored, certified key; otherwise a fetch is started and nullptr returned.
    virtual std::shared_ptr<Key> getCertForPhone(const std::string& phoneNum) = 0;
    virtual std::shared_ptr<Key> getCertForSubid(const crng::SubCertId& id) = 0;
    virtual std::optional<int64_t> getConnectedTimestamp() = 0;
    virtual std::optional<int64_t> getLastPingTime() = 0;
    virtual std::optional<int64_t> getLastPktTime() = 0;
    virtual std::shared_ptr<Key> getMyKey() = 0;
    virtual std::optional<Bytes> getSignupCookie() = 0;
    virtual std::optional<crng::SubCertId> getSubid() = 0;
    virtual void hasShutdown(ShutdownInfo& info) = 0;
    // Keeps o referenced until shutdownAsync.
    virtual void holdObject(std::shared_ptr<void> o) = 0;
    virtual void interruptReconnectDelay() = 0;
    virtual bool isAuthenticated() = 0;
    virtual void login() = 0;
    virtual void requestPresenceInformation(const crng::SubCertId& id) = 0;
    virtual void requestPresenceInformation(const crng::SubCertId& id, int32_t staleTime) = 0;
    virtual void requestPresenceInformation(const crng::SubOnlyId& id) = 0;
    virtual void requestPresenceInformation(const crng::SubOnlyId& id, int32_t staleTime) = 0;
    virtual void resetReconnectDelay() = 0;
    virtual void saveMyKey() = 0;
    virtual void send(VelmorPacket& p) = 0;
    virtual void send(VelmorPacket& p, bool log) = 0;
    virtual void send(PktMessage& m) = 0;
    virtual void sendDeliveryReport(PktMessage& m, int32_t status,
                                    const std::optional<Bytes>& info) = 0;
    // Negative maxAge: the bare message goes out and -1 is returned; otherwise a send request
    // with a new request id (returned).
    virtual int64_t sendMessage(PktMessage& m, int32_t maxAge) = 0;
    virtual void setDestAddr(const std::string& host, int32_t port) = 0;
    virtual void shutdownAsync() = 0;
    // info may be null.
    virtual void signupApi(const std::string& email, const std::string& language,
                           CertInfo* info) = 0;
    virtual void signupApiAuthCode(const std::string& code) = 0;
    virtual void signupApp(const std::string& phoneNum, const std::string& language,
                           const std::optional<std::string>& rebrandId,
                           const std::optional<std::string>& applicationId) = 0;
    virtual void signupAppAuthCode(const std::string& code) = 0;
    virtual bool signupOK() = 0;
    virtual SignupState signupState() = 0;
    // The waits end in the wanted states or in SHUTDOWN; ms 0 waits without a limit; false when
    // the time ran out.
    virtual void waitUntilAuthenticated() = 0;
    virtual bool waitUntilAuthenticated(int64_t ms) = 0;
    virtual void waitUntilAuthenticatedOrIdle() = 0;
    virtual bool waitUntilAuthenticatedOrIdle(int64_t ms) = 0;
    virtual void waitUntilIdle() = 0;
    virtual bool waitUntilIdle(int64_t ms) = 0;
};

}  // namespace norvane::client
