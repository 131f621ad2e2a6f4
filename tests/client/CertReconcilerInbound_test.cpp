// Inbound reconciler over a scripted connection: held packets, replay, expiry, shutdown.
#include <gtest/gtest.h>

#include "CertReconcilerFake_test.h"
#include "client/CertReconcilerInbound.h"
#include "client/MsgBody.h"
#include "client/VelmorJClientComn.h"
#include "support/LogCapture.h"

namespace norvane::client {
namespace {

using namespace recontest;

// Gives "" both for a body that is not a MsgBody and for an unset text. getBody() itself is not
// checked, so the message must have a decoded body.
std::string textOf(const PktMessage& m) {
    auto body = m.getBody()->body.getAs<MsgBody>();
    return body ? body->contents.get().value_or("") : "";
}

class InboundTest : public ReconcilerTest {
protected:
    // Only our own record is stored at first, so the peer stays an unknown signer until a test
    // adds its certificate.
    InboundTest() : store(std::make_shared<MemoryStore>()) {
        store->certs[me.subId] = me.privateRecord;
    }

    std::shared_ptr<CertReconcilerInbound> make() {
        auto r = std::make_shared<CertReconcilerInbound>(conn, store, clock.fn());
        r->setCallback(rec);
        return r;
    }

    // A message from the peer as the connection reads it with the store as it stands.
    std::shared_ptr<PktMessage> fromPeer(const std::string& text, int64_t id) {
        auto body = std::make_shared<MsgBody>();
        body->contents.set(text);
        MsgEnvelope env;
        env.body.set(body);
        // Building takes the keys directly and so works while the store lacks the peer's record.
        // Only the parse in the next line depends on what the store holds.
        PktMessage built(peer.key, me.key, id, nullptr, &env);
        return std::make_shared<PktMessage>(store.get(), built.toBytes());
    }
    // The peer's delivery report on a message of ours.
    std::shared_ptr<PktDeliveryReport> reportFromPeer(int64_t id) {
        // The reported message runs from us to the peer, so the report involves two parties: us as
        // the sender of that message and the peer as the signer of the report.
        PktMessage ours(me.key, peer.key, id, nullptr, nullptr);
        PktDeliveryReport built(*peer.key, ours, 1, std::nullopt);
        return std::make_shared<PktDeliveryReport>(store.get(), built.toBytes());
    }
    void peerCertArrives(CertReconcilerInbound& r) {
        store->certs[peer.subId] = peer.publicRecord;  // the connection stores it before reporting
        r.onCertificateRsponse(crng::SubCertId(peer.subId), peer.publicRecord, std::nullopt);
    }

    std::shared_ptr<MemoryStore> store;
};

TEST_F(InboundTest, PacketsFromAKnownSenderPassStraightOn) {
    store->certs[peer.subId] = peer.publicRecord;
    auto r = make();
    r->onMessage(fromPeer("hi", 1));
    r->onDelivery(reportFromPeer(2));
    ASSERT_EQ(rec->messages.size(), 1u);
    EXPECT_EQ(textOf(*rec->messages[0]), "hi");
    EXPECT_EQ(rec->reports.size(), 1u);
    // A signer already in the store must cost no request.
    EXPECT_TRUE(conn->subidFetches().empty());
}

TEST_F(InboundTest, PacketsOfAnUnknownSignerAreHeldFetchedOnceAndReplayedInOrder) {
    auto r = make();
    r->onMessage(fromPeer("one", 1));
    r->onDelivery(
        reportFromPeer(9));  // its reported message's sender (us) is known; the signer is not
    r->onMessage(fromPeer("two", 2));
    r->onMessage(fromPeer("three", 3));
    EXPECT_TRUE(rec->messages.empty());
    EXPECT_TRUE(rec->reports.empty());
    // Four packets wait for this signer, yet they share one request and one entry.
    EXPECT_EQ(conn->subidFetches(), std::vector<int64_t>{peer.subId});
    EXPECT_EQ(r->getWaitingEntryCount(), 1u);

    peerCertArrives(*r);
    ASSERT_EQ(rec->messages.size(), 3u);
    EXPECT_EQ(textOf(*rec->messages[0]), "one");
    EXPECT_EQ(textOf(*rec->messages[1]), "two");
    EXPECT_EQ(textOf(*rec->messages[2]), "three");
    ASSERT_EQ(rec->reports.size(), 1u);
    EXPECT_EQ(rec->reports[0]->getMsgId(), 9);
    // The report was parsed before the peer's record was stored. That it is valid now shows it was
    // checked with the record that came later.
    EXPECT_TRUE(rec->reports[0]->isValid());
    EXPECT_EQ(rec->certAnswers.size(), 1u);  // the answer itself is passed on
    EXPECT_EQ(r->getWaitingEntryCount(), 0u);
}

// Answers that do not release the held packets.
TEST_F(InboundTest, AnswersWithoutAUsableCertificateDropOrKeepTheHeldPackets) {
    Certifier other(0x77);
    auto stranger = other.issue(0x33, 2002, 1);
    // Issuing with the other certifier leaves that one's key installed. With the fixture's key
    // back, the stranger's record is refused while the peer's is still accepted.
    crng::Crng25519::setMaster(certifier.key);
    struct Row {
        const char* name;
        std::function<void(CertReconcilerInbound&)> answer;
        // Also the number of messages the later good answer replays: a surviving entry still holds
        // its one packet, a dropped entry holds none.
        size_t entriesAfter;
    };
    const std::vector<Row> rows = {
        {"answer without bytes",
         [&](auto& r) { r.onCertificateRsponse(crng::SubCertId(peer.subId), {}, std::nullopt); },
         0},
        {"record of another certifier",
         [&](auto& r) {
             // The id is the one asked for, so the answer matches the entry and ends it, although
             // the record is refused.
             r.onCertificateRsponse(crng::SubCertId(peer.subId), stranger.publicRecord,
                                    std::nullopt);
         },
         0},
        {"error answer (names no id)",
         [&](auto& r) { r.onCertificateResponseError(std::nullopt, 137, "SubCertId not found"); },
         1},
        {"answer for another id",
         [&](auto& r) {
             r.onCertificateRsponse(crng::SubCertId(me.subId), me.publicRecord, std::nullopt);
         },
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = make();
        r->onMessage(fromPeer("held", 1));
        row.answer(*r);
        EXPECT_EQ(r->getWaitingEntryCount(), row.entriesAfter);
        // Even a good answer afterwards replays nothing that was dropped.
        peerCertArrives(*r);
        EXPECT_EQ(rec->messages.size(), row.entriesAfter);
        // The peer must be unknown again, or the next row's packet would pass straight on and
        // nothing would be held. The recorder is shared by the rows too, so its messages are
        // cleared.
        store->certs.erase(peer.subId);
        rec->messages.clear();
    }
}

TEST_F(InboundTest, AMalformedPacketIsDroppedAndLaterPacketsStillPass) {
    norvane::testsupport::LogCapture log(log2::Log::ERROR);
    auto r = make();
    auto broken = fromPeer("broken", 1);
    broken->pktData[0] = 0x41;  // no longer a message frame
    r->onMessage(broken);
    EXPECT_TRUE(conn->subidFetches().empty());
    EXPECT_EQ(log.count("Error decoding packet"), 1);

    // A held message whose signature fails is refused at replay; the next one is delivered.
    auto forged = fromPeer("forged", 2);
    // The packet can still be held like any other from an unknown signer; the damage shows only
    // when the signature is checked.
    forged->pktData[forged->pktData.size() - 70] ^= 1;  // inside the ciphertext
    r->onMessage(forged);
    r->onMessage(fromPeer("good", 3));
    peerCertArrives(*r);
    EXPECT_EQ(log.count("Error decoding packet"), 2);
    ASSERT_EQ(rec->messages.size(), 1u);
    EXPECT_EQ(textOf(*rec->messages[0]), "good");
}

TEST_F(InboundTest, EntriesUntouchedPastTheirLifetimeAreDropped) {
    // Has to come before make(), which starts the cleaner. With a period of 1 ms even the advance
    // by a single millisecond below wakes a pass.
    WaitGuard period(VelmorJClientComn::CertReconcilerInbound_CleanerRunsEveryMS, 1);
    auto r = make();
    // The cleaner sleeps on the test's clock: each advance wakes one pass.
    auto advanceThenPass = [&](int64_t ms) {
        return clock.advanceThenPass(ms, [&] { return r->getCleaningPasses(); });
    };
    r->onMessage(fromPeer("old", 1));
    ASSERT_TRUE(advanceThenPass(200000));
    // The lifetime counts from the last packet: this one arrives at 200000 ms, so at 500000 ms the
    // entry is exactly 300000 ms old and stays. One millisecond more drops it, with both packets.
    r->onMessage(fromPeer("refreshes the entry", 2));
    ASSERT_TRUE(advanceThenPass(300000));
    EXPECT_EQ(r->getWaitingEntryCount(), 1u);
    ASSERT_TRUE(advanceThenPass(1));
    EXPECT_EQ(r->getWaitingEntryCount(), 0u);
    // The late answer finds no entry and replays nothing, but is still passed on to the receiver.
    peerCertArrives(*r);
    EXPECT_TRUE(rec->messages.empty());
    EXPECT_EQ(rec->certAnswers.size(), 1u);
}

TEST_F(InboundTest, ShutdownWakesTheSleepingThreadAndIsReported) {
    auto r = make();  // sleeps the full default period between passes
    // After a first pass the thread's next step is the long sleep from which shutdown has to wake
    // it.
    ASSERT_TRUE(recontest::eventually([&] { return r->getCleaningPasses() >= 1; }));
    ShutdownInfo before;
    r->hasShutdown(before);
    // The second line is the wrapped connection's own report. It follows the reconciler's line and
    // stays after the reconciler is down.
    EXPECT_EQ(before.getErrorsAsString(),
              "CertReconcilerInbound has not shutdown\nfake connection\n");
    r->shutdownAsync();
    ASSERT_TRUE(recontest::eventually([&] { return r->isDown(); }));
    ShutdownInfo after;
    r->hasShutdown(after);
    EXPECT_EQ(after.getErrorsAsString(), "fake connection\n");
    EXPECT_EQ(conn->shutdowns(), 1);
    EXPECT_EQ(r->getName(), "Th_CertReconcilerInbound");
}

}  // namespace
}  // namespace norvane::client
