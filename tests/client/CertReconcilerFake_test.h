#pragma once

// Test support of the reconciler tests: a scripted connection, a recording receiver, a manual
// clock and a guard for the settable waits.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProtocolTestSupport.h"
#include "client/CertInfo.h"
#include "client/CertReconcilerPassThrough.h"
#include "client/EnMsgSendResultType.h"
#include "client/PktDeliveryReport.h"
#include "client/PktMessage.h"
#include "client/ShutdownInfo.h"
#include "client/SignupState.h"
#include "client/VelmorCallbacksWithOBAsync.h"
#include "client/VelmorException.h"
#include "client/iConnection.h"
#include "log2/Log.h"

namespace norvane::client::recontest {

// Only warnings and errors of the client log are printed by these tests.
inline const bool kQuietLog = (log2::Log::setDisplayPriority(log2::Log::WARN), true);

// Waits (bounded, generously) until pred holds; the bound only keeps a broken build from hanging.
template <class Lock, class CV, class Pred>
bool waitUntil(Lock& lk, CV& cv, Pred pred) {
    return cv.wait_for(lk, std::chrono::seconds(20), pred);
}

inline bool eventually(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A clock the test moves by hand.
struct ManualClock {
    std::shared_ptr<qorvel::commons::qvManualClock> clock =
        std::make_shared<qorvel::commons::qvManualClock>(0, 1'000'000);
    ReconcilerClock fn() { return clock; }
    void advance(int64_t ms) { clock->advance(ms); }
};

// Sets a settable wait for the test's lifetime.
class WaitGuard {
public:
    WaitGuard(std::atomic<int64_t>& slot, int64_t value) : slot_(slot), old_(slot.load()) {
        slot_ = value;
    }
    ~WaitGuard() { slot_ = old_; }

private:
    std::atomic<int64_t>& slot_;
    int64_t old_;
};

// A connection that records what the reconcilers ask of it.
class FakeConnection : public iConnection {
public:
    std::atomic<bool> authenticated{true};
    std::shared_ptr<Key> myKey;
    std::function<void(const std::string&)> onFetchPhone;  // runs inside fetchCertForPhone
    std::function<void(PktMessage&)> onSendMessage;        // may throw
    std::exception_ptr fetchFailure;                       // thrown by fetchCertForPhone

    struct Sent {
        std::vector<uint8_t> frame;
        int32_t maxAge;
    };

    std::vector<std::string> phoneFetches() const {
        std::lock_guard lk(lock_);
        return phoneFetches_;
    }
    std::vector<int64_t> subidFetches() const {
        std::lock_guard lk(lock_);
        return subidFetches_;
    }
    std::vector<Sent> sent() const {
        std::lock_guard lk(lock_);
        return sent_;
    }
    int shutdowns() const { return shutdowns_; }
    bool waitForPhoneFetches(size_t n) {
        std::unique_lock lk(lock_);
        return waitUntil(lk, changed_, [&] { return phoneFetches_.size() >= n; });
    }
    bool waitForSent(size_t n) {
        std::unique_lock lk(lock_);
        return waitUntil(lk, changed_, [&] { return sent_.size() >= n; });
    }

    std::shared_ptr<Key> addPrivateKey(std::shared_ptr<Key> key) override { return key; }
    void fetchCertForPhone(const std::string& phoneNum) override {
        if (fetchFailure)
            std::rethrow_exception(fetchFailure);
        {
            std::lock_guard lk(lock_);
            phoneFetches_.push_back(phoneNum);
            changed_.notify_all();
        }
        if (onFetchPhone)
            onFetchPhone(phoneNum);
    }
    void fetchCertForSubid(const crng::SubCertId& id) override {
        std::lock_guard lk(lock_);
        subidFetches_.push_back(id.raw);
        changed_.notify_all();
    }
    std::shared_ptr<Key> getCertForPhone(const std::string&) override { return nullptr; }
    std::shared_ptr<Key> getCertForSubid(const crng::SubCertId&) override { return nullptr; }
    std::optional<int64_t> getConnectedTimestamp() override { return 11; }
    std::optional<int64_t> getLastPingTime() override { return 12; }
    std::optional<int64_t> getLastPktTime() override { return 13; }
    std::shared_ptr<Key> getMyKey() override { return myKey; }
    std::optional<Bytes> getSignupCookie() override { return std::nullopt; }
    std::optional<crng::SubCertId> getSubid() override { return crng::SubCertId(77); }
    void hasShutdown(ShutdownInfo& info) override { info.addNotShutdown("fake connection"); }
    void holdObject(std::shared_ptr<void>) override {}
    void interruptReconnectDelay() override {}
    bool isAuthenticated() override { return authenticated; }
    void login() override { ++logins; }
    void requestPresenceInformation(const crng::SubCertId&) override {}
    void requestPresenceInformation(const crng::SubCertId&, int32_t) override {}
    void requestPresenceInformation(const crng::SubOnlyId&) override {}
    void requestPresenceInformation(const crng::SubOnlyId&, int32_t) override {}
    void resetReconnectDelay() override {}
    void saveMyKey() override {}
    void send(VelmorPacket&) override {}
    void send(VelmorPacket&, bool) override {}
    void send(PktMessage&) override {}
    void sendDeliveryReport(PktMessage&, int32_t, const std::optional<Bytes>&) override {}
    int64_t sendMessage(PktMessage& m, int32_t maxAge) override {
        if (onSendMessage)
            onSendMessage(m);
        std::lock_guard lk(lock_);
        sent_.push_back({m.toBytes(), maxAge});
        changed_.notify_all();
        return maxAge < 0 ? -1 : static_cast<int64_t>(sent_.size());
    }
    void setDestAddr(const std::string&, int32_t) override {}
    void shutdownAsync() override { ++shutdowns_; }
    void signupApi(const std::string&, const std::string&, CertInfo*) override {}
    void signupApiAuthCode(const std::string&) override {}
    void signupApp(const std::string&, const std::string&, const std::optional<std::string>&,
                   const std::optional<std::string>&) override {}
    void signupAppAuthCode(const std::string&) override {}
    bool signupOK() override { return true; }
    SignupState signupState() override { return SignupState::COMPLETED; }
    void waitUntilAuthenticated() override {}
    bool waitUntilAuthenticated(int64_t) override { return true; }
    void waitUntilAuthenticatedOrIdle() override {}
    bool waitUntilAuthenticatedOrIdle(int64_t) override { return true; }
    void waitUntilIdle() override {}
    bool waitUntilIdle(int64_t) override { return true; }

    std::atomic<int> logins{0};

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> phoneFetches_;
    std::vector<int64_t> subidFetches_;
    std::vector<Sent> sent_;
    std::atomic<int> shutdowns_{0};
};

// Records the events that reach the application.
class Recorder : public VelmorCallbacksWithOBAsync::Empty {
public:
    struct Result {
        int64_t id;
        EnMsgSendResultType type;
    };

    void onCertificateRsponse(const crng::SubCertId& id, const std::vector<uint8_t>&,
                              const std::optional<std::string>& phoneNum) override {
        note([&] { certAnswers.push_back(phoneNum.value_or("<none>") + "/" + id.toString()); });
    }
    void onCertificateResponseError(const std::optional<std::string>& phoneNum, int32_t code,
                                    const std::string&) override {
        note([&] {
            certErrors.push_back(phoneNum.value_or("<none>") + "/" + std::to_string(code));
        });
    }
    void onMessage(const std::shared_ptr<PktMessage>& m) override {
        note([&] { messages.push_back(m); });
    }
    void onDelivery(const std::shared_ptr<PktDeliveryReport>& r) override {
        note([&] { reports.push_back(r); });
    }
    void onAuthenticated() override {
        note([&] { ++authenticated; });
    }
    void onSendMessageResultOfOBAsync(int64_t id, EnMsgSendResultType type) override {
        note([&] { results.push_back({id, type}); });
        if (failResultsFor == id)
            throw std::runtime_error("receiver failed");
    }

    template <class F>
    void note(F f) {
        std::lock_guard lk(lock);
        f();
        changed.notify_all();
    }
    bool waitForResults(size_t n) {
        std::unique_lock lk(lock);
        return waitUntil(lk, changed, [&] { return results.size() >= n; });
    }
    std::map<int64_t, EnMsgSendResultType> resultMap() {
        std::lock_guard lk(lock);
        std::map<int64_t, EnMsgSendResultType> m;
        for (const auto& r : results)
            m[r.id] = r.type;
        return m;
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> certAnswers;
    std::vector<std::string> certErrors;
    std::vector<std::shared_ptr<PktMessage>> messages;
    std::vector<std::shared_ptr<PktDeliveryReport>> reports;
    std::vector<Result> results;
    int authenticated = 0;
    int64_t failResultsFor = -1;
};

}  // namespace norvane::client::recontest
