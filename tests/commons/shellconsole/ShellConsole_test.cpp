// The standard-input console: in-process over a pipe for what ends no process, and as a child
// process for shutdown words, exit-time acknowledgement and exit status.
#include "commons/shellconsole/ShellConsoleHandler.h"
#include "commons/shellconsole/ShellConsoleHandlerShutdownHook.h"

#include "commons/qorvelSettings.h"
#include "support/ChildRun.h"
#include "support/DiagnosticsCapture.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using norvane::testsupport::runChild;
using qorvel::shellconsole::ShellConsoleHandler;
using qorvel::shellconsole::ShellConsoleHandlerShutdownHook;

// Runs during static initialization, so the settings are set up before main starts the first test.
// The bool only gives the call a place at namespace scope.
const bool kSettingsWithoutFile = [] {
    qorvel::commons::qorvelSettings::initByApp(false, std::nullopt);
    return true;
}();

// The same framing that consoleMessage puts around a text: a carriage return before it, a line
// feed and the "#" prompt after it. The acknowledgement below carries no such frame.
const std::string kConsoleStarted = "\rConsole started\n#";
const std::string kAck = "Shutdown acknowledged by console\n";

using norvane::testsupport::writeAllTo;

// The console calls in from its reader thread while the test looks from its own, so one lock
// guards both the lines and the count, and lines() hands out a copy.
class Recorder : public qorvel::shellconsole::ShellConsoleHandlerCallback {
public:
    void onShellConsoleAppShutdown() override {
        std::lock_guard<std::mutex> g(gLock);
        ++gShutdowns;
    }
    void onShellConsoleCommand(const std::string& line) override {
        // Thrown before the line is stored, so "throw" itself does not show up in lines().
        if (line == "throw")
            throw std::runtime_error("handler failed");
        std::lock_guard<std::mutex> g(gLock);
        gLines.push_back(line);
        gCv.notify_all();
    }
    // Lines that came before the call count too, since the predicate is checked first. False means
    // that fewer than count lines arrived within 20 seconds.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> g(gLock);
        return gCv.wait_for(g, std::chrono::seconds(20), [&] { return gLines.size() >= count; });
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(gLock);
        return gLines;
    }
    int shutdowns() {
        std::lock_guard<std::mutex> g(gLock);
        return gShutdowns;
    }

private:
    std::mutex gLock;
    std::condition_variable gCv;
    std::vector<std::string> gLines;
    int gShutdowns = 0;
};

// A console reading the read end of a pipe and writing to a temporary file.
struct PipeConsole {
    // Read end, then write end; -1 marks an end that the destructor must not close.
    int fds[2] = {-1, -1};
    std::FILE* out = std::tmpfile();
    Recorder recorder;
    std::unique_ptr<ShellConsoleHandler> console;

    explicit PipeConsole(bool withCallback = true) {
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        console =
            std::make_unique<ShellConsoleHandler>(withCallback ? &recorder : nullptr, fds[0], out);
    }
    ~PipeConsole() {
        // The console goes first, because it works on fds[0], out and the recorder, which must
        // outlive its reader.
        console.reset();
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
        std::fclose(out);
    }
    void closeInput() {
        ::close(fds[1]);
        // Keeps the destructor from closing the same number again, which might by then belong to
        // another descriptor.
        fds[1] = -1;
    }
    std::string output() {
        // Each call returns everything written so far, not just what is new. The flush must
        // precede the rewind for buffered text to be seen, and reading to the end leaves the
        // position where later output continues.
        std::fflush(out);
        std::rewind(out);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
            s.append(buf, n);
        return s;
    }
};

TEST(ShellConsole, LinesReachTheProgramAsRead) {
    PipeConsole p;
    ASSERT_TRUE(p.console->initialize(true).gOk);
    // Characters of one line arrive in pieces, a multi-byte one split between two writes.
    writeAllTo(p.fds[1], "quitter\r\nEXIT2\ndowntime\nq\nD OWN\n\n  spaced\tline \nk\xC3");
    // Gives the reader time to take in the lone first byte of the two-byte character before the
    // rest arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writeAllTo(p.fds[1], "\xA4se\nend without line feed");
    // Seven complete lines from the first write plus the one joined across both. The last text has
    // no line feed and must not be delivered when the input closes.
    ASSERT_TRUE(p.recorder.waitFor(8));
    p.closeInput();
    p.console->joinReader();
    EXPECT_EQ(p.recorder.lines(),
              (std::vector<std::string>{"quitter", "EXIT2", "downtime", "q", "D OWN", "",
                                        "  spaced\tline ", "k\xC3\xA4se"}));
    EXPECT_EQ(p.recorder.shutdowns(), 0);
    EXPECT_EQ(p.output(), kConsoleStarted);
}

TEST(ShellConsole, HandlerFailureEndsTheReader) {
    norvane::testsupport::DiagnosticsCapture capture;
    PipeConsole p;
    (void)p.console->initialize(true);
    writeAllTo(p.fds[1], "one\nthrow\ntwo\n");
    p.console->joinReader();  // ends without the input being closed
    EXPECT_EQ(p.recorder.lines(), std::vector<std::string>{"one"});
    EXPECT_TRUE(RE2::PartialMatch(capture.text(), "INTERNALERROR:Exception in ShellConsoleHandler"))
        << capture.text();
}

TEST(ShellConsole, DestroyingTheConsoleWakesItsReader) {
    PipeConsole p;
    (void)p.console->initialize(false);
    writeAllTo(p.fds[1], "a\n");
    // Once "a" has arrived the reader has nothing left to read, so the reset below meets it
    // waiting for input.
    ASSERT_TRUE(p.recorder.waitFor(1));
    p.console.reset();  // the reader is blocked on a pipe nobody closes
}

TEST(ShellConsole, MessagesAndAcknowledgement) {
    PipeConsole p;
    p.console->consoleMessage("abc");
    p.console->consoleMessageNoCRLF("abc");
    p.console->onEventShutdownReceived();
    p.console->onEventShutdownReceived();  // acknowledged once
    EXPECT_EQ(p.output(), "\rabc\n#abc" + kAck);
    EXPECT_EQ(p.recorder.shutdowns(), 1);
}

TEST(ShellConsole, HookRegistersOnceAndCallsWhileArmed) {
    norvane::testsupport::DiagnosticsCapture capture;
    PipeConsole p;
    ShellConsoleHandlerShutdownHook hook(p.console.get());
    EXPECT_TRUE(hook.initialize());
    EXPECT_FALSE(hook.initialize());
    EXPECT_EQ(capture.lines().at(0), "[" + std::string(norvane::testsupport::kFixedStamp) +
                                         "] INTERNALERROR:Exception Hook previously registered");
    // The disarmed run has to come first: a console acknowledges only once, so a call slipping
    // through here would already raise the count to 1.
    hook.disableCallback();
    hook.run();
    EXPECT_EQ(p.recorder.shutdowns(), 0);
    // Never initialized: run() reaches the console without registration, as long as the hook is
    // armed.
    ShellConsoleHandlerShutdownHook armed(p.console.get());
    armed.run();
    EXPECT_EQ(p.recorder.shutdowns(), 1);
}

// ---- as a child process ----

// The echo program is not built under TSan.
#define SKIP_WITHOUT_PROGRAM()                     \
    if (std::string(NV_SHELLCONSOLE_ECHO).empty()) \
    GTEST_SKIP() << "no console program in this build"

// Joins output and exit status into one string, so a single comparison covers both, for example
// "...|status 0".
std::string feedAndRun(const std::vector<std::string>& args, const std::string& input) {
    const auto r =
        runChild(NV_SHELLCONSOLE_ECHO, args, {}, [&input](int fd) { writeAllTo(fd, input); });
    return r.out + "|status " + std::to_string(r.status);
}

TEST(ShellConsoleProgram, ShutdownWordsEndTheProcess) {
    SKIP_WITHOUT_PROGRAM();
    // Case, surrounding blanks and whatever follows the word after a non-letter do not matter,
    // whereas "quitter" and "EXIT2" pass as ordinary commands in the in-process test. The line
    // "after" must never be echoed.
    for (const char* line : {"quit", "  Quit  ", "QUIT!", "quit now", "exit-", "Down",
                             "EXIT    now", "exit\r", "quit\tnow"}) {
        EXPECT_EQ(feedAndRun({}, "before\n" + std::string(line) + "\nafter\n"),
                  kConsoleStarted + "CMD[before]\n" + kAck + "APPSHUTDOWN\n|status 0")
            << line;
    }
}

// Turkish and Azeri upper-case "i" to a dotted capital; Lithuanian has dot rules of its own.
TEST(ShellConsoleProgram, ShutdownWordsUnderEveryLocale) {
    SKIP_WITHOUT_PROGRAM();
    for (const char* locale : {"tr_TR.UTF-8", "az_AZ.UTF-8", "lt_LT.UTF-8", "C"}) {
        for (const char* line : {"quit", "exit now", "QUIT", "Exit", "qu\xc4\xb1t"}) {
            const auto r = runChild(NV_SHELLCONSOLE_ECHO, {}, {{"LC_ALL", locale}}, [&](int fd) {
                writeAllTo(fd, std::string(line) + "\nafter\n");
            });
            EXPECT_EQ(r.out + "|status " + std::to_string(r.status),
                      kConsoleStarted + kAck + "APPSHUTDOWN\n|status 0")
                << locale << " " << line;
        }
    }
}

TEST(ShellConsoleProgram, EndOfInputLeavesTheAcknowledgementToTheExit) {
    SKIP_WITHOUT_PROGRAM();
    const auto r = runChild(NV_SHELLCONSOLE_ECHO, {"debug"}, {},
                            [](int fd) { writeAllTo(fd, "a\nunfinished"); });
    EXPECT_EQ(r.status, 0);
    // A pattern, because the debug line starts with a changing time stamp. kAck is inserted
    // unescaped, which works as it holds no special characters. "unfinished" lacks a line feed and
    // yields no CMD line.
    EXPECT_TRUE(RE2::FullMatch(r.out,
                               "\rConsole started\n#CMD\\[a\\]\n"
                               "\\d{4}\\w{3}\\d\\d-\\d{6}\\.\\d{3} DEBUG:going to shutdown "
                               "ShellConsoleHandler\n" +
                                   kAck + "APPSHUTDOWN\n"))
        << r.out;
}

TEST(ShellConsoleProgram, WithoutCallbackEvenQuitIsIgnored) {
    SKIP_WITHOUT_PROGRAM();
    // "QUIT" neither ends the program nor is echoed; the end of input does end it. The
    // acknowledgement still comes at exit, but without APPSHUTDOWN, which the callback would
    // print.
    EXPECT_EQ(feedAndRun({"nocallback"}, "QUIT\nsomething\n"),
              kConsoleStarted + kAck + "|status 0");
}

// A shell without job control gives background commands an empty standard input, so the script
// saves its own as descriptor 3 and passes that to the program. Output goes to a file that the
// loop searches for the echoed "ping" before it sends the signal.
TEST(ShellConsoleProgram, TerminationSignalIsAcknowledged) {
    SKIP_WITHOUT_PROGRAM();
    // The shell sends the signal once the console has answered, while its input is still open.
    const std::string script =
        "exec 3<&0; \"$0\" <&3 3<&- > \"$1\" & p=$!; "
        "i=0; while ! grep -q ping \"$1\" && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
        "kill -TERM $p; wait $p; echo \"status $?\"; cat \"$1\"";
    norvane::testsupport::TempDir dir;
    // With -c, the first argument after the script becomes $0, here the echo program, and the next
    // $1, the output file.
    const auto r =
        runChild("/bin/sh", {"-c", script, NV_SHELLCONSOLE_ECHO, (dir.path() / "out").string()},
                 {{"PATH", "/usr/bin:/bin"}}, [](int fd) {
                     writeAllTo(fd, "ping\n");
                     // Holds the pipe open meanwhile, so that the signal and not the end of input
                     // finishes the program.
                     std::this_thread::sleep_for(std::chrono::seconds(2));
                 });
    // 143 is 128 + 15, the shell's status for an end by SIGTERM. It comes first because the script
    // prints it before the file.
    EXPECT_EQ(r.out, "status 143\n" + kConsoleStarted + "CMD[ping]\n" + kAck + "APPSHUTDOWN\n");
}

}  // namespace
