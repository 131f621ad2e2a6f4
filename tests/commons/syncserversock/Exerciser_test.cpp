// The synchronous exerciser run as a user runs it, on a free loopback port.
#include "support/LoopbackTools.h"

#include <gtest/gtest.h>

#include <thread>

using norvane::testsupport::eventuallyContains;
using norvane::testsupport::LoopbackClient;
using norvane::testsupport::ProgramProcess;

namespace {

// Runs the program named here as a child process; the tests connect to its port and read its
// output through child.
struct Exerciser : norvane::testsupport::ExerciserProcess {
    Exerciser() : norvane::testsupport::ExerciserProcess("TestSyncServerSock") {}
};

}  // namespace

TEST(TestSyncServerSock, GreetsEchoesAndClosesOnX) {
    Exerciser e;
    LoopbackClient client(e.port);
    EXPECT_EQ(client.receive(5), "Heya\n");
    client.send("hello");
    // The reply is "xy" followed by the received bytes, so five bytes come back as seven.
    EXPECT_EQ(client.receive(7), "xyhello");
    EXPECT_TRUE(eventuallyContains(e.child,
                                   "\nReceived  104(68)'h' 101(65)'e' 108(6C)'l' "
                                   "108(6C)'l' 111(6F)'o'\n"));
    // Only a capital X at the start closes the connection; a small one is echoed like other text.
    client.send("x lower");
    EXPECT_EQ(client.receive(9), "xyx lower");
    client.send("Xbye");
    EXPECT_TRUE(client.waitForEof());
    // Nothing arrives after the end, so the data that carried the X was not echoed.
    EXPECT_EQ(client.receiveAll(200), "");
    EXPECT_TRUE(eventuallyContains(e.child, "] Closing the socket\n"));
    EXPECT_NE(e.child.output().find("] App got new connection\n"), std::string::npos);
}

TEST(TestSyncServerSock, SStopsTheServerAndEveryConnection) {
    Exerciser e;
    // This client sends nothing, so its end of stream can only come from the S sent on the other
    // connection.
    LoopbackClient other(e.port);
    EXPECT_EQ(other.receive(5), "Heya\n");
    LoopbackClient client(e.port);
    EXPECT_EQ(client.receive(5), "Heya\n");
    client.send("S");
    EXPECT_TRUE(client.waitForEof());
    EXPECT_TRUE(other.waitForEof());
    LoopbackClient late;
    EXPECT_FALSE(late.connect(e.port));
    // The process keeps running without a server.
    EXPECT_EQ(e.child.waitExit(200), -1);
}
