/*
 * Builds signed messages and delivery reports, reads them back, and checks that altered, cut or
 * wrongly certified frames are refused. A frame is a type, the value 24, a length and a body; the
 * body holds big-endian ids, varint lengths and a 64-byte signature at its end. Readers look up
 * keys in a MemoryStore, so what a test puts there decides whether a packet loads fully, stays
 * partly loaded or is rejected. The report fixture builds on the message fixture and reverses the
 * roles: the recipient signs and the sender reads.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ProtocolTestSupport.h"
#include "client/MsgBody.h"
#include "client/MsgEnvelope.h"
#include "client/PktDeliveryReport.h"
#include "client/PktMessage.h"
#include "client/VelmorPacket.h"
#include "ostrel/DecodeException.h"
#include "utils/ByteArrayDataWriter.h"
#include "utils/NoMoreDataException.h"

namespace norvane::client {
namespace {

using testsupport::Certifier;
using testsupport::hex;
using testsupport::Key;
using testsupport::MemoryStore;
using Bytes = std::vector<uint8_t>;

// Where the body starts: type byte, 0x18, then the length varint.
size_t bodyStart(const Bytes& frame) {
    // Works for types below 128, which take one byte. Length bytes with the high bit set are
    // followed by another: a body of 200 bytes has the length c8 01, so the loop stops at index 3
    // and the body starts at 4.
    size_t i = 2;
    while (frame[i] & 0x80)
        ++i;
    return i + 1;
}

// Builds a frame around any body, valid or not. lengthDelta changes only the length announced, not
// the bytes written, which is how the tests make a frame that contradicts itself.
Bytes frameOf(int type, const Bytes& body, int lengthDelta = 0) {
    utils::ByteArrayDataWriter w;
    w.writeVarIntLE(type);
    w.writeVarIntLE(24);
    w.writeVarIntLE(static_cast<int32_t>(body.size()) + lengthDelta);
    w.writeBytes(body);
    return w.toBytes();
}

// Expects a frame with a complete header, as neither this nor bodyStart checks the size.
Bytes bodyOf(const Bytes& frame) {
    return Bytes(frame.begin() + static_cast<long>(bodyStart(frame)), frame.end());
}

// Returns the message of a DecodeException, or "no error", so one comparison covers both a wrong
// message and a missing refusal. Other exception types pass through to the test.
std::string decodeError(const std::function<void()>& f) {
    try {
        f();
    } catch (const ostrel::DecodeException& e) {
        return e.what();
    }
    return "no error";
}

class SignedPacketTest : public ::testing::Test {
protected:
    // Prepares both identities and the serialised parts build() needs. The envelopes are turned
    // into bytes only after their fields are set; later changes to inner or content would not
    // reach innerBytes or plain.
    SignedPacketTest() {
        sender = certifier.issue(0x11, 1234, 2);
        recipient = certifier.issue(0x22, 987, 1);
        // The recipient's view: the sender's public record, its own record with its private part.
        store.rawCertSave(crng::SubCertId(sender.subId), sender.publicRecord);
        store.rawCertSave(crng::SubCertId(recipient.subId), recipient.privateRecord);
        // Made from the public record alone, since a sender has no more than that of the
        // recipient.
        recipientPublic = std::make_shared<Key>(std::span<const uint8_t>(recipient.publicRecord));
        inner.msgCategory.set(1);
        inner.sentDate.set(1500000000000);
        innerBytes = inner.toBytes();
        auto text = std::make_shared<MsgBody>();
        text->contents.set("disk full on host7");
        content.body.set(text);
        plain = content.toBytes();
    }

    std::shared_ptr<PktMessage> build(int64_t msgId = 77) {
        // Signs with the sender's own key and addresses the recipient's public one. The fixture's
        // store then opens the result, as it holds the recipient's private part.
        return std::make_shared<PktMessage>(sender.key, recipientPublic, msgId, innerBytes, plain);
    }

    Certifier certifier;
    Certifier::Identity sender, recipient;
    std::shared_ptr<Key> recipientPublic;
    MemoryStore store;
    MsgEnvelope inner, content;
    Bytes innerBytes, plain;
};

TEST_F(SignedPacketTest, BuiltMessageLayout) {
    auto msg = build();
    const Bytes frame = msg->toBytes();
    EXPECT_EQ(frame[0], 0x40);
    EXPECT_EQ(frame[1], 0x18);
    const Bytes body = bodyOf(frame);
    EXPECT_EQ(body[0], 0x00);
    // The inner part begins right after the single zero byte that stands for the absent outer
    // layer.
    EXPECT_EQ(msg->innerPos, 1);
    // Ids and message id, 8 bytes big-endian each, then salt 16.
    EXPECT_EQ(hex(Bytes(body.begin() + 17, body.begin() + 25)), "000000000000004d");
    // The salt length follows 1 + 3 * 8 = 25 bytes.
    EXPECT_EQ(body[25], 16);
    EXPECT_EQ(msg->innerEnd, static_cast<int32_t>(body.size()) - 64);
    // The signature covers the body from index 1 up to the signature itself. The leading outer
    // length is left out, so an outer layer can be added later without breaking it.
    EXPECT_TRUE(sender.key->verify(body, 1, msg->innerEnd - 1, body, msg->innerEnd));
    EXPECT_EQ(msg->getConcatId(), "<5-1234-2:5-987-1:77>");
}

TEST_F(SignedPacketTest, ReadBackGivesTheSameMessage) {
    auto built = build();
    // The general reader picks the packet class from the type, so the cast below also checks that
    // choice.
    auto read = VelmorPacket::fromBytes_VelmorPacket(&store, built->toBytes());
    auto msg = std::dynamic_pointer_cast<PktMessage>(read);
    ASSERT_NE(msg, nullptr);
    ASSERT_TRUE(msg->isValid());
    EXPECT_EQ(msg->getFromId()->raw, sender.subId);
    EXPECT_EQ(msg->getToId()->raw, recipient.subId);
    EXPECT_EQ(msg->getMsgSeq(), 77);
    EXPECT_EQ(msg->getSalt(), built->getSalt());
    EXPECT_EQ(msg->getRawInnerHdr(), innerBytes);
    EXPECT_EQ(msg->getRawBody(), plain);
    EXPECT_FALSE(msg->hasOuter);
    auto combined = msg->getCombinedMessage();
    EXPECT_EQ(combined->body.getAs<MsgBody>()->contents.get(), "disk full on host7");
    EXPECT_EQ(combined->msgCategory.get(), 1);
    EXPECT_EQ(combined->sentDate.get(), 1500000000000);
    EXPECT_TRUE(msg->load(&store));  // already loaded
}

TEST_F(SignedPacketTest, EmptyHeaderAndBodyGiveOneCipherBlock) {
    PktMessage msg(sender.key, recipientPublic, 1, std::span<const uint8_t>(),
                   std::span<const uint8_t>());
    const Bytes body = bodyOf(msg.toBytes());
    // In order: outer length, two ids and message id, salt length, salt, inner header length,
    // ciphertext, signature; 123 bytes in all. An empty body still takes one 16-byte cipher block.
    EXPECT_EQ(body.size(), 1u + 24u + 1u + 16u + 1u + 16u + 64u);
    EXPECT_EQ(body[42], 0);  // inner header length
    PktMessage back(&store, msg.toBytes());
    EXPECT_TRUE(back.getRawBody().empty());
}

TEST_F(SignedPacketTest, TamperedSignedBytesAreRejectedBeforeDecryption) {
    auto built = build();
    const Bytes frame = built->toBytes();
    const size_t b = bodyStart(frame);
    // Skips the outer length, ids, salt length, salt and the inner header's length, 43 bytes from
    // the body's start. It counts one byte for that last length, so the header must stay shorter
    // than 128 bytes.
    const size_t innerHdrAt = b + 1 + 24 + 1 + 16 + 1;
    struct Case {
        const char* field;
        size_t at;
    } cases[] = {
        {"message id", b + 1 + 16 + 7},   {"salt", b + 1 + 24 + 1 + 3},
        {"inner header", innerHdrAt + 2}, {"ciphertext", innerHdrAt + innerBytes.size() + 5},
        {"signature", frame.size() - 10},
    };
    for (const auto& c : cases) {
        Bytes bad = frame;
        // One flipped bit is enough. Since the signature is checked first, damaged ciphertext
        // gives the same message as a damaged id and not a decryption error.
        bad[c.at] ^= 0x01;
        std::shared_ptr<PktMessage> msg;
        EXPECT_EQ(decodeError([&] { PktMessage::fromBytes_Specific(&store, bad); }),
                  "inner part verification failed")
            << c.field;
        // The same through a packet that exists: flags and body after the refusal.
        PktMessage probe(&store, frame);
        // load() returns at once for a loaded packet, so the flag and the body are cleared by hand
        // to make it work through the altered bytes.
        probe.fullyloaded = false;
        probe.body.clear();
        probe.pktData = bad;
        EXPECT_THROW(probe.load(&store), ostrel::DecodeException) << c.field;
        EXPECT_TRUE(probe.verificationFailed) << c.field;
        EXPECT_FALSE(probe.isValid()) << c.field;
        EXPECT_TRUE(probe.body.empty()) << c.field;
        EXPECT_THROW(probe.getRawBody(), std::runtime_error) << c.field;
    }
}

TEST_F(SignedPacketTest, OuterLayerIsSkippedAndNotSigned) {
    const Bytes sent = bodyOf(build()->toBytes());
    MsgEnvelope outer;
    outer.msgCategory.set(4);
    const Bytes outerHdr = outer.toBytes();
    // Puts an outer layer around the sent message: a length that counts the header and the 8-byte
    // server id, then those two, the inner part and a second signature.
    auto wrap = [&](const Bytes& hdr, int64_t server) {
        utils::ByteArrayDataWriter w;
        w.writeVarIntLE(static_cast<int32_t>(hdr.size()) + 8);
        w.writeBytes(hdr);
        w.writeLongBE(server);
        // Drops the zero byte that said there was no outer layer; the new length takes its place.
        w.writeBytes(std::span<const uint8_t>(sent).subspan(1));
        w.writeBytes(Bytes(64, 0xEE));  // server's signature, not checked
        return frameOf(64, w.toBytes());
    };
    PktMessage msg(&store, wrap(outerHdr, 42));
    ASSERT_TRUE(msg.isValid());
    EXPECT_TRUE(msg.hasOuter);
    EXPECT_EQ(msg.srvId->raw, 42);
    EXPECT_EQ(msg.getRawOuterHdr(), outerHdr);
    EXPECT_EQ(msg.getRawBody(), plain);
    // The outer header's category 4 wins over the 1 in the inner header.
    EXPECT_EQ(msg.getCombinedMessage()->msgCategory.get(), 4);

    Bytes changed = outerHdr;
    // A changed outer header still loads, because the sender's signature starts behind it.
    changed.back() ^= 0x01;
    PktMessage other(&store, wrap(changed, 42));
    EXPECT_TRUE(other.isValid());

    // An outer length of 8 or less announces no outer layer.
    Bytes small = sent;
    // A length of 8 would have room for the server id but not for a header. The reader skips
    // nothing, and the sender's id still follows at index 1.
    small[0] = 8;
    PktMessage none(&store, frameOf(64, small));
    EXPECT_TRUE(none.isValid());
    EXPECT_FALSE(none.hasOuter);
}

TEST_F(SignedPacketTest, MissingSenderCertificateWaitsForIt) {
    // Holds the recipient's record only. Ids and inner header are not encrypted and can be read at
    // once, but the body is withheld until the sender's key can verify it.
    MemoryStore partial;
    partial.rawCertSave(crng::SubCertId(recipient.subId), recipient.privateRecord);
    auto built = build();
    PktMessage msg(&partial, built->toBytes());
    EXPECT_FALSE(msg.isValid());
    EXPECT_TRUE(msg.partiallyloaded);
    EXPECT_EQ(msg.getMsgSeq(), 77);
    EXPECT_EQ(msg.getRawInnerHdr(), innerBytes);
    for (auto f : {std::function<void()>([&] { msg.getRawBody(); }),
                   std::function<void()>([&] { msg.toBytes(); })}) {
        try {
            f();
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "PktMessage accessed when not fully loaded");
        }
    }
    // Trying again without the record changes nothing and does not throw; once it has been saved
    // the same packet completes.
    EXPECT_FALSE(msg.tryLoadingCert(&partial));
    partial.rawCertSave(crng::SubCertId(sender.subId), sender.publicRecord);
    EXPECT_TRUE(msg.tryLoadingCert(&partial));
    EXPECT_EQ(msg.getRawBody(), plain);
    // Without a store nothing can be looked up.
    EXPECT_FALSE(PktMessage(nullptr, built->toBytes()).isValid());
}

TEST_F(SignedPacketTest, MalformedMessageFrames) {
    const Bytes body = bodyOf(build()->toBytes());
    // Keeps everything up to the end of the inner header. With 64 bytes added for the signature,
    // no byte is left for the ciphertext.
    Bytes noCipher(body.begin(),
                   body.begin() + 1 + 24 + 1 + 16 + 1 + static_cast<long>(innerBytes.size()));
    noCipher.insert(noCipher.end(), 64, 0);
    Bytes overlong = body;  // salt length: a varint that never ends
    // Five bytes that each announce another one; a 32-bit varint has at most five.
    for (int i = 25; i < 30; ++i)
        overlong[i] = 0xff;
    Bytes bigSalt = body;  // salt length 255
    // ff 01 means 127 + 1 * 128 = 255, more bytes than the body has left.
    bigSalt[25] = 0xff;
    bigSalt[26] = 0x01;
    struct Case {
        const char* name;
        Bytes frame;
        const char* error;
    } cases[] = {
        {"type 65", frameOf(65, body), "bad tag"},
        {"element type 25",
         [&] {
             Bytes f = frameOf(64, body);
             f[1] = 25;
             return f;
         }(),
         "bad type"},
        {"length one short", frameOf(64, body, -1), "bad length"},
        {"length one long", frameOf(64, body, 1), "bad length"},
        {"cut in the ids", frameOf(64, Bytes(body.begin(), body.begin() + 10)), "not enough data"},
        {"no ciphertext", frameOf(64, noCipher), "no body"},
        {"salt length varint too long", frameOf(64, overlong), "data format exception"},
        {"salt runs past the end", frameOf(64, bigSalt), "not enough data"},
        {"empty: a varint with no byte", Bytes{}, "data format exception"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeError([&] { PktMessage msg(&store, c.frame); }), c.error) << c.name;

    Bytes negativeId = body;
    // The sender's id is big-endian, so this sets its sign bit. The negative id is refused with
    // another exception type, which decodeError would not catch, so the case stands apart from the
    // table.
    negativeId[1] = 0x80;
    EXPECT_THROW(PktMessage(&store, frameOf(64, negativeId)), std::invalid_argument);
}

TEST_F(SignedPacketTest, CertificateFromAnotherCertifierIsRefused) {
    Bytes forged;
    {
        Certifier other(0x5C);  // installs its own certifier key while it lives
        // Same ids as the real sender, but certified by the other certifier. The record is copied
        // out before that certifier goes out of scope.
        forged = other.issue(0x11, 1234, 2).publicRecord;
    }
    // The other certifier replaced the master key, so the fixture's own must be set again before
    // anything is checked against it.
    crng::Crng25519::setMaster(certifier.key);
    MemoryStore s;
    s.rawCertSave(crng::SubCertId(sender.subId), forged);
    s.rawCertSave(crng::SubCertId(recipient.subId), recipient.privateRecord);
    EXPECT_EQ(decodeError([&] { PktMessage msg(&s, build()->toBytes()); }), "crypto exception");
}

// A certified record kept under someone else's id: its holder must not be able to sign as them.
TEST_F(SignedPacketTest, CertificateOfAnotherIdIsRefused) {
    Certifier::Identity mallory = certifier.issue(0x33, 555, 1);
    mallory.key->subid = sender.subId;  // claims the sender's id, signs with its own key
    const Bytes frame = PktMessage(mallory.key, recipientPublic, 77, innerBytes, plain).toBytes();
    MemoryStore s;
    // The record is properly certified and its key fits the signature. Only the id it was issued
    // for, which differs from the one it is stored under, can give it away.
    s.rawCertSave(crng::SubCertId(sender.subId), mallory.publicRecord);
    s.rawCertSave(crng::SubCertId(recipient.subId), recipient.privateRecord);
    EXPECT_EQ(decodeError([&] { PktMessage msg(&s, frame); }), "crypto exception");
}

// ---- delivery reports ----

class DeliveryReportTest : public SignedPacketTest {
protected:
    // The recipient reports on a message it received; the sender reads the report.
    DeliveryReportTest() {
        received = std::make_shared<PktMessage>(&store, build()->toBytes());
        // The sender needs just the signer's public record, as a report is signed but not
        // encrypted.
        senderStore.rawCertSave(crng::SubCertId(recipient.subId), recipient.publicRecord);
    }
    // The signer is the recipient's key, while the ids and the message number come from the
    // received message.
    PktDeliveryReport report(int32_t status, std::optional<Bytes> info) {
        return PktDeliveryReport(*recipient.key, *received, status, info);
    }

    std::shared_ptr<PktMessage> received;
    MemoryStore senderStore;
};

TEST_F(DeliveryReportTest, BuiltReportReadsBack) {
    PktDeliveryReport built = report(300, Bytes{'o', 'k'});
    const Bytes frame = built.toBytes();
    const Bytes body = bodyOf(frame);
    EXPECT_EQ(frame[0], 0x42);
    // The status follows four 8-byte ids. 300 is 2 * 128 + 44, so its varint is ac 02, and the 02
    // after it is the info length.
    EXPECT_EQ(hex(Bytes(body.begin() + 32, body.begin() + 35)),
              "ac0202");  // status 300, info length 2
    EXPECT_EQ(body.size(), 32u + 2u + 1u + 2u + 64u);

    auto read = std::dynamic_pointer_cast<PktDeliveryReport>(
        VelmorPacket::fromBytes_VelmorPacket(&senderStore, frame));
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(read->isValid());
    EXPECT_EQ(read->getSigId()->raw, recipient.subId);
    // From and to are those of the original message, so the report's signer appears as its
    // recipient.
    EXPECT_EQ(read->getFromId()->raw, sender.subId);
    EXPECT_EQ(read->getToId()->raw, recipient.subId);
    EXPECT_EQ(read->getMsgId(), 77);
    EXPECT_EQ(read->getDeliveryStatus(), 300);
    EXPECT_EQ(read->getInfo(), (Bytes{'o', 'k'}));
    EXPECT_EQ(read->getConcatId(), received->getConcatId());
    EXPECT_EQ(read->toBytes(), frame);
}

TEST_F(DeliveryReportTest, StatusAndInfoEncodings) {
    PktDeliveryReport negative = report(-1, std::nullopt);
    const Bytes body = bodyOf(negative.toBytes());
    // A negative status is written as an unsigned 32-bit varint, five bytes for -1. Missing info
    // is sent as length 0 and reads back as empty.
    EXPECT_EQ(hex(Bytes(body.begin() + 32, body.begin() + 38)), "ffffffff0f00");
    PktDeliveryReport back(&senderStore, negative.toBytes());
    EXPECT_EQ(back.getDeliveryStatus(), -1);
    EXPECT_TRUE(back.getInfo().empty());
}

TEST_F(DeliveryReportTest, MalformedReports) {
    const Bytes body = bodyOf(report(7, Bytes{1, 2, 3}).toBytes());
    auto withInfoLength = [&](uint8_t n) {
        Bytes b = body;
        // Status 7 takes one byte at index 32, so the info length is at 33. The true value is 3;
        // announcing 4 leaves 63 bytes for the signature and 2 leaves 65, and the reader wants
        // exactly 64.
        b[33] = n;
        return frameOf(66, b);
    };
    Bytes trailing = body;
    trailing.push_back(0);
    struct Case {
        const char* name;
        Bytes frame;
        const char* error;
    } cases[] = {
        {"63 bytes left for the signature", withInfoLength(4), "bad info length"},
        {"65 bytes left for the signature", withInfoLength(2), "bad info length"},
        {"a byte after the signature", frameOf(66, trailing), "bad info length"},
        {"type 64", frameOf(64, body), "bad tag"},
        {"element type 25",
         [&] {
             Bytes f = frameOf(66, body);
             f[1] = 25;
             return f;
         }(),
         "bad type"},
        {"length one long", frameOf(66, body, 1), "bad length"},
        {"cut in the ids", frameOf(66, Bytes(body.begin(), body.begin() + 20)), "not enough data"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeError([&] { PktDeliveryReport r(&senderStore, c.frame); }), c.error)
            << c.name;
}

// The reader's failure travels as the DecodeException's cause, as the message's does.
TEST_F(DeliveryReportTest, ReadFailureIsTheCause) {
    const Bytes body = bodyOf(report(7, Bytes{1, 2, 3}).toBytes());
    try {
        // Twenty bytes hold the signer's and the sender's ids and half of the recipient's, so the
        // reader runs out of data in the middle of a field.
        PktDeliveryReport r(&senderStore, frameOf(66, Bytes(body.begin(), body.begin() + 20)));
        ADD_FAILURE() << "a cut report was read";
    } catch (const ostrel::DecodeException& e) {
        ASSERT_TRUE(e.getCause());
        EXPECT_THROW(std::rethrow_exception(e.getCause()), utils::NoMoreDataException);
    }
}

TEST_F(DeliveryReportTest, MissingSignerWaitsForIt) {
    MemoryStore empty;
    PktDeliveryReport r(&empty, report(1, std::nullopt).toBytes());
    EXPECT_FALSE(r.isValid());
    EXPECT_EQ(r.getMsgId(), 77);
    try {
        r.toBytes();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "PktdeliveryReport accessed when not fully loaded");
    }
    // The store is passed to each call, so a packet first read with an empty one can be completed
    // from another.
    EXPECT_TRUE(r.load(&senderStore));
}

TEST_F(DeliveryReportTest, TamperedReportsAreRejected) {
    const Bytes frame = report(300, Bytes{'o', 'k'}).toBytes();
    const size_t b = bodyStart(frame);
    struct Case {
        const char* field;
        size_t at;
    } cases[] = {
        {"from id", b + 8 + 7}, {"to id", b + 16 + 7}, {"message id", b + 24 + 7},
        {"status", b + 32},     {"info", b + 35},      {"signature", frame.size() - 1},
    };
    // The offsets hit the last byte of each id. The status byte ac becomes ad, which still gives a
    // two-byte varint (301), so the layout holds and the signature has to catch the change.
    for (const auto& c : cases) {
        Bytes bad = frame;
        bad[c.at] ^= 0x01;
        EXPECT_THROW(PktDeliveryReport(&senderStore, bad), ostrel::DecodeException) << c.field;
    }
    // A certified record kept under the signer's id but made out for another id.
    Certifier::Identity mallory = certifier.issue(0x33, 555, 1);
    mallory.key->subid = recipient.subId;
    MemoryStore swapped;
    swapped.rawCertSave(crng::SubCertId(recipient.subId), mallory.publicRecord);
    const Bytes forged = PktDeliveryReport(*mallory.key, *received, 300, Bytes{'o', 'k'}).toBytes();
    EXPECT_EQ(decodeError([&] { PktDeliveryReport r(&swapped, forged); }), "crypto exception");
    // Another signer id makes the reader look up another key, which it does not have.
    Bytes otherSigner = frame;
    // The last byte of the signer's id. This is not treated as a broken signature but as a signer
    // still unknown, so the packet stays not valid and nothing is thrown.
    otherSigner[b + 7] ^= 0x01;
    EXPECT_FALSE(PktDeliveryReport(&senderStore, otherSigner).isValid());
}

}  // namespace
}  // namespace norvane::client
