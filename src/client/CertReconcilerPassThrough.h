#pragma once

#include "commons/qvThreadSafety.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/DataProvider.h"
#include "client/ShutdownInfo.h"
#include "client/VelmorCallbacks.h"
#include "client/iConnection.h"
#include "commons/qvClock.h"
#include "commons/qvThreadNames.h"
#include "crng/BadKey.h"
#include "crng/Crng25519.h"

namespace norvane::client {

// The reconcilers measure their periods on its steady milliseconds.
using ReconcilerClock = std::shared_ptr<qorvel::commons::qvClock>;

// The key of a certificate record, or nullptr when the record is not a certificate signed by
// the certifier: the record's constructor checks the certifier's signature, and a malformed
// record is refused alike. A missing certifier setting is raised as itself (CryptoException).
inline std::shared_ptr<crng::Crng25519::Key> certifiedKey(const std::vector<uint8_t>& record) {
    try {
        return std::make_shared<crng::Crng25519::Key>(std::span<const uint8_t>(record));
    } catch (const crng::BadKey&) {
        return nullptr;  // a refused record is "no certificate"; the callers report that
    }
}

// Common part of the certificate reconcilers: wraps a connection and passes every operation on
// to it, and receives the connection's events and passes each on to the application's receiver
// (of type CB). The reconcilers override the operations and events they act on.
template <class CB>
class CertReconcilerPassThrough : public iConnection, public ForwardingVelmorCallbacks {
public:
    CertReconcilerPassThrough(std::shared_ptr<iConnection> conn, std::shared_ptr<DataProvider> dp,
                              std::shared_ptr<CB> empty)
        : gConn(std::move(conn)),
          dataProvider(std::move(dp)),
          cbEmpty(empty),
          gCallback(std::move(empty)) {}

    // nullptr restores the reconciler's own do-nothing receiver. Not passed to the connection.
    virtual void setCallback(std::shared_ptr<CB> receiver) {
        qorvel::commons::qvLockGuard lk(cbLock_);
        gCallback = receiver ? std::move(receiver) : cbEmpty;
    }
    virtual void clearCallback() { setCallback(nullptr); }

    // iConnection, passed on to the wrapped connection.
    std::shared_ptr<Key> addPrivateKey(std::shared_ptr<Key> key) override {
        return gConn->addPrivateKey(std::move(key));
    }
    void fetchCertForPhone(const std::string& phoneNum) override {
        gConn->fetchCertForPhone(phoneNum);
    }
    void fetchCertsForPhones(const std::vector<std::string>& phoneNums) override {
        gConn->fetchCertsForPhones(phoneNums);
    }
    void fetchCertForSubid(const crng::SubCertId& id) override { gConn->fetchCertForSubid(id); }
    std::shared_ptr<Key> getCertForPhone(const std::string& phoneNum) override {
        return gConn->getCertForPhone(phoneNum);
    }
    std::shared_ptr<Key> getCertForSubid(const crng::SubCertId& id) override {
        return gConn->getCertForSubid(id);
    }
    std::optional<int64_t> getConnectedTimestamp() override {
        return gConn->getConnectedTimestamp();
    }
    std::optional<int64_t> getLastPingTime() override { return gConn->getLastPingTime(); }
    std::optional<int64_t> getLastPktTime() override { return gConn->getLastPktTime(); }
    std::shared_ptr<Key> getMyKey() override { return gConn->getMyKey(); }
    std::optional<Bytes> getSignupCookie() override { return gConn->getSignupCookie(); }
    std::optional<crng::SubCertId> getSubid() override { return gConn->getSubid(); }
    void hasShutdown(ShutdownInfo& info) override { gConn->hasShutdown(info); }
    void holdObject(std::shared_ptr<void> o) override { gConn->holdObject(std::move(o)); }
    void interruptReconnectDelay() override { gConn->interruptReconnectDelay(); }
    bool isAuthenticated() override { return gConn->isAuthenticated(); }
    void login() override { gConn->login(); }
    void requestPresenceInformation(const crng::SubCertId& id) override {
        gConn->requestPresenceInformation(id);
    }
    void requestPresenceInformation(const crng::SubCertId& id, int32_t staleTime) override {
        gConn->requestPresenceInformation(id, staleTime);
    }
    void requestPresenceInformation(const crng::SubOnlyId& id) override {
        gConn->requestPresenceInformation(id);
    }
    void requestPresenceInformation(const crng::SubOnlyId& id, int32_t staleTime) override {
        gConn->requestPresenceInformation(id, staleTime);
    }
    void resetReconnectDelay() override { gConn->resetReconnectDelay(); }
    void saveMyKey() override { gConn->saveMyKey(); }
    void send(VelmorPacket& p) override { gConn->send(p); }
    void send(VelmorPacket& p, bool log) override { gConn->send(p, log); }
    void send(PktMessage& m) override { gConn->send(m); }
    void sendDeliveryReport(PktMessage& m, int32_t status,
                            const std::optional<Bytes>& info) override {
        gConn->sendDeliveryReport(m, status, info);
    }
    int64_t sendMessage(PktMessage& m, int32_t maxAge) override {
        return gConn->sendMessage(m, maxAge);
    }
    void setDestAddr(const std::string& host, int32_t port) override {
        gConn->setDestAddr(host, port);
    }
    void shutdownAsync() override { gConn->shutdownAsync(); }
    void signupApi(const std::string& email, const std::string& language, CertInfo* info) override {
        gConn->signupApi(email, language, info);
    }
    void signupApiAuthCode(const std::string& code) override { gConn->signupApiAuthCode(code); }
    void signupApp(const std::string& phoneNum, const std::string& language,
                   const std::optional<std::string>& rebrandId,
                   const std::optional<std::string>& applicationId) override {
        gConn->signupApp(phoneNum, language, rebrandId, applicationId);
    }
    void signupAppAuthCode(const std::string& code) override { gConn->signupAppAuthCode(code); }
    bool signupOK() override { return gConn->signupOK(); }
    SignupState signupState() override { return gConn->signupState(); }
    void waitUntilAuthenticated() override { gConn->waitUntilAuthenticated(); }
    bool waitUntilAuthenticated(int64_t ms) override { return gConn->waitUntilAuthenticated(ms); }
    void waitUntilAuthenticatedOrIdle() override { gConn->waitUntilAuthenticatedOrIdle(); }
    bool waitUntilAuthenticatedOrIdle(int64_t ms) override {
        return gConn->waitUntilAuthenticatedOrIdle(ms);
    }
    void waitUntilIdle() override { gConn->waitUntilIdle(); }
    bool waitUntilIdle(int64_t ms) override { return gConn->waitUntilIdle(ms); }

protected:
    // The current receiver; never null.
    std::shared_ptr<CB> receiver() const {
        qorvel::commons::qvLockGuard lk(cbLock_);
        return gCallback;
    }
    // The events not overridden are passed on to it.
    std::shared_ptr<VelmorCallbacks> eventReceiver() const override { return receiver(); }

    const std::shared_ptr<iConnection> gConn;
    const std::shared_ptr<DataProvider> dataProvider;

private:
    const std::shared_ptr<CB> cbEmpty;
    mutable qorvel::commons::qvMutex cbLock_;  // never held while calling out
    std::shared_ptr<CB> gCallback QV_GUARDED_BY(cbLock_);
};

}  // namespace norvane::client
