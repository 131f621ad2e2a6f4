/*
 * Drives SSLConnector::init() through a series of bad NORVANE_CA_FILE settings and then a good
 * one, all in one process. Each failure must carry its own cause and leave initialized() false,
 * which is what lets the next call try again. The good file comes last because a successful
 * initialisation stays in force.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "client/SSLConnector.h"
#include "support/Fifo.h"
#include "support/TlsTestServer.h"

namespace norvane::client {
namespace {

// A trust setting that is missing, unreadable or holds no certificate is a clear error at
// initialisation; the next call tries again.
TEST(SSLConnectorInitTest, BadTrustSettingFailsClearlyAndIsRetried) {
    auto& pki = testsupport::installTestTrust();
    std::string dir = testsupport::testTempDir();
    std::ofstream(dir + "/empty.pem") << "not a certificate\n";
    struct Case {
        std::string path;
        const char* causePart;
    };
    const Case cases[] = {
        {"", "set NORVANE_CA_FILE"},
        {dir + "/missing.pem", "Cannot read the trust certificate file"},
        {dir + "/empty.pem", "No PEM certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ::setenv("NORVANE_CA_FILE", c.path.c_str(), 1);
        try {
            SSLConnector::init();
            ADD_FAILURE() << "initialised";
        } catch (const crng::CryptoException& e) {
            // The outer message is the same for each bad setting; only the cause tells them apart.
            EXPECT_STREQ(e.what(), "Failed to initialize cryptography");
            EXPECT_NE(e.causeMessage().find(c.causePart), std::string::npos) << e.causeMessage();
        }
        EXPECT_FALSE(SSLConnector::initialized());
    }
    // Whatever else the setting names is refused at once, unread.
    for (const testsupport::PathKind kind : testsupport::kUnreadablePathKinds) {
        SCOPED_TRACE(testsupport::pathKindName(kind));
        const std::string path = dir + "/ca-kind.pem";
        // One path serves all the kinds, so whatever the previous round put there has to go first.
        std::filesystem::remove_all(path);
        testsupport::putPathKind(kind, path, 4 * 1024 * 1024);
        ::setenv("NORVANE_CA_FILE", path.c_str(), 1);
        // Filled in only when init() throws. If it returns normally the text stays empty and the
        // search for the cause below fails.
        std::string cause;
        // The helper is given the path as well as the call, and its result shows whether init()
        // came back without blocking on that path.
        EXPECT_TRUE(testsupport::returnsWithoutBlockingOn(path, [&] {
            try {
                SSLConnector::init();
            } catch (const crng::CryptoException& e) {
                cause = e.causeMessage();
            }
        }));
        EXPECT_NE(cause.find("Cannot read the trust certificate file " + path + ": "),
                  std::string::npos)
            << cause;
        EXPECT_FALSE(SSLConnector::initialized());
    }
    std::filesystem::remove_all(dir + "/ca-kind.pem");
    std::string good = pki.writeCaFile(dir, "good.pem");
    ::setenv("NORVANE_CA_FILE", good.c_str(), 1);
    SSLConnector::init();
    EXPECT_TRUE(SSLConnector::initialized());
}

}  // namespace
}  // namespace norvane::client
