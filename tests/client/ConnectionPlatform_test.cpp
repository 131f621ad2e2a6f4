// The connection end to end against the loopback platform on 127.0.0.1.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ConnectionTestSupport.h"
#include "DevPlatform.h"
#include "client/CertInfo.h"
#include "client/ERR.h"
#include "client/SQLLiteDataProvider.h"
#include "client/StateSystemException.h"
#include "commons/qvLifetime.h"
#include "support/EnvFile.h"
#include "utils/BYTES.h"

namespace norvane::client {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// One platform data directory for the whole program: the client's trust settings are read
// once per process.
const fs::path& platformDir() {
    // The initializer runs on the first call only. It clears what an earlier run of the program
    // left; later tests then share the directory, which is why SetUp removes per-test leftovers
    // itself.
    static const qorvel::commons::qvProcessLifetime<const fs::path> dir([] {
        fs::path d = fs::path(norvane::testsupport::testTempDir()) / "platform";
        fs::remove_all(d);
        return d;
    }());
    return *dir;
}

void installClientEnv(const fs::path& dir) {
    const auto env =
        norvane::testsupport::readEnvFile(dir / devplatform::DevPlatform::kClientEnvFile);
    // The final argument 1 replaces variables that are already set, so values from the surrounding
    // shell cannot win over those of the platform. Without a readable file the loop has nothing to
    // do.
    for (const auto& [name, value] : env.value_or(norvane::testsupport::EnvValues{}))
        ::setenv(name.c_str(), value.c_str(), 1);
    crng::Crng25519::setMaster(nullptr);
}

class ConnectionPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        SSLConnector::connectTimeout = 2000;
        SSLConnector::handshakeTimeout = 2000;
        // Port 0 asks for a free port, and the real one comes back for the clients to use. The
        // platform starts first because the environment file read next is taken from its
        // directory.
        port = platform.start(platformDir(), 0);
        installClientEnv(platformDir());
        // The codes of earlier tests have to go, since emailedCode takes the first file it meets.
        // The existence check is needed because iterating a missing directory throws.
        if (fs::exists(platformDir() / "codes"))
            for (const auto& e : fs::directory_iterator(platformDir() / "codes"))
                fs::remove(e.path());
        const auto idDir = fs::path(norvane::testsupport::testTempDir()) /
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(idDir);
        // Removes the identity of a previous run; a completed sign-up found there would change the
        // starting state of the test.
        fs::remove(idDir / "identity.db");
        db = std::make_shared<SQLLiteDataProvider>((idDir / "identity.db").string());
        conn = open(db);
    }
    void TearDown() override {
        // Connections are stopped while the platform is still up, so their threads have ended
        // before the server and the recorder go away.
        for (auto& c : opened)
            EXPECT_TRUE(stopConnection(*c));
        opened.clear();
        platform.stop();
    }

    std::shared_ptr<Connection> open(std::shared_ptr<DataProvider> dp) {
        auto c = Connection::create(std::move(dp), true, fastTimings());
        c->setDestAddr("127.0.0.1", port);
        // One recorder serves all connections of a test, so its counts do not tell which
        // connection an event came from.
        c->setCallback(rec);
        // Registering the connection here is what makes TearDown stop it; one created elsewhere
        // would have to be stopped by its test.
        opened.push_back(c);
        return c;
    }

    // The code the platform "e-mailed" for the one sign-up of the test.
    std::string emailedCode() {
        // Relies on SetUp having emptied the directory and on a single sign-up per test. Returns
        // an empty string when no code was written.
        for (const auto& e : fs::directory_iterator(platformDir() / "codes")) {
            std::ifstream in(e.path());
            std::string code;
            in >> code;
            return code;
        }
        return {};
    }

    void signup() {
        CertInfo info;
        info.nickname.set(std::string("Ops desk"));
        conn->signupApi("ops@example.test", "en-US", &info);
        // Waits for the event and then for the connection to come to rest, so that a following
        // signupApiAuthCode does not overlap with the first exchange.
        ASSERT_TRUE(rec->waitFor("needPin"));
        ASSERT_TRUE(conn->waitUntilIdle(10000));
        ASSERT_TRUE(conn->signupOK());
    }

    devplatform::DevPlatform platform;
    int port = 0;
    std::shared_ptr<SQLLiteDataProvider> db;
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::vector<std::shared_ptr<Connection>> opened;
    std::shared_ptr<Connection> conn;
};

TEST_F(ConnectionPlatformTest, SignupConfirmationAndTestLogin) {
    signup();
    conn->signupApiAuthCode(emailedCode());
    ASSERT_TRUE(conn->waitUntilIdle(10000));
    EXPECT_EQ(rec->outcomes(), (std::vector<std::string>{"needPin", "signupComplete"}));
    ASSERT_EQ(conn->signupState(), SignupState::COMPLETED);
    conn->login();
    // This wait also ends when the connection falls back to idle, so the success of the login has
    // to be checked separately.
    ASSERT_TRUE(conn->waitUntilAuthenticatedOrIdle(10000));
    EXPECT_TRUE(conn->isAuthenticated());

    EXPECT_EQ(db->configLoad("state"), "99");
    ASSERT_TRUE(conn->getSubid().has_value());
    EXPECT_EQ(db->configLoad("subid"), std::to_string(conn->getSubid()->raw));
    auto mycert = utils::BYTES::base64_decode_passNull(db->configLoad("mycert"));
    ASSERT_TRUE(mycert && !mycert->empty());
    EXPECT_EQ((*mycert)[0], 3);
    for (const char* k : {"s.key", "s.cookie", "s.email", "s.language", "s.certInfo",
                          "s.signupReqRespCode", "s.signupReqRespMsg", "s.signupConfirmReqRespCode",
                          "s.signupConfirmReqRespMsg", "s.phoneNum"})
        EXPECT_FALSE(db->configExists(k)) << k;
}

TEST_F(ConnectionPlatformTest, WrongCodeIsASignupFailure) {
    signup();
    std::string wrong = emailedCode();
    ASSERT_FALSE(wrong.empty());
    // Swaps the first character so that the code keeps its length but is sure to differ: "0123"
    // becomes "1123" and "7123" becomes "0123".
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    conn->signupApiAuthCode(wrong);
    ASSERT_TRUE(conn->waitUntilIdle(10000));
    ASSERT_TRUE(rec->waitFor("signupError:16:" + std::to_string(ERR::BAD_AUTH_CODE.getCode())));
    EXPECT_NE(conn->signupState(), SignupState::COMPLETED);
    EXPECT_FALSE(conn->getSubid().has_value());
    // Without a completed sign-up there is no identity to log in with, so the call fails at once
    // in the caller's thread instead of through a callback.
    EXPECT_THROW(conn->login(), VelmorException);
}

TEST_F(ConnectionPlatformTest, RefusedLoginLeadsToIdle) {
    signup();
    conn->signupApiAuthCode(emailedCode());
    ASSERT_TRUE(conn->waitUntilIdle(10000));
    ASSERT_EQ(conn->signupState(), SignupState::COMPLETED);
    // The same key under an id the platform never issued.
    auto other = std::make_shared<MemoryStore>();
    // These rows must exist, as each optional is dereferenced directly; the completed sign-up
    // asserted above provides them.
    for (const char* k : {"state", "type", "mycert", "email"})
        other->config[k] = *db->configLoad(k);
    other->config["subid"] = std::to_string(conn->getSubid()->raw + 1);
    auto stranger = open(other);
    stranger->login();
    ASSERT_TRUE(rec->waitFor("authFail:" + std::to_string(ERR::AUTH_FAIL.getCode())));
    ASSERT_TRUE(stranger->waitUntilAuthenticatedOrIdle(10000));
    EXPECT_EQ(stranger->currentStateName(), "IDLE");
    EXPECT_FALSE(stranger->isAuthenticated());
}

TEST_F(ConnectionPlatformTest, ForcedReconnectLogsInAgain) {
    signup();
    conn->signupApiAuthCode(emailedCode());
    ASSERT_TRUE(conn->waitUntilIdle(10000));
    conn->login();
    ASSERT_TRUE(rec->waitFor("authenticated"));
    platform.stop();
    ASSERT_TRUE(rec->waitFor("disconnected"));
    // Asks for the same port again, because the connection keeps the destination it was given in
    // open.
    ASSERT_EQ(platform.start(platformDir(), port), port);
    // Cuts the current pause between attempts short, so the test need not sit out the reconnect
    // delay.
    conn->interruptReconnectDelay();
    // A login over the new connection is accepted only with a signature over its new cookie.
    ASSERT_TRUE(rec->waitFor("authenticated", 2, 20s));
    EXPECT_TRUE(conn->waitUntilAuthenticated(10000));
}

}  // namespace
}  // namespace norvane::client
