/*
 * Checks the process executor from two sides: a child process runs the executor program, and the
 * test then runs the same command through its own executor object. From that object's result it
 * rebuilds the text the program should print, and compares the two by their first line and by the
 * sections present.
 */
#include "commons/processexecutor/qvProcessExecutor.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>

using qorvel::commons::cusTrilian;
using qorvel::commons::qvBString;

// The program's lines for the same command, run in the test's own executor.
TEST(TestProcessExecutorProgram, PrintsResultAndStreams) {
    const auto run =
        norvane::testsupport::runChild({.program = QV_TEST_PROCESS_EXECUTOR,
                                        .inheritEnvironment = true,
                                        .stderrTo = norvane::testsupport::ChildStderr::Inherit});
    EXPECT_EQ(run.status, 0);
    const std::string& printed = run.out;

    qorvel::processexecutor::qvProcessExecutor e;
    const cusTrilian& r = e.executeCommand(std::string("ifconfig"));
    // An outcome of trOther prints the run error under "IER:"; other outcomes print both streams
    // under "OUT:" and "ERR:".
    std::string expected = "Result is " + r.toString() + "\n";
    if (r == cusTrilian::trOther)
        expected += "IER:\n" + e.getRunError().value_or("null") + "\n";
    else
        expected += "OUT:\n" + qvBString::asStringSafe(e.getReturnedOutput()) + "\nERR:\n" +
                    qvBString::asStringSafe(e.getReturnedError()) + "\n";
    // Counters in ifconfig's output move between the two runs: compare the shape by lines.
    auto firstLine = [](const std::string& s) { return s.substr(0, s.find('\n')); };
    EXPECT_EQ(firstLine(printed), firstLine(expected));
    // Both sides are reduced to "heading missing or not", so the counters in between cannot fail
    // the test.
    EXPECT_EQ(printed.find("\nERR:\n") == std::string::npos,
              expected.find("\nERR:\n") == std::string::npos);
    EXPECT_EQ(printed.find("OUT:\n") == std::string::npos,
              expected.find("OUT:\n") == std::string::npos);
}
