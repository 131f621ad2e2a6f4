// The helper module's self-check programs as run, and the checks their entry points skip.
#include "commons/test/TestqorvelComn.h"
#include "support/ChildProcess.h"
#include "support/ProcessLocale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/statvfs.h>

using qorvel::test::TestqorvelComn;
using namespace std::string_literals;

namespace {

// Result of one child process: what it wrote to standard output and its exit status. Error output
// is not kept, so no check here can see it.
struct ProgramRun {
    std::string out;
    int status;
};

// Standard input empty, errors not shown.
ProgramRun run(const std::string& program, const std::vector<std::string>& args) {
    // The child inherits this process's environment, including a TZ set by another test that ran
    // earlier in the same process.
    const auto r = norvane::testsupport::runChild(
        {.program = program, .args = args, .inheritEnvironment = true});
    return {r.out, r.status};
}

// Returns what f writes to standard output. The first flush keeps text buffered earlier out of the
// capture, and the second pushes f's own buffered text into it before it is read. f must not
// throw: the capture would stay open and the next one could not start.
std::string printed(const std::function<void()>& f) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(TestqorvelComnProgram, SplitsAtSlashes) {
    // Empty elements at the start or between slashes are kept and trailing ones are dropped, so
    // "a//" gives one element but "a//b" gives three. An empty argument still gives one empty
    // element, and arguments after the first are ignored.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"a/b/c"}, "elem 'a'\nelem 'b'\nelem 'c'\n"},
        {{"/a"}, "elem ''\nelem 'a'\n"},
        {{"a//"}, "elem 'a'\n"},
        {{"a//b"}, "elem 'a'\nelem ''\nelem 'b'\n"},
        {{"plain", "ignored"}, "elem 'plain'\n"},
        {{""}, "elem ''\n"},
        {{}, "Got an error:Index 0 out of bounds for length 0\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = run(QV_TESTQORVELCOMN, c.args);
        EXPECT_EQ(r.out, c.out);
        // The status is 0 even for the empty argument list, where the program reports its error on
        // standard output.
        EXPECT_EQ(r.status, 0);
    }
}

TEST(TestqorvelComnProgram, ChecksTheEntryPointDoesNotRun) {
    // The expected text holds a zero byte, so it needs the s suffix; a plain C string would end
    // there. The character U+00FF is printed as two UTF-8 bytes but counts as one of the ten, with
    // byte value -1.
    EXPECT_EQ(printed([] { TestqorvelComn::testStringBarr(); }),
              "len is 10\n'NA\0VENN\xC3\xBFNN'\nByte array length is 10\n"
              "78\n65\n0\n86\n69\n78\n78\n-1\n78\n78\n"s);
    int32_t v = 0;
    EXPECT_EQ(printed([&] { v = TestqorvelComn::b2iu(static_cast<int8_t>(0xFF)); }),
              "Result is ffffffff\n");
    // The byte 0xFF is -1 as int8_t; 255 shows that it is widened without its sign.
    EXPECT_EQ(v, 255);
    EXPECT_EQ(printed([&] { v = TestqorvelComn::b2iu(0x41); }), "Result is 41\n");
    EXPECT_EQ(v, 0x41);

    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(printed([] { TestqorvelComn::testDate({"2024Mar05-13:45:10"}); }),
              "Date entered is Tue Mar 05 13:45:10 UTC 2024 - 1709646310000\n");
    // Called without printed(), because the exception would leave the capture open.
    EXPECT_THROW(TestqorvelComn::testDate({"yesterday"}), std::runtime_error);
}

// English month names read under every locale, the locale's own as well (each locale set on
// purpose: German, Thai and Persian names and calendars).
TEST(TestqorvelComnProgram, DatesInEnglishOrTheLocalesMonthNames) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // One expected line serves every locale: the output keeps English names and the Gregorian year
    // 2024 under Thai and Persian settings too.
    const std::string march5 = "Date entered is Tue Mar 05 13:45:10 UTC 2024 - 1709646310000\n";
    const struct {
        const char* locale;
        const char* localMonth;  // the same date with the locale's month name, or nullptr
    } cases[] = {
        {"de_DE.UTF-8", "2024M\xC3\xA4rz05-13:45:10"},
        {"th_TH.UTF-8", nullptr},
        {"fa_IR.UTF-8", nullptr},
        {"tr_TR.UTF-8", nullptr},
        {"C", nullptr},
    };
    for (const auto& c : cases) {
        norvane::testsupport::ProcessLocale process(c.locale);
        EXPECT_EQ(printed([] { TestqorvelComn::testDate({"2024Mar05-13:45:10"}); }), march5)
            << c.locale;
        if (c.localMonth) {
            EXPECT_EQ(printed([&] { TestqorvelComn::testDate({c.localMonth}); }), march5)
                << c.locale;
        }
        EXPECT_THROW(TestqorvelComn::testDate({"yesterday"}), std::runtime_error) << c.locale;
    }
}

TEST(TestFndComnAppProgram, PrintsTheComparison) {
    // The result describes a relative to b, and startswith asks whether a begins with b: true for
    // "abc" against "ab", false the other way round.
    const struct {
        std::string a, b, result;
    } cases[] = {
        {"abc", "abc", "Equals, int is 0, startswith is true"},
        {"ab", "abc", "SubsetOf, int is -1, startswith is false"},
        {"abc", "ab", "SupersetOf, int is 1, startswith is true"},
        {"abc", "abd", "PerfectLessThan, int is -1, startswith is false"},
        {"abd", "abc", "PerfectGreaterThan, int is 1, startswith is false"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = run(QV_TESTFNDCOMNAPP, {c.a, c.b});
        EXPECT_EQ(r.out, "Comparing\n   " + c.a + "\n   " + c.b + "\nResult:" + c.result + "\n");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_NE(run(QV_TESTFNDCOMNAPP, {"only"}).status, 0);
}

TEST(TestDiskSpaceUsageProgram, FiguresAreThoseOfTheFileSystem) {
    // /dev: a file system nobody writes to during the test, so the figures hold still.
    struct statvfs s {};
    ASSERT_EQ(::statvfs("/dev", &s), 0);
    // With no blocks the expected figures would all be 0, the same as for a missing path, and the
    // comparison would prove nothing.
    ASSERT_GT(s.f_blocks, 0u);
    // Each count is widened to 64 bits before it is multiplied by the fragment size, so large file
    // systems do not overflow. Free space includes blocks reserved for the superuser; usable space
    // counts those open to ordinary users.
    const ProgramRun r = run(QV_TESTDISKSPACEUSAGE, {"/dev"});
    EXPECT_EQ(r.out, std::string("For path /dev, total space is ") +
                         std::to_string(uint64_t(s.f_blocks) * s.f_frsize) + ", free space is " +
                         std::to_string(uint64_t(s.f_bfree) * s.f_frsize) + ", usable space is " +
                         std::to_string(uint64_t(s.f_bavail) * s.f_frsize) + "\n");
    EXPECT_EQ(run(QV_TESTDISKSPACEUSAGE, {"/no/such/path"}).out,
              "For path /no/such/path, total space is 0, free space is 0, usable space is 0\n");
}
