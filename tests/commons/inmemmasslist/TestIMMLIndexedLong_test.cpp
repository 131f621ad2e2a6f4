// The sharded-list console fed through a pipe, as a user runs it.
#include "support/ChildRun.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <string>

namespace {

using norvane::testsupport::ChildResult;

// Runs the console as a child process and writes the whole input to the descriptor it is handed. A
// single write may accept only part of the data, so the loop resumes at the first unsent byte, and
// it gives up quietly once write reports an error or no progress.
ChildResult feed(const std::string& input) {
    return norvane::testsupport::runChild(NV_TESTIMMLINDEXEDLONG, {}, {}, [&input](int fd) {
        size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    });
}

// Ends with the first prompt. Each reply then carries the prompt that follows it, so expected
// output is built by plain concatenation.
const std::string kHead = "Starting...\nCreated imml...\n\rConsole started\n#";
const std::string kAck = "Shutdown acknowledged by console\n";

std::string reply(const std::string& text) {
    return "\r" + text + "\n#";
}

TEST(TestIMMLIndexedLong, AnswersItsCommands) {
    // A successful add or set prints nothing, not even a prompt, and neither do blank lines.
    // Commands work in either case, and the sz after quit must stay unanswered.
    const auto r = feed(
        "d\na 5\na 7\nsz\ng 1\ns 0 9\ng 0\nA 5\nSZ\nx\ng\ns 1\ng x\ng 99\n\n   \nd\nquit\nsz\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHead + reply("*** Dumping **************************") + reply("\n") +
                         reply("*** End of Dump **********************") + reply("Size is 2") +
                         reply("Value is 7") + reply("Value is 9") + reply("Size is 3") +
                         reply("Unknown command") + reply("Insufficient or invalid params") +
                         reply("Insufficient or invalid params") +
                         reply("OOPS:For input string: \"x\"") +
                         reply("OOPS:Index 99 out of bounds for length 3") +
                         reply("*** Dumping **************************") +
                         reply("   \nShard 0:10 3 | 9 7 5 \n") +
                         reply("*** End of Dump **********************") + kAck);
    // Each failure's trace goes to standard error.
    EXPECT_TRUE(RE2::PartialMatch(r.err, "For input string: \"x\"")) << r.err;
    EXPECT_TRUE(RE2::PartialMatch(r.err, "Index 99 out of bounds")) << r.err;
}

TEST(TestIMMLIndexedLong, EndOfInputEndsTheProgramWithTheAcknowledgement) {
    const auto r = feed("a 1\nsz\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHead + reply("Size is 1") + kAck);
}

TEST(TestIMMLIndexedLong, LoadTest) {
    // Matches the bracketed time prefix of load-test log lines, which sets them apart from prompts
    // and replies.
    const std::string stamp = R"(\[\d{4}\w{3}\d\d-\d{6}\.\d{3}\] )";
    {
        // Zero and negative counts perform no operations but still print both the start and finish
        // replies.
        const auto r = feed("runloadtest 0\nrunloadtest -3\nexit\n");
        EXPECT_EQ(r.out, kHead + reply("Running load test...") +
                             reply("Finished - numop_add 0, numop_setbegin 0, numop_setend 0, "
                                   "numop_setmid 0") +
                             reply("Running load test...") +
                             reply("Finished - numop_add 0, numop_setbegin 0, numop_setend 0, "
                                   "numop_setmid 0") +
                             kAck);
    }
    const auto r = feed("runloadtest 300\nsz\nquit\n");
    EXPECT_EQ(r.status, 0);
    int checks = 0, adds = 0, sets = 0, ignored = 0;
    // This is a view into r.out, not a copy, so r has to outlive it.
    re2::StringPiece rest(r.out);
    std::string line;
    // Each match moves rest past the consumed line, so the loop ends when no stamped line remains.
    // A line of an unexpected kind fails the test instead of being skipped.
    while (RE2::FindAndConsume(&rest, stamp + R"(([^\n]*)\n)", &line)) {
        if (line.rfind("Check ok, ", 0) == 0)
            ++checks;
        else if (line.rfind("Added value ", 0) == 0)
            ++adds;
        else if (line.rfind("Set val ", 0) == 0)
            ++sets;
        else if (line == "Set on empty list ignored")
            ++ignored;
        else
            ADD_FAILURE() << line;
    }
    EXPECT_EQ(checks, 300);
    // Every operation logs one outcome. Sets that hit an empty list need their own tally because
    // the finish line does not include them.
    EXPECT_EQ(adds + sets + ignored, 300);
    int fAdd = -1, fB = -1, fE = -1, fM = -1, size = -1;
    ASSERT_TRUE(RE2::PartialMatch(r.out,
                                  R"(\rFinished - numop_add (\d+), numop_setbegin (\d+), )"
                                  R"(numop_setend (\d+), numop_setmid (\d+)\n#\rSize is (\d+)\n#)",
                                  &fAdd, &fB, &fE, &fM, &size))
        << r.out;
    EXPECT_EQ(fAdd, adds);
    EXPECT_EQ(fB + fE + fM, sets);
    // The list starts empty and only adds make it grow, so its final size equals the number of
    // adds.
    EXPECT_EQ(size, adds);
    EXPECT_TRUE(r.out.ends_with(kAck));

    // A second run starts a fresh reference list on the same, filled list: its first check fails.
    const auto twice = feed("a 1\nrunloadtest 5\nquit\n");
    // Which message appears depends on the first random operation: an add leaves 2 elements
    // against 1 in the reference, while a set reaches index 0 of the empty reference.
    EXPECT_TRUE(RE2::PartialMatch(twice.out, R"(\rOOPS:(Sizes mismatch:2 vs 1|Index 0 out of )"
                                             R"(bounds for length 0)\n#)"))
        << twice.out;
}

}  // namespace
