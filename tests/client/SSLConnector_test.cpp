/*
 * Runs SSLConnector against local TLS servers whose certificate, cipher suites and behaviour each
 * test chooses. The fixture issues server identities from the test PKI, and connect() must
 * complete the handshake and then match the certificate with the expected name, not with the
 * address dialled. Other tests cover suite selection, timeouts, bad arguments and the separate
 * probe program. The connector's settings are static and shared by the tests, so the fixture sets
 * the timeouts before each one.
 */
#include "client/SSLConnector.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/SocketExceptions.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/TlsTestServer.h"

namespace norvane::client {
namespace {

using testsupport::kTestServerName;
using testsupport::LogCapture;
using testsupport::ServerConnection;
using testsupport::TlsTestServer;

// Suite names in OpenSSL's spelling, joined by colons as a cipher list needs. The negotiated names
// compared further down use the TLS_ spelling of the standard.
const char* const kCbcSuites =
    "ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES128-SHA";

class SSLConnectorTest : public ::testing::Test {
protected:
    // The timeouts are static and outlive a test. StalledHandshakeTimesOut lowers one to 150,
    // which would otherwise carry over to the tests after it.
    void SetUp() override {
        pki = &testsupport::installTestTrust();
        SSLConnector::connectTimeout = 2000;
        SSLConnector::handshakeTimeout = 2000;
    }

    // Answers one read of at most 256 bytes, then waits up to 2000 ms for the client to close, so
    // that the server does not end the connection while the client is still reading. A read of 0
    // bytes is not answered.
    static void echo(ServerConnection& c) {
        uint8_t buf[256];
        size_t n = c.read(buf, sizeof buf);
        if (n > 0)
            c.write(buf, n);
        c.waitForPeerClose(2000);
    }

    std::unique_ptr<TlsTestServer> serve(const std::vector<std::string>& names,
                                         bool foreign = false, std::string ciphers = "") {
        TlsTestServer::Options o;
        o.identity = pki->issueLeaf(names, foreign);
        o.cipherList = std::move(ciphers);
        // Asks cipherList and not ciphers, which has been moved from by now. The list names TLS
        // 1.2 suites, so a server given one is also held to TLS 1.2.
        o.tls12Only = !o.cipherList.empty();
        return std::make_unique<TlsTestServer>(o, echo);
    }

    // Connects to a TLS 1.2 server limited to the suites given (empty: its defaults) and
    // returns the suite it negotiated.
    std::string negotiatedSuite(const std::string& suites) {
        // The server's handler writes this by reference, so it is declared before the server and
        // read only after stop().
        std::string negotiated;
        TlsTestServer::Options o;
        o.identity = pki->issueLeaf({kTestServerName});
        o.cipherList = suites;
        o.tls12Only = true;
        TlsTestServer server(o, [&](ServerConnection& c) {
            negotiated = c.cipherName();
            c.waitForPeerClose(2000);
        });
        SSLConnector::connect("127.0.0.1", server.port(), kTestServerName)->close();
        server.stop();
        return negotiated;
    }

    // Not owned; SetUp points it at the object installTestTrust() returns by reference.
    testsupport::TestPki* pki = nullptr;
};

TEST_F(SSLConnectorTest, ConnectsToServerCarryingTheNameAndTalks) {
    LogCapture log;
    auto server = serve({kTestServerName});
    auto ch = SSLConnector::connect("127.0.0.1", server->port(), kTestServerName);
    const uint8_t hello[] = {'h', 'i', '!'};
    ch->writeAll(hello, sizeof hello);
    uint8_t back[8];
    size_t got = 0;
    // A stream may deliver the three bytes in pieces, so reading goes on until all have come, each
    // time behind those already received.
    while (got < 3)
        got += ch->read(back + got, sizeof back - got);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 3), "hi!");
    ch->close();
    EXPECT_TRUE(log.contains(" INFO:ssl-connector  verify succeeded"));
    EXPECT_FALSE(log.contains("VERIFY FAILED"));
}

TEST_F(SSLConnectorTest, RefusesServersThatDoNotProveTheExpectedName) {
    struct Case {
        const char* label;
        std::vector<std::string> leafNames;
        bool foreignCa;
        bool verifyFailedLine;  // handshake completes, then the name check fails
    };
    const Case cases[] = {
        {"other name", {"other.test.invalid"}, false, true},
        {"partial wildcard", {"plat*.test.invalid"}, false, true},
        {"host dialled is not enough", {"127.0.0.1", "localhost"}, false, true},
        {"foreign CA", {kTestServerName}, true, false},
    };
    // The exception type shows the stage that refused. A foreign CA breaks the handshake itself
    // and gives SSLException; a wrong name is found after a complete handshake and gives
    // CertificateException together with the logged line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        auto server = serve(c.leafNames, c.foreignCa);
        try {
            SSLConnector::connect("127.0.0.1", server->port(), kTestServerName);
            ADD_FAILURE() << "connected";
        } catch (const CertificateException& e) {
            EXPECT_TRUE(c.verifyFailedLine);
            EXPECT_STREQ(e.what(), "Server failed to authenticate as platform.test.invalid");
        } catch (const SSLException& e) {
            EXPECT_FALSE(c.verifyFailedLine) << e.what();
            EXPECT_THAT(e.what(), ::testing::HasSubstr("certificate verify failed"));
        }
        EXPECT_EQ(log.contains(" ERRR:ssl-connector =============== VERIFY FAILED ==========="),
                  c.verifyFailedLine);
    }
}

TEST_F(SSLConnectorTest, FullWildcardCoversOneLabel) {
    // The asterisk stands for the whole first label, here "platform"; the "plat*" form in the test
    // above is refused although it would fit the same text.
    auto server = serve({"*.test.invalid"});
    EXPECT_NO_THROW(SSLConnector::connect("127.0.0.1", server->port(), kTestServerName)->close());
}

TEST_F(SSLConnectorTest, ServerSpeakingOnlyTheListedCbcSuitesStillConnects) {
    // Each suite is first offered alone, which proves that the client accepts that very one, and
    // then all three together.
    for (std::string suite :
         {std::string("ECDHE-ECDSA-AES256-SHA384"), std::string("ECDHE-ECDSA-AES256-SHA"),
          std::string("ECDHE-ECDSA-AES128-SHA"), std::string(kCbcSuites)}) {
        SCOPED_TRACE(suite);
        std::string negotiated = negotiatedSuite(suite);
        EXPECT_THAT(negotiated, ::testing::AnyOf("TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384",
                                                 "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA",
                                                 "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA"));
    }
}

TEST_F(SSLConnectorTest, ModernServerNegotiatesAeadSuite) {
    std::string negotiated = negotiatedSuite("");
    EXPECT_THAT(negotiated, ::testing::AnyOf("TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
                                             "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256",
                                             "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"));
}

TEST_F(SSLConnectorTest, SelectsSupportedSuitesInPreferredOrder) {
    SSLConnector::init();
    SSLConnector::init();  // a second call changes nothing
    auto selected = SSLConnector::selectedCipherSuites();
    auto supported = SSLConnector::supportedCipherSuites();
    std::vector<std::string> expected;
    // Walking the preferred list and not the supported one gives the expected result the preferred
    // order.
    for (const auto& p : SSLConnector::preferredCipherSuites)
        if (std::find(supported.begin(), supported.end(), p) != supported.end())
            expected.push_back(p);
    EXPECT_EQ(selected, expected);
    // Must stop the test when it fails, as end() - 3 below is valid only with three or more
    // entries.
    ASSERT_GE(selected.size(), 3u);
    // The CBC suites stand at the very end, so they are chosen only when nothing earlier in the
    // list is shared with the server.
    EXPECT_EQ(std::vector<std::string>(selected.end() - 3, selected.end()),
              (std::vector<std::string>{"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384",
                                        "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA",
                                        "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA"}));
    EXPECT_THAT(SSLConnector::selectedProtocols(), ::testing::Contains("TLSv1.2"));
    EXPECT_THAT(SSLConnector::selectedProtocols(), ::testing::Not(::testing::Contains("TLSv1.1")));
}

TEST_F(SSLConnectorTest, StalledHandshakeTimesOut) {
    SSLConnector::handshakeTimeout = 150;
    TlsTestServer::Options o;
    // The TCP connection succeeds but the server never answers the handshake, so it is the
    // handshake limit of 150 ms that ends the call.
    o.noHandshake = true;
    TlsTestServer server(o, nullptr);
    EXPECT_THROW(SSLConnector::connect("127.0.0.1", server.port(), kTestServerName),
                 SocketTimeoutException);
}

TEST_F(SSLConnectorTest, RefusedConnectionAndBadArguments) {
    // The inner block destroys the server once its port is known, which leaves a port number
    // nobody listens on.
    int port;
    {
        TlsTestServer::Options o;
        o.plain = true;
        TlsTestServer closed(o, nullptr);
        port = closed.port();
    }
    EXPECT_THROW(SSLConnector::connect("127.0.0.1", port, kTestServerName), ConnectException);
    EXPECT_THROW(SSLConnector::connect("", 443, kTestServerName), std::invalid_argument);
    // One above 65535, the highest TCP port.
    EXPECT_THROW(SSLConnector::connect("127.0.0.1", 65536, kTestServerName), std::invalid_argument);
    EXPECT_THROW(SSLConnector::connect("127.0.0.1", -1, kTestServerName), std::invalid_argument);
    EXPECT_THROW(SSLConnector::connect("127.0.0.1", port, ""), std::invalid_argument);
    // The top-level name "invalid" is reserved and never resolves, so the lookup fails before the
    // port matters.
    EXPECT_THROW(SSLConnector::connect("no-such-host.invalid", port, kTestServerName),
                 UnknownHostException);
}

// The probe program, run as a user runs it.
testsupport::ChildResult probe(const std::string& exe, int port) {
    // The child inherits the environment, so a NORVANE_CA_FILE set in this process reaches it too.
    return testsupport::runChild({.program = exe,
                                  .args = {"127.0.0.1", std::to_string(port), kTestServerName},
                                  .inheritEnvironment = true});
}

TEST_F(SSLConnectorTest, ProbeProgramReportsTheOutcome) {
    std::string exe = testsupport::binaryDir() + "/src/SSLConnector";
    if (::access(exe.c_str(), X_OK) != 0)
        GTEST_SKIP() << "program not built in this configuration";
    auto server = serve({kTestServerName});
    auto wrong = serve({"other.test.invalid"});
    const auto good = probe(exe, server->port());
    EXPECT_EQ(good.status, 0);
    EXPECT_THAT(good.out, ::testing::HasSubstr(" INFO:ssl-connector  verify succeeded"));
    const auto bad = probe(exe, wrong->port());
    // The probe exits with 0 even when the server is refused, so the outcome has to be read from
    // its output.
    EXPECT_EQ(bad.status, 0);
    EXPECT_THAT(bad.out, ::testing::HasSubstr(" ERRR:ssl-connector =============== VERIFY FAILED"));
    EXPECT_THAT(bad.err,
                ::testing::HasSubstr("Server failed to authenticate as platform.test.invalid"));
}

}  // namespace
}  // namespace norvane::client
