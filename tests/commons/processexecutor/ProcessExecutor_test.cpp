/*
 * Runs commands through the process executor, mostly a small child program whose options set its
 * output, exit code, signal and delays. A call to executeCommand gives a three-valued result, and
 * the getters then describe that run: return code, start error, collected streams, time-out and
 * cut output. One executor is reused for several runs in many tests, so they also show what a new
 * run replaces and what a failed start leaves alone. The last test drives the stream reader by
 * itself through a pipe.
 */
#include "commons/processexecutor/qvProcessExecutor.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>

#include <sys/stat.h>

using qorvel::commons::cusTrilian;
using qorvel::commons::qvBString;
using qorvel::processexecutor::qvProcessExecutor;

namespace {

const std::string kChild = QV_EXECUTOR_CHILD;

// Must match the pattern the child writes, where byte i is 'a' + i % 26: byte 25 is 'z' and byte
// 26 is 'a' again. A lost or swapped block then shows up, unless it shifts the text by a multiple
// of 26.
std::string pattern(size_t n) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

std::string out(const qvProcessExecutor& e) {
    return qvBString::asStringSafe(e.getReturnedOutput());
}
std::string err(const qvProcessExecutor& e) {
    return qvBString::asStringSafe(e.getReturnedError());
}

// The steady clock keeps changes of the system time out of the limits checked below.
double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST(ProcessExecutor, ResultAndReturnCodeByHowTheChildEnds) {
    struct Case {
        std::string args;
        // The results are shared instances, so the tests compare addresses and not values.
        const cusTrilian* result;
        int32_t code;
    } cases[] = {
        {"--exit 0", &cusTrilian::trTrue, 0},
        {"--exit 3", &cusTrilian::trFalse, 3},
        {"--exit 255", &cusTrilian::trFalse, 255},
        // Killed by a signal: a failure with 128 + signal, never success.
        {"--signal 9", &cusTrilian::trFalse, 128 + SIGKILL},
        {"--signal 15", &cusTrilian::trFalse, 128 + SIGTERM},
        {"--signal 13", &cusTrilian::trFalse, 128 + SIGPIPE},
    };
    qvProcessExecutor e;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(&e.executeCommand(kChild + " " + c.args), c.result);
        EXPECT_EQ(e.getReturnCode(), c.code);
        // Once a command has started, the run error is an empty string, even if the command fails.
        // Before the first run it has no value at all.
        EXPECT_EQ(e.getRunError(), std::optional<std::string>(""));
    }
}

TEST(ProcessExecutor, CommandThatCannotStart) {
    qvProcessExecutor fresh;
    EXPECT_EQ(fresh.getRunError(), std::nullopt);
    EXPECT_EQ(&fresh.executeCommand(std::string("/nonexistent/program-x arg")),
              &cusTrilian::trOther);
    ASSERT_TRUE(fresh.getRunError());
    EXPECT_NE(fresh.getRunError()->find("program-x"), std::string::npos) << *fresh.getRunError();
    // The return code is 0 here although nothing ran, so a caller has to look at the result first:
    // trOther means that the code says nothing.
    EXPECT_EQ(fresh.getReturnCode(), 0);
    EXPECT_EQ(fresh.getReturnedOutput(), nullptr);
    EXPECT_EQ(fresh.getReturnedError(), nullptr);

    // No command, an empty one and one of white space alone are refused alike, with a reason in
    // the run error.
    for (const std::optional<std::string>& blank :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(" \t\r\n\f")}) {
        EXPECT_EQ(&fresh.executeCommand(blank), &cusTrilian::trOther);
        EXPECT_FALSE(fresh.getRunError().value_or("").empty());
    }

    // A failed start leaves the drains of the earlier run in place.
    qvProcessExecutor e;
    ASSERT_EQ(&e.executeCommand(kChild + " --text kept"), &cusTrilian::trTrue);
    const qvBString* before = e.getReturnedOutput();
    EXPECT_EQ(&e.executeCommand(std::string("/nonexistent/program-y")), &cusTrilian::trOther);
    // Comparing pointers shows that the earlier drain object itself is kept, not a copy of its
    // text.
    EXPECT_EQ(e.getReturnedOutput(), before);
    EXPECT_EQ(out(e), "kept\n");
}

TEST(ProcessExecutor, CollectsBothStreamsWholeAndApart) {
    qvProcessExecutor e;
    ASSERT_EQ(&e.executeCommand(kChild), &cusTrilian::trTrue);
    ASSERT_NE(e.getReturnedOutput(), nullptr);
    // A child that prints nothing leaves empty buffers, whereas a first start that fails leaves
    // null pointers.
    EXPECT_EQ(e.getReturnedOutput()->getContentLength(), 0);
    EXPECT_EQ(e.getReturnedError()->getContentLength(), 0);

    // Both streams larger than a pipe, written one after the other: only a parallel drain of
    // both lets the child finish.
    ASSERT_EQ(&e.executeCommand(kChild + " --err 300001 --out 250000 --exit 4"),
              &cusTrilian::trFalse);
    EXPECT_EQ(e.getReturnCode(), 4);
    EXPECT_EQ(out(e), pattern(250000));
    EXPECT_EQ(err(e), pattern(300001));
    EXPECT_FALSE(e.wasOutputCut());
    EXPECT_EQ(e.getReturnedOutput(), e.getReturnedOutput());
}

// --cat copies until its input ends, so "done" can appear only if the child meets the end of input
// at once.
TEST(ProcessExecutor, StandardInputIsEmpty) {
    qvProcessExecutor e;
    const auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(&e.executeCommand(kChild + " --cat --text done"), &cusTrilian::trTrue);
    EXPECT_EQ(out(e), "done\n");
    EXPECT_EQ(&e.executeCommand(std::string("cat")), &cusTrilian::trTrue);
    EXPECT_EQ(out(e), "");
    EXPECT_LT(secondsSince(t), 10.0);  // a hang would end only at the test's time-out
}

TEST(ProcessExecutor, BackgroundGrandchildHoldingThePipesDoesNotHoldTheCaller) {
    norvane::testsupport::TempDir dir;
    // The script prints its shell's process number, which is also its group number because the
    // executor starts the command in a group of its own. The sleep inherits the output pipes and
    // holds them open after the script has ended.
    const std::string script = dir.file("restart.sh", "#!/bin/sh\nsleep 30 &\necho $$\n");
    ::chmod(script.c_str(), 0755);
    qvProcessExecutor e;
    auto t = std::chrono::steady_clock::now();
    ASSERT_EQ(&e.executeCommand(script), &cusTrilian::trTrue);
    // Well under the 30 seconds of the sleep, so the executor did not wait for the pipes to close.
    EXPECT_LT(secondsSince(t), 10.0);
    const std::string group = out(e);
    // An empty text would make std::stoi throw.
    ASSERT_FALSE(group.empty());
    ::kill(-std::stoi(group), SIGKILL);  // the sleep stayed in the script's group

    t = std::chrono::steady_clock::now();
    ASSERT_EQ(&e.executeCommand(kChild + " --text up --background 30"), &cusTrilian::trTrue);
    EXPECT_EQ(out(e), "up\n");
    EXPECT_LT(secondsSince(t), 10.0);
}

// Reading has to go on past the limit: if it stopped, the child would block on a full pipe and
// never exit. By default the first 1 << 20 = 1,048,576 bytes of a stream are kept. The short error
// output stays whole beside the cut one.
TEST(ProcessExecutor, OutputBeyondTheLimitIsDrainedAndDropped) {
    qvProcessExecutor e;
    ASSERT_EQ(&e.executeCommand(kChild + " --out 50000000 --err 10 --exit 0"), &cusTrilian::trTrue);
    EXPECT_EQ(e.getReturnCode(), 0);  // reaped after writing all of it
    EXPECT_TRUE(e.wasOutputCut());
    EXPECT_EQ(out(e), pattern(1 << 20));
    EXPECT_EQ(err(e), pattern(10));

    // The limit is inclusive: 100 bytes are kept uncut, while with 101 the last byte is dropped
    // and the cut is reported.
    e.setMaxKeptBytes(100);
    ASSERT_EQ(&e.executeCommand(kChild + " --out 100"), &cusTrilian::trTrue);
    EXPECT_FALSE(e.wasOutputCut());
    ASSERT_EQ(&e.executeCommand(kChild + " --out 101"), &cusTrilian::trTrue);
    EXPECT_TRUE(e.wasOutputCut());
    EXPECT_EQ(out(e), pattern(100));
}

TEST(ProcessExecutor, TimeOutEndsTheWholeGroup) {
    qvProcessExecutor e;
    const auto t = std::chrono::steady_clock::now();
    // After 300 ms the child is ended by SIGTERM, which gives 128 + 15 = 143 and counts as a
    // failure. What it printed before that is still collected.
    EXPECT_EQ(&e.executeCommand(kChild + " --text before --sleep 30000", 300),
              &cusTrilian::trFalse);
    EXPECT_TRUE(e.hasTimedOut());
    EXPECT_EQ(e.getReturnCode(), 128 + SIGTERM);
    EXPECT_EQ(out(e), "before\n");
    EXPECT_LT(secondsSince(t), 10.0);

    // A run that ends within its limit clears the time-out mark of the run before.
    ASSERT_EQ(&e.executeCommand(kChild + " --exit 2", 30'000), &cusTrilian::trFalse);
    EXPECT_FALSE(e.hasTimedOut());
    EXPECT_EQ(e.getReturnCode(), 2);
}

TEST(ProcessExecutor, StopRequestWhileWaiting) {
    qvProcessExecutor e;
    std::stop_source source;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        source.request_stop();
    });
    // The 0 sets no time limit, so the stop request is what ends the wait. Unlike a time-out it
    // gives trOther and return code 0, but the output buffer exists because the child had started.
    EXPECT_EQ(&e.executeCommand(kChild + " --sleep 30000", 0, source.get_token()),
              &cusTrilian::trOther);
    // Joined before the thread object goes out of scope, as destroying a joinable std::thread ends
    // the program.
    stopper.join();
    EXPECT_EQ(e.getReturnCode(), 0);
    EXPECT_NE(e.getReturnedOutput(), nullptr);
}

TEST(AsyncInputStreamReadCacher, DrainsOnItsOwnThreadUntilTheEnd) {
    using qorvel::processexecutor::qvAsyncInputStreamReadCacher;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    {
        // The test owns both pipe ends. The inner block destroys the reader before its descriptor
        // is closed. The byte limit is set before init() starts the drain.
        qvAsyncInputStreamReadCacher cacher(p[0]);
        cacher.setMaxKeptBytes(150'000);
        cacher.init();
        // 200,000 bytes go out as 28 writes of 7000 and one of 4000. Closing the write end
        // afterwards is what lets the drain reach the end of the stream.
        std::thread writer([fd = p[1]] {
            const std::string data = pattern(200'000);
            for (size_t off = 0; off < data.size();) {
                const ssize_t n =
                    ::write(fd, data.data() + off, std::min<size_t>(7000, data.size() - off));
                ASSERT_GT(n, 0);
                off += static_cast<size_t>(n);
            }
            ::close(fd);
        });
        // The data and the cut mark are read only after the drain thread has ended, so they are
        // final.
        cacher.waitForThreadEnd();
        writer.join();
        EXPECT_TRUE(cacher.hasStopped());
        EXPECT_TRUE(cacher.wasCut());
        EXPECT_EQ(cacher.getReadData().asString(), pattern(150'000));
    }
    ::close(p[0]);

    // A writer that keeps the stream open: a stop request ends the drain with what was sent.
    ASSERT_EQ(::pipe(p), 0);
    {
        // The write end stays open until after this block, so no end of stream can finish this
        // drain.
        qvAsyncInputStreamReadCacher cacher(p[0]);
        cacher.init();
        ASSERT_EQ(::write(p[1], "held", 4), 4);
        cacher.requestStop();  // what is already in the stream is still read
        cacher.waitForThreadEnd();
        EXPECT_EQ(cacher.getReadData().asString(), "held");
        EXPECT_FALSE(cacher.wasCut());
    }
    ::close(p[0]);
    ::close(p[1]);
}
