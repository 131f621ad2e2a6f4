// The connection and its session state machine against a scripted TLS peer on loopback.
#include "client/Connection.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ConnectionTestSupport.h"
#include "client/CertInfo.h"
#include "client/ERR.h"
#include "client/PktConnectionRedirect.h"
#include "client/PktGetCertPhoneReq.h"
#include "client/PktGetCertPhoneResp.h"
#include "client/PktGetCertSubidReq.h"
#include "client/PktGetCertSubidResp.h"
#include "client/PktMessage.h"
#include "client/PktPingPong.h"
#include "client/PktSendMessageReq.h"
#include "client/SQLLiteDataProvider.h"
#include "client/StateSystemException.h"
#include "ostrel/OstrelCoder.h"
#include "support/Frames.h"
#include "utils/BYTES.h"

namespace norvane::client {
namespace {

using namespace testsupport;
using Key = crng::Crng25519::Key;

// How the scripted service answers.
struct Service {
    // Decides what the confirmation hands out. OtherKey certifies a key the client did not send,
    // OtherId reports an id one above the record's own, and Uncertified signs with a key other
    // than the certifier's. The sign-up table expects the client to refuse each of the three with
    // code 128.
    enum class Issue { Good, OtherKey, OtherId, Uncertified };
    // Codes below 32 count as success, negative ones included: 31 and -5 still lead to the request
    // for the PIN, while 32 is an error.
    int32_t signupCode = 0;
    int32_t confirmCode = 0;
    Issue issue = Issue::Good;
    std::optional<int32_t> authCode;  // unset: 0 when the cookie signature verifies, else 134
    bool redirectAfterLogin = false;
    // Read only when redirectAfterLogin is set. The target peer must exist first, because its port
    // has to be known before this struct is handed to addPeer.
    int redirectPort = 0;
    // Zero turns the replacement off. Otherwise the value is the type of the answer, and the peer
    // compares it with the type of the incoming request plus one.
    int32_t garbledAnswer = 0;         // the type of answer sent with its response code as text
    int32_t codelessAnswer = 0;        // the type of answer sent without any field
    bool garbledWelcome = false;       // the welcome's version comes as text
    bool oversizeCertAnswers = false;  // certificate requests answered by a frame too large
};

// An answer of the type whose response code (field 1, a number) comes as the text "0".
Bytes withTextResponseCode(int32_t type) {
    // The same body serves for any frame type, including the welcome. A receiver that expects a
    // number in field 1 fails on the conversion, which the tests recognise by the text in
    // kUndecodable.
    return norvane::testsupport::makeFrame(static_cast<uint32_t>(type),
                                           {0x01, ostrel::OstrelCoder::STRING, 0x01, '0'});
}

// The other settings keep their defaults, so the peer still processes the request properly and
// only its answer is spoilt.
Service garbling(int32_t type) {
    Service s;
    s.garbledAnswer = type;
    return s;
}

Service withoutCode(int32_t type) {
    Service s;
    s.codelessAnswer = type;
    return s;
}

// The parameter type leaves the default at Good, so a row that names just two codes gets a genuine
// certificate at confirmation.
Service svc(int32_t signupCode, int32_t confirmCode, Service::Issue issue = Service::Issue::Good) {
    Service s;
    s.signupCode = signupCode;
    s.confirmCode = confirmCode;
    s.issue = issue;
    return s;
}

// Service-side state shared by the peers of one test.
struct ServiceState {
    // Guards the fields below. The peers of a test share this one object, so properAnswer takes
    // the lock around its uses of them.
    std::mutex lock;
    // Empty until a confirmation succeeds. While it is empty, a login is answered with 134 unless
    // the service prescribes a code.
    Bytes issuedRecord;
    // The id the issued record really carries. Under OtherId the client is told this value plus
    // one, but the peer goes on comparing logins with the true one.
    int64_t issuedId = 0;
    // Written by the sign-up request and read by the confirmation, which certifies this key. The
    // two requests must therefore arrive in that order.
    Bytes lastSignupPub;
};

// Tests add a peer, connect to it and then drive the connection through sign-up and login.
// Progress is observed in two ways: through the events kept by the recorder and through the frames
// the peer received.
class ConnectionTest : public ::testing::Test {
protected:
    // The store is created here and not in connect, so that a derived fixture can put its own
    // store in place after calling this method. The two timeouts belong to the connector class and
    // so are not tied to one connection.
    void SetUp() override {
        norvane::testsupport::installTestTrust();
        SSLConnector::connectTimeout = 2000;
        SSLConnector::handshakeTimeout = 2000;
        store = std::make_shared<MemoryStore>();
    }
    // The connection is stopped while its peers still exist, and the peers go afterwards. A test
    // that never called connect leaves conn null. The check does not abort, so the cleanup below
    // runs even when stopping fails.
    void TearDown() override {
        if (conn) {
            EXPECT_TRUE(stopConnection(*conn));
        }
        conn.reset();
        peers.clear();
    }

    // The service is captured by value, so changing the caller's copy later has no effect. The
    // returned reference stays valid when further peers are added, because the vector holds
    // pointers and moves only those when it grows.
    ScriptedPeer& addPeer(Service s) {
        peers.push_back(std::make_unique<ScriptedPeer>(
            [this, s](ScriptedPeer& peer, const ScriptedPeer::Received& r) {
                return answer(s, peer, r);
            }));
        if (s.garbledWelcome)
            peers.back()->greeting = [](int, const Bytes&) {
                return std::vector<Bytes>{withTextResponseCode(TAG::WELCOME)};
            };
        return *peers.back();
    }

    // The proper answer is worked out first, so keys and certificates are recorded even when the
    // answer is then spoilt. Only the first frame is replaced, which leaves a redirect behind a
    // login answer intact. A request that gets no answer stays unanswered.
    std::vector<Bytes> answer(const Service& s, ScriptedPeer& peer,
                              const ScriptedPeer::Received& r) {
        std::vector<Bytes> out = properAnswer(s, peer, r);
        // Requests and their answers are numbered in pairs.
        if (s.garbledAnswer != 0 && r.type + 1 == s.garbledAnswer && !out.empty())
            out.front() = withTextResponseCode(s.garbledAnswer);
        if (s.codelessAnswer != 0 && r.type + 1 == s.codelessAnswer && !out.empty())
            out.front() =
                norvane::testsupport::makeFrame(static_cast<uint32_t>(s.codelessAnswer), {});
        return out;
    }

    std::vector<Bytes> properAnswer(const Service& s, ScriptedPeer& peer,
                                    const ScriptedPeer::Received& r) {
        switch (r.type) {
            case TAG::SIGNUP_API_REQ: {
                auto req = PktSignupApiReq::fromBytes_Specific(r.frame);
                {
                    // The key is kept for the confirmation, whose record has to certify exactly
                    // this key for the client to accept it.
                    std::lock_guard lk(state.lock);
                    state.lastSignupPub = *req->pubKey.get();
                }
                PktSignupApiResp resp;
                resp.responseCode.set(s.signupCode);
                resp.errorMessage.set("signup answer");
                // A fixed value, so that the sign-up table can compare it with what the connection
                // reports as its sign-up cookie.
                resp.requestCookie.set(Bytes{1, 2, 3, 4});
                return {resp.toBytes()};
            }
            case TAG::SIGNUP_API_CONFIRM_REQ: {
                auto req = PktSignupApiConfirmReq::fromBytes_Specific(r.frame);
                PktSignupApiConfirmResp resp;
                resp.responseCode.set(s.confirmCode);
                resp.errorMessage.set("confirm answer");
                // A refused confirmation carries neither id nor certificate and leaves the shared
                // state as it was. With code 131, for instance, a later login would still find no
                // issued record.
                if (s.confirmCode < 32) {
                    std::lock_guard lk(state.lock);
                    Bytes pub = state.lastSignupPub;
                    if (s.issue == Service::Issue::OtherKey)
                        pub = Key::fromRawPrivate(seed(0x44))->exportRawPubKey();
                    auto signer = s.issue == Service::Issue::Uncertified
                                      ? Key::fromRawPrivate(seed(0x99))
                                      : certifier.key;
                    // The subscriber pair and the last number, 3, must be the same here and in the
                    // id computed below. The id is derived separately from the record, and a
                    // difference would make even the Good case look like OtherId.
                    state.issuedRecord =
                        signer->certify(crng::SubOnlyId(5, 77), pub, std::nullopt, 3);
                    state.issuedId = crng::SubCertId(crng::SubOnlyId(5, 77), 3).raw;
                    // With OtherId the record itself is genuine and certifies the right key. What
                    // is left for the client to notice is that the announced id differs from the
                    // id inside the record.
                    resp.subid.set(s.issue == Service::Issue::OtherId ? state.issuedId + 1
                                                                      : state.issuedId);
                    resp.cert.set(state.issuedRecord);
                }
                return {resp.toBytes()};
            }
            case TAG::AUTH_API_REQ: {
                auto req = PktAuthApiReq::fromBytes_Specific(r.frame);
                // The refusal stands unless each check below passes: a record was issued, the
                // request names its id, and the signature verifies with the certified key.
                int32_t code = 134;
                {
                    std::lock_guard lk(state.lock);
                    if (!state.issuedRecord.empty() && req->subid.get() == state.issuedId) {
                        Key issued{std::span<const uint8_t>(state.issuedRecord)};
                        // The cookie is looked up by the connection the request arrived on. A
                        // signature made for an earlier connection therefore fails after a
                        // reconnect, which is what the reconnect test depends on.
                        const Bytes cookie = peer.cookieOf(r.connection);
                        const Bytes sig = *req->signature.get();
                        if (issued.verify(cookie, 0, static_cast<int32_t>(cookie.size()), sig, 0))
                            code = 0;
                    }
                }
                PktAuthApiResp resp;
                resp.responseCode.set(s.authCode.value_or(code));
                resp.errorMessage.set(code == 0 ? "" : "Authentication failed");
                std::vector<Bytes> out{resp.toBytes()};
                // The redirect follows the login answer, so the client is authenticated here
                // before it moves on. A test that waits for the move has to wait for a second
                // "authenticated" event.
                if (s.redirectAfterLogin) {
                    PktConnectionRedirect redirect;
                    redirect.destHostName.set(std::string("127.0.0.1"));
                    redirect.destPort.set(s.redirectPort);
                    out.push_back(redirect.toBytes());
                }
                return out;
            }
            case TAG::GET_CERT_PHONE_REQ: {
                // Certificate requests normally stay unanswered. The tests push those answers
                // themselves, which lets them choose the order, the content and the moment.
                if (!s.oversizeCertAnswers)
                    return {};
                // One more than the largest accepted packet size, so the frame is just over the
                // limit.
                Bytes header = norvane::testsupport::makeFrameOfTotalSize(
                    TAG::GET_CERT_PHONE_RESP, Socketeer::MAXVALIDOSTRELPACKETSIZE + 1);
                header.resize(8);  // the header alone ends the connection
                return {header};
            }
            default:
                return {};
        }
    }

    // Creates and configures the connection without opening it; traffic starts with a sign-up or a
    // login. The recorder is handed over at this point, so a test that wants another recorder or
    // store must set it before calling this.
    void connect(ScriptedPeer& peer, std::shared_ptr<DataProvider> dp = nullptr) {
        conn =
            Connection::create(dp ? dp : std::shared_ptr<DataProvider>(store), true, fastTimings());
        conn->setDestAddr("127.0.0.1", peer.port());
        conn->setCallback(rec);
    }

    // Needs a peer that accepts both steps. The fatal checks return from this helper alone, so a
    // failure here is recorded but the calling test carries on. The wait for idle before the PIN
    // is sent makes sure that the sign-up step has ended and not merely been reported.
    void signupAndConfirm() {
        CertInfo info;
        info.nickname.set(std::string("Ops"));
        conn->signupApi("ops@example.test", "en-US", &info);
        ASSERT_TRUE(rec->waitFor("needPin"));
        ASSERT_TRUE(conn->waitUntilIdle(10000));
        conn->signupApiAuthCode("123456");
        ASSERT_TRUE(conn->waitUntilIdle(10000));
        ASSERT_EQ(conn->signupState(), SignupState::COMPLETED);
    }

    // A peer that answers nothing by itself, with the identity signed up and logged in to it.
    ScriptedPeer& loggedInPeer() {
        // The default service accepts the sign-up and verifies the login signature, so the
        // identity obtained here passes the same checks as in the login tests.
        auto& peer = addPeer({});
        connect(peer);
        signupAndConfirm();
        conn->login();
        // A fatal check cannot be used in a function that returns a value, hence the non-fatal
        // one.
        EXPECT_TRUE(conn->waitUntilAuthenticated(10000));
        return peer;
    }

    // Returns once every frame the peer wrote before was handled: a ping's answer comes back
    // after them.
    void roundTrip(ScriptedPeer& peer) {
        // The count is taken before the ping goes out, so a pong from an earlier round trip cannot
        // satisfy the wait: after two pongs it waits for the third. Tests also use this before
        // counting requests, because whatever the client wrote ahead of the pong has arrived by
        // then.
        const int pongs = peer.count(TAG::PING_PONG);
        PktPingPong ping;
        peer.push(ping.toBytes());
        ASSERT_TRUE(peer.waitFor(TAG::PING_PONG, pongs + 1));
    }

    Certifier certifier;
    ServiceState state;
    std::shared_ptr<MemoryStore> store;
    // Held by pointer to the base type, so a test may replace it with a derived recorder before it
    // connects.
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    std::shared_ptr<Connection> conn;
};

// An empty list stands for a complete shutdown, and a single entry is enough to change that. Each
// entry is followed by a newline, the last one too.
TEST(ShutdownInfoTest, CollectsEntriesInOrder) {
    ShutdownInfo info;
    EXPECT_TRUE(info.hasShutdown());
    EXPECT_EQ(info.getErrorsAsString(), "");
    info.addNotShutdown("x");
    info.addNotShutdown("y");
    EXPECT_FALSE(info.hasShutdown());
    EXPECT_EQ(info.getErrorsAsString(), "x\ny\n");
}

// Setting an address and a callback must not open anything. The wait of 1 runs out because nobody
// asked for a login, and the peer has seen no sign-up request.
TEST_F(ConnectionTest, NewConnectionIsIdleUntilAsked) {
    auto& peer = addPeer({});
    connect(peer);
    EXPECT_EQ(conn->currentStateName(), "NOT_CONNECTING");
    EXPECT_FALSE(conn->isAuthenticated());
    EXPECT_EQ(conn->getApiState(), "uninitialized");
    EXPECT_EQ(conn->getApiState4(), "");
    EXPECT_FALSE(conn->getConnectedTimestamp().has_value());
    EXPECT_FALSE(conn->waitUntilAuthenticated(1));
    EXPECT_EQ(peer.count(TAG::SIGNUP_API_REQ), 0);
}

// Three stages of an incomplete identity: no type, an unknown type, and a known type with nothing
// behind it. Each later stage uses a connection created after the store was changed, so the result
// does not depend on when a connection reads its configuration.
TEST_F(ConnectionTest, LoginRefusesAnIncompleteIdentity) {
    auto& peer = addPeer({});
    connect(peer);
    try {
        conn->login();
        FAIL() << "no type stored";
    } catch (const VelmorException& e) {
        EXPECT_STREQ(e.what(), "Authentication type not set, DB problem or incomplete signup");
    }
    store->config["type"] = "xyz";
    auto other = Connection::create(store, true, fastTimings());
    try {
        other->login();
        FAIL() << "unknown type";
    } catch (const VelmorException& e) {
        EXPECT_STREQ(e.what(), "Unknown authentication type 'xyz', DB corrupt or internal error");
    }
    // A type without a certificate id or key (a sign-up that was never confirmed).
    store->config["type"] = "api";
    auto third = Connection::create(store, true, fastTimings());
    EXPECT_THROW(third->login(), VelmorException);
    // TearDown stops only the fixture's own connection, so the two extra ones are stopped here.
    EXPECT_TRUE(stopConnection(*other));
    EXPECT_TRUE(stopConnection(*third));
}

// Expected as the text of the last failure, for a welcome as well as for sign-up, confirmation and
// login answers. The code reported with it is 128, chosen by the client, since no readable code
// arrived.
const std::string kUndecodable = "The server's answer cannot be decoded: cannot convert types";
const std::string kNoCode = "The server's answer carries no response code";

// Sign-up answers, confirmations and issued certificates, as a table.
struct SignupCase {
    const char* name;
    Service service;
    // The complete list of events in order. The first decides whether the test goes on to send a
    // PIN, and the last is the one it then waits for. Error events end with the response code: a
    // service answering 131 gives "signupError:16:131".
    std::vector<std::string> outcomes;
    SignupState finalState;
    // Covers the id and the key held by the connection as well as the id in the store. They must
    // be present together or absent together.
    bool identityStored;
};

class SignupTable : public ConnectionTest, public ::testing::WithParamInterface<SignupCase> {};

TEST_P(SignupTable, ReachesTheExpectedOutcome) {
    const SignupCase& c = GetParam();
    auto& peer = addPeer(c.service);
    connect(peer);
    CertInfo info;
    conn->signupApi("ops@example.test", "en-US", &info);
    const std::string& first = c.outcomes.front();
    // The event alone does not show that the state machine has come to rest, so the wait for idle
    // follows before any state is examined.
    ASSERT_TRUE(rec->waitFor(first));
    ASSERT_TRUE(conn->waitUntilIdle(10000));
    if (first == "needPin") {
        EXPECT_EQ(conn->getSignupCookie(), (Bytes{1, 2, 3, 4}));
        conn->signupApiAuthCode("123456");
        ASSERT_TRUE(rec->waitFor(c.outcomes.back()));
        ASSERT_TRUE(conn->waitUntilIdle(10000));
    }
    // The whole list is compared, so an additional or repeated event fails the test even when the
    // awaited one came.
    EXPECT_EQ(rec->outcomes(), c.outcomes);
    if (c.service.garbledAnswer != 0 || c.service.garbledWelcome) {
        EXPECT_EQ(rec->lastFailure(), kUndecodable);
    }
    if (c.service.codelessAnswer != 0) {
        EXPECT_EQ(rec->lastFailure(), kNoCode);
    }
    EXPECT_EQ(conn->currentStateName(), "IDLE");
    EXPECT_EQ(conn->signupState(), c.finalState);
    EXPECT_EQ(conn->getSubid().has_value(), c.identityStored);
    EXPECT_EQ(conn->getMyKey() != nullptr, c.identityStored);
    EXPECT_EQ(store->config.count("subid"), c.identityStored ? 1u : 0u);
    // Besides the absent identity, this checks that a failed sign-up did not go on to a login by
    // itself.
    if (!c.identityStored) {
        // Nothing to log in with: refused before any request.
        if (conn->signupState() != SignupState::COMPLETED) {
            EXPECT_THROW(conn->login(), VelmorException);
        }
        EXPECT_EQ(peer.count(TAG::AUTH_API_REQ), 0);
    }
}

using Issue = Service::Issue;
// The rows at 31 and 32 mark the border between success and refusal. A failure in the first step
// ends in ERROR, whereas a failed confirmation leaves the sign-up in STARTED. For
// RecordWithAnotherId the peer certifies some id N and announces N + 1, and the client answers the
// mismatch with 128 without storing anything.
INSTANTIATE_TEST_SUITE_P(
    Answers, SignupTable,
    ::testing::Values(
        SignupCase{
            "Confirmed", svc(0, 0), {"needPin", "signupComplete"}, SignupState::COMPLETED, true},
        SignupCase{"Code31Accepted",
                   svc(31, 0),
                   {"needPin", "signupComplete"},
                   SignupState::COMPLETED,
                   true},
        SignupCase{"NegativeAccepted",
                   svc(-5, 0),
                   {"needPin", "signupComplete"},
                   SignupState::COMPLETED,
                   true},
        SignupCase{"Code32Refused", svc(32, 0), {"signupError:12:32"}, SignupState::ERROR, false},
        SignupCase{
            "BadCode", svc(0, 131), {"needPin", "signupError:16:131"}, SignupState::STARTED, false},
        SignupCase{"RecordForAnotherKey",
                   svc(0, 0, Issue::OtherKey),
                   {"needPin", "signupError:16:128"},
                   SignupState::STARTED,
                   false},
        SignupCase{"RecordWithAnotherId",
                   svc(0, 0, Issue::OtherId),
                   {"needPin", "signupError:16:128"},
                   SignupState::STARTED,
                   false},
        SignupCase{"RecordNotCertified",
                   svc(0, 0, Issue::Uncertified),
                   {"needPin", "signupError:16:128"},
                   SignupState::STARTED,
                   false},
        // An answer that cannot be decoded ends its wait at once, as a server error.
        SignupCase{"SignupAnswerUndecodable",
                   garbling(TAG::SIGNUP_API_RESP),
                   {"signupError:12:128"},
                   SignupState::ERROR,
                   false},
        SignupCase{"ConfirmAnswerUndecodable",
                   garbling(TAG::SIGNUP_API_CONFIRM_RESP),
                   {"needPin", "signupError:16:128"},
                   SignupState::STARTED,
                   false},
        // So does one without its response code, and a welcome that cannot be decoded.
        SignupCase{"SignupAnswerWithoutCode",
                   withoutCode(TAG::SIGNUP_API_RESP),
                   {"signupError:12:128"},
                   SignupState::ERROR,
                   false},
        SignupCase{"ConfirmAnswerWithoutCode",
                   withoutCode(TAG::SIGNUP_API_CONFIRM_RESP),
                   {"needPin", "signupError:16:128"},
                   SignupState::STARTED,
                   false},
        SignupCase{"WelcomeUndecodable",
                   [] {
                       // The failure comes before the sign-up request could be answered, yet it
                       // has to end the pending sign-up with the same event as an undecodable
                       // sign-up answer.
                       Service s;
                       s.garbledWelcome = true;
                       return s;
                   }(),
                   {"signupError:12:128"},
                   SignupState::ERROR,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// Login answers after a completed sign-up.
struct LoginCase {
    const char* name;
    // Left unset, the peer really verifies the signature, so the Accepted row also proves that the
    // client signed the right cookie with the certified key. In the garbled and codeless rows the
    // signature is good too, and only the answer is spoilt.
    std::optional<int32_t> authCode;
    std::string outcome;
    const char* state;
    bool authenticated;
    bool garbled = false;   // the answer's response code comes as text
    bool codeless = false;  // the answer comes without any field
};

class LoginTable : public ConnectionTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTable, AnswerDecidesTheState) {
    const LoginCase& c = GetParam();
    Service s;
    s.authCode = c.authCode;
    if (c.garbled)
        s.garbledAnswer = TAG::AUTH_API_RESP;
    if (c.codeless)
        s.codelessAnswer = TAG::AUTH_API_RESP;
    auto& peer = addPeer(s);
    connect(peer);
    signupAndConfirm();
    conn->login();
    ASSERT_TRUE(rec->waitFor(c.outcome));
    // Accepted and failed logins come to rest in different states, so one wait covers both and the
    // row says which of them is expected.
    ASSERT_TRUE(conn->waitUntilAuthenticatedOrIdle(10000));
    if (c.garbled) {
        EXPECT_EQ(rec->lastFailure(), kUndecodable);
    }
    if (c.codeless) {
        EXPECT_EQ(rec->lastFailure(), kNoCode);
    }
    EXPECT_EQ(conn->currentStateName(), c.state);
    EXPECT_EQ(conn->isAuthenticated(), c.authenticated);
    EXPECT_EQ(conn->getApiState(), c.authenticated ? "authenticated" : "uninitialized");
    EXPECT_EQ(peer.count(TAG::AUTH_API_REQ), 1);
    // A second login in IDLE does nothing; in AUTHENTICATED it is a state error.
    if (c.authenticated) {
        try {
            conn->login();
            FAIL();
        } catch (const StateSystemException& e) {
            EXPECT_STREQ(e.what(), "Login called in invalid state(Current state:AUTHENTICATED)");
        }
    } else {
        // The call must return without an exception and without a request. The round trip gives a
        // wrongly sent request time to arrive before the count is compared with 1.
        conn->login();
        roundTrip(peer);
        EXPECT_EQ(peer.count(TAG::AUTH_API_REQ), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LoginTable,
    ::testing::Values(LoginCase{"Accepted", std::nullopt, "authenticated", "AUTHENTICATED", true},
                      LoginCase{"Refused", 134, "authFail:134", "IDLE", false},
                      LoginCase{"Undecodable", std::nullopt, "authFail:128", "IDLE", false, true},
                      LoginCase{"WithoutCode", std::nullopt, "authFail:128", "IDLE", false, false,
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest possible limit would overflow if it were simply added to the current time, and the
// wait could then end at once. The waiter has to stay until the login, started from this thread,
// succeeds.
TEST_F(ConnectionTest, AWaitWithTheLongestLimitWaitsForTheState) {
    auto& peer = addPeer({});
    connect(peer);
    signupAndConfirm();
    auto waiter = std::async(std::launch::async, [&] {
        return conn->waitUntilAuthenticated(std::numeric_limits<int64_t>::max());
    });
    conn->login();
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(conn->currentStateName(), "AUTHENTICATED");
}

TEST_F(ConnectionTest, TimedWaitsEndOnTheConnectionsClock) {
    auto clock = std::make_shared<qorvel::commons::qvManualClock>();
    auto idle = Connection::create(store, false, fastTimings(), clock);
    auto waiter =
        std::async(std::launch::async, [&] { return idle->waitUntilAuthenticated(60000); });
    // The clock may be advanced only once the waiter has begun its timed wait; otherwise its limit
    // would be counted from the advanced time and the test would hang. The loop itself is bounded
    // by ten real seconds.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (clock->timedWaitsBegun() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(clock->timedWaitsBegun(), 0);
    // One short of the limit of 60000, so the wait must still be pending. The single step after it
    // reaches the limit exactly and has to end it.
    clock->advance(59999);
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    clock->advance(1);
    EXPECT_FALSE(waiter.get());  // a minute of the clock's time, in real milliseconds
}

TEST_F(ConnectionTest, BrokenConnectionLogsInAgainWithTheNewCookie) {
    auto& peer = addPeer({});
    connect(peer);
    signupAndConfirm();
    conn->login();
    ASSERT_TRUE(rec->waitFor("authenticated"));
    // No further login call follows. The connection must reconnect and authenticate by itself.
    peer.push(ScriptedPeer::kClose);
    // The service accepts only a signature over the cookie of the connection it came on.
    ASSERT_TRUE(rec->waitFor("authenticated", 2));
    ASSERT_TRUE(conn->waitUntilAuthenticated(10000));
    const auto frames = peer.received();
    std::vector<int> authConnections;
    for (const auto& f : frames)
        if (f.type == TAG::AUTH_API_REQ)
            authConnections.push_back(f.connection);
    // One login per connection. Because the cookies differ, repeating the first signature would
    // have been refused with 134, so the second success shows that a new one was made.
    ASSERT_EQ(authConnections.size(), 2u);
    EXPECT_NE(authConnections[0], authConnections[1]);
    EXPECT_NE(peer.cookieOf(authConnections[0]), peer.cookieOf(authConnections[1]));
}

TEST_F(ConnectionTest, RedirectLeadsToTheOtherServer) {
    // The target is created first because its port goes into the other peer's service. Both peers
    // share the issued record, so the second accepts the identity that was signed up at the first.
    auto& second = addPeer({});
    Service first;
    first.redirectAfterLogin = true;
    first.redirectPort = second.port();
    auto& peer = addPeer(first);
    connect(peer);
    signupAndConfirm();
    conn->login();
    ASSERT_TRUE(second.waitFor(TAG::AUTH_API_REQ));
    // The first event comes from the original server and the second from the target. The client
    // takes its identity along, which is why the target sees a login but no sign-up.
    ASSERT_TRUE(rec->waitFor("authenticated", 2));
    EXPECT_EQ(second.count(TAG::SIGNUP_API_REQ), 0);
    EXPECT_EQ(peer.count(TAG::AUTH_API_REQ), 1);
}

TEST_F(ConnectionTest, IncompleteWelcomeIsIgnoredUntilAFullOne) {
    auto& peer = addPeer({});
    peer.greeting = [](int, const Bytes& cookie) {
        return std::vector<Bytes>{ScriptedPeer::welcome(cookie, false)};
    };
    connect(peer);
    conn->signupApi("ops@example.test", "en-US", nullptr);
    // The round trip below shows more than the connection does: the incomplete welcome was handled
    // before the ping, and pings are answered even while a welcome is awaited.
    ASSERT_TRUE(peer.waitForConnections(1));
    roundTrip(peer);
    EXPECT_EQ(conn->currentStateName(), "WAITING_FOR_WELCOME");
    EXPECT_EQ(peer.count(TAG::SIGNUP_API_REQ), 0);
    // A full welcome on the same connection lets the pending sign-up go on. The test does not call
    // signupApi again, and exactly one request may result.
    peer.push(ScriptedPeer::welcome(Bytes{5, 5, 5}));
    ASSERT_TRUE(rec->waitFor("needPin"));
    EXPECT_EQ(peer.count(TAG::SIGNUP_API_REQ), 1);
}

TEST_F(ConnectionTest, UnexpectedPacketsChangeNothingAndPingsAreAnswered) {
    auto& peer = addPeer({});
    connect(peer);
    conn->signupApi("ops@example.test", "en-US", nullptr);
    ASSERT_TRUE(rec->waitFor("needPin"));
    ASSERT_TRUE(conn->waitUntilIdle(10000));
    const auto pingBefore = conn->getLastPingTime();
    ASSERT_TRUE(pingBefore.has_value());
    // The last frame is a well-formed login success. Accepting it without a login under way would
    // make the client authenticated for no reason, which the checks below rule out.
    const std::vector<Bytes> unexpected = {
        norvane::testsupport::makeFrame(2, {}),    // a type the client does not decode
        norvane::testsupport::makeFrame(133, {}),  // decoded, handled by no state
        [] {
            PktAuthApiResp r;  // an answer to nothing
            r.responseCode.set(0);
            return r.toBytes();
        }(),
    };
    for (const auto& f : unexpected)
        peer.push(f);
    roundTrip(peer);
    EXPECT_EQ(conn->currentStateName(), "IDLE");
    EXPECT_EQ(rec->outcomes(), std::vector<std::string>{"needPin"});
    EXPECT_FALSE(conn->isAuthenticated());
    // Equality is allowed, since the clock need not have moved between the two readings.
    EXPECT_GE(*conn->getLastPingTime(), *pingBefore);
}

TEST_F(ConnectionTest, CertificateRequestsOncePerIdAndConnection) {
    auto& peer = loggedInPeer();
    const crng::SubCertId id(crng::SubOnlyId(5, 99), 1);
    // A lookup that finds nothing also sends a request. The explicit fetch after it concerns the
    // same id on the same connection, so the peer must see one request and not two.
    EXPECT_EQ(conn->getCertForSubid(id), nullptr);
    conn->fetchCertForSubid(id);
    EXPECT_EQ(conn->getCertForPhone("+15550001"), nullptr);
    roundTrip(peer);
    EXPECT_EQ(peer.count(TAG::GET_CERT_SUBID_REQ), 1);
    EXPECT_EQ(peer.count(TAG::GET_CERT_PHONE_REQ), 1);
    peer.push(ScriptedPeer::kClose);
    ASSERT_TRUE(rec->waitFor("authenticated", 2));
    // After the reconnect the same id may be asked for again, which brings the total from 1 to 2.
    conn->fetchCertForSubid(id);
    roundTrip(peer);
    EXPECT_EQ(peer.count(TAG::GET_CERT_SUBID_REQ), 2);
    // The own certificate, from the store, comes back with its private part.
    auto own = conn->getCertForSubid(*conn->getSubid());
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->isPrivate.load());
}

// A certificate is bound to the id it is filed under: a genuine record of another identity,
// announced or stored under this id, never stands in for it.
TEST_F(ConnectionTest, CertificateOfAnotherIdIsNotTakenForThisOne) {
    auto& peer = loggedInPeer();
    // Both records come from the same certifier, so the signature holds in either case. Only the
    // comparison of ids can tell them apart.
    const auto alice = certifier.issue(0x51, 99, 1);
    const auto mallory = certifier.issue(0x52, 98, 1);
    const crng::SubCertId aliceId(alice.subId);

    PktGetCertSubidResp answer;
    answer.responseCode.set(0);
    answer.subcertid.set(alice.subId);
    answer.cert.set(mallory.publicRecord);
    peer.push(answer.toBytes());
    // An answer by id carries no phone number, so the event shows "null" in its place.
    ASSERT_TRUE(rec->waitFor("certError:null:128"));
    EXPECT_FALSE(store->rawCertLoad(aliceId).has_value());

    // Writing straight to the store bypasses the check made on answers, so the lookup has to
    // compare the ids itself. The right record saved next must then be found, which shows that the
    // earlier mismatch does not stick.
    store->rawCertSave(aliceId, mallory.publicRecord);
    EXPECT_EQ(conn->getCertForSubid(aliceId), nullptr);
    store->rawCertSave(aliceId, alice.publicRecord);
    auto key = conn->getCertForSubid(aliceId);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->getSubId(), alice.subId);
}

// A certificate asked for by phone number is bound to that number: the record's certified
// information must carry it (its digits; a "+" or blanks do not count), or the answer is an error
// for the number and nothing is stored.
TEST_F(ConnectionTest, CertificateOfAnotherNumberIsNotTakenForThisOne) {
    auto& peer = loggedInPeer();
    auto infoWith = [](const std::optional<std::string>& phone) {
        CertInfo info;
        info.nickname.set("handset");
        if (phone)
            info.phoneNum.set(*phone);
        return info.toBytes();
    };
    // Digits must match in full. "+1 555 010 0001" reduces to 15550100001 and is taken, while
    // 155501000011 merely begins with the number asked for and is refused.
    struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> info;
        bool taken;
    } cases[] = {
        {"the number asked for", infoWith("15550100001"), true},
        {"written with a plus and blanks", infoWith("+1 555 010 0001"), true},
        {"another number", infoWith("15550100002"), false},
        {"a longer number", infoWith("155501000011"), false},
        {"information without a number", infoWith(std::nullopt), false},
        {"a number without digits", infoWith("+"), false},
        {"no certified information", std::nullopt, false},
        {"information that is no CertInfo", std::vector<uint8_t>{1, 2, 3}, false},
    };
    const std::string asked = "15550100001";
    int64_t subscriber = 300;
    int refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new subscriber for each case gives each record its own id, so the store check below
        // cannot be met by a record saved in an earlier case.
        const auto handset = certifier.issue(0x60, ++subscriber, 1, c.info);
        conn->fetchCertForPhone(asked);
        PktGetCertPhoneResp answer;
        answer.responseCode.set(0);
        answer.subcertid.set(handset.subId);
        answer.phoneNum.set(asked);
        answer.cert.set(handset.publicRecord);
        peer.push(answer.toBytes());
        const std::string event = c.taken ? "cert:" + std::to_string(handset.subId) + ":" + asked
                                          : "certError:" + asked + ":128";
        // Refusals of the same number produce identical events, so they are told apart by
        // counting: the third refusal waits for three of them. A success names its id and occurs
        // once.
        ASSERT_TRUE(rec->waitFor(event, c.taken ? 1 : ++refused)) << event;
        EXPECT_EQ(store->rawCertLoad(crng::SubCertId(handset.subId)).has_value(), c.taken);
    }
}

// A store in memory that counts the steps in which certificate answers are stored.
class CountingStore : public MemoryStore {
public:
    // The lock is held across the whole save, so storedIds cannot observe a step that is half
    // done.
    void certAnswersSave(const std::vector<CertAnswer>& answers) override {
        std::lock_guard lk(lock);
        ++steps;
        MemoryStore::certAnswersSave(answers);
    }
    int saveSteps() {
        std::lock_guard lk(lock);
        return steps;
    }
    // The ids stored since the last call of markStored (the own one is stored at sign-up).
    std::set<int64_t> storedIds() {
        std::lock_guard lk(lock);
        std::set<int64_t> ids;
        for (const auto& [id, cert] : certs)
            if (marked.count(id) == 0)
                ids.insert(id);
        return ids;
    }
    // Marks accumulate and are never taken back. A later call hides everything stored so far,
    // which gives each part of a test a fresh starting point.
    void markStored() {
        std::lock_guard lk(lock);
        for (const auto& [id, cert] : certs)
            marked.insert(id);
    }

private:
    std::mutex lock;
    int steps = 0;
    std::set<int64_t> marked;
};

class CertificateAnswerTest : public ConnectionTest {
protected:
    // The base method assigns a plain store, so the replacement has to come after it and before
    // connect passes the store on.
    void SetUp() override {
        ConnectionTest::SetUp();
        store = counting;
    }

    // Hides the base version. The marking follows the sign-up, so that the client's own
    // certificate does not appear among the stored ids.
    ScriptedPeer& loggedInPeer() {
        ScriptedPeer& peer = ConnectionTest::loggedInPeer();
        counting->markStored();
        return peer;
    }

    // A handset's record, certified (or signed by another key) with the number in its
    // certified information, and the answer that carries it.
    struct Answer {
        int64_t id;
        Bytes frame;
    };
    // The handsets share one key, so the subscriber alone makes the ids differ; each record in a
    // test needs its own. Without certification the answer is still well formed and successful,
    // and only the signature inside the record comes from another key.
    Answer answerFor(const std::string& phone, int64_t subscriber, bool certified = true) {
        CertInfo info;
        info.phoneNum.set(phone);
        Bytes record;
        int64_t id;
        if (certified) {
            const auto handset = certifier.issue(0x70, subscriber, 1, info.toBytes());
            record = handset.publicRecord;
            id = handset.subId;
        } else {
            const auto pub = Key::fromRawPrivate(seed(0x71))->exportRawPubKey();
            record = Key::fromRawPrivate(seed(0x99))
                         ->certify(crng::SubOnlyId(5, subscriber), pub, info.toBytes(), 1);
            id = crng::SubCertId(crng::SubOnlyId(5, subscriber), 1).raw;
        }
        PktGetCertPhoneResp answer;
        answer.responseCode.set(0);
        answer.subcertid.set(id);
        answer.phoneNum.set(phone);
        answer.cert.set(record);
        return {id, answer.toBytes()};
    }
    // Carries the number, so that the client can match the error to the request it answers. Being
    // static, it can also be stored as a plain function in a table of cases.
    static Bytes errorFor(const std::string& phone) {
        PktGetCertPhoneResp answer;
        answer.responseCode.set(ERR::SUBCERTID_NOT_FOUND.getCode());
        answer.errorMessage.set(std::string("not found"));
        answer.phoneNum.set(phone);
        return answer.toBytes();
    }
    static std::string certEvent(int64_t id, const std::string& phone) {
        return "cert:" + std::to_string(id) + ":" + phone;
    }

    std::shared_ptr<CountingStore> counting = std::make_shared<CountingStore>();
};

// Only a number asked for and not answered yet takes an answer: one never asked for, an error
// for such a number and a second answer for a number are dropped, neither reported nor stored.
TEST_F(CertificateAnswerTest, AnswersForNumbersNotAwaitedAreDropped) {
    auto& peer = loggedInPeer();
    const std::string asked = "15550100001", other = "15550100004";
    conn->fetchCertForPhone(asked);
    // Each answer has its own id, so a wrongly stored one would show up in the set, even a second
    // answer for the same number.
    const Answer never = answerFor("15550100002", 401);
    const Answer taken = answerFor(asked, 402);
    peer.push(never.frame);
    peer.push(errorFor("15550100003"));
    peer.push(taken.frame);
    // The unwanted frames were pushed before this one, so they have been handled by the time it is
    // reported, and the set then holds just the awaited record.
    ASSERT_TRUE(rec->waitFor(certEvent(taken.id, asked)));
    EXPECT_EQ(counting->storedIds(), std::set<int64_t>{taken.id});

    const Answer second = answerFor(asked, 403);
    const Answer later = answerFor(other, 404);
    peer.push(second.frame);
    // Another number is asked for while the repeated answer is on its way. Its own answer comes
    // last, and the report of it shows that the repeated one was already dealt with.
    conn->fetchCertForPhone(other);
    peer.push(later.frame);
    ASSERT_TRUE(rec->waitFor(certEvent(later.id, other)));
    EXPECT_EQ(counting->storedIds(), (std::set<int64_t>{taken.id, later.id}));
    for (const std::string& dropped : {certEvent(never.id, "15550100002"),
                                       std::string("certError:15550100003:") +
                                           std::to_string(ERR::SUBCERTID_NOT_FOUND.getCode()),
                                       certEvent(second.id, asked)})
        EXPECT_EQ(rec->count(dropped), 0) << dropped;
}

// The answers to requests asked together are stored in one step, before the last of them is
// reported; an error answer counts as an answer, and a record the certifier did not sign is
// reported (its readers refuse it) but never stored. What came in when an answer is still
// missing is stored at shutdown.
TEST_F(CertificateAnswerTest, AnswersAskedTogetherAreStoredInOneStep) {
    auto& peer = loggedInPeer();
    const std::vector<std::string> numbers = {"15550100011", "15550100012", "15550100013",
                                              "15550100014", "15550100015"};
    // Five numbers are awaited: three get good records, the third an error and the fourth an
    // uncertified record. The batch is complete only with the fifth answer, and the store must by
    // then have been written once.
    conn->fetchCertsForPhones(numbers);
    const Answer first = answerFor(numbers[0], 411);
    const Answer second = answerFor(numbers[1], 412);
    const Answer uncertified = answerFor(numbers[3], 414, false);
    const Answer last = answerFor(numbers[4], 415);
    for (const Bytes& f :
         {first.frame, second.frame, errorFor(numbers[2]), uncertified.frame, last.frame})
        peer.push(f);
    ASSERT_TRUE(rec->waitFor(certEvent(last.id, numbers[4])));
    EXPECT_EQ(counting->saveSteps(), 1);
    EXPECT_EQ(counting->storedIds(), (std::set<int64_t>{first.id, second.id, last.id}));
    EXPECT_EQ(rec->count(certEvent(uncertified.id, numbers[3])), 1);

    conn->fetchCertsForPhones({"15550100016", "15550100017"});
    const Answer kept = answerFor("15550100016", 416);
    peer.push(kept.frame);
    ASSERT_TRUE(rec->waitFor(certEvent(kept.id, "15550100016")));
    // One of the two numbers is still unanswered, so the step count must stay at 1 although the
    // first certificate has already been reported.
    roundTrip(peer);
    EXPECT_EQ(counting->saveSteps(), 1);
    // The count is read straight after the call, so the pending certificate has to be stored
    // before shutdownAsync returns.
    conn->shutdownAsync();
    EXPECT_EQ(counting->saveSteps(), 2);
    EXPECT_EQ(counting->storedIds().count(kept.id), 1u);
}

// When the last awaited answer is refused (an error, or a record certifying another number), the
// good answers before it are stored by the time it is reported: a run that ends on that report
// keeps them.
TEST_F(CertificateAnswerTest, GoodAnswersAreStoredBeforeARefusedLastOneIsReported) {
    // Notes what is stored as each refusal is reported.
    struct StoredAtRefusal : Recorder {
        std::shared_ptr<CountingStore> store;
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::set<int64_t>> seen;
        // The snapshot is taken inside the callback, before the event is passed on. Looking at the
        // store later from the test's thread would also accept certificates saved after the
        // report.
        void onCertificateResponseError(const std::optional<std::string>& phone, int32_t code,
                                        const std::string& message) override {
            {
                std::lock_guard lk(lock);
                seen.push_back(store->storedIds());
            }
            changed.notify_all();
            Recorder::onCertificateResponseError(phone, code, message);
        }
    };
    auto atRefusal = std::make_shared<StoredAtRefusal>();
    atRefusal->store = counting;
    // Must precede loggedInPeer, since connect hands the current recorder to the connection.
    rec = atRefusal;
    auto& peer = loggedInPeer();

    // Takes a genuine answer for one number and changes only the number written in the answer. The
    // record still certifies 15550100099, so signature and id are good and the number alone is
    // wrong.
    const auto forAnotherNumber = [&](const std::string& phone) {
        auto answer = PktGetCertPhoneResp::fromBytes_Specific(answerFor("15550100099", 499).frame);
        answer->phoneNum.set(phone);
        return answer->toBytes();
    };
    const struct {
        const char* name;
        std::vector<std::string> numbers;
        std::function<Bytes(const std::string&)> refusal;
    } cases[] = {
        {"an error answer", {"15550100031", "15550100032", "15550100033"}, errorFor},
        {"a record for another number",
         {"15550100041", "15550100042", "15550100043"},
         forAnotherNumber},
    };
    int64_t subscriber = 431;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides what the previous case stored, so the snapshot can be compared with exactly the
        // two ids of this case.
        counting->markStored();
        const Answer first = answerFor(c.numbers[0], subscriber++);
        const Answer second = answerFor(c.numbers[1], subscriber++);
        conn->fetchCertsForPhones(c.numbers);
        for (const Bytes& f : {first.frame, second.frame, c.refusal(c.numbers[2])})
            peer.push(f);
        // The condition also covers a refusal reported before the wait begins. The lock is kept
        // until the end of the round, so reading and clearing the snapshots cannot overlap with
        // the callback.
        std::unique_lock lk(atRefusal->lock);
        ASSERT_TRUE(atRefusal->changed.wait_for(lk, 10s, [&] { return !atRefusal->seen.empty(); }));
        EXPECT_EQ(atRefusal->seen.front(), (std::set<int64_t>{first.id, second.id}));
        atRefusal->seen.clear();
    }
}

// A server that breaks the connection over a certificate request (its answer is a frame too
// large) is not asked for ever: after the third connection lost so, the number is given up with
// an error answer.
TEST_F(ConnectionTest, ANumberAskedOnThreeLostConnectionsIsGivenUp) {
    Service s;
    s.oversizeCertAnswers = true;
    auto& peer = addPeer(s);
    connect(peer);
    signupAndConfirm();
    conn->login();
    ASSERT_TRUE(conn->waitUntilAuthenticated(10000));
    const std::string number = "15550100051";
    conn->fetchCertForPhone(number);
    // The number is asked for on the first, second and third connection, and each of them breaks
    // on the oversized header. The third loss turns into an error event instead of a fourth
    // request.
    ASSERT_TRUE(
        rec->waitFor("certError:" + number + ":" + std::to_string(ERR::SERVER_ERROR.getCode())));
    EXPECT_EQ(peer.count(TAG::GET_CERT_PHONE_REQ), 3);
    // The connection comes back and asks for it no more.
    ASSERT_TRUE(rec->waitFor("authenticated", 4));
    roundTrip(peer);
    EXPECT_EQ(peer.count(TAG::GET_CERT_PHONE_REQ), 3);
}

// Requests written before the connection broke are lost with it: the numbers not answered yet
// are asked for again once the next connection is authenticated, and only those.
TEST_F(CertificateAnswerTest, NumbersStillAwaitedAreAskedForAgainAfterAReconnect) {
    auto& peer = loggedInPeer();
    const std::vector<std::string> numbers = {"15550100021", "15550100022", "15550100023"};
    conn->fetchCertsForPhones(numbers);
    // Makes sure that the three requests reached the peer before the connection is closed.
    // Otherwise the total of 5 expected later, 3 plus 2 repeated, would not be certain.
    ASSERT_TRUE(peer.waitFor(TAG::GET_CERT_PHONE_REQ, 3));
    const Answer answered = answerFor(numbers[0], 421);
    peer.push(answered.frame);
    ASSERT_TRUE(rec->waitFor(certEvent(answered.id, numbers[0])));
    peer.push(ScriptedPeer::kClose);
    ASSERT_TRUE(rec->waitFor("authenticated", 2));
    ASSERT_TRUE(peer.waitFor(TAG::GET_CERT_PHONE_REQ, 5));
    std::vector<std::string> again;
    // Connections are numbered from 0, so 1 is the first one after the break. The repeated
    // requests must name the two unanswered numbers in their original order.
    for (const auto& f : peer.received())
        if (f.connection == 1 && f.type == TAG::GET_CERT_PHONE_REQ)
            again.push_back(*PktGetCertPhoneReq::fromBytes_Specific(f.frame)->phoneNum.get());
    EXPECT_EQ(again, (std::vector<std::string>{numbers[1], numbers[2]}));

    for (size_t i = 1; i < numbers.size(); ++i) {
        const Answer a = answerFor(numbers[i], 421 + static_cast<int64_t>(i));
        peer.push(a.frame);
        EXPECT_TRUE(rec->waitFor(certEvent(a.id, numbers[i])));
    }
    // Once all are answered, a further reconnect asks for none.
    peer.push(ScriptedPeer::kClose);
    // Nothing is awaited any more, so the total stays at 5 on the third connection.
    ASSERT_TRUE(rec->waitFor("authenticated", 3));
    roundTrip(peer);
    EXPECT_EQ(peer.count(TAG::GET_CERT_PHONE_REQ), 5);
}

TEST_F(ConnectionTest, SendMessageWritesTheFrameOrARequest) {
    auto& peer = loggedInPeer();
    auto handset = certifier.issue(0x31, 500, 1);
    const Bytes body{'h', 'i'};
    PktMessage m(conn->getMyKey(), handset.key, 42, {}, body);
    // A negative age sends the message frame by itself and returns -1 in place of a request id.
    // Ages of 0 and above wrap the message in a request.
    EXPECT_EQ(conn->sendMessage(m, -1), -1);
    const int64_t a = conn->sendMessage(m, 0);
    const int64_t b = conn->sendMessage(m, 30);
    // Ids must grow from one request to the next, but they need not be consecutive.
    EXPECT_GE(b, a + 1);
    roundTrip(peer);
    std::vector<Bytes> requests;
    Bytes bare;
    for (const auto& f : peer.received()) {
        if (f.type == TAG::MESSAGE)
            bare = f.frame;
        if (f.type == TAG::SEND_MESSAGE_REQ)
            requests.push_back(f.frame);
    }
    ASSERT_GE(bare.size(), 2u);
    EXPECT_EQ(bare[0], 0x40);
    EXPECT_EQ(bare[1], 0x18);
    ASSERT_EQ(requests.size(), 2u);
    auto first = PktSendMessageReq::fromBytes_Specific(requests[0]);
    auto second = PktSendMessageReq::fromBytes_Specific(requests[1]);
    // An age of 0 leaves the field out of the request altogether, while 30 is written as it is.
    // The message inside is byte for byte the frame that was sent bare.
    EXPECT_EQ(first->requestId.get(), a);
    EXPECT_FALSE(first->maxAge.isPresent());
    EXPECT_EQ(second->maxAge.get(), 30);
    EXPECT_EQ(*first->message.get(), bare);
}

TEST_F(ConnectionTest, IdentityFileHoldsTheConfirmedIdentity) {
    auto& peer = addPeer({});
    const auto dir = std::filesystem::path(norvane::testsupport::testTempDir()) / "identity-test";
    std::filesystem::create_directories(dir);
    // The directory may survive from an earlier run, and an identity left in it would keep this
    // test from starting with an empty store.
    std::filesystem::remove(dir / "identity.db");
    auto db = std::make_shared<SQLLiteDataProvider>((dir / "identity.db").string());
    connect(peer, db);
    signupAndConfirm();
    conn->login();
    ASSERT_TRUE(conn->waitUntilAuthenticated(10000));
    EXPECT_TRUE(conn->isAuthenticated());
    EXPECT_EQ(db->configLoad("state"), "99");
    EXPECT_EQ(db->configLoad("subid"), std::to_string(conn->getSubid()->raw));
    auto mycert = utils::BYTES::base64_decode_passNull(db->configLoad("mycert"));
    ASSERT_TRUE(mycert.has_value());
    // The emptiness check is fatal because the next line reads the first byte.
    ASSERT_FALSE(mycert->empty());
    EXPECT_EQ((*mycert)[0], 3);
    // None of these sign-up entries may remain in the file once the identity is confirmed.
    for (const char* k : {"s.key", "s.cookie", "s.email", "s.language", "s.certInfo",
                          "s.signupReqRespCode", "s.signupConfirmReqRespCode"})
        EXPECT_FALSE(db->configExists(k)) << k;
    // The stored certificate carries the private part too.
    auto rec3 = db->rawCertLoad(*conn->getSubid());
    ASSERT_TRUE(rec3.has_value());
    EXPECT_EQ((*rec3)[0], 3);
}

}  // namespace
}  // namespace norvane::client
