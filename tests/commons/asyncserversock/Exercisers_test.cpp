// The two asynchronous exercisers run as a user runs them, on a free loopback port.
#include "support/LoopbackTools.h"

#include <gtest/gtest.h>

#include <thread>

using norvane::testsupport::eventuallyContains;
using norvane::testsupport::LoopbackClient;
using norvane::testsupport::ProgramProcess;
using Exerciser = norvane::testsupport::ExerciserProcess;

// The connection line is looked up once without waiting, because by then the later disconnection
// line has already been seen.
TEST(TestAsyncServerSock, AnswersAnyBytesWithHiAndHangsUp) {
    Exerciser e("TestAsyncServerSock");
    LoopbackClient client(e.port);
    client.send("hello");
    EXPECT_EQ(client.receiveAll(), "Hi");
    EXPECT_TRUE(client.sawEof());
    EXPECT_TRUE(eventuallyContains(e.child, " DEBUG:App received data hello\n"));
    EXPECT_TRUE(eventuallyContains(e.child, " DEBUG:App got disconnection\n"));
    EXPECT_NE(e.child.output().find(" DEBUG:App got new connection\n"), std::string::npos);
}

TEST(TestAsyncServerSockWithBuffer, AnswersTheFirstTokenEndedByFu) {
    Exerciser e("TestAsyncServerSockWithBuffer");
    LoopbackClient client(e.port);
    // The terminator "fu" is split over two sends. The read in between shows that a lone "f"
    // brings neither an answer nor a hang-up.
    client.send("abc f");
    EXPECT_EQ(client.receive(2, 200), "");
    EXPECT_FALSE(client.sawEof());
    // This send completes the first token and carries a whole second one: "abc f" and "u and more
    // fu" are cut into "abc fu" and " and more fu", the leading blank kept.
    client.send("u and more fu");
    EXPECT_EQ(client.receiveAll(), "Hi");
    EXPECT_TRUE(client.sawEof());
    EXPECT_TRUE(eventuallyContains(e.child, " DEBUG:App received data 'abc fu'\n"));
    // The second token's answer goes to a connection already hung up, silently.
    EXPECT_TRUE(eventuallyContains(e.child, " DEBUG:App received data ' and more fu'\n"));
    EXPECT_TRUE(eventuallyContains(e.child, " DEBUG:buffer got onAsyncServerSockDisconnect\n"));
}

TEST(TestAsyncServerSock, PortInUseIsReportedAndTheProgramEnds) {
    int port = norvane::testsupport::freeLoopbackPort();
    ProgramProcess first(
        std::string(NV_BINARY_DIR) + "/src/TestAsyncServerSock",
        {"QV_EXERCISER_BIND_ADDR=127.0.0.1", "QV_EXERCISER_PORT=" + std::to_string(port)});
    // The second program may start only once the first holds the port, or it could win the bind
    // itself and never end.
    ASSERT_TRUE(norvane::testsupport::waitUntilListening(port));
    ProgramProcess second(
        std::string(NV_BINARY_DIR) + "/src/TestAsyncServerSock",
        {"QV_EXERCISER_BIND_ADDR=127.0.0.1", "QV_EXERCISER_PORT=" + std::to_string(port)});
    // A failed bind still ends with status 0, so only the printed report tells it from a normal
    // end.
    EXPECT_EQ(second.waitExit(10000), 0);
    EXPECT_NE(second.output().find("] INTERNALERROR:qorvel::netcore::IOException\nBind failed"),
              std::string::npos)
        << second.output();
}
