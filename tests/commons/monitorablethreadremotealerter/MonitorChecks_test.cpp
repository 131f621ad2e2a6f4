// The monitor's checks, one cycle at a time on a fixed clock: which rows alert, what is reported,
// and how the alert level moves. Mails go to a real sink where the recipients matter.
#include "commons/monitorablethread/qvMonitorableThreadsAlerter_File.h"
#include "commons/monitorablethreadremotealerter/qvMonitorableThreadRemoteAlerter.h"

#include "support/Fifo.h"
#include "support/SmtpSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using qorvel::commons::qvManualClock;
using qorvel::commons::StringList;
using qorvel::monitorablethread::qvMonitorableThreadsAlerter_File;
using qorvel::monitorablethreadremotealerter::qvMonitorableThreadRemoteAlerter;

namespace {

constexpr int64_t kNow = 1'700'000'000'000;

// The values go in unescaped and as text, so that cases can supply malformed fields such as "two"
// or "12x".
std::string row(const std::string& name, const std::string& code, const std::string& heartbeat,
                const std::string& silence) {
    return "\"" + name + "\",\"" + code + "\",\"" + heartbeat + "\",\"" + silence + "\"\n";
}

// The footer comes from the writer's own function, so the monitor is checked against the format
// that is really written.
std::string withFooter(const std::string& rows) {
    return qvMonitorableThreadsAlerter_File::statusFileText(rows, kNow);
}

StringList one(const std::string& a) {
    StringList l;
    l.add(a);
    return l;
}

class MonitorChecks : public testing::Test {
protected:
    // Each call gives a monitor at alert level 0. Level 1 mails go to the first recipient and
    // level 2 mails to the second.
    std::unique_ptr<qvMonitorableThreadRemoteAlerter> monitor(int port) {
        return std::make_unique<qvMonitorableThreadRemoteAlerter>(
            statusPath, 1000, "mon@a.example", one("l1@b.example"), one("l2@b.example"),
            "127.0.0.1", "App", std::nullopt, port, clock);
    }
    // Runs one check with the file text and returns what it printed.
    std::string check(qvMonitorableThreadRemoteAlerter& m, const std::string& text) {
        dir.file("status.csv", text);
        // Flushing first keeps text buffered earlier out of the capture, which would otherwise be
        // searched along with the monitor's output.
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        m.checkOnce();
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    norvane::testsupport::TempDir dir;
    // This is built from dir, so it must stay declared after it: members are initialised in order
    // of declaration.
    std::string statusPath = (dir.path() / "status.csv").string();
    std::shared_ptr<qvManualClock> clock = std::make_shared<qvManualClock>(kNow, 0);
    int noServer =
        norvane::testsupport::freeLoopbackPort();  // mails fail at once and are swallowed
};

}  // namespace

TEST_F(MonitorChecks, RowsThatAlertAndRowsThatDoNot) {
    const std::string now = std::to_string(kNow);
    // This sets up the boundary cases. A thread has hung when now is later than heartbeat plus
    // silence: with a heartbeat 5,000 ms ago, a silence of 5000 is just used up and raises
    // nothing, while 4999 is exceeded by 1 ms and raises the alert.
    const std::string older = std::to_string(kNow - 5000);
    // Code 4 alerts whatever its times, code 2 alerts when its silence is exceeded, and codes 1
    // and 3 are passed over. A malformed row is reported without stopping the rows after it. In
    // the 64-bit case the sum of two maximum values would wrap to -2, a time long past, and a live
    // thread would wrongly be called hung. Numbers are read strictly, so both "12x" and " 1" are
    // invalid.
    struct Case {
        const char* what;
        std::string text;
        int32_t level;  // from level 0
        // Each of these texts must appear somewhere in the output, and none of those in the next
        // list may.
        std::vector<std::string> printed;
        std::vector<std::string> notPrinted;
    } cases[] = {
        {"recent heartbeats",
         withFooter(row("a", "2", now, "1") + row("b", "2", older, "9000")),
         0,
         {"Reading monitor input file " + statusPath + "...", "Finished processing file"},
         {"has hung"}},
        {"silence just used up", withFooter(row("a", "2", older, "5000")), 0, {}, {"has hung"}},
        {"silence exceeded by 1 ms",
         withFooter(row("a", "2", older, "4999")),
         1,
         {"\nThread a has hung.\n"},
         {}},
        {"ended with an error, whatever its times",
         withFooter(row("e", "4", now, "99999999")),
         1,
         {"\nThread e was terminated with error(s).\n"},
         {}},
        {"not started and ended cleanly are passed over",
         withFooter(row("n", "1", "0", "0") + row("c", "3", "0", "0")),
         0,
         {},
         {"Thread "}},
        {"short rows: invalid values, the other rows still checked",
         withFooter("\"s3\",\"2\",\"1\"\n\"s2\",\"2\"\n" + row("w", "2", "1", "1")),
         1,
         {"INTERNALERROR:Invalid values in monitor file", "\nThread w has hung.\n"},
         {"Exception while monitoring"}},
        {"status not a number",
         withFooter(row("x", "two", "1", "1") + row("w", "4", "1", "1")),
         1,
         {"INTERNALERROR:Invalid value two for status in row 0", "Thread w was terminated"},
         {}},
        {"heartbeat plus silence beyond the 64-bit range",
         withFooter(row("big", "2", "9223372036854775807", "9223372036854775807")),
         0,
         {},
         {"has hung"}},
        {"not numbers",
         withFooter(row("t", "2", "12x", "1") + row("u", "2", "1", " 1")),
         0,
         {"INTERNALERROR:Invalid values in monitor file"},
         {"has hung"}},
        {"footer followed by one more line: that line is a row",
         withFooter("") + "\"late\",\"2\",\"1\",\"1\"",
         1,
         {"\nThread late has hung.\n"},
         {}},
        {"footer only: no threads",
         withFooter(""),
         0,
         {"Finished processing file"},
         {"Thread ", "Invalid value"}},
        {"blank line before the footer only",
         "\r\n" + withFooter(""),
         0,
         {"Finished processing file"},
         {"Thread ", "Invalid value"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The level carries over between checks on one monitor, so each case needs its own to
        // start from 0.
        auto m = monitor(noServer);
        const std::string printed = check(*m, c.text);
        EXPECT_EQ(m->alertLevel(), c.level) << printed;
        for (const std::string& p : c.printed)
            EXPECT_NE(printed.find(p), std::string::npos) << p << "\n" << printed;
        for (const std::string& p : c.notPrinted)
            EXPECT_EQ(printed.find(p), std::string::npos) << p << "\n" << printed;
    }
}

TEST_F(MonitorChecks, FilesThatEndTheCycleKeepTheLevel) {
    // Each of these files ends the cycle before any row is judged, and each has its own message.
    struct Case {
        const char* what;
        std::optional<std::string> text;  // absent: no file
        std::string printed;
    } cases[] = {
        {"empty", std::string(""), "INTERNALERROR:Monitor file is empty; ignoring."},
        {"no footer", std::string("a\nb\n"),
         "INTERNALERROR:Monitor file does not have a footer. Ignoring."},
        {"one line that is no footer", std::string("junk\n"),
         "INTERNALERROR:Exception while monitoring file. Ignoring"},
        {"missing file", std::nullopt,
         "INTERNALERROR:Monitor file " + statusPath + " could not be loaded:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = monitor(noServer);
        // Raising the level to 1 first makes the final check tell three outcomes apart: kept at 1,
        // reset to 0, or raised to 2.
        check(*m, withFooter(row("a", "4", "1", "1")));
        ASSERT_EQ(m->alertLevel(), 1);
        std::string printed;
        if (c.text) {
            printed = check(*m, *c.text);
        } else {
            // The check above left a file at the path. check() would write a new one, so this case
            // removes the file and repeats the capture steps by hand.
            std::filesystem::remove(statusPath);
            std::fflush(stdout);
            testing::internal::CaptureStdout();
            m->checkOnce();
            std::fflush(stdout);
            printed = testing::internal::GetCapturedStdout();
        }
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        EXPECT_EQ(m->alertLevel(), 1);
    }
}

// Whatever stands at the path, the cycle ends without blocking, and once a valid file is back
// the next cycle reads it.
TEST_F(MonitorChecks, OnlyBoundedRegularFilesAreLoaded) {
    // Opening a FIFO for reading normally waits for a writer, and reading /dev/zero never reaches
    // an end, so a plain open and read could hang the monitor on either.
    const struct {
        const char* what;
        std::function<void(const std::string&)> put;
    } cases[] = {
        {"a FIFO", [](const std::string& p) { norvane::testsupport::makeFifo(p); }},
        {"a link to an endless device",
         [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"a file beyond the limit",
         [](const std::string& p) {
             // The line ends alone fill the limit, and the footer takes the file beyond it.
             std::ofstream(p) << withFooter(
                 std::string(qvMonitorableThreadRemoteAlerter::kMaxStatusFileBytes, '\n'));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = monitor(noServer);
        check(*m, withFooter(row("a", "4", "1", "1")));
        ASSERT_EQ(m->alertLevel(), 1);
        // The status file from the first check must go, because neither a FIFO nor a link can be
        // created over an existing file.
        std::filesystem::remove(statusPath);
        c.put(statusPath);
        std::string printed;
        EXPECT_TRUE(norvane::testsupport::returnsWithoutBlockingOn(statusPath, [&] {
            std::fflush(stdout);
            testing::internal::CaptureStdout();
            m->checkOnce();
            std::fflush(stdout);
            printed = testing::internal::GetCapturedStdout();
        }));
        EXPECT_NE(
            printed.find("INTERNALERROR:Monitor file " + statusPath + " could not be loaded:"),
            std::string::npos)
            << printed;
        // As with an unreadable file, the level is neither reset nor raised.
        EXPECT_EQ(m->alertLevel(), 1);
        // Without this removal the next check would write into the FIFO or through the link
        // instead of making a regular file.
        std::filesystem::remove(statusPath);
        // The heartbeat is the present time, so a file that is really read brings the level from 1
        // back to 0. A level still at 1 would mean it was not read.
        check(*m, withFooter(row("a", "2", std::to_string(kNow), "1")));
        EXPECT_EQ(m->alertLevel(), 0);
    }
}

TEST_F(MonitorChecks, LevelsPickTheirRecipients) {
    norvane::testsupport::SmtpSink sink;
    ASSERT_TRUE(sink.running());
    // One monitor serves all the steps, since the level reached in one decides the recipient in
    // the next.
    auto m = monitor(sink.port());
    // Heartbeat 1 plus silence 1 ends at 2, long before kNow, so this row alerts in every cycle
    // that reads it.
    const std::string stale = withFooter(row("w", "2", "1", "1"));
    const std::string fresh = withFooter(row("w", "2", std::to_string(kNow), "1000"));
    // Repeated alerts climb from 1 to 2 and stay there. A fresh heartbeat returns the level to 0
    // without an expected mail, and the next alert starts again with the level 1 recipient.
    const struct {
        std::string text;
        int32_t level;
        std::string to;
    } steps[] = {
        {stale, 1, "l1@b.example"}, {stale, 2, "l2@b.example"},
        {stale, 2, "l2@b.example"}, {fresh, 0, ""},
        {stale, 1, "l1@b.example"},
    };
    for (const auto& step : steps) {
        check(*m, step.text);
        EXPECT_EQ(m->alertLevel(), step.level);
        if (step.to.empty())
            continue;
        const auto mails = sink.takeNewMails(1);
        ASSERT_EQ(mails.size(), 1u);
        // The line ends on both sides make the match cover the whole header line, so a further
        // recipient on it would fail the check.
        EXPECT_NE(mails[0].find("\nTo: " + step.to + "\n"), std::string::npos) << mails[0];
        EXPECT_NE(mails[0].find("\nSubject: App - Monitor Alert (Level " +
                                std::to_string(step.level) + ")\n"),
                  std::string::npos);
    }
    // An unreadable file at level 0 mails the level-1 recipients with level 0 in the subject.
    check(*m, fresh);
    // The fresh check above set the level to 0, and a missing file leaves it there while still
    // sending a mail.
    std::filesystem::remove(statusPath);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    m->checkOnce();
    std::fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("INTERNALERROR:Invalid alert level 0"),
              std::string::npos);
    EXPECT_EQ(m->alertLevel(), 0);
    const auto mails = sink.takeNewMails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].find("\nTo: l1@b.example\n"), std::string::npos);
    EXPECT_NE(mails[0].find("\nSubject: App - Monitor Alert (Level 0)\n"), std::string::npos);
    // The empty line before the text ends the mail headers, so this matches the start of the body.
    EXPECT_NE(mails[0].find("\n\nThe server is not accessible by the monitor. Please try again "
                            "later.\n"),
              std::string::npos)
        << mails[0];
}

TEST(MonitorRecipients, SplitAtCommasWithoutTrimming) {
    // Empty pieces between commas and after the last one are dropped, leaving three of five. The
    // space before c@z is kept.
    const StringList l = qvMonitorableThreadRemoteAlerter::splitRecipients("a@x,,b@y, c@z,");
    ASSERT_EQ(l.count(), 3);
    EXPECT_EQ(l.item(0), "a@x");
    EXPECT_EQ(l.item(1), "b@y");
    EXPECT_EQ(l.item(2), " c@z");
    EXPECT_EQ(qvMonitorableThreadRemoteAlerter::splitRecipients("").count(), 0);
    // Levels below 2 go up by one, while 2 and above stay as they are: 7 is not brought down to 2.
    EXPECT_EQ(qvMonitorableThreadRemoteAlerter::increaseAlertLevel(0), 1);
    EXPECT_EQ(qvMonitorableThreadRemoteAlerter::increaseAlertLevel(1), 2);
    EXPECT_EQ(qvMonitorableThreadRemoteAlerter::increaseAlertLevel(2), 2);
    EXPECT_EQ(qvMonitorableThreadRemoteAlerter::increaseAlertLevel(7), 7);
}
