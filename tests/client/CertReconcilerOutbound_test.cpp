// Blocking outbound reconciler over a scripted connection.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "CertReconcilerFake_test.h"
#include "client/CertReconcilerOutbound.h"
#include "client/MsgBody.h"
#include "client/VelmorJClientComn.h"

namespace norvane::client {
namespace {

using namespace recontest;

// The exception text of one send, or "" when it succeeded; the type is checked by the caller.
struct Outcome {
    // "unusable" also covers SocketNotConnectedException, as the test of a failed request shows.
    std::string kind;  // "ok", "velmor", "nocert", "unusable", "other"
    std::string text;
};

// Turns exceptions into values, so a send can run in std::async and be compared by kind and text.
Outcome sendOnce(CertReconcilerOutbound& r, const std::string& number, int64_t id = 5,
                 const std::string& text = "hello") {
    // The first handler that fits wins, so the specific types stand before VelmorException, and
    // std::exception comes last.
    try {
        r.sendAMessageWithWaitForDestCert(number, text, id, 3, -1);
        return {"ok", ""};
    } catch (const CertificateDoesNotExistException& e) {
        return {"nocert", e.what()};
    } catch (const UnusableConnectionException& e) {
        return {"unusable", e.what()};
    } catch (const VelmorException& e) {
        return {"velmor", e.what()};
    } catch (const std::exception& e) {
        return {"other", e.what()};
    }
}

// The blocking reconciler works on the calling thread, so a test either answers from inside the
// request or runs its sends in std::async and answers from the test thread.
class OutboundTest : public ReconcilerTest {
protected:
    OutboundTest() {
        conn->myKey = me.key;
        // Suppression of repeated requests follows the fixture's clock, which moves only when a
        // test moves it. The wait for an answer is set separately, through WaitGuard.
        reconciler = std::make_shared<CertReconcilerOutbound>(conn, nullptr, clock.fn());
        reconciler->setCallback(rec);
    }

    // Answers every request at once, from inside the request.
    void answerWith(std::function<void(const std::string&)> answer) {
        conn->onFetchPhone = std::move(answer);
    }
    void answerWithPeerCert() {
        answerWith([this](const std::string& n) {
            // Runs on the sending thread before the send has begun to wait, so the entry must
            // already exist and keep the answer. Passing back the number asked for is what matches
            // the two.
            reconciler->onCertificateRsponse(crng::SubCertId(peer.subId), peer.publicRecord, n);
        });
    }

    std::shared_ptr<CertReconcilerOutbound> reconciler;
};

TEST_F(OutboundTest, CertificateAnswerSendsTheEncryptedMessageWithTextCategoryAndId) {
    // A fixed wall time lets the sent date in the inner header be compared exactly.
    clock.clock->setWall(1500000000000);
    answerWithPeerCert();
    // The three numbers come back in different places: 42 as the message sequence number, 7 as the
    // category in the inner header and 0 as the maximum age given to the connection.
    reconciler->sendAMessageWithWaitForDestCert(std::string("555"), std::string("disk full"), 42, 7,
                                                0);

    ASSERT_EQ(conn->phoneFetches(), std::vector<std::string>{"555"});
    auto sent = conn->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].maxAge, 0);
    // The checks use the frame as the peer reads it, so each value below has survived serialising
    // and decrypting.
    auto msg = readAsPeer(sent[0].frame);
    ASSERT_TRUE(msg->isValid());
    EXPECT_EQ(msg->getMsgSeq(), 42);
    EXPECT_EQ(msg->getFromId()->raw, me.subId);
    EXPECT_EQ(msg->getToId()->raw, peer.subId);
    auto body = msg->getBody()->body.getAs<MsgBody>();
    ASSERT_TRUE(body);
    EXPECT_EQ(body->contents.get(), std::optional<std::string>("disk full"));
    auto inner = msg->getInnerHdr();
    EXPECT_EQ(inner->msgCategory.get(), std::optional<int64_t>(7));
    EXPECT_EQ(inner->sentDate.get(), std::optional<int64_t>(1500000000000));  // the clock's
    EXPECT_FALSE(inner->divisionName.isSet());
    // The answer reaches the application too, and nobody waits any more.
    EXPECT_EQ(rec->certAnswers.size(), 1u);
    EXPECT_EQ(reconciler->getWaitingEntryCount(), 0u);
}

TEST_F(OutboundTest, AbsentNumberAndTextCountAsEmpty) {
    // Nobody answers in this test, so the send ends only when this shortened wait runs out.
    WaitGuard wait(VelmorJClientComn::MESSAGERECONCILER_SERVERMAXRESPONSEINMS, 30);
    EXPECT_THROW(reconciler->sendAMessageWithWaitForDestCert(std::nullopt, std::nullopt, 1, 0, -1),
                 VelmorException);
    // The absent number is asked for as "", so the failure above comes from the missing answer and
    // not from a refused argument.
    EXPECT_EQ(conn->phoneFetches(), std::vector<std::string>{""});
}

// One row per way a certificate request can end without a usable certificate.
struct FailureRow {
    const char* name;
    // Called from inside the certificate request with the reconciler, the number asked for and the
    // peer's identity. Doing nothing stands for a silent server.
    std::function<void(CertReconcilerOutbound&, const std::string&, const Certifier::Identity&)>
        answer;
    const char* kind;
    std::string text;
};

TEST_F(OutboundTest, AnswersWithoutAUsableCertificateFailTheSend) {
    WaitGuard wait(VelmorJClientComn::MESSAGERECONCILER_SERVERMAXRESPONSEINMS, 30);
    Certifier other(0x77);  // a certifier the client does not trust, installed only while issuing
    auto stranger = other.issue(0x33, 3003, 1);
    // Has to follow issue(): the stranger's record must be checked against the fixture's key to be
    // refused.
    crng::Crng25519::setMaster(certifier.key);

    const std::vector<FailureRow> rows = {
        {"error answer",
         [](auto& r, auto& n, auto&) {
             // Code and text of the answer are carried into the exception, so the caller learns
             // the server's reason.
             r.onCertificateResponseError(n, 132, "Invalid phone number");
         },
         "nocert",
         "Server does not have a certificate for this number; error code132 - Invalid phone "
         "number"},
        {"answer without bytes",
         [](auto& r, auto& n, auto& p) { r.onCertificateRsponse(crng::SubCertId(p.subId), {}, n); },
         "nocert", "Server does not have a certificate for this number; error code0 - null"},
        {"record of another certifier",
         [&](auto& r, auto& n, auto&) {
             // The server did answer with bytes, so the failure appears only when the record is
             // checked. That gives another text than an answer without bytes.
             r.onCertificateRsponse(crng::SubCertId(stranger.subId), stranger.publicRecord, n);
         },
         "nocert", "Phone number 555 has no cert"},
        {"malformed record",
         [](auto& r, auto& n, auto& p) {
             // Bytes that cannot be read as a record end like a record that is refused, not with a
             // decoding error.
             r.onCertificateRsponse(crng::SubCertId(p.subId), {4, 1, 2, 3}, n);
         },
         "nocert", "Phone number 555 has no cert"},
        {"answer for the empty number (unmatched)",
         [](auto& r, auto&, auto& p) {
             // The record is good, but the empty number matches no entry. The send therefore waits
             // out its 30 ms and fails just as it does without an answer.
             r.onCertificateRsponse(crng::SubCertId(p.subId), p.publicRecord, std::string());
         },
         "velmor", "No response from server or connection shutdown"},
        {"no answer", [](auto&, auto&, auto&) {}, "velmor",
         "No response from server or connection shutdown"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto fresh = std::make_shared<FakeConnection>();
        fresh->myKey = me.key;
        auto r = std::make_shared<CertReconcilerOutbound>(fresh, nullptr, clock.fn());
        // Set once r exists, since the answer goes back to it. Capturing r by reference avoids a
        // cycle: the reconciler holds the connection, and a copy of r in this function would make
        // the connection hold the reconciler.
        fresh->onFetchPhone = [&](const std::string& n) { row.answer(*r, n, peer); };
        Outcome o = sendOnce(*r, "555");
        EXPECT_EQ(o.kind, row.kind);
        EXPECT_EQ(o.text, row.text);
        EXPECT_TRUE(fresh->sent().empty());
        // A failed send must take its entry along, whether it failed by an answer or by the end of
        // the wait.
        EXPECT_EQ(r->getWaitingEntryCount(), 0u);
    }
}

TEST_F(OutboundTest, NotAuthenticatedFailsBeforeAnyRequest) {
    conn->authenticated = false;
    Outcome o = sendOnce(*reconciler, "555");
    EXPECT_EQ(o.kind, "unusable");
    EXPECT_EQ(o.text, "sendAMessageWithWait was called when not in authenticated mode");
    // Nothing may have gone to the server: the state is checked before the request.
    EXPECT_TRUE(conn->phoneFetches().empty());
}

TEST_F(OutboundTest, SendFailuresPassOrAreWrapped) {
    answerWithPeerCert();
    conn->onSendMessage = [](PktMessage&) {
        throw SocketNotConnectedException("The socket is currently not connected to the server");
    };
    try {
        // Called directly instead of through sendOnce(), which would keep only kind and text; here
        // the exact type matters and, further down, the cause.
        reconciler->sendAMessageWithWaitForDestCert(std::string("555"), std::string("x"), 1, 0, -1);
        FAIL() << "no exception";
    } catch (const SocketNotConnectedException& e) {
        EXPECT_STREQ(e.what(), "The socket is currently not connected to the server");
    }
    // An exception from outside the client's own family reaches the caller as a VelmorException
    // with the same text and the first exception as its cause.
    conn->onSendMessage = [](PktMessage&) { throw std::runtime_error("boom"); };
    try {
        reconciler->sendAMessageWithWaitForDestCert(std::string("556"), std::string("x"), 1, 0, -1);
        FAIL() << "no exception";
    } catch (const VelmorException& e) {
        EXPECT_STREQ(e.what(), "boom");
        EXPECT_TRUE(e.getCause());
    }
}

TEST_F(OutboundTest, AFailedRequestLeavesNoEntryBehind) {
    conn->fetchFailure = std::make_exception_ptr(SocketNotConnectedException("not connected"));
    Outcome o = sendOnce(*reconciler, "555");
    EXPECT_EQ(o.kind, "unusable");
    EXPECT_EQ(reconciler->getWaitingEntryCount(), 0u);
    // No shutdown was called, yet the reconciler adds no line of its own: it reports itself only
    // while threads wait. A waiter left over from the failed request would show here.
    ShutdownInfo info;
    reconciler->hasShutdown(info);
    EXPECT_EQ(info.getErrorsAsString(), "fake connection\n");
}

TEST_F(OutboundTest, ThreadsSendingToOneNumberShareOneRequestAndOneAnswer) {
    // Far longer than the test needs, so that a slow machine does not end the waits before the
    // answer is given.
    WaitGuard wait(VelmorJClientComn::MESSAGERECONCILER_SERVERMAXRESPONSEINMS, 60000);
    auto a = std::async(std::launch::async, [&] { return sendOnce(*reconciler, "555", 1); });
    auto b = std::async(std::launch::async, [&] { return sendOnce(*reconciler, "555", 2); });
    // Both sends must be waiting before the answer comes. One that started later would find no
    // entry, ask again and wait for an answer nobody gives.
    ASSERT_TRUE(
        recontest::eventually([&] { return reconciler->getWaitingThreadCount("555") == 2; }));
    reconciler->onCertificateRsponse(crng::SubCertId(peer.subId), peer.publicRecord,
                                     std::string("555"));
    EXPECT_EQ(a.get().kind, "ok");
    EXPECT_EQ(b.get().kind, "ok");
    EXPECT_EQ(conn->phoneFetches().size(), 1u);
    EXPECT_EQ(conn->sent().size(), 2u);
    EXPECT_EQ(reconciler->getWaitingEntryCount(), 0u);
}

// Several destinations: every request goes out before any answer; each message goes out once its
// own answer is in, whatever the others got; a number named twice is asked for once.
TEST_F(OutboundTest, CertificatesOfSeveralDestinationsAreAskedForAtOnce) {
    WaitGuard wait(VelmorJClientComn::MESSAGERECONCILER_SERVERMAXRESPONSEINMS, 30);
    // Four handles for three requests: both handles for "555" share an entry, and the requests go
    // out in the order in which the numbers are first named.
    auto pending = reconciler->requestDestCerts({"555", "556", "557", "555"});
    ASSERT_EQ(pending.size(), 4u);
    EXPECT_EQ(conn->phoneFetches(), (std::vector<std::string>{"555", "556", "557"}));
    // Each handle counts as a waiting thread, although both belong to this thread and neither
    // blocks yet.
    EXPECT_EQ(reconciler->getWaitingThreadCount("555"), 2);
    EXPECT_TRUE(conn->sent().empty());

    // The answers arrive before any send and in another order than the requests, so each has to be
    // kept in the entry of its own number.
    reconciler->onCertificateResponseError(std::string("556"), 25, "no such number");
    reconciler->onCertificateRsponse(crng::SubCertId(peer.subId), peer.publicRecord,
                                     std::string("555"));
    auto sendTo = [&](PendingDestCert& p, int64_t id) -> Outcome {
        try {
            reconciler->sendAMessageWithDestCert(p, std::string("x"), id, 1, -1);
            return {"ok", ""};
        } catch (const CertificateDoesNotExistException& e) {
            return {"nocert", e.what()};
        } catch (const VelmorException& e) {
            return {"velmor", e.what()};
        }
    };
    EXPECT_EQ(sendTo(*pending[0], 1).kind, "ok");
    EXPECT_EQ(sendTo(*pending[1], 2).text,
              "Server does not have a certificate for this number; error code25 - no such number");
    // "557" was never answered, so this is the one send that uses up the 30 ms. The answers for
    // the other numbers do not end its wait.
    EXPECT_EQ(sendTo(*pending[2], 3).text, "No response from server or connection shutdown");
    // The second handle for "555" uses the same answer again, after the first handle has already
    // sent with it.
    EXPECT_EQ(sendTo(*pending[3], 4).kind, "ok");
    EXPECT_EQ(conn->sent().size(), 2u);
    EXPECT_EQ(conn->phoneFetches().size(), 3u);
    // Handles count as waiters, so they have to be gone before the entries can be.
    pending.clear();
    EXPECT_EQ(reconciler->getWaitingEntryCount(), 0u);
}

// A request that cannot go out fails its destinations when they are sent to, and leaves no entry.
TEST_F(OutboundTest, RequestsThatCannotGoOutFailTheirDestinations) {
    conn->fetchFailure = std::make_exception_ptr(SocketNotConnectedException("not connected"));
    // Returns normally although both requests fail. The failure is kept with each handle and
    // thrown only when that destination is sent to.
    auto pending = reconciler->requestDestCerts({"555", "556"});
    for (auto& p : pending)
        EXPECT_THROW(reconciler->sendAMessageWithDestCert(*p, std::string("x"), 1, 1, -1),
                     UnusableConnectionException);
    pending.clear();
    EXPECT_EQ(reconciler->getWaitingEntryCount(), 0u);
}

TEST_F(OutboundTest, RequestsForAWaitedNumberAreSuppressedForThirtySeconds) {
    WaitGuard wait(VelmorJClientComn::MESSAGERECONCILER_SERVERMAXRESPONSEINMS, 60000);
    auto first = std::async(std::launch::async, [&] { return sendOnce(*reconciler, "555", 1); });
    // The first request must be out before the clock moves, or it would be stamped with the later
    // time and the limits below would shift.
    ASSERT_TRUE(conn->waitForPhoneFetches(1));
    // Exactly 30000 ms after the request the second send still relies on it. One millisecond more,
    // at 30001, and the third send asks again.
    clock.advance(30000);
    auto second = std::async(std::launch::async, [&] { return sendOnce(*reconciler, "555", 2); });
    ASSERT_TRUE(
        recontest::eventually([&] { return reconciler->getWaitingThreadCount("555") == 2; }));
    EXPECT_EQ(conn->phoneFetches().size(), 1u);
    clock.advance(1);
    auto third = std::async(std::launch::async, [&] { return sendOnce(*reconciler, "555", 3); });
    ASSERT_TRUE(conn->waitForPhoneFetches(2));
    // All three have to be registered before the answer is given, because this single answer is to
    // release them together.
    ASSERT_TRUE(
        recontest::eventually([&] { return reconciler->getWaitingThreadCount("555") == 3; }));
    reconciler->onCertificateRsponse(crng::SubCertId(peer.subId), peer.publicRecord,
                                     std::string("555"));
    EXPECT_EQ(first.get().kind, "ok");
    EXPECT_EQ(second.get().kind, "ok");
    EXPECT_EQ(third.get().kind, "ok");
    EXPECT_EQ(conn->sent().size(), 3u);
}

TEST_F(OutboundTest, ALaterSendGetsAFreshEntryAndRequest) {
    answerWithPeerCert();
    EXPECT_EQ(sendOnce(*reconciler, "555", 1).kind, "ok");
    // Well inside the thirty seconds, yet a second request goes out. The suppression lasts only as
    // long as the entry, and that went with the first send.
    clock.advance(10000);
    EXPECT_EQ(sendOnce(*reconciler, "555", 2).kind, "ok");
    EXPECT_EQ(conn->phoneFetches().size(), 2u);
}

TEST_F(OutboundTest, ShutdownReleasesWaitersAndIsReported) {
    // The waits would last a minute, so sends that end soon after shutdownAsync() were released by
    // it.
    WaitGuard wait(VelmorJClientComn::MESSAGERECONCILER_SERVERMAXRESPONSEINMS, 60000);
    auto a = std::async(std::launch::async, [&] { return sendOnce(*reconciler, "555", 1); });
    ASSERT_TRUE(
        recontest::eventually([&] { return reconciler->getWaitingThreadCount("555") == 1; }));
    ShutdownInfo info;
    reconciler->hasShutdown(info);
    EXPECT_EQ(info.getErrorsAsString(),
              "CertReconcilerOutbound has not shutdown: 1 threads remaining\nfake connection\n");

    // Started only after the report was taken, so the count in that text is exactly 1. Its other
    // number gives it an entry of its own, and the shutdown has to release both.
    auto b = std::async(std::launch::async, [&] { return sendOnce(*reconciler, "666", 2); });
    ASSERT_TRUE(
        recontest::eventually([&] { return reconciler->getWaitingThreadCount("666") == 1; }));
    reconciler->shutdownAsync();
    for (auto* f : {&a, &b}) {
        Outcome o = f->get();
        EXPECT_EQ(o.kind, "velmor");
        // A waiter released by shutdown gets the same text as one whose wait ran out, so callers
        // cannot tell the two apart.
        EXPECT_EQ(o.text, "No response from server or connection shutdown");
    }
    EXPECT_EQ(conn->shutdowns(), 1);
    // Both futures have been read by now, so the released threads have left and their entries must
    // be gone with them.
    EXPECT_EQ(reconciler->getWaitingEntryCount(), 0u);
}

TEST_F(OutboundTest, EventsPassOnToTheCurrentReceiver) {
    reconciler->onAuthenticated();
    // An answer nobody waits for is only passed on.
    reconciler->onCertificateRsponse(crng::SubCertId(peer.subId), peer.publicRecord,
                                     std::string("999"));
    // Nobody waits for this number either. Neither answer may create an entry, which the count of
    // 0 below confirms.
    reconciler->onCertificateResponseError(std::string("998"), 137, "SubCertId not found");
    EXPECT_EQ(rec->authenticated, 1);
    EXPECT_EQ(rec->certAnswers.size(), 1u);
    // The recorder notes an error answer as number and code, joined by a slash.
    EXPECT_EQ(rec->certErrors, std::vector<std::string>{"998/137"});
    EXPECT_EQ(reconciler->getWaitingEntryCount(), 0u);

    // A null receiver is allowed: the event is dropped and the earlier recorder hears nothing
    // more.
    reconciler->setCallback(nullptr);
    reconciler->onAuthenticated();
    EXPECT_EQ(rec->authenticated, 1);
    // Set again first so that clearCallback() has a receiver to remove. The count staying at 1
    // shows that both ways cut the recorder off.
    reconciler->setCallback(rec);
    reconciler->clearCallback();
    reconciler->onAuthenticated();
    EXPECT_EQ(rec->authenticated, 1);

    // Operations reach the wrapped connection with their results.
    EXPECT_EQ(reconciler->getSubid()->raw, 77);
    EXPECT_EQ(reconciler->getLastPktTime(), std::optional<int64_t>(13));
    reconciler->login();
    EXPECT_EQ(conn->logins, 1);
}

}  // namespace
}  // namespace norvane::client
