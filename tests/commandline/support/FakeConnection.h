// A scripted stand-in for a connection: answers the sign-up run's calls from its fields and
// records what the run asked for.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/CertInfo.h"
#include "client/ShutdownInfo.h"
#include "client/iConnection.h"

namespace norvane::commandline::testing {

class FakeConnection : public client::iConnection {
public:
    // Answers, consumed in order (the last one repeats).
    std::deque<bool> idleAnswers{true};
    std::deque<bool> signupOkAnswers{true};
    client::SignupState state = client::SignupState::COMPLETED;
    bool authOrIdleAnswer = true;
    bool authenticated = true;
    std::optional<crng::SubCertId> subid = crng::SubCertId(42);
    std::function<void()> onLogin;  // may throw

    // What the run did.
    std::optional<std::pair<std::string, int32_t>> destAddr;
    std::string email, language, nickname, code;
    std::vector<uint8_t> logo;
    int logins = 0, shutdowns = 0;

    static bool next(std::deque<bool>& answers) {
        const bool v = answers.front();
        if (answers.size() > 1)
            answers.pop_front();
        return v;
    }

    std::shared_ptr<Key> addPrivateKey(std::shared_ptr<Key> key) override { return key; }
    void fetchCertForPhone(const std::string&) override {}
    void fetchCertForSubid(const crng::SubCertId&) override {}
    std::shared_ptr<Key> getCertForPhone(const std::string&) override { return nullptr; }
    std::shared_ptr<Key> getCertForSubid(const crng::SubCertId&) override { return nullptr; }
    std::optional<int64_t> getConnectedTimestamp() override { return std::nullopt; }
    std::optional<int64_t> getLastPingTime() override { return std::nullopt; }
    std::optional<int64_t> getLastPktTime() override { return std::nullopt; }
    std::shared_ptr<Key> getMyKey() override { return nullptr; }
    std::optional<Bytes> getSignupCookie() override { return std::nullopt; }
    std::optional<crng::SubCertId> getSubid() override { return subid; }
    void hasShutdown(client::ShutdownInfo&) override {}
    void holdObject(std::shared_ptr<void>) override {}
    void interruptReconnectDelay() override {}
    bool isAuthenticated() override { return authenticated; }
    void login() override {
        ++logins;
        if (onLogin)
            onLogin();
    }
    void requestPresenceInformation(const crng::SubCertId&) override {}
    void requestPresenceInformation(const crng::SubCertId&, int32_t) override {}
    void requestPresenceInformation(const crng::SubOnlyId&) override {}
    void requestPresenceInformation(const crng::SubOnlyId&, int32_t) override {}
    void resetReconnectDelay() override {}
    void saveMyKey() override {}
    void send(client::VelmorPacket&) override {}
    void send(client::VelmorPacket&, bool) override {}
    void send(client::PktMessage&) override {}
    void sendDeliveryReport(client::PktMessage&, int32_t, const std::optional<Bytes>&) override {}
    int64_t sendMessage(client::PktMessage&, int32_t) override { return -1; }
    void setDestAddr(const std::string& host, int32_t port) override { destAddr = {host, port}; }
    void shutdownAsync() override { ++shutdowns; }
    void signupApi(const std::string& e, const std::string& lang, client::CertInfo* info) override {
        email = e;
        language = lang;
        if (info) {
            nickname = info->nickname.get().value_or("");
            logo = info->logo.get().value_or(std::vector<uint8_t>{});
        }
    }
    void signupApiAuthCode(const std::string& c) override { code = c; }
    void signupApp(const std::string&, const std::string&, const std::optional<std::string>&,
                   const std::optional<std::string>&) override {}
    void signupAppAuthCode(const std::string&) override {}
    bool signupOK() override { return next(signupOkAnswers); }
    client::SignupState signupState() override { return state; }
    void waitUntilAuthenticated() override {}
    bool waitUntilAuthenticated(int64_t) override { return authOrIdleAnswer; }
    void waitUntilAuthenticatedOrIdle() override {}
    bool waitUntilAuthenticatedOrIdle(int64_t) override { return authOrIdleAnswer; }
    void waitUntilIdle() override {}
    bool waitUntilIdle(int64_t) override { return next(idleAnswers); }
};

}  // namespace norvane::commandline::testing
