// Messages through the loopback platform, seen by bare TLS clients in this process: delivery to
// a simulated handset with its signed report, refusals, and relaying between identities.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PlatformSession.h"
#include "client/DataProvider.h"
#include "client/ERR.h"
#include "client/MsgBody.h"
#include "client/MsgEnvelope.h"
#include "client/PktDeliveryReport.h"
#include "client/PktDeliveryReportAck.h"
#include "client/PktGetCertPhoneReq.h"
#include "client/PktGetCertPhoneResp.h"
#include "client/PktMessage.h"
#include "client/PktSendMessageReq.h"
#include "client/PktSendMessageResp.h"
#include "client/TAG.h"
#include "crng/SubCertId.h"
#include "ostrel/OstrelTool.h"
#include "support/PlatformSessionFixture.h"

namespace {

using namespace norvane;
using namespace norvane::client;
using crng::Crng25519;
using testsupport::DevPlatformSession;
using testsupport::Identity;
using testsupport::PlatformTestClient;
using testsupport::readJsonLines;
using Bytes = std::vector<uint8_t>;
using Key = Crng25519::Key;

// Certificates by id, as a client's store holds them.
class CertStore : public DataProvider {
public:
    bool certExists(const crng::SubCertId& id) override { return certs.count(id.raw) == 1; }
    // Lookups by phone number find nothing, so what the tests store here is reached by id.
    bool certExists(const std::string&) override { return false; }
    void clearPhoneNumber(const std::string&) override {}
    void configDelete(const std::string&) override {}
    bool configExists(const std::string&) override { return false; }
    std::optional<std::string> configLoad(const std::string&) override { return std::nullopt; }
    void configSave(const std::string&, const std::string&) override {}
    // A constant is enough because the tests choose their message ids themselves.
    int64_t counter() override { return 1; }
    void msgSave(const crng::SubCertId&, const crng::SubCertId&, int64_t, const Bytes&) override {}
    // An unknown id gives nullopt instead of an exception, and a known one gives a copy of the
    // bytes.
    std::optional<Bytes> rawCertLoad(const crng::SubCertId& id) override {
        auto it = certs.find(id.raw);
        return it == certs.end() ? std::nullopt : std::optional<Bytes>(it->second);
    }
    std::optional<Bytes> rawCertLoad(const std::string&) override { return std::nullopt; }
    void rawCertSave(const crng::SubCertId& id, const Bytes& cert) override {
        certs[id.raw] = cert;
    }
    // The last argument is dropped, in keeping with the lookups by text, which find nothing.
    void rawCertSave(const crng::SubCertId& id, const Bytes& cert,
                     const std::optional<std::string>&) override {
        certs[id.raw] = cert;
    }
    std::map<int64_t, Bytes> certs;
};

// A message as the client builds it: category and send time in the clear header, the text in
// the encrypted body.
std::shared_ptr<PktMessage> message(const std::shared_ptr<Key>& from,
                                    const std::shared_ptr<Key>& to, int64_t msgId,
                                    const std::string& text, int32_t category) {
    MsgEnvelope inner;
    // A fixed send time lets the inbox test compare the recorded value exactly.
    inner.sentDate.set(1700000000000);
    inner.msgCategory.set(category);
    auto body = std::make_shared<MsgBody>();
    body->contents.set(text);
    MsgEnvelope outer;
    outer.body.set(body);
    return std::make_shared<PktMessage>(from, to, msgId, &inner, &outer);
}

// A frame of the type around body.
Bytes frameOf(int32_t type, const Bytes& body) {
    Bytes out;
    // Writes the type, the element type 24 (0x18) and the body length as varints: seven bits at a
    // time, lowest first, with the top bit set on each byte that has a successor. A length of 300
    // becomes 0xac 0x02, since its low seven bits are 0x2c and 300 >> 7 is 2.
    for (uint32_t v : {static_cast<uint32_t>(type), 24u, static_cast<uint32_t>(body.size())}) {
        while (v >= 0x80) {
            out.push_back(static_cast<uint8_t>(v | 0x80));
            v >>= 7;
        }
        out.push_back(static_cast<uint8_t>(v));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The body of a frame (after its three header varints).
Bytes bodyOf(const Bytes& frame) {
    size_t pos = 0;
    // A varint ends at the first byte whose top bit is clear, so three such bytes end the header.
    // at() throws when the frame stops before that.
    for (int i = 0; i < 3; ++i)
        while (frame.at(pos++) & 0x80) {
        }
    // Whatever follows the header is taken as the body without a look at the length, so the input
    // must hold exactly one frame.
    return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(pos), frame.end());
}

// Adds to the session fixture what a sender needs: clients that are logged in, the handsets'
// certificates and a reader for the platform's JSON files.
class DevPlatformMessages : public DevPlatformSession {
protected:
    // A logged-in client.
    struct Client {
        // Owns the connection, so a Client that goes out of scope leaves the platform while its
        // Identity can be copied and used again.
        std::unique_ptr<PlatformTestClient> conn;
        Identity id;
    };

    // Login must sign the cookie of its own connection, and welcome holds that of the latest
    // connect(), so no other connection may be opened between the two. The check on the login is
    // an EXPECT because an ASSERT cannot leave a function that returns a value.
    Client loggedIn(const std::string& email) {
        Client c;
        c.conn = connect();
        c.id = signUp(*c.conn, email);
        EXPECT_EQ(login(*c.conn, *c.id.key, c.id.subid, *welcome->cookie.get()), 0);
        return c;
    }

    // The handset's certificate, fetched by its number.
    std::shared_ptr<Key> handsetKey(PlatformTestClient& c, const std::string& phone) {
        PktGetCertPhoneReq req;
        req.phoneNum.set(phone);
        c.send(req);
        auto resp = c.read<PktGetCertPhoneResp>();
        EXPECT_EQ(*resp->responseCode.get(), 0);
        // Keeping the certificate in store is what later lets a report signed by this handset be
        // checked.
        store.rawCertSave(crng::SubCertId(*resp->subcertid.get()), *resp->cert.get());
        return std::make_shared<Key>(*resp->cert.get());
    }

    // Reads the file anew at every call, so a test must first know that the platform has handled
    // its frames, through an answer or a pong.
    std::vector<nlohmann::json> lines(const char* file) {
        return readJsonLines(server.dir() / file);
    }

    CertStore store;  // the sender's view: the handsets' certificates
    // The server comes from the base class and is therefore constructed before this member asks it
    // for its handsets.
    const devplatform::HandsetInfo handset = server.platform().handsets().front();
};

TEST_F(DevPlatformMessages, AHandsetReceivesTheMessageAndReportsItsDeliverySigned) {
    Client a = loggedIn("alerts@example.com");
    auto to = handsetKey(*a.conn, handset.phone);
    // Quotes, a line end and a character of three bytes in UTF-8 show that the text passes
    // unchanged through the JSON line.
    const std::string text = "Disk /var is 97% full \xe2\x80\x94 \"db-2\"\n";
    auto m = message(a.id.key, to, 4711, text, 4);
    ASSERT_TRUE(a.conn->send(*m));

    // The handset's report: signed by the handset, naming the message.
    auto frame = a.conn->readFrame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(ostrel::OstrelTool::packetTag(*frame), TAG::DELIVERY_REPORT);
    // Decoding looks the signer up in store, where handsetKey has put the handset's certificate.
    auto report = PktDeliveryReport::fromBytes_Specific(&store, *frame);
    ASSERT_TRUE(report->isValid());
    EXPECT_EQ(report->getSigId()->raw, handset.subid);
    EXPECT_EQ(report->getConcatId(), m->getConcatId());
    EXPECT_EQ(report->getDeliveryStatus(), devplatform::PlatformSession::kDelivered);

    // The report has already arrived, so the inbox line must be written before the report is sent.
    const auto inbox = lines(devplatform::DevPlatform::kInboxFile);
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0]["from"], a.id.subid);
    EXPECT_EQ(inbox[0]["to"], handset.subid);
    EXPECT_EQ(inbox[0]["phone"], handset.phone);
    EXPECT_EQ(inbox[0]["messageId"], 4711);
    EXPECT_EQ(inbox[0]["category"], 4);
    EXPECT_EQ(inbox[0]["content"], text);
    EXPECT_EQ(inbox[0]["sentDate"], 1700000000000);
    EXPECT_EQ(inbox[0]["verified"], true);

    // The client's acknowledgement of the report is recorded.
    PktDeliveryReportAck ack;
    // The report names the two ids as the message did: from is the sender and to is the handset.
    // The acknowledgement repeats them in that order, which the recorded line below confirms.
    ack.fromSubCertId.set(report->getFromId()->raw);
    ack.toSubCertId.set(report->getToId()->raw);
    ack.msgSeq.set(report->getMsgId());
    ASSERT_TRUE(a.conn->send(ack));
    // An acknowledgement gets no answer. The pong to a later ping on the same connection shows
    // that it has been handled, so the file can be read.
    ASSERT_TRUE(answersPing(*a.conn));
    const auto acks = lines(devplatform::DevPlatform::kAcksFile);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0]["identity"], a.id.subid);
    EXPECT_EQ(acks[0]["from"], a.id.subid);
    EXPECT_EQ(acks[0]["to"], handset.subid);
    EXPECT_EQ(acks[0]["messageId"], 4711);
    EXPECT_TRUE(lines(devplatform::DevPlatform::kRejectedFile).empty());
}

// One send run gives all its recipients the same message id: each of them gets it.
TEST_F(DevPlatformMessages, OneIdToTwoRecipientsIsNoDuplicate) {
    Client a = loggedIn("two@example.com");
    const auto& handsets = server.platform().handsets();
    ASSERT_GE(handsets.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        auto to = handsetKey(*a.conn, handsets[i].phone);
        ASSERT_TRUE(a.conn->send(*message(a.id.key, to, 12, "both", 1)));
        // Taking the report off the connection here keeps the next round from reading it as its
        // own.
        ASSERT_EQ(ostrel::OstrelTool::packetTag(*a.conn->readFrame()), TAG::DELIVERY_REPORT);
    }
    const auto inbox = lines(devplatform::DevPlatform::kInboxFile);
    // Id 12 was used twice by the same sender, so the recipient has to be part of what makes a
    // duplicate.
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_EQ(inbox[0]["phone"], handsets[0].phone);
    EXPECT_EQ(inbox[1]["phone"], handsets[1].phone);
    EXPECT_TRUE(lines(devplatform::DevPlatform::kRejectedFile).empty());
}

TEST_F(DevPlatformMessages, ADuplicateIsDroppedWithoutAnotherReport) {
    Client a = loggedIn("dup@example.com");
    auto to = handsetKey(*a.conn, handset.phone);
    auto m = message(a.id.key, to, 9, "once", 1);
    ASSERT_TRUE(a.conn->send(*m));
    ASSERT_EQ(ostrel::OstrelTool::packetTag(*a.conn->readFrame()), TAG::DELIVERY_REPORT);
    // The same frame again, and a new message under the same id.
    ASSERT_TRUE(a.conn->send(*m));
    // The text differs while sender, recipient and id stay the same, so a message counts as a
    // duplicate without regard to its content.
    ASSERT_TRUE(a.conn->send(*message(a.id.key, to, 9, "twice", 1)));
    EXPECT_TRUE(answersPing(*a.conn));  // the next frame is the pong, not a report

    const auto inbox = lines(devplatform::DevPlatform::kInboxFile);
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0]["content"], "once");
    const auto rejected = lines(devplatform::DevPlatform::kRejectedFile);
    // One line for the repeated frame and one for the new text.
    ASSERT_EQ(rejected.size(), 2u);
    for (const auto& r : rejected) {
        EXPECT_EQ(r["reason"], "duplicate message id");
        EXPECT_EQ(r["messageId"], 9);
    }
}

TEST_F(DevPlatformMessages, MessagesThatFailACheckAreRejectedWithTheReason) {
    Client a = loggedIn("checks@example.com");
    Client b = loggedIn("other@example.com");
    auto to = handsetKey(*a.conn, handset.phone);
    // Built here and held back until the end. Its body also serves as raw material for two of the
    // broken frames.
    const Bytes good = message(a.id.key, to, 100, "fine", 1)->toBytes();
    const Bytes goodBody = bodyOf(good);

    // Flips the lowest bit of one byte, counted from the end of the frame. With a 64-byte
    // signature at the end, 1 hits its last byte, and 70 hits the ciphertext six bytes before the
    // signature starts.
    auto tampered = [&](size_t fromEnd) {
        Bytes f = message(a.id.key, to, 101, "tampered", 1)->toBytes();
        f[f.size() - fromEnd] ^= 0x01;
        return f;
    };
    // The handset's number under another certificate number: an id nobody was given.
    auto wrongId = std::make_shared<Key>(handset.record);
    wrongId->subid = crng::SubCertId(crng::SubCertId(handset.subid).getSubOnlyId(), 2).raw;
    // The signature is found from the end of the body, so a missing last byte leaves the
    // ciphertext one byte short of whole blocks.
    Bytes shortBody(goodBody.begin(), goodBody.end() - 1);
    // Replaces the first body byte with 9 and puts nine zero bytes before the rest, which is
    // otherwise unchanged.
    Bytes outerBody = {9};
    outerBody.insert(outerBody.end(), 9, 0);
    outerBody.insert(outerBody.end(), goodBody.begin() + 1, goodBody.end());

    struct Case {
        const char* what;
        Bytes frame;
        const char* reason;
    };
    // The complete messages use ids other than that of the good one, which therefore stays unused
    // for the end of the test. The one from b is correctly signed, but travels over a's
    // connection.
    const std::vector<Case> cases = {
        {"a changed ciphertext byte", tampered(70), "signature does not verify"},
        {"a changed signature byte", tampered(1), "signature does not verify"},
        {"a wrong id for the phone", message(a.id.key, wrongId, 102, "lost", 1)->toBytes(),
         "unknown recipient"},
        {"another identity's message", message(b.id.key, to, 103, "not mine", 1)->toBytes(),
         "from id is not the logged-in identity"},
        {"a cut signature", frameOf(TAG::MESSAGE, shortBody),
         "ciphertext is no whole number of blocks"},
        {"an outer layer", frameOf(TAG::MESSAGE, outerBody), "outer layer from a client"},
        {"a salt beyond the frame",
         frameOf(TAG::MESSAGE, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,  0, 0,
                                     0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 7, 60, 1, 2}),
         "salt length beyond the frame"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(a.conn->sendRaw(k.frame));
        EXPECT_TRUE(answersPing(*a.conn));  // no report; the connection goes on
        const auto rejected = lines(devplatform::DevPlatform::kRejectedFile);
        ASSERT_FALSE(rejected.empty());
        // The file grows with each case, so the newest line is the one that belongs to this case.
        EXPECT_EQ(rejected.back()["reason"], k.reason);
        EXPECT_EQ(rejected.back()["identity"], a.id.subid);
    }
    EXPECT_TRUE(lines(devplatform::DevPlatform::kInboxFile).empty());

    // Before a login nothing is accepted; the good message still is afterwards.
    auto anonymous = connect();
    // This connection has had its welcome but no login, and it sends the very bytes that a
    // logged-in sender may send.
    ASSERT_TRUE(anonymous->sendRaw(good));
    EXPECT_TRUE(answersPing(*anonymous));
    EXPECT_EQ(lines(devplatform::DevPlatform::kRejectedFile).back()["reason"], "not logged in");
    // Acceptance now shows that the refusal a moment ago did not use up the message id.
    ASSERT_TRUE(a.conn->sendRaw(good));
    EXPECT_EQ(ostrel::OstrelTool::packetTag(*a.conn->readFrame()), TAG::DELIVERY_REPORT);
    EXPECT_EQ(lines(devplatform::DevPlatform::kInboxFile).size(), 1u);
}

TEST_F(DevPlatformMessages, ASendRequestIsAnsweredThenReported) {
    Client a = loggedIn("requests@example.com");
    auto to = handsetKey(*a.conn, handset.phone);
    // Both requests wrap this one message, so the order of the cases matters: the second is a
    // duplicate because the first was accepted.
    auto m = message(a.id.key, to, 55, "wrapped", 2);
    struct Case {
        const char* what;
        int64_t requestId;
        int32_t code;
        bool reported;
    };
    const std::vector<Case> cases = {
        {"first", 31, ERR::OK.getCode(), true},
        {"again", 32, ERR::DUPLICATE_MESSAGE_ID.getCode(), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PktSendMessageReq req;
        req.requestId.set(k.requestId);
        req.message.set(m->toBytes());
        ASSERT_TRUE(a.conn->send(req));
        // The answer must come before the delivery report, or this read would meet a frame of
        // another type.
        auto resp = a.conn->read<PktSendMessageResp>();
        EXPECT_EQ(static_cast<int32_t>(*resp->responseCode.get()), k.code);
        // The request id differs between the two rounds while the message id stays 55, so the
        // answer has to echo the request it belongs to.
        EXPECT_EQ(*resp->requestId.get(), k.requestId);
        EXPECT_EQ(*resp->messageId.get(), 55);
        EXPECT_EQ(*resp->subCertId.get(), handset.subid);
        if (k.reported) {
            EXPECT_EQ(ostrel::OstrelTool::packetTag(*a.conn->readFrame()), TAG::DELIVERY_REPORT);
        }
        // In the second round the pong is the next frame after the answer, which shows that no
        // report was sent.
        EXPECT_TRUE(answersPing(*a.conn));
    }
    EXPECT_EQ(lines(devplatform::DevPlatform::kInboxFile).size(), 1u);
}

TEST_F(DevPlatformMessages, MessagesBetweenIdentitiesAreRelayedWithTheirReportsAndAcks) {
    Client a = loggedIn("sender@example.com");
    Client b = loggedIn("receiver@example.com");
    // The record holds b's public part, which is enough to write to b.
    auto bKey = std::make_shared<Key>(b.id.record);
    auto m = message(a.id.key, bKey, 77, "hello b", 1);
    ASSERT_TRUE(a.conn->send(*m));

    // b receives the frame as sent and reads it with a's certificate and its own private record.
    auto frame = b.conn->readFrame();
    ASSERT_TRUE(frame);
    // The bytes are relayed unchanged, so a's signature still holds for b.
    EXPECT_EQ(*frame, m->toBytes());
    CertStore bStore;
    bStore.rawCertSave(crng::SubCertId(a.id.subid), a.id.record);
    // Here the exported key with its private part is stored instead of the public record, because
    // b must decrypt the text.
    bStore.rawCertSave(crng::SubCertId(b.id.subid), b.id.key->exportCert());
    auto got = PktMessage::fromBytes_Specific(&bStore, *frame);
    ASSERT_TRUE(got->isValid());
    EXPECT_EQ(*std::dynamic_pointer_cast<MsgBody>(got->getBody()->body.get())->contents.get(),
              "hello b");

    // b's report reaches a; a's acknowledgement reaches b.
    PktDeliveryReport report(*b.id.key, *got, 3, Bytes{'o', 'k'});
    ASSERT_TRUE(b.conn->send(report));
    auto back = a.conn->readFrame();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, report.toBytes());
    PktDeliveryReportAck ack;
    // The acknowledgement names the pair as the message did, so it is the to id that leads it to
    // b.
    ack.fromSubCertId.set(a.id.subid);
    ack.toSubCertId.set(b.id.subid);
    ack.msgSeq.set(77);
    ASSERT_TRUE(a.conn->send(ack));
    auto acked = b.conn->read<PktDeliveryReportAck>();
    EXPECT_EQ(*acked->msgSeq.get(), 77);
    EXPECT_EQ(*acked->fromSubCertId.get(), a.id.subid);

    // A report signed by someone else than the logged-in identity is not relayed.
    PktDeliveryReport forged(*a.id.key, *got, 3, std::nullopt);
    ASSERT_TRUE(b.conn->send(forged));
    // b's pong comes first, to show that the platform has dealt with the report. After that, a
    // pong as a's next frame means that nothing was passed on.
    EXPECT_TRUE(answersPing(*b.conn));
    EXPECT_TRUE(answersPing(*a.conn));
    // The inbox file is for handsets; traffic between identities leaves no line there.
    EXPECT_TRUE(lines(devplatform::DevPlatform::kInboxFile).empty());
}

TEST_F(DevPlatformMessages, AMessageForAnIdentityThatIsAwayWaitsForItsNextLogin) {
    Client a = loggedIn("early@example.com");
    Identity b;
    {
        Client first = loggedIn("late@example.com");
        // Copies the keys and ids out, since the Client and its connection end with the block.
        b = first.id;
    }  // b leaves
    auto bKey = std::make_shared<Key>(b.record);
    const Bytes m1 = message(a.id.key, bKey, 1, "while away 1", 1)->toBytes();
    const Bytes m2 = message(a.id.key, bKey, 2, "while away 2", 1)->toBytes();
    ASSERT_TRUE(a.conn->sendRaw(m1));
    ASSERT_TRUE(a.conn->sendRaw(m2));
    // Both messages have been handled once the pong is back, so they are waiting before the new
    // connection appears.
    ASSERT_TRUE(answersPing(*a.conn));

    // Before b logs in again nothing arrives; after the login answer both follow in order.
    auto c = connect();
    // A pong as the first frame shows that an anonymous connection is told nothing about waiting
    // messages.
    EXPECT_TRUE(answersPing(*c));
    EXPECT_EQ(login(*c, *b.key, b.subid, *welcome->cookie.get()), 0);
    EXPECT_EQ(c->readFrame(), m1);
    EXPECT_EQ(c->readFrame(), m2);
    // Nothing else is waiting, so the pong follows the second message directly.
    EXPECT_TRUE(answersPing(*c));
}

}  // namespace
