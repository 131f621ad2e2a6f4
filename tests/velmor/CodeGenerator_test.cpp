/*
 * Compares CodeGenerator's codes with fixed digests for chosen times, offsets and data, then runs
 * the sample program as a child process and checks its output and status. Key and clock are static
 * state: the fixture sets the key, at() installs a stopped clock and TearDown clears both. The
 * environment variable is the second source of the key, so tests that set it also unset it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "commons/qvClock.h"
#include "support/ChildProcess.h"
#include "velmor/CodeGenerator.h"

namespace norvane::velmor {
namespace {

constexpr const char* kKey = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY=";

class CodeGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops a key inherited from the caller's environment, which would otherwise serve the
        // tests that expect none.
        unsetenv(CodeGenerator::kKeyVariable);
        CodeGenerator::setSecret(kKey);
    }
    void TearDown() override {
        CodeGenerator::clearSecret();
        CodeGenerator::setClock(nullptr);
    }
    // Stops the clock at millis, so the code depends only on the arguments and the key.
    static std::string at(int64_t millis, std::string_view data, int32_t offset) {
        CodeGenerator::setClock(std::make_shared<qorvel::commons::qvManualClock>(millis));
        return CodeGenerator::generate(data, offset);
    }
};

TEST_F(CodeGeneratorTest, MatchesDigestsComputedByHand) {
    // SHA-512 over the key's characters, the step's 4 bytes (least significant first), the data.
    struct Case {
        // A step lasts 30000 ms: 1500000000000 / 30000 = 50000000 = 0x02FAF080, stored as 80 F0 FA
        // 02. The offset is added to the step, so one step later with offset -1 gives the first
        // row's code again.
        int64_t millis;
        int32_t offset;
        const char* data;
        const char* code;
    } cases[] = {
        {1500000000000, 0, "aaa",
         "5DB4B8010C532F9CF9A45E050F5AEF2104C64D0D4DA46477"},  // 80 F0 FA 02
        {1500000000000, -1, "aaa",
         "873E8223F2ECA2BB2EE2B9783C6FCF36355272006A3685DE"},  // 7F F0 FA 02
        {1500000029999, 0, "aaa", "5DB4B8010C532F9CF9A45E050F5AEF2104C64D0D4DA46477"},  // same step
        {1500000030000, 0, "aaa", "5FC05B73333977D944D5E87EA0FFE2A60904001D4A385AA8"},  // next step
        {1500000030000, -1, "aaa", "5DB4B8010C532F9CF9A45E050F5AEF2104C64D0D4DA46477"},  // back one
        {1500000000000, 0, "", "F6A552E8A7CF861C113EF483A6AEA8D7C6F1CFEE0FE41CAF"},
        {1500000000000, 0, "bbbasdf", "28BCEEF0AF0A00E75B43230C2DCA6356B4ABF13C99ACE692"},
        {0, -1, "x", "5A227D2BED8BEA63E02B00F55CB587ED30B5E401B1323909"},  // FF FF FF FF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(at(c.millis, c.data, c.offset), c.code)
            << c.millis << " " << c.offset << " " << c.data;
    }
}

TEST_F(CodeGeneratorTest, StepBoundaries) {
    EXPECT_EQ(CodeGenerator::stepOf(1500000000000), 50000000);
    EXPECT_EQ(CodeGenerator::stepOf(1500000029999), 50000000);
    EXPECT_EQ(CodeGenerator::stepOf(1500000030000), 50000001);
    // Rounds down rather than towards zero: plain integer division of -1 by 30000 would give 0.
    EXPECT_EQ(CodeGenerator::stepOf(-1), -1);
}

TEST_F(CodeGeneratorTest, KeyFromEnvironmentWhenNoneSet) {
    CodeGenerator::clearSecret();
    setenv(CodeGenerator::kKeyVariable, kKey, 1);
    // The same code as with setSecret, so the variable's text is used just like a key set
    // directly.
    EXPECT_EQ(at(1500000000000, "aaa", 0), "5DB4B8010C532F9CF9A45E050F5AEF2104C64D0D4DA46477");
    unsetenv(CodeGenerator::kKeyVariable);
}

TEST_F(CodeGeneratorTest, MissingOrMalformedKeyIsAClearError) {
    CodeGenerator::clearSecret();
    EXPECT_THROW(at(0, "aaa", 0), std::runtime_error);
    // setenv accepts any text, so a bad key there shows up only when a code is generated, as a
    // runtime_error; setSecret refuses one at once with invalid_argument.
    setenv(CodeGenerator::kKeyVariable, "short", 1);
    EXPECT_THROW(at(0, "aaa", 0), std::runtime_error);
    unsetenv(CodeGenerator::kKeyVariable);
    for (const char* bad : {"", "QUJD", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZW!="}) {
        EXPECT_THROW(CodeGenerator::setSecret(bad), std::invalid_argument) << bad;
    }
}

// The sample program, run as a user runs it.
struct ProgramRun {
    std::string out;
    int status;
};

// The test's environment with env's entries in place.
ProgramRun runProgram(const std::vector<std::string>& env) {
#ifdef NV_CODEGEN_PROGRAM
    // The child's stderr goes into out as well, so the tests can look for its error message there.
    const auto r = testsupport::runChild({.program = NV_CODEGEN_PROGRAM,
                                          .env = env,
                                          .inheritEnvironment = true,
                                          .stderrTo = testsupport::ChildStderr::ToStdout});
    return {r.out, r.status};
#else
    (void)env;
    // Without the program's path both program tests fail, as one wants status 0 and the other the
    // variable's name in the output.
    return {"", 1};
#endif
}

TEST(CodeGeneratorProgram, PrintsFourCodes) {
    const ProgramRun r = runProgram({std::string(CodeGenerator::kKeyVariable) + "=" + kKey});
    ASSERT_EQ(r.status, 0) << r.out;
    size_t lines = 0, pos = 0;
    while (pos < r.out.size()) {
        const size_t eol = r.out.find('\n', pos);
        // Also keeps the loop finite: with npos, eol + 1 would wrap to 0 and start over.
        ASSERT_NE(eol, std::string::npos);
        const std::string line = r.out.substr(pos, eol - pos);
        ASSERT_EQ(line.size(), 3u + 48u) << line;
        EXPECT_EQ(line.substr(0, 3), ">> ");
        EXPECT_EQ(line.find_first_not_of("0123456789ABCDEF", 3), std::string::npos) << line;
        ++lines;
        pos = eol + 1;
    }
    EXPECT_EQ(lines, 4u);
}

TEST(CodeGeneratorProgram, NoKeyEndsWithStatusOne) {
    // The child inherits this process's environment, so the variable has to go from here.
    unsetenv(CodeGenerator::kKeyVariable);
    const ProgramRun r = runProgram({});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(CodeGenerator::kKeyVariable), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(">>"), std::string::npos);
}

}  // namespace
}  // namespace norvane::velmor
