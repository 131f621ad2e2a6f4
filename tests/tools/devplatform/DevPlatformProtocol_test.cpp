// The loopback platform's side of the session, seen by a bare TLS client in this process.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/CertInfo.h"
#include "client/ERR.h"
#include "client/PktAuthApiReq.h"
#include "client/PktAuthApiResp.h"
#include "client/PktGetCertPhoneReq.h"
#include "client/PktGetCertPhoneResp.h"
#include "client/PktGetCertSubidReq.h"
#include "client/PktGetCertSubidResp.h"
#include "client/PktPingPong.h"
#include "client/PktSignupApiConfirmReq.h"
#include "client/PktSignupApiConfirmResp.h"
#include "client/PktSignupApiReq.h"
#include "client/PktSignupApiResp.h"
#include "client/PktWelcome.h"
#include "crng/Crng25519.h"
#include "crng/SubCertId.h"
#include "support/DevPlatformProcess.h"
#include "support/PlatformSessionFixture.h"
#include "support/PlatformTestClient.h"
#include "utils/BYTES.h"

namespace {

using namespace norvane;
using namespace norvane::client;
using crng::Crng25519;
using testsupport::DevPlatformSession;
using testsupport::Identity;
using testsupport::InProcessPlatform;
using testsupport::PlatformTestClient;
using Bytes = std::vector<uint8_t>;

TEST_F(DevPlatformSession, WelcomeCarriesEveryFieldAndAFreshCookiePerConnection) {
    auto first = connect();
    // Every connect() replaces welcome, so the first one is kept before the second connection is
    // made.
    auto w1 = welcome;
    auto second = connect();
    auto w2 = welcome;
    // The raw pointers are valid because w1 and w2 hold on to the packets.
    for (auto* w : {w1.get(), w2.get()}) {
        EXPECT_TRUE(w->version.isSet());
        EXPECT_EQ(w->cookie.get()->size(), 32u);
        // The key that clients read from client.env as text is the one the platform presents on
        // the wire.
        EXPECT_EQ(utils::BYTES::hex_encode(*w->pubkey.get()),
                  server.env().at("NORVANE_CERTIFIER_KEY"));
        EXPECT_EQ(w->certHash.get()->size(), 32u);
        EXPECT_GT(*w->nsecTime.get(), 0);
    }
    // A login signs this cookie, so a fresh one keeps a signature from being used on another
    // connection.
    EXPECT_NE(*w1->cookie.get(), *w2->cookie.get());
}

TEST_F(DevPlatformSession, SignupConfirmationAndLoginWithTheIssuedRecord) {
    auto c = connect();
    auto key = Crng25519::Key::newEphemeral();
    const Bytes pub = key->exportRawPubKey();
    auto resp = requestSignup(*c, "ops@example.com", pub);
    ASSERT_EQ(*resp->responseCode.get(), 0);
    const Bytes cookie = *resp->requestCookie.get();
    const std::string code = mailedCode("ops@example.com");
    ASSERT_EQ(code.size(), 6u);

    std::string wrong = code;
    // Changes the first digit to a different one, so the code is wrong whatever was mailed: 3
    // becomes 4, and 9 becomes 1 because adding one would leave the digits.
    wrong[0] = wrong[0] == '9' ? '1' : static_cast<char>(wrong[0] + 1);
    EXPECT_EQ(*confirm(*c, cookie, wrong)->responseCode.get(), ERR::BAD_AUTH_CODE.getCode());

    // The same cookie still works, so one wrong code does not use up the sign-up.
    auto done = confirm(*c, cookie, code);
    ASSERT_EQ(*done->responseCode.get(), 0);
    const int64_t subid = *done->subid.get();
    // A type-4 record of the sign-up key for the new id, signed by the platform's certifier.
    Crng25519::Key record(*done->cert.get());
    EXPECT_EQ(done->cert.get()->at(0), 4);
    EXPECT_EQ(record.getSubId(), subid);
    EXPECT_EQ(record.exportRawPubKey(), pub);
    // The platform was given the public key alone, so the record it issues cannot hold a private
    // part.
    EXPECT_FALSE(record.isPrivate);

    // A finished sign-up is told apart from an unknown one: the real cookie gets "already
    // completed" and the made-up one below gets "nonexistent".
    EXPECT_EQ(*confirm(*c, cookie, code)->responseCode.get(),
              ERR::SIGNUP_ALREADY_COMPLETED.getCode());
    EXPECT_EQ(*confirm(*c, Bytes(16, 7), code)->responseCode.get(),
              ERR::NONEXISTENT_SIGNUP_REQUEST.getCode());

    // A new connection logs in with the record completed by the sign-up key's private part.
    auto d = connect();
    Crng25519::Key identity(*done->cert.get());
    identity.setPrivate(key->exportRawPrivate(), 0);
    EXPECT_EQ(login(*d, identity, subid, *welcome->cookie.get()), 0);
}

TEST_F(DevPlatformSession, RefusedLoginsKeepTheConnectionOpen) {
    auto c = connect();
    Identity id = signUp(*c, "refused@example.com");
    // The attempts share one connection, so this cookie stays the right one throughout.
    const Bytes cookie = *welcome->cookie.get();
    auto stranger = Crng25519::Key::newEphemeral();
    struct Case {
        const char* what;
        // Borrowed from id and stranger, which outlive the list.
        Crng25519::Key* key;
        int64_t subid;
        Bytes signedCookie;
    };
    // Each case departs from the good login at the end in a single point: the cookie, the key or
    // the id.
    const std::vector<Case> cases = {
        {"another cookie signed", id.key.get(), id.subid, Bytes(32, 1)},
        {"another key", stranger.get(), id.subid, cookie},
        {"unknown id", id.key.get(), id.subid + 1, cookie},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(login(*c, *k.key, k.subid, k.signedCookie), ERR::AUTH_FAIL.getCode());
        EXPECT_TRUE(answersPing(*c));
    }
    // Three refusals have not spoiled the cookie, so a client may try again without reconnecting.
    EXPECT_EQ(login(*c, *id.key, id.subid, cookie), 0);
}

TEST_F(DevPlatformSession, HandsetCertificatesByPhoneAndById) {
    // The list is a copy that must stay in scope, because h refers into it.
    const auto handsets = server.platform().handsets();
    ASSERT_FALSE(handsets.empty());
    const auto& h = handsets.front();
    auto c = connect();
    Identity id = signUp(*c, "certs@example.com");

    // The identity exists by now, but signing up does not log the connection in, so the request is
    // refused.
    PktGetCertPhoneReq early;
    early.phoneNum.set(h.phone);
    c->send(early);
    EXPECT_EQ(*c->read<PktGetCertPhoneResp>()->responseCode.get(),
              ERR::NOT_AUTHENTICATED.getCode());

    ASSERT_EQ(login(*c, *id.key, id.subid, *welcome->cookie.get()), 0);

    PktGetCertPhoneReq byPhone;
    byPhone.phoneNum.set(h.phone);
    c->send(byPhone);
    auto resp = c->read<PktGetCertPhoneResp>();
    ASSERT_EQ(*resp->responseCode.get(), 0);
    EXPECT_EQ(*resp->phoneNum.get(), h.phone);
    EXPECT_EQ(*resp->subcertid.get(), h.subid);
    EXPECT_EQ(*resp->cert.get(), h.record);
    Crng25519::Key handsetKey(*resp->cert.get());  // certified by the platform
    EXPECT_EQ(handsetKey.getSubId(), h.subid);

    PktGetCertSubidReq byId;
    byId.subid.set(h.subid);
    c->send(byId);
    auto idResp = c->read<PktGetCertSubidResp>();
    ASSERT_EQ(*idResp->responseCode.get(), 0);
    EXPECT_EQ(*idResp->cert.get(), h.record);

    // Signed-up identities are found by id too (the sender of a message).
    byId.subid.set(id.subid);
    c->send(byId);
    EXPECT_EQ(*c->read<PktGetCertSubidResp>()->cert.get(), id.record);

    PktGetCertPhoneReq unknown;
    unknown.phoneNum.set("+15550199999");
    c->send(unknown);
    auto missing = c->read<PktGetCertPhoneResp>();
    EXPECT_EQ(*missing->responseCode.get(), ERR::SUBCERTID_NOT_FOUND.getCode());
    // The number comes back even in a refusal, so a client with several open requests can tell
    // which of them failed.
    EXPECT_EQ(*missing->phoneNum.get(), "+15550199999");
    // An absent certificate is left out of the answer instead of being sent empty.
    EXPECT_FALSE(missing->cert.isPresent());

    PktGetCertSubidReq unknownId;
    unknownId.subid.set(h.subid + 12345);
    c->send(unknownId);
    EXPECT_EQ(*c->read<PktGetCertSubidResp>()->responseCode.get(),
              ERR::SUBCERTID_NOT_FOUND.getCode());
}

// Requests written back to back, without waiting for answers, are each answered in turn; a
// handset's record carries its number in the certified information.
TEST_F(DevPlatformSession, FiftyPipelinedCertificateRequestsAreEachAnswered) {
    const auto handsets = server.platform().handsets();
    ASSERT_FALSE(handsets.empty());
    auto c = connect();
    Identity id = signUp(*c, "pipelined@example.com");
    ASSERT_EQ(login(*c, *id.key, id.subid, *welcome->cookie.get()), 0);

    // Remembers the numbers in the order of the requests, as the answers are expected in that
    // order.
    std::vector<std::string> asked;
    Bytes stream;
    // Ten of the fifty numbers are unknown, at i = 4, 9 and so on up to 49; for i = 4 the request
    // asks for 15550191004. Steps of seven through the handsets keep neighbouring answers from
    // being alike when there are enough handsets.
    for (size_t i = 0; i < 50; ++i) {
        // Handsets in changing order, with an unknown number every fifth request.
        asked.push_back(i % 5 == 4 ? "1555019" + std::to_string(1000 + i)
                                   : handsets[(i * 7) % handsets.size()].phone);
        PktGetCertPhoneReq req;
        req.phoneNum.set(asked.back());
        const Bytes frame = req.toBytes();
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // The fifty frames leave in one write, so the platform has to find the frame borders itself.
    ASSERT_TRUE(c->sendRaw(stream));

    for (size_t i = 0; i < asked.size(); ++i) {
        auto resp = c->read<PktGetCertPhoneResp>();
        // A single answer out of turn would make the later comparisons meaningless, so the test
        // ends at the first one.
        ASSERT_EQ(*resp->phoneNum.get(), asked[i]) << i;
        auto h = std::find_if(handsets.begin(), handsets.end(),
                              [&](const auto& x) { return x.phone == asked[i]; });
        if (h == handsets.end()) {
            EXPECT_EQ(*resp->responseCode.get(), ERR::SUBCERTID_NOT_FOUND.getCode()) << i;
            continue;
        }
        ASSERT_EQ(*resp->responseCode.get(), 0) << i;
        EXPECT_EQ(*resp->cert.get(), h->record) << i;
        Crng25519::Key record(*resp->cert.get());
        // The number is read from the record's certified information and not from the answer
        // around it, which was compared above.
        auto info = CertInfo::fromBytes_CertInfo(*record.getInfo());
        EXPECT_EQ(*info->phoneNum.get(), asked[i]) << i;
    }
}

// The follow-up of an answer, for tests of clients: answers for numbers nobody asked for come
// right after the answer, then the connection ends; other connections go on.
TEST_F(DevPlatformSession, AFollowUpPushesUnaskedAnswersThenCloses) {
    const auto handsets = server.platform().handsets();
    ASSERT_GE(handsets.size(), 2u);
    // The hook captures handsets by reference and runs when the platform answers, so the list has
    // to live as long as requests are made.
    server.platform().followCertificateAnswersWith([&](const std::string& phone, int64_t) {
        devplatform::CertificateFollowUp next;
        next.unasked.push_back({handsets[1].phone, {handsets[1].subid, handsets[1].record}});
        // Just a request for the first handset ends the connection.
        next.close = phone == handsets[0].phone;
        return next;
    });
    // The hook is in place before the restart and the connections are opened after it. The list
    // read earlier still applies, since handsets keep their keys and ids across a restart.
    server.restart();
    auto bystander = connect();
    auto c = connect();
    Identity id = signUp(*c, "followed@example.com");
    ASSERT_EQ(login(*c, *id.key, id.subid, *welcome->cookie.get()), 0);

    PktGetCertPhoneReq req;
    req.phoneNum.set(handsets[0].phone);
    c->send(req);
    auto answer = c->read<PktGetCertPhoneResp>();
    EXPECT_EQ(*answer->phoneNum.get(), handsets[0].phone);
    EXPECT_EQ(*answer->cert.get(), handsets[0].record);
    // Nothing was sent since the answer, so this second packet can come from the hook alone. The
    // close must wait until it has been written.
    auto pushed = c->read<PktGetCertPhoneResp>();
    EXPECT_EQ(*pushed->responseCode.get(), 0);
    EXPECT_EQ(*pushed->phoneNum.get(), handsets[1].phone);
    EXPECT_EQ(*pushed->subcertid.get(), handsets[1].subid);
    EXPECT_EQ(*pushed->cert.get(), handsets[1].record);
    EXPECT_TRUE(c->closedByPeer());
    EXPECT_TRUE(answersPing(*bystander));
}

TEST_F(DevPlatformSession, UnplainEmailAddressesAreRefusedAndMailNothing) {
    auto c = connect();
    const Bytes pub = Crng25519::Key::newEphemeral()->exportRawPubKey();
    // These lack a part or the at sign, have one too many, or contain a slash, a blank or a zero
    // byte. The last string is built with its length of 14, as it would otherwise end at the zero
    // byte.
    for (const std::string& email : std::vector<std::string>{
             "no-at-sign", "a@b@c.example", "../../escape@example.com", "x@y/z", "@example.com",
             "user@", "sp ace@example.com", std::string("nul\0@x.example", 14)}) {
        SCOPED_TRACE(email);
        EXPECT_EQ(*requestSignup(*c, email, pub)->responseCode.get(),
                  ERR::EMAIL_ADDR_INVALID.getCode());
    }
    // An accepted address gets a file for its code in this directory, so an empty directory means
    // that none of these got as far as a code.
    EXPECT_TRUE(std::filesystem::is_empty(server.dir() / "codes"));
    EXPECT_TRUE(answersPing(*c));
}

TEST_F(DevPlatformSession, UnservedTypesAreIgnored) {
    auto c = connect();
    // A message before any login (refused; the connection goes on), an undefined type and a
    // server-to-client type.
    for (const Bytes& frame :
         {Bytes{0x40, 0x18, 0x02, 0x00, 0x00}, Bytes{0x63, 0x18, 0x00}, Bytes{0x01, 0x18, 0x00}}) {
        ASSERT_TRUE(c->sendRaw(frame));
        EXPECT_TRUE(answersPing(*c));
    }
}

TEST_F(DevPlatformSession, AMalformedFrameEndsOnlyItsConnection) {
    // A login's body (a number, a byte array) under the sign-up type, whose fields are texts.
    const Bytes wrongFieldType = [] {
        PktAuthApiReq req;
        req.subid.set(5);
        req.signature.set(Bytes(64, 1));
        Bytes frame = req.toBytes();
        // The type takes one byte here, so replacing it leaves the length and the body as they
        // were and the frame is still well formed.
        frame[0] = 0x0c;
        return frame;
    }();
    // The packet can be encoded without its signature, so it is the receiver that has to notice
    // the gap.
    const Bytes loginWithoutSignature = [] {
        PktAuthApiReq req;
        req.subid.set(5);
        return req.toBytes();
    }();
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The first four fail in the frame header and the last two while the body is read. The size
    // case announces 0x81 0x80 0x80 0x01, that is 1 + 2^21 = 2097153 bytes, and sends none of
    // them, so the platform has to refuse on the length alone.
    const std::vector<Case> cases = {
        {"element type other than a node", {0x05, 0x19, 0x00}},
        {"length varint that never ends", {0x05, 0x18, 0xff, 0xff, 0xff, 0xff, 0x01}},
        {"type varint that never ends", Bytes(24, 0x80)},
        {"frame above the size limit", {0x0c, 0x18, 0x81, 0x80, 0x80, 0x01}},
        {"field of the wrong type", wrongFieldType},
        {"request without a needed field", loginWithoutSignature},
    };
    auto bystander = connect();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = connect();
        ASSERT_TRUE(c->sendRaw(k.bytes));
        EXPECT_TRUE(c->closedByPeer());
        // Asked after each case, so a failure points to the frame that harmed other connections.
        EXPECT_TRUE(answersPing(*bystander));
    }
    // The platform must also still accept new connections, not just serve the one it already had.
    auto after = connect();
    EXPECT_TRUE(answersPing(*after));
}

TEST_F(DevPlatformSession, PacketLogIsDecodedAndHoldsNoSecrets) {
    auto c = connect();
    Identity id = signUp(*c, "log@example.com");
    const std::string code = mailedCode("log@example.com");
    ASSERT_EQ(login(*c, *id.key, id.subid, *welcome->cookie.get()), 0);
    const std::string log = testsupport::readFile(server.dir() / "packets.log");
    // The log shows fields by number with their values, so an ordinary field such as the address
    // can be read in plain text.
    EXPECT_NE(log.find("PktSignupApiReq {1:\"en-US\", 2:\"log@example.com\""), std::string::npos);
    EXPECT_NE(log.find("-> PktAuthApiResp {1:0"), std::string::npos);
    EXPECT_NE(log.find("<withheld>"), std::string::npos);
    // The quotes matter: a logged code would stand in quotes as a text field, while six bare
    // digits might turn up by chance inside a longer number.
    EXPECT_EQ(log.find("\"" + code + "\""), std::string::npos);
    const std::string state = testsupport::readFile(server.dir() / "state.json");
    EXPECT_EQ(state.find(code), std::string::npos);
    for (const auto& h : server.platform().handsets()) {
        const std::string secret = utils::BYTES::hex_encode(h.privateKey);
        // The first 32 hex digits, or 16 bytes, are enough to search for, and they would also be
        // found if the log had cut the key short.
        EXPECT_EQ(log.find(secret.substr(0, 32)), std::string::npos);
    }
    const std::string certifier =
        testsupport::readFile(server.dir() / "certifier.key").substr(0, 32);
    EXPECT_EQ(log.find(certifier), std::string::npos);
}

TEST_F(DevPlatformSession, ConcurrentSignupsGetDistinctIdentities) {
    constexpr int kClients = 4;
    // Both vectors have their full size before the threads start, so each thread writes its own
    // element and nothing is reallocated.
    std::vector<Identity> ids(kClients);
    // -1 is no success code, so a login that never happened fails the check below.
    std::vector<int64_t> logins(kClients, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            // The threads open their clients directly, because connect() would have them overwrite
            // the fixture's one welcome.
            PlatformTestClient c(server.port(), server.env());
            auto w = c.read<PktWelcome>();
            ids[i] = signUp(c, "user" + std::to_string(i) + "@example.com");
            logins[i] = login(c, *ids[i].key, ids[i].subid, *w->cookie.get());
        });
    }
    // The results may be read once every thread has finished.
    for (auto& t : threads)
        t.join();
    std::set<int64_t> distinct;
    for (int i = 0; i < kClients; ++i) {
        distinct.insert(ids[i].subid);
        EXPECT_EQ(logins[i], 0);
    }
    // The set drops repeated ids, so its size falls below four when two clients share one.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kClients));
}

TEST(DevPlatformLimits, StopEndsConnectionsThatNeverHandshake) {
    InProcessPlatform server;
    // A plain socket that connects and then stays silent, so the platform is left waiting for a
    // TLS handshake.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(server.port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    PlatformTestClient idle(server.port(), server.env());
    // Reading the welcome makes sure that this client has completed its handshake. The stop thus
    // meets one connection before the handshake and one idle after it.
    ASSERT_TRUE(idle.readFrame());
    // Returns without waiting for the handshake or idle time-outs; a hang fails by the test's
    // limit.
    server.platform().stop();
    char byte = 0;
    // A read of 0 is an orderly end of the stream; a reset would give -1.
    EXPECT_EQ(::read(fd, &byte, 1), 0);
    EXPECT_TRUE(idle.closedByPeer());
    ::close(fd);
}

TEST(DevPlatformLimits, ConnectionsBeyondTheCapAreClosedAtOnce) {
    devplatform::DevPlatform::Limits limits;
    limits.maxConnections = 2;
    InProcessPlatform server({}, limits);
    PlatformTestClient a(server.port(), server.env());
    PlatformTestClient b(server.port(), server.env());
    // Both welcomes are read before the third attempt, so the two places are certainly taken by
    // then.
    ASSERT_TRUE(a.readFrame());
    ASSERT_TRUE(b.readFrame());
    // The close may strike during the client's construction or be noticed just after it. The block
    // turns the second outcome into the exception that the first one is expected to throw, so the
    // test does not depend on timing.
    EXPECT_THROW(
        {
            PlatformTestClient refused(server.port(), server.env());
            if (refused.closedByPeer())
                throw std::runtime_error("closed");
        },
        std::runtime_error);
}

}  // namespace
