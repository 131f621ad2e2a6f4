// norvane-devplatform as a user runs it.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "client/PktWelcome.h"
#include "support/DevPlatformProcess.h"
#include "support/PlatformTestClient.h"

extern char** environ;

namespace {

using namespace norvane;
using testsupport::DevPlatformProcess;
using testsupport::PlatformTestClient;

TEST(DevPlatformProgram, ServesUntilAStopSignalThenExitsWithZero) {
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
            const int status = child.stop(sig);
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_TRUE(c.closedByPeer());
        }
    }
}

TEST(DevPlatformProgram, ASecondRunKeepsTheDirectory) {
    testsupport::TempDir temp;
    std::map<std::string, std::string> env;
    {
        DevPlatformProcess first(temp.path() / "p");
        env = first.env();
    }
    DevPlatformProcess second(temp.path() / "p");
    EXPECT_EQ(second.env(), env);
}

TEST(DevPlatformProgram, BadArgumentsPrintTheUsage) {
    const std::string program = testsupport::devPlatformProgram();
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"--port", "1"},
                                                         {"--dir", "/tmp/x", "--port", "port"},
                                                         {"--dir", "/tmp/x", "--port", "70000"},
                                                         {"--dir"},
                                                         {"--verbose"}};
    for (const auto& args : cases) {
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << args.size();
    }
}

}  // namespace
