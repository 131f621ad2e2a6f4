// The delimiter adapter on a real server: tokens across chunks, the wrapper as the connection,
// leftover bytes at the peer's end, the cap on undelimited bytes, and the one-step server.
#include "AsyncServerTestSupport.h"
#include "commons/ByRefString.h"
#include "commons/asyncserversock/AsyncServerSockBufferedIncoming.h"
#include "commons/asyncserversock/AsyncServerSockWithTokenizer.h"
#include "commons/qorvelSettings.h"
#include "support/DiagnosticsCapture.h"
#include "support/LoopbackTools.h"
#include "support/WaitHelpers.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qorvel::asyncserversock;
using norvane::testsupport::eventually;
using norvane::testsupport::LoopbackClient;
using norvane::testsupport::Recorder;
using qorvel::commons::qvBString;

namespace {

// Puts the delimiter layer between a live server and the recorder, so what the recorder lists as
// chunks are tokens. Tokenizing builds the server in one step and it accepts clients without a
// separate init call; its destructor shuts it down and waits for the threads. A test therefore
// sets onData after the server is running but before its first client connects.
std::vector<qvBString> list(std::initializer_list<const char*> delims) {
    std::vector<qvBString> out;
    for (const char* d : delims) {
        qvBString b;
        b.addStringAsBytes(d);
        out.push_back(b);
    }
    return out;
}

struct Tokenizing {
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::unique_ptr<AsyncServerSockWithTokenizer> server;
    int port = 0;
    // pass tells whether a token keeps its delimiter: "d\n" is delivered as "d" with false and as
    // "d\n" with true.
    Tokenizing(std::initializer_list<const char*> delims, bool pass) {
        qorvel::commons::ByRefString error;
        server = AsyncServerSockWithTokenizer::createNew(
            0, rec, norvane::testsupport::loopbackAddress(), 3, 1024, list(delims), pass, &error);
        EXPECT_NE(server, nullptr) << error.toString();
        port = server->server()->getLocalAddress().port();
    }
    ~Tokenizing() {
        server->server()->shutdown();
        EXPECT_TRUE(server->server()->awaitThreadsEnded(5000));
    }
};

}  // namespace

TEST(AsyncServerSockBufferedIncoming, TokensAcrossChunksOnTheWrapper) {
    norvane::testsupport::DiagnosticsCapture diag;
    auto debug = std::make_unique<norvane::testsupport::CurrentDebugLinesOn>();
    Tokenizing t({"\n"}, false);
    t.rec->onData = [](const Recorder::Conn& c, qvBString& token) {
        if (token.asString() == "d")
            c->sendData(std::string_view("seen d"));
    };
    LoopbackClient client(t.port);
    client.send("ab");
    // Makes it likely that "ab" is read on its own, so the token "abc" has to be put together from
    // two chunks.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    client.send("c\nd\n");
    // The recorder stores a token before it runs the hook, so once this answer has arrived both
    // tokens are in the list and can be compared without polling.
    EXPECT_EQ(client.receive(6), "seen d");
    EXPECT_EQ(t.rec->chunks(), (std::vector<std::string>{"abc", "d"}));
    // The application's connection is the wrapper.
    auto conn = t.rec->conns().at(0);
    EXPECT_NE(std::dynamic_pointer_cast<AsyncServerSockBufferedIncomingInstance>(conn), nullptr);
    EXPECT_EQ(conn->getClientIPAddressAsString(), "127.0.0.1");
    // Bytes after the last delimiter are dropped at the end; only the disconnection follows.
    client.send("tail");
    // Lets the server read "tail" before the connection closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    client.close();
    ASSERT_TRUE(eventually([&] { return t.rec->disconnects() == 1; }));
    EXPECT_EQ(t.rec->chunks().size(), 2u);
    debug.reset();
    std::string text = diag.text();
    EXPECT_NE(text.find(" DEBUG:buffer got onAsyncServerSockData"), std::string::npos);
    EXPECT_NE(text.find(" DEBUG:buffer got sendData"), std::string::npos);
    EXPECT_NE(text.find(" DEBUG:buffer got onAsyncServerSockDisconnect"), std::string::npos);
    for (int32_t id : t.rec->ids())
        EXPECT_EQ(id, 3);
}

TEST(AsyncServerSockBufferedIncoming, UndelimitedFloodIsCutOff) {
    norvane::testsupport::DiagnosticsCapture diag;
    Tokenizing t({"\n"}, true);
    LoopbackClient client(t.port);
    // Exactly as many bytes as the cap and no newline; the two bytes sent next take the total over
    // it, however the server's reads divide the stream.
    std::string mib(AsyncServerSockBufferedIncoming::MAXUNDELIMITEDBYTES, 'f');
    try {
        client.send(mib);
        client.send("ff");
    } catch (const std::exception&) {
        // The server may already have hung up.
    }
    EXPECT_TRUE(client.waitForEof(5000));
    ASSERT_TRUE(eventually([&] { return t.rec->disconnects() == 1; }));
    // The bytes gathered up to the cut are dropped, not handed over as a last token.
    EXPECT_TRUE(t.rec->chunks().empty());
    EXPECT_NE(diag.text().find("without a delimiter; disconnecting"), std::string::npos);
}

TEST(AsyncServerSockBufferedIncoming, CreateNewOnAPortInUseGivesNone) {
    Tokenizing t({"fu"}, true);
    qorvel::commons::ByRefString error;
    auto none = AsyncServerSockWithTokenizer::createNew(
        t.port, t.rec, norvane::testsupport::loopbackAddress(), 1, 50, list({"fu"}), true, &error);
    // A port in use is reported through the null result and the error text, whereas the
    // constructor below throws for a port number above 65535.
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(error.toString().find("Address already in use"), std::string::npos);
    EXPECT_THROW(
        AsyncServerSockWithTokenizer(70000, t.rec, std::nullopt, 1, 50, list({"fu"}), true),
        std::invalid_argument);
}
