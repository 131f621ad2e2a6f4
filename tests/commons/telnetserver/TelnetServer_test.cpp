/*
 * Drives the telnet console over real loopback connections and compares the exact bytes it sends:
 * prompts, echo, erasing, history recall and closing. The fixture registers handlers by name,
 * starts a listener on a free port and hands out clients that have read the first prompt. Lines
 * travel from the client through the connection to the Recorder, which stores them in process-wide
 * state and answers, so a test can check both the screen and what the handler saw. SetUp clears
 * that state for each test.
 */
#include "commons/telnetserver/TelnetServer.h"
#include "commons/qvLifetime.h"

#include "commons/netcore/SocketAddress.h"
#include "commons/telnetserver/TestProcessor.h"

#include "ReceiveExpectation.h"
#include "support/DiagnosticsCapture.h"
#include "support/LoopbackTools.h"
#include "support/ProcessLocale.h"
#include "support/WaitHelpers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

using norvane::testsupport::LoopbackClient;
using qorvel::netcore::SocketAddress;
using qorvel::telnetserver::iTelnetServerCommandHandler;
using qorvel::telnetserver::TelnetHandlerRegistry;
using qorvel::telnetserver::TelnetServerSocketHandler;
using qorvel::telnetserver::TelnetServerSocketInstance;

namespace {

// Records every line and answers "got:<line>"; "ask" reads one more line for itself.
struct Recorded {
    // Guards the two vectors, which connections fill while the test reads them. The pointer below
    // is atomic instead, as it is set and read without this lock.
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<std::string> failures;
    std::atomic<TelnetServerSocketInstance*> last{nullptr};
};
// Shared by all connections and tests, since the server creates the handlers and the test never
// holds one. A connection can outlive its listener, so the state is not tied to a fixture.
Recorded& recorded() {
    static qorvel::commons::qvProcessLifetime<Recorded> r;
    return *r;
}

class Recorder : public iTelnetServerCommandHandler {
public:
    // Stores a bare address that keeps nothing alive: it may be used only while that connection is
    // open.
    void init(TelnetServerSocketInstance& c) override { recorded().last.store(&c); }
    void processLine(TelnetServerSocketInstance& c, const std::string& line) override {
        {
            std::lock_guard<std::mutex> g(recorded().lock);
            recorded().lines.push_back(line);
        }
        if (line == "ask") {
            try {
                // Reads the next line inside the handling of this one, so that line reaches
                // neither processLine nor the recorded lines.
                std::string more = c.getFullString();
                c.sendln("more:" + more);
            } catch (const std::exception& e) {
                // Notes the failure for the test and passes it on, so the connection still sees it
                // as it would from another handler.
                std::lock_guard<std::mutex> g(recorded().lock);
                recorded().failures.push_back(e.what());
                throw;
            }
            return;
        }
        c.sendln("got:" + line);
    }
};

class Telnet : public ::testing::Test {
protected:
    void SetUp() override {
        // The listener is given only a name, and each connection's handler is made by the factory
        // registered under it, so registration comes before any client connects.
        TelnetHandlerRegistry::registerHandler("Recorder",
                                               [] { return std::make_unique<Recorder>(); });
        qorvel::telnetserver::TestProcessor::registerClass();
        {
            std::lock_guard<std::mutex> g(recorded().lock);
            recorded().lines.clear();
            recorded().failures.clear();
        }
        recorded().last.store(nullptr);
        server = TelnetServerSocketHandler::create(0, handlerName(),
                                                   SocketAddress::resolve("127.0.0.1", 0));
        ASSERT_TRUE(server->isListening());
    }
    // Ends accepting only; connections end when their clients close or the console finishes.
    void TearDown() override { server->shutdown(); }
    // SetUp asks for this name after construction is complete, so a derived fixture's override
    // takes effect.
    virtual std::string handlerName() { return "Recorder"; }

    // Connected, past the first prompt.
    std::unique_ptr<LoopbackClient> connect() {
        auto c = std::make_unique<LoopbackClient>(server->getLocalPort());
        EXPECT_RECEIVES(*c, "#");
        return c;
    }
    // Types the text one character at a time.
    static void type(LoopbackClient& c, const std::string& text) {
        for (char ch : text)
            c.send(std::string(1, ch));
    }
    // Returns a copy made under the lock, so a test can compare it while a connection may still
    // add lines.
    static std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(recorded().lock);
        return recorded().lines;
    }

    std::shared_ptr<TelnetServerSocketHandler> server;
};

class TelnetWithTestProcessor : public Telnet {
protected:
    std::string handlerName() override { return "TestProcessor"; }
};

// Names of this process's threads.
std::vector<std::string> threadNames() {
    // Linux lists each thread as a directory under /proc/self/task, with its name in comm. Entries
    // that begin with a dot are not threads. One that ends during the walk leaves an unreadable
    // file and so an empty name.
    std::vector<std::string> names;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string n;
            std::getline(in, n);
            names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

long residentBytes() {
    // The first two numbers in statm are the total and the resident size in pages, hence the
    // multiplication by the page size.
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace

TEST_F(Telnet, PromptLinesAndEchoCharacterByCharacter) {
    auto c = connect();
    type(*c, "abc\r");
    EXPECT_RECEIVES(*c, "got:abc\r\n#");
    type(*c, "ab\b");
    // With echo off the console takes it that the terminal has already moved left, so it only
    // blanks the character and steps back. With echo on it sends the leading backspace too.
    EXPECT_RECEIVES(*c, " \b");  // echo off: no backspace of its own
    type(*c, "\r");
    EXPECT_RECEIVES(*c, "got:a\r\n#");
    type(*c, "\b");  // nothing to erase: nothing sent
    type(*c, "ECHO ON\r");
    EXPECT_RECEIVES(*c, "#");
    type(*c, "a");
    EXPECT_RECEIVES(*c, "a");
    type(*c, "b");
    EXPECT_RECEIVES(*c, "b");
    type(*c, "\b");
    EXPECT_RECEIVES(*c, "\b \b");
    type(*c, "\r");
    EXPECT_RECEIVES(*c, "\r\ngot:a\r\n#");
    type(*c, "echo off\r");
    EXPECT_RECEIVES(*c, "echo off\r\n#");  // echoed before it takes effect
    type(*c, "x\r\n");                     // CR LF ends one line
    EXPECT_RECEIVES(*c, "got:x\r\n#");
    type(*c, "a\nb\r");  // a lone LF ends nothing and is not stored
    EXPECT_RECEIVES(*c, "got:ab\r\n#");
    // Reading one more byte for 100 ms shows that nothing follows the last prompt, such as an
    // answer to the lone LF.
    EXPECT_EQ(c->receive(1, 100), "");
    EXPECT_EQ(lines(), (std::vector<std::string>{"abc", "a", "a", "x", "ab"}));
}

TEST_F(Telnet, BuiltInWordsAfterTrimmingAndUpperCasing) {
    struct Case {
        const char* line;
        bool switchesEchoOn;
    };
    // Only the ends are trimmed: two blanks inside or a further word make it an ordinary line,
    // which reaches the handler exactly as typed.
    for (const Case& k : {Case{"echo on", true}, Case{"  Echo On  ", true}, Case{"ECHO ON", true},
                          Case{"ECHO  ON", false}, Case{"ECHO ON NOW", false}}) {
        SCOPED_TRACE(k.line);
        auto c = connect();
        type(*c, std::string(k.line) + "\r");
        if (k.switchesEchoOn) {
            EXPECT_RECEIVES(*c, "#");
            // A typed character that comes back at once proves that echo is now on.
            type(*c, "z");
            EXPECT_RECEIVES(*c, "z");
        } else {
            const std::string answer = "got:" + std::string(k.line) + "\r\n#";
            EXPECT_EQ(c->receive(answer.size()), answer);
        }
    }
}

TEST_F(Telnet, QuitAndExitCloseTheConnection) {
    // In any case under every locale (Turkish and Azeri upper-case "i" to a dotted capital);
    // dotless i is I.
    for (const char* locale : {"tr_TR.UTF-8", "az_AZ.UTF-8", "lt_LT.UTF-8", "C"}) {
        // The bytes C4 B1 are the UTF-8 form of the dotless i.
        for (const char* word : {"quit", " Exit ", "QUIT", "qu\xc4\xb1t", "EX\xc4\xb1T", "exit"}) {
            SCOPED_TRACE(std::string(locale) + " " + word);
            norvane::testsupport::DiagnosticsCapture
                capture;  // sets the US locale: the test's one comes after
            norvane::testsupport::ProcessLocale process(locale);
            auto c = connect();
            type(*c, std::string(word) + "\r");
            EXPECT_TRUE(c->waitForEof());
            c->close();
            // Waits for the closing message while this capture still exists, so it cannot slip
            // into the next round.
            EXPECT_TRUE(norvane::testsupport::eventually([&] {
                return capture.text().find("client socket has been closed\n") != std::string::npos;
            }));
        }
    }
    // The closing words are handled by the console itself and never reach the handler.
    EXPECT_TRUE(lines().empty());
}

// The client's bytes after the word (the LF of a CR LF in a packet of its own) reach a
// console that has finished: the output written before must still arrive, with no reset.
TEST_F(Telnet, OutputBeforeExitArrivesWhateverFollowsTheWord) {
    const struct {
        const char* beforeEnd;  // sent at once; the console ends after it
        const char* afterEnd;   // sent once the console has ended its output
    } splits[] = {
        {"abc\rexit\r", "\n"},
        {"abc\rquit\r", "\nmore typing\r\n"},
        {"abc\rEXIT\r", "\r\n"},
    };
    for (const auto& s : splits) {
        SCOPED_TRACE(s.beforeEnd);
        auto c = connect();
        c->send(s.beforeEnd);
        // The end of the console's output, left unread.
        pollfd p{c->fd(), POLLRDHUP, 0};
        // POLLRDHUP reports that the server has ended its output, without reading any of it. The
        // bytes sent next thus meet a finished console while its answer is still unread, and a
        // reset at that point could lose the answer.
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        c->send(s.afterEnd);
        std::string got;
        for (;;) {
            char buf[4096];
            const ssize_t r = ::recv(c->fd(), buf, sizeof buf, 0);
            // A reset would show here as -1; an orderly end gives 0 after the whole answer.
            ASSERT_GE(r, 0) << std::strerror(errno) << " after " << got;
            if (r == 0)
                break;
            got.append(buf, static_cast<size_t>(r));
        }
        EXPECT_EQ(got, "got:abc\r\n#");
    }
}

TEST_F(Telnet, ControlCharactersReachTheHandlerAsTyped) {
    auto c = connect();
    type(*c, "a\r");
    EXPECT_RECEIVES(*c, "got:a\r\n#");
    // The explicit lengths are needed because a string built from a bare literal stops at the NUL.
    // The answer counts 9 bytes: four for "got:", the NUL, the b, and three for CR, LF and the
    // prompt.
    c->send(std::string("\0b\r", 3));  // CR NUL: the NUL starts the next line
    EXPECT_RECEIVES(*c, std::string("got:\0b\r\n#", 9));
    EXPECT_EQ(lines()[1], std::string("\0b", 2));
}

TEST_F(Telnet, RecallWalksBackThroughTheHistory) {
    auto c = connect();
    // The final A triggers the recall. With nothing to recall it is swallowed, while the two
    // characters before it remain as text.
    type(*c, "\x1b[A");  // empty history: ESC and '[' stay in the line
    type(*c, "\r");
    EXPECT_RECEIVES(*c, "got:\x1b[\r\n#");
    // That line is in the history now; two more.
    type(*c, "one\r");
    EXPECT_RECEIVES(*c, "got:one\r\n#");
    type(*c, "two\r");
    EXPECT_RECEIVES(*c, "got:two\r\n#");
    type(*c, "\x1b[A");
    // The backspaces number two more than the recalled text on the line: two while it is empty,
    // five once "two" stands there.
    EXPECT_RECEIVES(*c, "\b\b#two");
    type(*c, "\x1b[A");
    EXPECT_RECEIVES(*c, "\b\b\b\b\b#one");
    type(*c, "\r");
    EXPECT_RECEIVES(*c, "got:one\r\n#");
    // Recalled entries are gone: what is left is the ESC [ line, then "one" submitted again.
    type(*c, "\x1b[A");
    EXPECT_RECEIVES(*c, "\b\b#one");
}

TEST_F(Telnet, SendlnFromAnotherThreadRedrawsTheHalfTypedLine) {
    auto c = connect();
    type(*c, "ab");
    // The pointer is set when the handler is initialised, which may happen after the client has
    // seen its prompt.
    ASSERT_TRUE(
        norvane::testsupport::eventually([&] { return recorded().last.load() != nullptr; }));
    // Let the connection take the two characters first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A separate thread stands for output that arrives while the user types; the join makes sure
    // it is sent before the check.
    std::thread([&] { recorded().last.load()->sendln("hello"); }).join();
    // Prompt and "ab" take three columns: three steps back, three blanks over them and three steps
    // back again. Then comes the message, followed by the prompt and the unfinished text.
    EXPECT_RECEIVES(*c, "\b\b\b   \b\b\bhello\r\n#ab");
    type(*c, "\r");
    EXPECT_RECEIVES(*c, "got:ab\r\n#");
}

TEST_F(Telnet, GetFullStringReadsALineAndFailsWhenThePeerLeaves) {
    norvane::testsupport::DiagnosticsCapture capture;
    auto c = connect();
    type(*c, "ask\r");
    // The backspace removes the y, so the line read is "x z".
    type(*c, "xy\b z\r");
    EXPECT_RECEIVES(*c, " \b");
    EXPECT_RECEIVES(*c, "more:x z\r\n#");
    type(*c, "ask\r");
    // Gives the second "ask" time to start waiting for its line, so that the close meets a blocked
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c->close();
    EXPECT_TRUE(norvane::testsupport::eventually([&] {
        std::lock_guard<std::mutex> g(recorded().lock);
        return !recorded().failures.empty();
    }));
    {
        std::lock_guard<std::mutex> g(recorded().lock);
        EXPECT_EQ(recorded().failures, (std::vector<std::string>{"Socket closed"}));
    }
    EXPECT_TRUE(norvane::testsupport::eventually([&] {
        return capture.text().find("client socket has been closed\n") != std::string::npos;
    }));
    EXPECT_EQ(lines(), (std::vector<std::string>{"ask", "ask"}));  // read lines are not history
}

TEST_F(Telnet, ALongLineWithoutCarriageReturnIsCutOffWithFlatMemory) {
    auto c = connect();
    const long before = residentBytes();
    // Pieces of 64 KiB would make 50 MiB in 800 sends; the test requires the console to hang up
    // before that.
    std::string chunk(64 * 1024, 'x');
    size_t sent = 0;
    try {
        while (sent < 50u * 1024 * 1024) {
            c->send(chunk);
            sent += chunk.size();
        }
    } catch (const std::runtime_error&) {
        // The console has closed the connection.
    }
    EXPECT_LT(sent, 50u * 1024 * 1024);
    EXPECT_TRUE(c->waitForEof());
    // Measures the growth of the whole process, in which client and server both run; buffering the
    // endless line would push it past 16 MiB.
    EXPECT_LT(residentBytes() - before, 16L * 1024 * 1024);
    // The cut-off text is not handed over as a line.
    EXPECT_TRUE(lines().empty());
}

TEST_F(Telnet, AFullHistoryEndsTheConnection) {
    auto c = connect();
    std::string many;
    // Fills the history exactly to its limit, and each of these lines must still be answered.
    for (size_t i = 0; i < TelnetServerSocketInstance::MAX_HISTORY; ++i)
        many += "l\r";
    c->send(many);
    std::string expected;
    for (size_t i = 0; i < TelnetServerSocketInstance::MAX_HISTORY; ++i)
        expected += "got:l\r\n#";
    EXPECT_EQ(c->receive(expected.size(), 20000), expected);
    type(*c, "over\r");
    // The line beyond the limit gets this notice in place of an answer and is not passed to the
    // handler. The number is written out, so a change of the limit has to be carried over here.
    EXPECT_EQ(c->receiveAll(), "\r\nHistory of more than 1000 lines; closing the connection\r\n");
    EXPECT_TRUE(c->sawEof());
    EXPECT_EQ(lines().size(), TelnetServerSocketInstance::MAX_HISTORY);
}

TEST_F(Telnet, ShutdownStopsAcceptingAndLeavesConnectionsRunning) {
    auto c = connect();
    // Noted before the shutdown, so that the late client tries the port that was really served.
    const int port = server->getLocalPort();
    server->shutdown();
    EXPECT_FALSE(server->isListening());
    EXPECT_TRUE(norvane::testsupport::eventually([&] {
        LoopbackClient late;
        return !late.connect(port);
    }));
    // The open connection has to go on working without its listener; TearDown then calls shutdown
    // a second time.
    type(*c, "still\r");
    EXPECT_RECEIVES(*c, "got:still\r\n#");
}

TEST(TelnetListener, UnknownHandlerClassClosesTheConnection) {
    // Creation does not reject an unknown name; it matters only when a connection needs its
    // handler, and that connection is closed without a prompt.
    auto server = TelnetServerSocketHandler::create(0, "NoSuchHandler",
                                                    SocketAddress::resolve("127.0.0.1", 0));
    LoopbackClient c(server->getLocalPort());
    EXPECT_EQ(c.receiveAll(), "");
    EXPECT_TRUE(c.sawEof());
    // The accept loop goes on.
    LoopbackClient again(server->getLocalPort());
    EXPECT_TRUE(again.waitForEof());
    server->shutdown();
}

TEST(TelnetListener, APortInUseLeavesItInert) {
    auto first =
        TelnetServerSocketHandler::create(0, "Recorder", SocketAddress::resolve("127.0.0.1", 0));
    auto second = TelnetServerSocketHandler::create(first->getLocalPort(), "Recorder",
                                                    SocketAddress::resolve("127.0.0.1", 0));
    // The failed bind does not throw: the object exists, reports port 0 and accepts a shutdown.
    EXPECT_FALSE(second->isListening());
    EXPECT_EQ(second->getLocalPort(), 0);
    second->shutdown();
    first->shutdown();
}

TEST_F(TelnetWithTestProcessor, DemonstrationCommands) {
    auto c = connect();
    type(*c, "teststring\r");
    EXPECT_RECEIVES(*c, "Type any string\r\n");
    // This line answers the running command's question and is not taken as a command of its own.
    type(*c, "hello\r");
    EXPECT_RECEIVES(*c, "\nYou typed 'hello'\r\n#");
    type(*c, "foo bar\r");
    EXPECT_RECEIVES(*c, "unknown command 'foo' \r\n#");
    type(*c, "TESTCH\r");
    EXPECT_RECEIVES(*c, "#");
    type(*c, "\r");
    EXPECT_RECEIVES(*c, "#");
    // Five bytes: the first CR ends an empty line, which gets only a prompt, and the NUL then
    // opens the next word. The expected answer has 26 bytes with that NUL, hence the explicit
    // length.
    c->send(std::string("\r\0zz\r", 5));
    EXPECT_RECEIVES(*c, std::string("#unknown command '\0zz' \r\n#", 26));
    bool named = false;
    // Linux keeps at most 15 characters of a thread name, and this one has exactly 15, so anything
    // longer would appear cut to it.
    for (auto& n : threadNames())
        named = named || n == "TH_usercommand:";
    EXPECT_TRUE(named);
    EXPECT_EQ(c->receive(1, 100), "");
}

// A command whose read of one more line meets the end of the input reports it, and the prompt
// follows as after every line.
TEST_F(TelnetWithTestProcessor, PromptFollowsACommandThatMetTheEndOfInput) {
    auto c = connect();
    type(*c, "teststring\r");
    EXPECT_RECEIVES(*c, "Type any string\r\n");
    // Closes only the client's sending side: the server meets the end of input, while its answer
    // can still be received.
    ASSERT_EQ(::shutdown(c->fd(), SHUT_WR), 0);
    EXPECT_RECEIVES(*c, "Exception while running command:Socket closed\r\n#");
    // After the prompt the console finds no more input and closes the connection itself.
    EXPECT_TRUE(c->waitForEof());
}
