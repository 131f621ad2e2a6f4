// Asynchronous outbound reconciler over a scripted connection: queues, result events, expiry,
// shutdown.
#include <gtest/gtest.h>

#include "CertReconcilerFake_test.h"
#include "client/CertReconcilerOutboundAsync.h"
#include "client/MsgBody.h"
#include "client/VelmorJClientComn.h"
#include "crng/CryptoException.h"

namespace norvane::client {
namespace {

using namespace recontest;
using R = EnMsgSendResultType;
using Results = std::map<int64_t, EnMsgSendResultType>;

class AsyncTest : public ReconcilerTest {
protected:
    // The fixture gives the connection our key. Tests that replace the connection have to set it
    // again.
    AsyncTest() { conn->myKey = me.key; }

    // The reconcilers' threads hold them until shut down, and they read the fixture's clock.
    ~AsyncTest() override {
        for (const auto& weak : made) {
            // The strong reference lives only for this if statement. Held any longer, it would
            // keep the reconciler alive and the wait for expiry would fail.
            if (auto r = weak.lock())
                r->shutdownAsync();
            EXPECT_TRUE(recontest::eventually([&] { return weak.expired(); }));
        }
        // A reconciler's last reference may go on its own thread, which then still releases the
        // connection after the weak reference has expired.
        EXPECT_TRUE(recontest::eventually([&] { return conn.use_count() == 1; }));
    }

    // Without a receiver the fixture's recorder is used. Each reconciler is noted in made so that
    // the destructor can shut it down and wait for its thread.
    std::shared_ptr<CertReconcilerOutboundAsync> make(
        std::shared_ptr<VelmorCallbacksWithOBAsync> receiver = nullptr) {
        auto r = CertReconcilerOutboundAsync::create(conn, nullptr, clock.fn());
        r->setCallback(receiver ? std::move(receiver) : rec);
        made.push_back(r);
        return r;
    }
    // Reads the frame as its addressee. The body must be a MsgBody; an unset text counts as empty.
    std::string textOf(const std::vector<uint8_t>& frame) {
        return readAsPeer(frame)->getBody()->body.getAs<MsgBody>()->contents.get().value_or("");
    }

    // Weak, because a strong reference here would itself keep the reconcilers alive and the
    // destructor would wait in vain.
    std::vector<std::weak_ptr<CertReconcilerOutboundAsync>> made;
};

TEST_F(AsyncTest, ResultEventsFollowTheAnswerAndTheSend) {
    Certifier other(0x77);
    auto stranger = other.issue(0x33, 2002, 1);
    // Puts the fixture's certifier back after the other one has issued, so that the peer's record
    // is accepted and the stranger's is not.
    crng::Crng25519::setMaster(certifier.key);
    using Answer = std::function<void(CertReconcilerOutboundAsync&)>;
    const Answer goodCert = [&](auto& r) {
        r.onCertificateRsponse(crng::SubCertId(peer.subId), peer.publicRecord, std::string("555"));
    };
    struct Row {
        const char* name;
        Answer answer;
        // Called for each message the connection is asked to send. A throw makes that send fail;
        // null lets the sends succeed.
        std::function<void(PktMessage&)> onSend;
        // Expected result events by message id. A message that went out has no event, so the plain
        // "certificate" row expects an empty map.
        Results results;
        std::vector<std::string> sentTexts;
        // The id whose result event makes the receiver fail; -1 matches neither of the two ids
        // used.
        int64_t receiverFailsFor = -1;
    };
    const std::vector<Row> rows = {
        {"certificate", goodCert, nullptr, {}, {"first", "second"}},
        {"error answer",
         [](auto& r) {
             r.onCertificateResponseError(std::string("555"), 132, "Invalid phone number");
         },
         nullptr,
         {{1, R::CertificateDoesNotExist}, {2, R::CertificateDoesNotExist}},
         {}},
        {"answer without bytes",
         [&](auto& r) {
             r.onCertificateRsponse(crng::SubCertId(peer.subId), {}, std::string("555"));
         },
         nullptr,
         {{1, R::CertificateDoesNotExist}, {2, R::CertificateDoesNotExist}},
         {}},
        {"record of another certifier",
         [&](auto& r) {
             // The number is the right one, so the answer reaches the queue. Both messages fail
             // because the record is refused, not because the answer is unmatched.
             r.onCertificateRsponse(crng::SubCertId(peer.subId), stranger.publicRecord,
                                    std::string("555"));
         },
         nullptr,
         {{1, R::CertificateDoesNotExist}, {2, R::CertificateDoesNotExist}},
         {}},
        {"send of one message fails",
         goodCert,
         [](PktMessage& m) {
             // Only message 1 fails and is reported as Other. The pass goes on, so message 2 is
             // still sent from the same queue.
             if (m.getMsgSeq() == 1)
                 throw SocketNotConnectedException("not connected");
         },
         {{1, R::Other}},
         {"second"}},
        {"crypto failure drops what is not yet sent",
         goodCert,
         [](PktMessage& m) {
             // Message 1 is already out when this throws, so message 2 alone is reported.
             if (m.getMsgSeq() == 2)
                 throw crng::CryptoException("signing failed");
         },
         {{2, R::Other}},
         {"first"}},
        {"a failing receiver still gets the other reports",
         [](auto& r) {
             // The receiver fails on the event for id 1, and the event for id 2 has to arrive all
             // the same.
             r.onCertificateResponseError(std::string("555"), 132, "Invalid phone number");
         },
         nullptr,
         {{1, R::CertificateDoesNotExist}, {2, R::CertificateDoesNotExist}},
         {},
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new connection and recorder for each row keep earlier requests, frames and results out
        // of the counts. Both must be in place before make(), which hands them to the reconciler.
        conn = std::make_shared<FakeConnection>();
        conn->myKey = me.key;
        conn->onSendMessage = row.onSend;
        rec = std::make_shared<Recorder>();
        rec->failResultsFor = row.receiverFailsFor;
        auto r = make();
        r->sendAMessage_AsyncGetDestCert(std::string("555"), std::string("first"), 1, 4, -1);
        r->sendAMessage_AsyncGetDestCert(std::string("555"), std::string("second"), 2, 4, -1);
        // Two messages to one number share a queue, so the second one asks for nothing.
        EXPECT_EQ(conn->phoneFetches(), std::vector<std::string>{"555"});
        row.answer(*r);
        // Sends and result events come from the reconciler's own thread, so they are awaited.
        // Where a row expects none, these waits prove little; the comparison after the shutdown
        // does.
        ASSERT_TRUE(rec->waitForResults(row.results.size()));
        ASSERT_TRUE(conn->waitForSent(row.sentTexts.size()));
        ASSERT_TRUE(recontest::eventually([&] { return r->getWaitingEntryCount() == 0; }));
        r->shutdownAsync();
        ASSERT_TRUE(recontest::eventually([&] { return r->isDown(); }));
        EXPECT_EQ(rec->resultMap(), row.results);  // nothing further, not even at shutdown
        std::vector<std::string> texts;
        for (const auto& s : conn->sent())
            texts.push_back(textOf(s.frame));
        EXPECT_EQ(texts, row.sentTexts);
    }
}

TEST_F(AsyncTest, CertificateRequestsAreSuppressedForThirtySeconds) {
    auto r = make();
    r->sendAMessage_AsyncGetDestCert(std::string("555"), std::string("a"), 1, 0, -1);
    // At 10000 ms the first request still counts, so "b" only joins the queue. At 31000 ms it no
    // longer does, and "c" triggers the second request although no answer has come.
    clock.advance(10000);
    r->sendAMessage_AsyncGetDestCert(std::string("555"), std::string("b"), 2, 0, -1);
    EXPECT_EQ(conn->phoneFetches().size(), 1u);
    clock.advance(21000);
    r->sendAMessage_AsyncGetDestCert(std::string("555"), std::string("c"), 3, 0, -1);
    EXPECT_EQ(conn->phoneFetches().size(), 2u);
}

TEST_F(AsyncTest, AMessageWithAQueuedIdReplacesIt) {
    auto r = make();
    r->sendAMessage_AsyncGetDestCert(std::string("555"), std::string("old"), 1, 0, 0);
    r->sendAMessage_AsyncGetDestCert(std::string("555"), std::string("retry"), 1, 0, 0);
    r->onCertificateRsponse(crng::SubCertId(peer.subId), peer.publicRecord, std::string("555"));
    ASSERT_TRUE(conn->waitForSent(1));
    // Counting waits for the end of the thread. A surviving "old" would then show up either as a
    // second frame or as a result event.
    r->shutdownAsync();
    ASSERT_TRUE(recontest::eventually([&] { return r->isDown(); }));
    ASSERT_EQ(conn->sent().size(), 1u);
    EXPECT_EQ(textOf(conn->sent()[0].frame), "retry");
    EXPECT_EQ(conn->sent()[0].maxAge, 0);
    // The replaced message gets no event of its own: the result belongs to id 1, and a message
    // with that id was sent.
    EXPECT_TRUE(rec->results.empty());
}

TEST_F(AsyncTest, UnansweredQueuesTimeOutAfterTheirUnusedPeriod) {
    // Set before make() so that the thread starts with it; at 1 ms even the smallest advance below
    // wakes a pass.
    WaitGuard sleep(VelmorJClientComn::CertReconcilerOutboundAsync_ThreadSleepTimeMS, 1);
    auto r = make();
    // The thread sleeps on the test's clock: each advance wakes one pass.
    auto advanceThenPass = [&](int64_t ms) {
        return clock.advanceThenPass(ms, [&] { return r->getPasses(); });
    };
    r->sendAMessage_AsyncGetDestCert(std::string("555"), std::string("a"), 1, 0, -1);
    ASSERT_TRUE(advanceThenPass(100000));
    // Queuing "b" at 100000 ms renews the whole queue. At 280000 ms it has been unused for exactly
    // 180000 ms and still stands; one millisecond later it times out.
    r->sendAMessage_AsyncGetDestCert(std::string("555"), std::string("b"), 2, 0, -1);
    ASSERT_TRUE(advanceThenPass(180000));
    EXPECT_TRUE(rec->resultMap().empty());
    clock.advance(1);
    // The events themselves show that the pass has run, so no pass is counted here. Both messages
    // fail together, though "b" has waited 100000 ms less than "a".
    ASSERT_TRUE(rec->waitForResults(2));
    EXPECT_EQ(rec->resultMap(),
              (Results{{1, R::TimeoutOnCertRequest}, {2, R::TimeoutOnCertRequest}}));
}

TEST_F(AsyncTest, ShutdownReportsQueuedMessagesAndRefusesLaterOnes) {
    auto r = make();
    r->sendAMessage_AsyncGetDestCert(std::string("555"), std::string("a"), 1, 0, -1);
    ShutdownInfo before;
    r->hasShutdown(before);
    EXPECT_EQ(before.getErrorsAsString(),
              "CertReconcilerOutboundAsync has not shutdown\nfake connection\n");
    r->shutdownAsync();
    ASSERT_TRUE(recontest::eventually([&] { return r->isDown(); }));
    // Read without a wait: the reports of queued messages must be in by the time isDown() turns
    // true.
    EXPECT_EQ(rec->resultMap(), (Results{{1, R::Other}}));
    // No thread is left to work on a queue, so the refusal has to be reported before this call
    // returns. It comes as a result event, not as an exception.
    r->sendAMessage_AsyncGetDestCert(std::string("556"), std::string("late"), 2, 0, -1);
    EXPECT_EQ(rec->resultMap(), (Results{{1, R::Other}, {2, R::Other}}));
    ShutdownInfo after;
    r->hasShutdown(after);
    EXPECT_EQ(after.getErrorsAsString(), "fake connection\n");
    EXPECT_EQ(conn->shutdowns(), 1);
    EXPECT_EQ(r->getName(), "Th_CertReconcilerOutboundAsync");
}

TEST_F(AsyncTest, QueuingNeedsAnAuthenticatedConnectionAndAnswersPassOn) {
    auto r = make();
    conn->authenticated = false;
    // The check comes before anything is queued, so the refused message leaves no entry.
    EXPECT_THROW(r->sendAMessage_AsyncGetDestCert(std::string("555"), std::string("a"), 1, 0, -1),
                 UnusableConnectionException);
    EXPECT_EQ(r->getWaitingEntryCount(), 0u);
    conn->authenticated = true;
    conn->fetchFailure = std::make_exception_ptr(SocketNotConnectedException("not connected"));
    // Here the entry is made before the request fails. It stays although the call throws, and is
    // the one entry counted at the end of the test.
    EXPECT_THROW(r->sendAMessage_AsyncGetDestCert(std::string("555"), std::string("a"), 1, 0, -1),
                 SocketNotConnectedException);
    // An answer with an empty number touches no entry but reaches the receiver.
    r->onCertificateRsponse(crng::SubCertId(peer.subId), peer.publicRecord, std::string());
    EXPECT_EQ(rec->certAnswers.size(), 1u);
    EXPECT_EQ(r->getWaitingEntryCount(), 1u);
}

// The application holds the reconciler only through its receiver and lets go of it inside a
// result event, on the reconciler's own thread. The thread keeps the reconciler until it ends:
// the remaining reports of the pass still arrive, and the reconciler is freed only once its
// thread has finished.
TEST_F(AsyncTest, ReceiverMayDropTheLastReferenceInsideAResultEvent) {
    // A receiver that owns the reconciler. The first event takes the reference out of held and
    // drops it; later events find held empty and only record their result.
    class Owner : public Recorder {
    public:
        void onSendMessageResultOfOBAsync(int64_t id, EnMsgSendResultType type) override {
            std::shared_ptr<CertReconcilerOutboundAsync> mine;
            {
                std::unique_lock lk(lock);
                // Holds up the reconciler's thread inside the event. Otherwise the test's own
                // reference might still exist and the reset below would not drop the last one of
                // the application.
                changed.wait(lk, [&] { return released; });  // until the test has let go of its own
                // Moved out under the lock but released after it, so the reconciler is never shut
                // down or let go while the lock is held.
                mine.swap(held);
            }
            if (mine && shutDownFirst)
                mine->shutdownAsync();
            mine.reset();  // the application's last reference
            // Recorded after the reference is gone, so once waitForResults() sees a result the
            // drop has already happened.
            Recorder::onSendMessageResultOfOBAsync(id, type);
        }
        std::shared_ptr<CertReconcilerOutboundAsync> held;  // guarded by lock
        bool released = false;                              // guarded by lock
        // Set before the reconciler is made and not changed afterwards, so it needs no lock.
        bool shutDownFirst = false;
    };
    for (const bool shutDownFirst : {false, true}) {
        SCOPED_TRACE(shutDownFirst ? "shut down, then let go" : "let go while running");
        auto owner = std::make_shared<Owner>();
        owner->shutDownFirst = shutDownFirst;
        std::weak_ptr<CertReconcilerOutboundAsync> weak;
        {
            auto r = make(owner);
            r->sendAMessage_AsyncGetDestCert(std::string("555"), std::string("a"), 1, 0, -1);
            r->sendAMessage_AsyncGetDestCert(std::string("555"), std::string("b"), 2, 0, -1);
            weak = r;
            {
                std::lock_guard lk(owner->lock);
                owner->held = r;
            }
            // The error answer concerns both messages, so two events follow in one pass; the first
            // one blocks until released is set.
            r->onCertificateResponseError(std::string("555"), 132, "Invalid phone number");
        }
        // Must come after the block above, whose end destroys the test's r. From then on only held
        // and the thread keep the reconciler.
        owner->note([&] { owner->released = true; });
        ASSERT_TRUE(owner->waitForResults(2));
        EXPECT_EQ(owner->resultMap(),
                  (Results{{1, R::CertificateDoesNotExist}, {2, R::CertificateDoesNotExist}}));
        if (!shutDownFirst) {
            auto r = weak.lock();
            ASSERT_TRUE(r);  // still running: the thread holds it
            // Uses another number, whose request is never answered, so this message is still
            // queued when the shutdown comes.
            r->sendAMessage_AsyncGetDestCert(std::string("556"), std::string("c"), 3, 0, -1);
            // With no owner left, nothing else would end the thread, and weak would never expire.
            r->shutdownAsync();
        }
        ASSERT_TRUE(recontest::eventually([&] { return weak.expired(); }));
        Results expected{{1, R::CertificateDoesNotExist}, {2, R::CertificateDoesNotExist}};
        if (!shutDownFirst)
            expected[3] = R::Other;  // queued while running, reported at shutdown
        EXPECT_EQ(owner->resultMap(), expected);
    }
}

TEST(AsyncWaitEntryTest, TheFirstAnswerIsKept) {
    ManualClock clock;
    CertReconcilerOutboundAsyncWaitEntry e("555", clock.fn());
    // Drives the entry directly, without a reconciler or thread. The error answer comes first; the
    // success that follows must change neither the code 132 nor the missing certificate.
    e.onResponseFromServer(false, std::nullopt, std::nullopt, "555", 132,
                           std::string("Invalid phone number"));
    e.onResponseFromServer(true, crng::SubCertId(5), std::vector<uint8_t>{1}, "555", 0,
                           std::nullopt);
    EXPECT_TRUE(e.getHaveReceivedCallback());
    EXPECT_FALSE(e.getSuccessResponse());
    EXPECT_EQ(e.getErrorCode(), 132);
    EXPECT_FALSE(e.getReceivedCert());
}

}  // namespace
}  // namespace norvane::client
