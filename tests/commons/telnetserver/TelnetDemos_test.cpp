// The telnet demonstration programs as a user runs them.
#include "ReceiveExpectation.h"
#include "support/LoopbackTools.h"

#include <gtest/gtest.h>

using norvane::testsupport::LoopbackClient;

TEST(TelnetServerApp, ServesTestProcessorConnections) {
    norvane::testsupport::ExerciserProcess app("TelnetServerApp");
    LoopbackClient c(app.port);
    EXPECT_RECEIVES(c, "#");
    // One character at a time, as a terminal in character mode sends them.
    for (char ch : std::string("foo bar\r"))
        c.send(std::string(1, ch));
    // The answer names only the first word of the line.
    EXPECT_RECEIVES(c, "unknown command 'foo' \r\n#");
    c.send("quit\r");
    EXPECT_TRUE(c.waitForEof());
    EXPECT_TRUE(
        norvane::testsupport::eventuallyContains(app.child, "client socket has been closed\n"));
}

TEST(TelnetServerApp, KeepsRunningWhenItsPortIsTaken) {
    const int port = norvane::testsupport::freeLoopbackPort();
    // The test's own listening socket occupies the port before the program starts, so the program
    // cannot bind it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    norvane::testsupport::ProgramProcess app(
        std::string(NV_BINARY_DIR) + "/src/TelnetServerApp",
        {"QV_EXERCISER_BIND_ADDR=127.0.0.1", "QV_EXERCISER_PORT=" + std::to_string(port)});
    // A result of -1 means the program is still running after half a second, despite the failed
    // bind.
    EXPECT_EQ(app.waitExit(500), -1);
    ::close(fd);
}

TEST(TestApp, PrintsFiveLines) {
    norvane::testsupport::ProgramProcess app(std::string(NV_BINARY_DIR) + "/src/TestApp", {});
    // This program ends by itself; its whole output is compared, so a missing or an extra line
    // fails.
    EXPECT_EQ(app.waitExit(10000), 0);
    EXPECT_EQ(app.output(), "Print this\nPrint this\nPrint this\nPrint this\nPrint this\n");
}
