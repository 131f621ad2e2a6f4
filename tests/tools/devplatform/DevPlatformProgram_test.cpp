// norvane-devplatform as a user runs it.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "client/PktWelcome.h"
#include "support/ChildProcess.h"
#include "support/DevPlatformProcess.h"
#include "support/PlatformTestClient.h"

namespace {

using namespace norvane;
using testsupport::DevPlatformProcess;
using testsupport::PlatformTestClient;

TEST(DevPlatformProgram, ServesUntilAStopSignalThenExitsWithZero) {
    // The two signals get a process of their own, because the first one already ends it.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        DevPlatformProcess child;
        ASSERT_GT(child.port(), 0);
        EXPECT_EQ(child.env().count("NORVANE_CERTIFIER_KEY"), 1u);
        {
            PlatformTestClient c(child.port(), child.env());
            auto welcome = c.read<client::PktWelcome>();
            EXPECT_EQ(welcome->cookie.get()->size(), 32u);
            // A connection still open at the stop is closed by it.
            EXPECT_EQ(child.stop(sig), 0);
            // The client outlives the process, so the end it sees here comes from the platform and
            // not from its own destructor.
            EXPECT_TRUE(c.closedByPeer());
        }
    }
}

TEST(DevPlatformProgram, ASecondRunKeepsTheDirectory) {
    testsupport::TempDir temp;
    std::map<std::string, std::string> env;
    {
        // The block ends the first process before the second one opens the same directory.
        DevPlatformProcess first(temp.path() / "p");
        env = first.env();
    }
    DevPlatformProcess second(temp.path() / "p");
    EXPECT_EQ(second.env(), env);
}

TEST(DevPlatformProgram, BadArgumentsPrintTheUsage) {
    const std::string program = testsupport::devPlatformProgram();
    // The cases are no arguments, a missing --dir, a port that is no number, a port above 65535,
    // an option without its value and an unknown option.
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"--port", "1"},
                                                         {"--dir", "/tmp/x", "--port", "port"},
                                                         {"--dir", "/tmp/x", "--port", "70000"},
                                                         {"--dir"},
                                                         {"--verbose"}};
    for (const auto& args : cases) {
        const auto r =
            testsupport::runChild({.program = program, .args = args, .inheritEnvironment = true});
        // Status 2 means a usage error. The number of arguments, printed on failure, helps to find
        // the case.
        EXPECT_EQ(r.status, 2) << args.size();
    }
}

}  // namespace
