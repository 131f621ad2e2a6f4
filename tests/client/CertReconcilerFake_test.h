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
#include "support/MockConnection.h"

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

    // For a thread that waits on this clock once after each pass (passes() counts the finished
    // ones): advances the clock once the thread sleeps, and returns true once the pass that the
    // advance wakes has run, a pass that saw the new time from its start. Every advance while
    // the thread runs goes through here, so that no earlier wake is still pending.
    bool advanceThenPass(int64_t ms, const std::function<int64_t()>& passes) {
        int64_t asleepAfter = 0;
        // Pass count unchanged around a wait begun after it: the thread sleeps in that wait.
        if (!eventually([&] {
                const int64_t before = passes();
                const bool waiting = clock->timedWaitsBegun() >= before;
                asleepAfter = passes();
                return before >= 1 && waiting && asleepAfter == before;
            }))
            return false;
        clock->advance(ms);
        return eventually([&] { return passes() > asleepAfter; });
    }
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

// A connection that records what the reconcilers ask of it: the shared mock, answering from
// these fields.
class FakeConnection : public ::testing::NiceMock<::norvane::testsupport::MockConnection> {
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

    FakeConnection() {
        using ::testing::_;
        using ::testing::Return;
        ON_CALL(*this, addPrivateKey(_)).WillByDefault([](std::shared_ptr<Key> key) {
            return key;
        });
        ON_CALL(*this, fetchCertForPhone(_)).WillByDefault([this](const std::string& phoneNum) {
            if (fetchFailure)
                std::rethrow_exception(fetchFailure);
            {
                std::lock_guard lk(lock_);
                phoneFetches_.push_back(phoneNum);
                changed_.notify_all();
            }
            if (onFetchPhone)
                onFetchPhone(phoneNum);
        });
        ON_CALL(*this, fetchCertForSubid(_)).WillByDefault([this](const crng::SubCertId& id) {
            std::lock_guard lk(lock_);
            subidFetches_.push_back(id.raw);
            changed_.notify_all();
        });
        ON_CALL(*this, getConnectedTimestamp()).WillByDefault(Return(11));
        ON_CALL(*this, getLastPingTime()).WillByDefault(Return(12));
        ON_CALL(*this, getLastPktTime()).WillByDefault(Return(13));
        ON_CALL(*this, getMyKey()).WillByDefault([this] { return myKey; });
        ON_CALL(*this, getSubid()).WillByDefault(Return(crng::SubCertId(77)));
        ON_CALL(*this, hasShutdown(_)).WillByDefault([](ShutdownInfo& info) {
            info.addNotShutdown("fake connection");
        });
        ON_CALL(*this, isAuthenticated()).WillByDefault([this] { return authenticated.load(); });
        ON_CALL(*this, login()).WillByDefault([this] { ++logins; });
        ON_CALL(*this, sendMessage(_, _)).WillByDefault([this](PktMessage& m, int32_t maxAge) {
            if (onSendMessage)
                onSendMessage(m);
            std::lock_guard lk(lock_);
            sent_.push_back({m.toBytes(), maxAge});
            changed_.notify_all();
            return maxAge < 0 ? int64_t{-1} : static_cast<int64_t>(sent_.size());
        });
        ON_CALL(*this, shutdownAsync()).WillByDefault([this] { ++shutdowns_; });
        ON_CALL(*this, signupOK()).WillByDefault(Return(true));
        ON_CALL(*this, signupState()).WillByDefault(Return(SignupState::COMPLETED));
        ON_CALL(*this, waitUntilAuthenticated(_)).WillByDefault(Return(true));
        ON_CALL(*this, waitUntilAuthenticatedOrIdle(_)).WillByDefault(Return(true));
        ON_CALL(*this, waitUntilIdle(_)).WillByDefault(Return(true));
    }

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

using testsupport::Certifier;
using testsupport::MemoryStore;

// What the reconciler tests share: the sender's identity (me) and a peer's, issued by one
// certifier, the manual clock, a scripted connection and a recorder of the events that reach the
// application.
class ReconcilerTest : public ::testing::Test {
protected:
    ReconcilerTest()
        : me(certifier.issue(0x11, 1001, 1)),
          peer(certifier.issue(0x22, 2002, 1)),
          conn(std::make_shared<FakeConnection>()),
          rec(std::make_shared<Recorder>()) {}

    // A message frame of ours as the peer reads it.
    std::shared_ptr<PktMessage> readAsPeer(const std::vector<uint8_t>& frame) const {
        MemoryStore store;
        store.certs[me.subId] = me.publicRecord;
        store.certs[peer.subId] = peer.privateRecord;
        return std::make_shared<PktMessage>(&store, frame);
    }

    Certifier certifier;
    Certifier::Identity me;
    Certifier::Identity peer;
    ManualClock clock;
    std::shared_ptr<FakeConnection> conn;
    std::shared_ptr<Recorder> rec;
};

}  // namespace norvane::client::recontest
