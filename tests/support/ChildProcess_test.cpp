// The child-process helper the program tests run on: what goes in, what comes out, how a child
// ends, and a child that does not end in time.
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>

#include "support/TempDir.h"

namespace norvane::testsupport {
namespace {

// The script travels as a single argument, so the shell alone splits and expands it.
ChildCommand shell(const std::string& script) {
    return {.program = "/bin/sh", .args = {"-c", script}};
}

TEST(ChildProcess, InputEnvironmentAndOutputs) {
    TempDir dir;
    struct Case {
        const char* what;
        ChildCommand command;
        std::string out, err;
        int status;
    };
    // cat ends only at the end of its input, so the "done" on standard error also shows that the
    // feeder closed the pipe.
    ChildCommand input = shell("cat; echo done >&2");
    input.stdinText = std::string("line one\nline two");
    ChildCommand fed = shell("read a; echo \"got $a\"");
    fed.feedStdin = [](int fd) { writeAllTo(fd, "fed\n"); };
    ChildCommand noInput = shell("cat; echo end");
    ::setenv("NV_CHILD_PROBE", "test's own", 1);
    ::setenv("NV_A", "test's A", 1);
    // The probe is set in the test but not in the command, so "none" proves that nothing leaks in
    // without inheritEnvironment.
    ChildCommand env = shell("echo \"$NV_A|$NV_B|${NV_CHILD_PROBE:-none}\"");
    env.env = {"NV_A=1", "NV_B=two words"};
    ChildCommand inherited = shell("echo \"$NV_A|$NV_CHILD_PROBE\"");
    inherited.env = {"NV_A=first"};
    inherited.inheritEnvironment = true;
    ChildCommand cwd = shell("pwd");
    cwd.workingDir = dir.path().string();
    ChildCommand merged = shell("echo out; echo err >&2; exit 3");
    merged.stderrTo = ChildStderr::ToStdout;
    // SigIgn is a hexadecimal mask in which signal n has bit n - 1. SIGPIPE is 13, so its bit is 1
    // << 12 = 0x1000, and 0 means it is not ignored.
    ChildCommand pipeSignal =
        shell("m=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status); echo $((0x$m & 0x1000))");
    // The rows run in this order, and the last needs the feeder rows before it. The working
    // directory is compared in canonical form, as pwd may print the path with symbolic links
    // resolved.
    const Case cases[] = {
        {"stdin text", input, "line one\nline two", "done\n", 0},
        {"stdin feeder", fed, "got fed\n", "", 0},
        {"no stdin", noInput, "end\n", "", 0},
        {"own environment only", env, "1|two words|none\n", "", 0},
        {"test's environment, one entry replaced", inherited, "first|test's own\n", "", 0},
        {"working directory", cwd, std::filesystem::canonical(dir.path()).string() + "\n", "", 0},
        {"errors merged, exit status", merged, "out\nerr\n", "", 3},
        // Run after a feeder, which has the test ignore SIGPIPE.
        {"SIGPIPE at its default", pipeSignal, "0\n", "", 0},
    };
    for (const auto& c : cases) {
        const ChildResult r = runChild(c.command);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.termSignal, 0) << c.what;
        EXPECT_FALSE(r.timedOut) << c.what;
    }
}

TEST(ChildProcess, EndsBySignalTimeoutOrStop) {
    // exec replaces the shell, so the signal reaches sleep itself and no process is left behind
    // holding the output pipe open, which would delay the join of the reader.
    ChildProcess term(shell("echo ready; exec sleep 30"));
    // Seeing the first line proves the script is running before the signal is sent.
    ASSERT_TRUE(term.waitForOutput([](const std::string& o) { return o == "ready\n"; }, 10000));
    EXPECT_EQ(term.waitExit(0), -1);
    EXPECT_TRUE(term.running());
    term.signal(SIGTERM);
    EXPECT_EQ(term.waitExit(10000), 128 + SIGTERM);
    // Ended by a signal, the child has no exit status: waitExit combines both results, while these
    // two keep them apart.
    EXPECT_EQ(term.exitStatus(), -1);
    EXPECT_EQ(term.termSignal(), SIGTERM);
    EXPECT_FALSE(term.running());

    // The limit of 200 ms is far below the sleep, yet what was printed before the kill must still
    // be returned.
    const ChildResult late = runChild(shell("echo started; exec sleep 30"), 200);
    EXPECT_TRUE(late.timedOut);
    EXPECT_EQ(late.out, "started\n");
    EXPECT_EQ(late.termSignal, SIGKILL);
    EXPECT_EQ(late.status, -1);

    ChildProcess stopped(shell("exec sleep 30"));
    stopped.stop();
    EXPECT_EQ(stopped.termSignal(), SIGKILL);

    // A program that cannot be started is reported by the constructor, not as an exit status.
    EXPECT_THROW(ChildProcess({.program = "/no/such/program"}), std::runtime_error);
}

}  // namespace
}  // namespace norvane::testsupport
