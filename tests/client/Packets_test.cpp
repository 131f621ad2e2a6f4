/*
 * Pins the wire format of the client's packets and the rules built on it. A table of hand-built
 * frames drives the main tests: each row is encoded, decoded by its own class and offered to the
 * inbound factory, which gives an object, null or a DecodeException. Its frames also feed the
 * damage test, which cuts them and alters single bytes. The remaining tests cover texts, id
 * accessors, an older reader's view of a newer packet, and how MsgEnvelope::combine chooses
 * between its sources.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "ProtocolTestSupport.h"
#include "client/CertInfo.h"
#include "client/GenericResponse.h"
#include "client/MsgBody.h"
#include "client/MsgEnvelope.h"
#include "client/PktAuthApiReq.h"
#include "client/PktAuthApiResp.h"
#include "client/PktAuthAppReq.h"
#include "client/PktAuthAppResp.h"
#include "client/PktCCN.h"
#include "client/PktConnectionRedirect.h"
#include "client/PktDeliveryReportAck.h"
#include "client/PktDeviceIdAck.h"
#include "client/PktDeviceIdAnnounce.h"
#include "client/PktGetCertPhoneReq.h"
#include "client/PktGetCertPhoneResp.h"
#include "client/PktGetCertSubidReq.h"
#include "client/PktGetCertSubidResp.h"
#include "client/PktPingPong.h"
#include "client/PktPresenceReq.h"
#include "client/PktPresenceResp.h"
#include "client/PktSendMessageReq.h"
#include "client/PktSendMessageResp.h"
#include "client/PktSignupApiConfirmReq.h"
#include "client/PktSignupApiConfirmResp.h"
#include "client/PktSignupApiReq.h"
#include "client/PktSignupApiResp.h"
#include "client/PktSignupAppConfirmReq.h"
#include "client/PktSignupAppConfirmResp.h"
#include "client/PktSignupAppReq.h"
#include "client/PktSignupAppResp.h"
#include "client/PktVersionCheckReq.h"
#include "client/PktVersionCheckResp.h"
#include "client/PktWelcome.h"
#include "client/VelmorPacket.h"
#include "commons/qvLifetime.h"
#include "ostrel/DecodeException.h"
#include "ostrel/FieldNotPresentError.h"

namespace norvane::client {
namespace {

using ostrel::Node;
using testsupport::hex;
using testsupport::unhex;
using Bytes = std::vector<uint8_t>;

// One row of the table. The frame is the authority: build must produce it, and decode must give a
// node that encodes back to it.
struct Golden {
    const char* name;
    // Built by hand: varint type, 0x18, varint length; elements are tag, code, value (zigzag for
    // signed integers, plain varints for unsigned ones and time stamps, length-prefixed texts).
    const char* frame;
    // Makes a new packet on every call, so tests sharing the table cannot alter each other's
    // objects.
    std::function<std::shared_ptr<Node>()> build;
    std::function<std::shared_ptr<Node>(std::span<const uint8_t>)> decode;
    bool inbound;  // the inbound factory decodes it
};

// Turns a function that fills a T into a builder returning the common base Node, so that rows of
// different classes fit one table.
template <class T>
std::function<std::shared_ptr<Node>()> with(std::function<void(T&)> fill) {
    return [fill] {
        auto p = std::make_shared<T>();
        fill(*p);
        return p;
    };
}

// Gives each class's fromBytes_Specific the same signature, with the result converted to the base
// pointer.
template <class T>
std::shared_ptr<Node> specific(std::span<const uint8_t> f) {
    return T::fromBytes_Specific(f);
}

// Built on the first call and kept from then on. PktWelcome has to stay the first row, because a
// later test takes its frame by index.
const std::vector<Golden>& goldens() {
    static const std::vector<Golden> table = {
        {"PktWelcome", "011813010c06021503010203031501aa041500050e03",
         with<PktWelcome>([](auto& p) {
             // The body is 010c06, 0215 03 010203, 0315 01 aa, 041500 and 050e03, which makes 3 +
             // 6 + 4 + 3 + 3 = 19 bytes, the 13 in the header. Zigzag turns 3 into 6.
             p.version.set(3);
             p.cookie.set(Bytes{1, 2, 3});
             p.pubkey.set(Bytes{0xaa});
             // Set but empty still goes out, as 041500; a field never set would leave no bytes.
             p.certHash.set(Bytes{});
             // Zigzag maps -2 to 3, so a small negative number stays one byte.
             p.nsecTime.set(-2);
         }),
         specific<PktWelcome>, true},
        {"PktCCN", "021812010dac02020101030d0004150168050bd122", with<PktCCN>([](auto& p) {
             // Code 0d is unsigned, so 300 is the plain varint ac 02: 44 + 2 * 128.
             p.reasonCode.set(300);
             p.resetConnectionLogic.set(true);
             // Zero is a value like any other here and is written as 030d00.
             p.reconnectDelay.set(0);
             p.redirectAddr.set(Bytes{'h'});
             p.redirectPort.set(4433);
         }),
         specific<PktCCN>, false},
        {"PktPingPong", "051800", with<PktPingPong>([](auto&) {}), specific<PktPingPong>, true},
        {"PktAuthAppReq", "061808010e0a0215021122", with<PktAuthAppReq>([](auto& p) {
             p.subid.set(5);
             p.signature.set(Bytes{0x11, 0x22});
         }),
         specific<PktAuthAppReq>, false},
        {"PktAuthAppResp", "071808010d000214024f4b", with<PktAuthAppResp>([](auto& p) {
             p.responseCode.set(0);
             p.errorMessage.set("OK");
         }),
         specific<PktAuthAppResp>, true},
        {"PktAuthApiReq", "08180c010e8e808080804002150133", with<PktAuthApiReq>([](auto& p) {
             // Needs more than 32 bits: doubled by zigzag it is 2^41 + 14, the six bytes 8e 80 80
             // 80 80 40.
             p.subid.set((int64_t{1} << 40) + 7);
             p.signature.set(Bytes{0x33});
         }),
         specific<PktAuthApiReq>, false},
        {"PktAuthApiResp", "09181c010d860102141541757468656e7469636174696f6e206661696c6564",
         with<PktAuthApiResp>([](auto& p) {
             p.responseCode.set(134);
             p.errorMessage.set("Authentication failed");
         }),
         specific<PktAuthApiResp>, true},
        {"PktSignupAppReq",
         "0a1829011405656e2d55530214092b3135353531323334031504000102030414027262050801061403617070",
         with<PktSignupAppReq>([](auto& p) {
             p.language.set("en-US");
             p.phoneNum.set("+15551234");
             p.pubKey.set(Bytes{0, 1, 2, 3});
             p.rebrandid.set("rb");
             // Code 08 takes a single byte, so 1 is simply 01 and not the zigzag 02.
             p.devicetype.set(1);
             p.applicationid.set("app");
         }),
         specific<PktSignupAppReq>, true},
        {"PktSignupAppResp", "0b180b010c0502140178031501c0", with<PktSignupAppResp>([](auto& p) {
             // This class writes its response code as signed, code 0c, and -3 becomes 5.
             // PktAuthAppResp and others use the unsigned 0d, so the two kinds differ on the wire
             // even for 0.
             p.responseCode.set(-3);
             p.errorMessage.set("x");
             p.requestCookie.set(Bytes{0xc0});
         }),
         specific<PktSignupAppResp>, true},
        {"PktSignupApiReq", "0c1814011405656e2d55530214056140622e6303150101",
         with<PktSignupApiReq>([](auto& p) {
             p.language.set("en-US");
             p.email.set("a@b.c");
             p.pubKey.set(Bytes{1});
         }),
         specific<PktSignupApiReq>, true},
        {"PktSignupApiResp", "0d180b010c000214000315020a0b", with<PktSignupApiResp>([](auto& p) {
             p.responseCode.set(0);
             p.errorMessage.set("");
             p.requestCookie.set(Bytes{0x0a, 0x0b});
         }),
         specific<PktSignupApiResp>, true},
        {"PktSignupAppConfirmReq", "0e180d0115010c021406313233343536",
         with<PktSignupAppConfirmReq>([](auto& p) {
             p.requestCookie.set(Bytes{0x0c});
             p.authCode.set("123456");
         }),
         specific<PktSignupAppConfirmReq>, true},
        {"PktSignupAppConfirmResp", "0f1810010c400214026e6f030ec60104150104",
         with<PktSignupAppConfirmResp>([](auto& p) {
             // Signed again: 32 becomes 64, which is 40 in hex.
             p.responseCode.set(32);
             p.errorMessage.set("no");
             p.subcertid.set(99);
             p.cert.set(Bytes{4});
         }),
         specific<PktSignupAppConfirmResp>, true},
        {"PktSignupApiConfirmReq", "1018130115010c0214063635343332311e15033f1800",
         with<PktSignupApiConfirmReq>([](auto& p) {
             p.requestCookie.set(Bytes{0x0c});
             p.authCode.set("654321");
             // Sits under tag 30 (1e) rather than 3. The three bytes are themselves a CertInfo
             // frame with an empty body.
             p.certInfo.set(Bytes{0x3f, 0x18, 0x00});
         }),
         specific<PktSignupApiConfirmReq>, true},
        {"PktSignupApiConfirmResp", "111814010c000214024f4b030eeaf0e0fd5b0415020405",
         with<PktSignupApiConfirmResp>([](auto& p) {
             p.responseCode.set(0);
             p.errorMessage.set("OK");
             // Beyond 32 bits as well; zigzag gives 24691357802, five varint bytes.
             p.subid.set(12345678901);
             p.cert.set(Bytes{4, 5});
         }),
         specific<PktSignupApiConfirmResp>, true},
        {"PktGetCertPhoneReq", "2018080114052b34343132",
         with<PktGetCertPhoneReq>([](auto& p) { p.phoneNum.set("+4412"); }),
         specific<PktGetCertPhoneReq>, false},
        {"PktGetCertPhoneResp", "21181b010d000214024f4b030e9a010414052b3434313205150006150109",
         with<PktGetCertPhoneResp>([](auto& p) {
             p.responseCode.set(0);
             p.errorMessage.set("OK");
             // 77 doubles to 154, written 9a 01: 26 + 128.
             p.subcertid.set(77);
             p.phoneNum.set("+4412");
             p.cookie.set(Bytes{});
             p.cert.set(Bytes{9});
         }),
         specific<PktGetCertPhoneResp>, true},
        {"PktGetCertSubidReq", "221804010e9a01",
         with<PktGetCertSubidReq>([](auto& p) { p.subid.set(77); }), specific<PktGetCertSubidReq>,
         false},
        {"PktGetCertSubidResp",
         "231823010d8901021413537562436572744964206e6f7420666f756e64030e9a010515020102",
         with<PktGetCertSubidResp>([](auto& p) {
             p.responseCode.set(137);
             p.errorMessage.set("SubCertId not found");
             p.subcertid.set(77);
             p.cert.set(Bytes{1, 2});
         }),
         specific<PktGetCertSubidResp>, true},
        {"PktPresenceReq", "261807010ea413020c78", with<PktPresenceReq>([](auto& p) {
             p.subonlyid.set(1234);
             p.staletime.set(60);
         }),
         specific<PktPresenceReq>, true},
        {"PktPresenceResp",
         "271834010d000214024f4b030ea413040e828080904d0508ff0614022b31071403654078081680b0def7d32b0"
         "91681b0def7d32b0a0c09",
         with<PktPresenceResp>([](auto& p) {
             p.responseCode.set(0);
             p.errorMessage.set("OK");
             p.subonlyid.set(1234);
             // The number from subonlyid sits above the low 23 bits, which hold 1 here.
             // PacketIdTest takes such an id apart again.
             p.subcertid.set((int64_t{1234} << 23) + 1);
             // The single byte of code 08 holds -1 as ff, where a zigzag varint would be 01.
             p.state.set(-1);
             p.phone.set("+1");
             p.email.set("e@x");
             p.lasttime.set(1500000000000);
             // One millisecond after lasttime. Time stamps are plain varints, so just the first
             // byte differs, 81 instead of 80.
             p.servertime.set(1500000000001);
             p.staleSeconds.set(-5);
         }),
         specific<PktPresenceResp>, true},
        {"PktConnectionRedirect", "2d181301140c737276322e6578616d706c65020bd122",
         with<PktConnectionRedirect>([](auto& p) {
             p.destHostName.set("srv2.example");
             p.destPort.set(4433);
         }),
         specific<PktConnectionRedirect>, true},
        {"MsgBody", "3d180901140668c3a96c6c6f",
         with<MsgBody>([](auto& p) { p.contents.set("h\xc3\xa9llo"); }),
         [](std::span<const uint8_t> f) { return MsgBody::fromBytes_MsgBody(f); }, false},
        {"MsgEnvelope", "3e181c011680b0def7d32b0214036f7073030d040409c80518050114026869",
         with<MsgEnvelope>([](auto& p) {
             p.sentDate.set(1500000000000);
             p.divisionName.set("ops");
             p.msgCategory.set(4);
             // Code 09 is one unsigned byte: 200 is c8, where a varint would need two.
             p.priority.set(200);
             auto b = std::make_shared<MsgBody>();
             b->contents.set("hi");
             // The nested node is written as 05 18 05 and its elements: the field's tag 5 stands
             // where the body's own type number 3d would be in a frame of its own.
             p.body.set(b);
         }),
         [](std::span<const uint8_t> f) { return MsgEnvelope::fromBytes_MsgEnvelope(f); }, false},
        {"CertInfo", "3f180e0114044e69636b03150489504e47", with<CertInfo>([](auto& p) {
             p.nickname.set("Nick");
             p.logo.set(Bytes{0x89, 'P', 'N', 'G'});
         }),
         [](std::span<const uint8_t> f) { return CertInfo::fromBytes_CertInfo(f); }, false},
        {"PktDeliveryReportAck", "431809100e0a110e0c120e0d",
         with<PktDeliveryReportAck>([](auto& p) {
             // The tags of this class start at 16, hence 10, 11 and 12 in the frame.
             p.fromSubCertId.set(5);
             p.toSubCertId.set(6);
             p.msgSeq.set(-7);
         }),
         specific<PktDeliveryReportAck>, true},
        {"PktSendMessageReq", "44180d010e02021503401800030ca038",
         with<PktSendMessageReq>([](auto& p) {
             p.requestId.set(1);
             // Carried as opaque bytes with a length in front; that they look like a frame with an
             // empty body does not matter to the outer packet.
             p.message.set(Bytes{0x40, 0x18, 0x00});
             // 3600 doubles to 7200 = 32 + 56 * 128, so a0 38.
             p.maxAge.set(3600);
         }),
         specific<PktSendMessageReq>, false},
        {"PktSendMessageResp", "451816010d000214024f4b030e02040ee2a2f3ad07050e9a01",
         with<PktSendMessageResp>([](auto& p) {
             p.responseCode.set(0);
             p.errorMessage.set("OK");
             p.requestId.set(1);
             p.messageId.set(987654321);
             p.subCertId.set(77);
         }),
         specific<PktSendMessageResp>, true},
        {"PktVersionCheckReq", "80011807010c04020c9403", with<PktVersionCheckReq>([](auto& p) {
             // Type 128 is the first that needs two varint bytes, 80 01, which moves the 0x18 to
             // the third position.
             p.appType.set(2);
             p.appVersion.set(202);
         }),
         specific<PktVersionCheckReq>, false},
        {"PktVersionCheckResp", "8101181a010c04020c960303140b68747470733a2f2f782f790414026162",
         with<PktVersionCheckResp>([](auto& p) {
             p.appType.set(2);
             p.appVersion.set(203);
             p.fetchUrl.set("https://x/y");
             p.fileHash.set("ab");
         }),
         specific<PktVersionCheckResp>, false},
        {"PktDeviceIdAnnounce", "84011805011502dead", with<PktDeviceIdAnnounce>([](auto& p) {
             p.deviceId.set(Bytes{0xde, 0xad});
         }),
         specific<PktDeviceIdAnnounce>, true},
        {"PktDeviceIdAck", "85011805011502beef", with<PktDeviceIdAck>([](auto& p) {
             p.deviceId.set(Bytes{0xbe, 0xef});
         }),
         specific<PktDeviceIdAck>, true},
    };
    return table;
}

// Field order, tags and codes are all fixed by this comparison, so a changed definition shows up
// here first.
TEST(PacketGoldenTest, EncodesEachTypeToItsFrame) {
    for (const auto& g : goldens())
        EXPECT_EQ(hex(g.build()->toBytes()), g.frame) << g.name;
}

// Fields are compared by encoding the decoded node again. Two names swapped in a class would pass
// this, which is why another test reads fields by name.
TEST(PacketGoldenTest, DecodesEachFrameBackToTheSameFields) {
    for (const auto& g : goldens()) {
        const Bytes frame = unhex(g.frame);
        auto decoded = g.decode(frame);
        ASSERT_NE(decoded, nullptr) << g.name;
        EXPECT_EQ(hex(decoded->toBytes()), g.frame) << g.name;
    }
}

TEST(PacketGoldenTest, InboundFactoryPicksTheClassOrNothing) {
    for (const auto& g : goldens()) {
        const Bytes frame = unhex(g.frame);
        auto p = VelmorPacket::fromBytes_VelmorPacket(nullptr, frame);
        // For a type the client does not take in, the factory gives null and does not throw, even
        // though the frame is well formed.
        if (!g.inbound) {
            EXPECT_EQ(p, nullptr) << g.name;
            continue;
        }
        ASSERT_NE(p, nullptr) << g.name;
        auto expected = g.build();
        // typeid on the dereferenced pointers compares the dynamic classes, so an object of a mere
        // base class would not pass.
        EXPECT_EQ(typeid(*p), typeid(*expected)) << g.name;
        EXPECT_EQ(hex(p->toBytes()), g.frame) << g.name;
    }
}

TEST(PacketGoldenTest, DecodedFieldsLandInTheirNamedFields) {
    auto w = PktWelcome::fromBytes_Specific(unhex(goldens()[0].frame));
    EXPECT_EQ(w->version.get(), 3);
    EXPECT_EQ(w->cookie.get(), (Bytes{1, 2, 3}));
    EXPECT_EQ(w->nsecTime.get(), -2);
    EXPECT_FALSE(PktSignupApiConfirmReq().certInfo.isPresent());

    // The same frame as the MsgEnvelope row, read through the named fields and down into the
    // nested body.
    auto env = MsgEnvelope::fromBytes_MsgEnvelope(
        unhex("3e181c011680b0def7d32b0214036f7073030d040409c80518050114026869"));
    EXPECT_EQ(env->priority.get(), 200);
    auto body = env->body.getAs<MsgBody>();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->contents.get(), "hi");
}

TEST(PacketFactoryTest, TypesWithoutDecoderOrMalformedTypeGiveNull) {
    // Besides unfinished and oversized type numbers, the list holds types whose classes exist and
    // can decode, such as 02 for PktCCN: having a class is not enough to be accepted as inbound.
    const char* frames[] = {
        "",    // nothing
        "81",  // unfinished type varint
        "021800",
        "061800",
        "081800",
        "201800",
        "221800",
        "3d1800",
        "3e1800",
        "3f1800",
        "441800",
        "81011800",  // types the client never decodes
        "031800",
        "041800",
        "241800",
        "411800",
        "501800",
        "830118 00",  // named, no class
        "c8011800",   // undefined number
        "808080808001"
        "1800",                  // 2^35: does not fit in 32 bits
        "ffffffffffffffffff01",  // type varint too long
    };
    for (const char* f : frames) {
        std::string h(f);
        // One entry contains a blank, which is removed before the hex text is converted.
        std::erase(h, ' ');
        EXPECT_EQ(VelmorPacket::fromBytes_VelmorPacket(nullptr, unhex(h)), nullptr) << f;
    }
}

TEST(PacketFactoryTest, EmptyDeviceIdAnnounceAndPingPong) {
    auto a = VelmorPacket::fromBytes_VelmorPacket(nullptr, unhex("84011800"));
    ASSERT_NE(std::dynamic_pointer_cast<PktDeviceIdAnnounce>(a), nullptr);
    // An empty body is valid and yields a packet whose field is absent. The static cast relies on
    // the dynamic cast asserted just above.
    EXPECT_FALSE(std::static_pointer_cast<PktDeviceIdAnnounce>(a)->deviceId.isPresent());
    // PktVersionCheckReq, type 128, is another class with a decoder of its own that the factory
    // passes over.
    EXPECT_EQ(VelmorPacket::fromBytes_VelmorPacket(nullptr, unhex("80011800")), nullptr);
    EXPECT_EQ(hex(PktPingPong().toBytes()), "051800");
}

TEST(PacketFactoryTest, WrongElementTypeIsADecodeFailure) {
    try {
        // Type 1 is known to the factory, so the bad second byte, 0x19 = 25 where 0x18 = 24
        // belongs, is an exception and not a null.
        VelmorPacket::fromBytes_VelmorPacket(nullptr, unhex("011900"));
        FAIL();
    } catch (const ostrel::DecodeException& e) {
        EXPECT_STREQ(e.what(), "bad object type 25 expecting 24");
    }
}

// Every cut of every golden frame, and every single-byte change, either decodes, gives null or
// fails with a decode error; nothing reads past the frame (the sanitizers watch that).
TEST(PacketFactoryTest, DamagedFramesNeverCrash) {
    enum class Outcome { Decoded, Null, Refused };
    // Catches DecodeException and nothing else; any other exception escapes and fails the
    // EXPECT_NO_THROW around the call.
    const auto decode = [](const Bytes& frame) {
        try {
            return VelmorPacket::fromBytes_VelmorPacket(nullptr, frame) ? Outcome::Decoded
                                                                        : Outcome::Null;
        } catch (const ostrel::DecodeException&) {
            return Outcome::Refused;
        }
    };
    for (const auto& g : goldens()) {
        const Bytes frame = unhex(g.frame);
        // The intact frame comes first: it may decode, or give null if its type is not inbound,
        // but a refusal would mean that the table itself is wrong.
        ASSERT_NE(decode(frame), Outcome::Refused) << g.name;
        for (size_t n = 0; n < frame.size(); ++n) {
            // Copied into a vector of its own, so that reading beyond the cut leaves the
            // allocation instead of landing in the rest of the frame.
            const Bytes cut(frame.begin(), frame.begin() + static_cast<long>(n));
            EXPECT_NO_THROW(decode(cut)) << g.name << " cut to " << n << " bytes";
        }
        for (size_t i = 0; i < frame.size(); ++i) {
            // The lowest and highest byte, and the two sides of the varint boundary: 7f ends a
            // number, while 80 and ff announce another byte.
            for (uint8_t v : {uint8_t{0x00}, uint8_t{0x7f}, uint8_t{0x80}, uint8_t{0xff}}) {
                // Starts from the intact frame each time, so exactly one position is overwritten.
                Bytes bad = frame;
                bad[i] = v;
                EXPECT_NO_THROW(decode(bad)) << g.name << " byte " << i << " = " << int{v};
            }
        }
    }
}

TEST(PacketFactoryTest, TruncatedBodyIsADecodeFailure) {
    // Welcome frame announcing 19 body bytes but holding 5.
    EXPECT_THROW(VelmorPacket::fromBytes_VelmorPacket(nullptr, unhex("011813010c0602150301")),
                 ostrel::DecodeException);
}

// A field that is absent is left out of the text, while one sent as null is shown. In the last
// case tag 1 carries code 00 followed by 0d, and the text says responseCode:null.
TEST(PacketTextTest, GenericResponseTexts) {
    struct Case {
        const char* frame;
        const char* text;
    } cases[] = {
        {"091803010d00", "GenericResponse:responseCode:0"},
        {"091800", "GenericResponse:"},
        {"071808010d000214024f4b", "GenericResponse:responseCode:0, errorMessage:'OK'"},
        {"09180301000d", "GenericResponse:responseCode:null"},
    };
    for (const auto& c : cases) {
        auto p = VelmorPacket::fromBytes_VelmorPacket(nullptr, unhex(c.frame));
        ASSERT_NE(p, nullptr) << c.frame;
        EXPECT_EQ(p->toString(), c.text) << c.frame;
    }
    // This class has fields of its own, yet its text is the generic one and does not carry its
    // name.
    PktPresenceResp presence;
    presence.responseCode.set(5);
    EXPECT_EQ(presence.toString(), "GenericResponse:responseCode:5");
}

TEST(PacketTextTest, ResponseAndDumpTexts) {
    auto resp = PktSendMessageResp::fromBytes_Specific(
        unhex("451816010d000214024f4b030e02040ee2a2f3ad07050e9a01"));
    // Here the generic text is embedded after the class name, and the packet's own fields follow
    // it.
    EXPECT_EQ(resp->toString(),
              "PktSendMessageResp:GenericResponse:responseCode:0, errorMessage:'OK', requestId:1, "
              "messageId:987654321, subCertId:77");

    PktGetCertPhoneResp cert;
    cert.responseCode.set(0);
    cert.phoneNum.set("+1");
    cert.cert.set(Bytes{1, 2, 3});
    // A different style from the generic text: a comma directly after the class name, strings
    // without quotes, byte arrays as their length. The unset errorMessage, subcertid and cookie do
    // not appear.
    EXPECT_EQ(cert.toString(), "PktGetCertPhoneResp:, responseCode:0, phoneNum:+1, cert:byte[3]");

    PktAuthAppReq auth;
    auth.subid.set(5);
    // rfind with position 0 tests for a prefix, so whatever follows the signature is left open.
    // Unlike toString, the dump lists unset fields, as "Not present".
    EXPECT_EQ(auth.debugDump().rfind("PktAuthAppReq: , subid:5, signature:Not present", 0), 0u)
        << auth.debugDump();
    PktDeviceIdAck ack;
    EXPECT_EQ(ack.debugDump(), "PktDeviceIdAck: , deviceId:Not present");
}

// An id that was never set and one that is negative fail with different exceptions, so a caller
// can tell a missing field from a bad value.
TEST(PacketIdTest, SubCertIdAccessors) {
    PktGetCertSubidResp absent;
    EXPECT_THROW(absent.getSubCertId(), ostrel::FieldNotPresentError);
    PktGetCertPhoneResp negative;
    negative.subcertid.set(-1);
    EXPECT_THROW(negative.getSubCertId(), std::invalid_argument);
    PktSignupAppConfirmResp ok;
    // The parts are packed as 5 from bit 58, 1234 from bit 23 and 2 in the low 23 bits, and are
    // printed in that order. Bit 63 stays clear, so the number is positive.
    ok.subcertid.set((int64_t{5} << 58) | (int64_t{1234} << 23) | 2);
    EXPECT_EQ(ok.getSubCertId().toString(), "5-1234-2");
}

TEST(PacketLayoutTest, CertInfoTagIsSkippedByAnOlderReader) {
    // A reader of type 16 that knows only tags 1 to 3.
    class OldConfirm : public VelmorPacket {
    public:
        // The definitions attach themselves to the prototype passed as *this. Tag 3 for certInfo
        // is the point of the test, since the current class uses 30.
        struct Prototype : ostrel::Node::Prototype {
            ostrel::FieldDef::ByteArr requestCookie{*this, 1};
            ostrel::FieldDef::String authCode{*this, 2};
            ostrel::FieldDef::ByteArr certInfo{*this, 3};
            Prototype() { setTag(16); }
        };
        // One prototype serves all instances and is created on first use.
        static const Prototype& proto() {
            static const qorvel::commons::qvProcessLifetime<const Prototype> p;
            return *p;
        }
        OldConfirm()
            : requestCookie(usePrototype(proto()).requestCookie.instance(*this)),
              authCode(proto().authCode.instance(*this)),
              certInfo(proto().certInfo.instance(*this)) {}
        // Has to remain the first member: members are initialized in declaration order, and the
        // initializer of this one calls usePrototype before the others take their fields.
        ostrel::Field::ByteArr& requestCookie;
        ostrel::Field::String& authCode;
        ostrel::Field::ByteArr& certInfo;
    };
    PktSignupApiConfirmReq req;
    req.requestCookie.set(Bytes{1});
    req.authCode.set("42");
    req.certInfo.set(Bytes{7});
    const Bytes frame = req.toBytes();
    // Tag 30 followed by code 15, the start of the certInfo element.
    EXPECT_NE(hex(frame).find("1e15"), std::string::npos);
    auto old = Node::fromBytes_Node<OldConfirm>(frame);
    // The known elements are read as usual and the one with tag 30 is passed over, leaving the
    // reader's own certInfo, tag 3, unset.
    EXPECT_EQ(old->authCode.get(), "42");
    EXPECT_FALSE(old->certInfo.isPresent());
}

// A max age of 0 is not sent as a zero but omitted, and it must still be absent after a round
// trip.
TEST(PacketLayoutTest, SendMessageRequestLeavesOutAMaxAgeOfZero) {
    const Bytes msg{0x40, 0x18, 0x00};
    auto a = PktSendMessageReq::build(msg, 0);
    auto b = PktSendMessageReq::build(msg, 60);
    EXPECT_FALSE(a->maxAge.isPresent());
    EXPECT_EQ(b->maxAge.get(), 60);
    // build numbers the requests itself. Just the order and the lower bound of 1 are checked,
    // since the exact number depends on how many were built before in the same process.
    EXPECT_GT(*b->requestId.get(), *a->requestId.get());
    EXPECT_GE(*a->requestId.get(), 1);
    auto back = PktSendMessageReq::fromBytes_Specific(a->toBytes());
    EXPECT_FALSE(back->maxAge.isPresent());
    EXPECT_EQ(back->message.get(), msg);
}

// An empty optional means that the field is not set in that envelope. cat, date and text are the
// expected results.
struct CombineCase {
    const char* name;
    std::optional<int64_t> outerCat, innerCat;
    std::optional<int64_t> outerDate, innerDate;
    std::optional<std::string> innerText, bodyText;
    bool bodyWithoutContents;
    int64_t cat, date;
    std::string text;
};

// Builds an envelope holding just the given fields. A body is attached if there is a text or if
// emptyBody asks for one without contents; otherwise the envelope has no body at all.
std::shared_ptr<MsgEnvelope> envelope(std::optional<int64_t> cat, std::optional<int64_t> date,
                                      std::optional<std::string> text, bool emptyBody = false) {
    auto e = std::make_shared<MsgEnvelope>();
    if (cat)
        e->msgCategory.set(*cat);
    if (date)
        e->sentDate.set(*date);
    if (text || emptyBody) {
        auto b = std::make_shared<MsgBody>();
        if (text)
            b->contents.set(*text);
        e->body.set(b);
    }
    return e;
}

// Category and date come from the outer envelope if set there, else from the inner one, else they
// are 0 and now. The text comes from the third argument first, then from the inner envelope, and
// is empty if neither has one.
TEST(MsgEnvelopeTest, CombineTakesOuterThenInnerThenDefaults) {
    constexpr int64_t now = 1700000000000;
    // In the first row "body" beats "in". In the last the body exists but has no contents, so "in"
    // is used: what counts is the contents field, not the presence of a body.
    const CombineCase cases[] = {
        {"outer category wins", 4, 1, {}, {}, "in", "body", false, 4, now, "body"},
        {"inner category", {}, 1, {}, {}, "in", {}, false, 1, now, "in"},
        {"inner date", {}, {}, {}, 123, {}, {}, false, 0, 123, ""},
        {"outer date", {}, {}, 456, 123, {}, {}, false, 0, 456, ""},
        {"body without contents", {}, {}, {}, {}, "in", {}, true, 0, now, "in"},
    };
    for (const auto& c : cases) {
        auto outer = envelope(c.outerCat, c.outerDate, {});
        auto inner = envelope(c.innerCat, c.innerDate, c.innerText);
        auto body = envelope({}, {}, c.bodyText, c.bodyWithoutContents);
        // The current time is passed in, so the default date can be compared exactly.
        auto r = MsgEnvelope::combine(outer.get(), inner.get(), body.get(), now);
        EXPECT_EQ(r->msgCategory.get(), c.cat) << c.name;
        EXPECT_EQ(r->sentDate.get(), c.date) << c.name;
        EXPECT_EQ(r->body.getAs<MsgBody>()->contents.get(), c.text) << c.name;
        // None of the inputs sets these two, and the result leaves them absent instead of
        // inventing a default.
        EXPECT_FALSE(r->divisionName.isPresent()) << c.name;
        EXPECT_FALSE(r->priority.isPresent()) << c.name;
    }
    // Each source may be null. The result still has a category, a date and a body whose contents
    // are set to an empty text, so the reads below find every field present.
    auto none = MsgEnvelope::combine(nullptr, nullptr, nullptr, now);
    EXPECT_EQ(none->msgCategory.get(), 0);
    EXPECT_EQ(none->sentDate.get(), now);
    EXPECT_EQ(none->body.getAs<MsgBody>()->contents.get(), "");
}

}  // namespace
}  // namespace norvane::client
