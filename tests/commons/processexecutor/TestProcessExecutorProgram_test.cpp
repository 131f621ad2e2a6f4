#include "commons/processexecutor/qvProcessExecutor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using qorvel::commons::cusTrilian;
using qorvel::commons::qvBString;

// The program's lines for the same command, run in the test's own executor.
TEST(TestProcessExecutorProgram, PrintsResultAndStreams) {
    FILE* p = ::popen(QV_TEST_PROCESS_EXECUTOR, "r");
    ASSERT_NE(p, nullptr);
    std::string printed;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        printed.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);

    qorvel::processexecutor::qvProcessExecutor e;
    const cusTrilian& r = e.executeCommand(std::string("ifconfig"));
    std::string expected = "Result is " + r.toString() + "\n";
    if (r == cusTrilian::trOther)
        expected += "IER:\n" + e.getRunError().value_or("null") + "\n";
    else
        expected += "OUT:\n" + qvBString::asStringSafe(e.getReturnedOutput()) + "\nERR:\n" +
                    qvBString::asStringSafe(e.getReturnedError()) + "\n";
    // Counters in ifconfig's output move between the two runs: compare the shape by lines.
    auto firstLine = [](const std::string& s) { return s.substr(0, s.find('\n')); };
    EXPECT_EQ(firstLine(printed), firstLine(expected));
    EXPECT_EQ(printed.find("\nERR:\n") == std::string::npos,
              expected.find("\nERR:\n") == std::string::npos);
    EXPECT_EQ(printed.find("OUT:\n") == std::string::npos,
              expected.find("OUT:\n") == std::string::npos);
}
