/*
 * Runs two exerciser programs in-process and judges them by the log lines they write. The timer
 * exerciser runs on shortened timings, and its firings are counted before and after its completion
 * line. The socket exerciser sends a request to a TLS server started by the test and logs the
 * frame that comes back. In both tests the LogCapture has to exist before doRun, or the first
 * lines would be missed.
 */
#include <algorithm>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/IncrementingDelayTimerTest.h"
#include "client/SSLConnector.h"
#include "client/TestSocketeer.h"
#include "support/LogCapture.h"
#include "support/TlsTestServer.h"

namespace norvane::client {
namespace {

using namespace std::chrono_literals;
using testsupport::LogCapture;

// The timer exerciser's run at a hundredth of its real timings: armed at 0, disarmed at 70,
// armed again at 80 for 100, then re-armed for 200 at each firing: fires at about 180, 380,
// 580 and 780; the run ends at 980.
TEST(ExercisersTest, TimerExerciserLogsStartFiringsAndEnd) {
    LogCapture log(log2::Log::INFO);
    IncrementingDelayTimerTest::Timings t;
    t.firstArmMS = 100;
    t.beforeDisableMS = 70;
    t.afterDisableMS = 10;
    t.secondArmMS = 100;
    t.runOutMS = 900;
    t.rearmMS = 200;
    auto app = std::make_shared<IncrementingDelayTimerTest>(t);
    auto start = std::chrono::steady_clock::now();
    app->doRun(0, nullptr);
    // 70 + 10 + 900 = 980. Only a lower bound is checked, so a slow machine cannot fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 980ms);
    app->gTimer->shutdownAsync();

    EXPECT_EQ(log.count(" INFO:Test Test started"), 1);
    EXPECT_EQ(log.count(" INFO:Test Test complete"), 1);
    int fired = log.count(" INFO:Test Timer fired");
    // Firings are due at 180, 380, 580, 780 and 980; the last coincides with the end of the run,
    // so both four and five are right.
    EXPECT_GE(fired, 4);
    EXPECT_LE(fired, 5);
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(), ::testing::HasSubstr("Test started"));
    // The fifth firing is due as the run ends and may be logged after it, until the shutdown.
    auto end = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("Test complete") != std::string::npos;
    });
    // Fatal on purpose: std::next(end) below must not step past lines.end().
    ASSERT_NE(end, lines.end());
    EXPECT_GE(std::count_if(
                  lines.begin(), end,
                  [](const std::string& l) { return l.find("Timer fired") != std::string::npos; }),
              4);
    for (auto after = std::next(end); after != lines.end(); ++after)
        EXPECT_THAT(*after, ::testing::HasSubstr("Timer fired"));
}

TEST(ExercisersTest, SocketExerciserSendsTheRequestAndLogsEvents) {
    auto& pki = testsupport::installTestTrust();
    SSLConnector::connectTimeout = 2000;
    SSLConnector::handshakeTimeout = 2000;
    LogCapture log(log2::Log::DEBUG);
    std::string request;
    std::mutex requestLock;
    testsupport::TlsTestServer::Options o;
    o.identity = pki.issueLeaf({testsupport::kTestServerName});
    testsupport::TlsTestServer server(o, [&](testsupport::ServerConnection& c) {
        std::vector<uint8_t> got;
        // Seven bytes is exactly the length of the request "GET /\n\n".
        if (!c.readExactly(got, 7))
            return;
        {
            std::lock_guard lk(requestLock);
            request.assign(got.begin(), got.end());
        }
        // Goes out as 05 18 03 41 42 0a, the six bytes the dump below must show. It is written
        // after the request is stored, so once the client has logged a packet, request is filled.
        c.write(testsupport::makeFrame(5, {'A', 'B', 0x0A}));
        c.waitForPeerClose(5000);
    });
    auto app = TestSocketeer::create();
    std::string port = std::to_string(server.port());
    char host[] = "127.0.0.1";
    char tls[] = "tls";
    char name[] = "platform.test.invalid";
    // The count of 5 given to doRun includes the null first slot.
    char* argv[] = {nullptr, host, port.data(), tls, name};
    app->doRun(5, argv, 0);
    ASSERT_TRUE(log.waitFor("onSocketeerReceivedPacket, size ", 10000));
    EXPECT_TRUE(log.contains(" INFO:Test onSocketeerConnectedToServer"));
    EXPECT_EQ(log.count(" DEBG:Test String sent"), 2);
    EXPECT_TRUE(log.contains("0000 || 05 18 03 41 42 0a --"));
    {
        std::lock_guard lk(requestLock);
        EXPECT_EQ(request, "GET /\n\n");
    }
    app->gSocket->shutdownSync();
    EXPECT_TRUE(log.waitFor(" INFO:Test onSocketeerDisconnectedFromServer", 5000));
}

}  // namespace
}  // namespace norvane::client
