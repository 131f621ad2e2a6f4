// The monitor program as a user runs it, against a real SMTP sink: a stale status file gives the
// level-1 and then the level-2 alert mails, the restart command runs and its report is mailed,
// and the checks go on once the watched process reports again.
#include "commons/monitorablethread/qvMonitorableThreadsAlerter_File.h"
#include "commons/qvClock.h"

#include "support/ChildProcess.h"
#include "support/SmtpSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qorvel::commons::qvClock;
using qorvel::monitorablethread::qvMonitorableThreadsAlerter_File;

namespace {

// Overlapping hits count too, because the search resumes one byte after each hit: "aa" is counted
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

// The monitor program with the test's environment and env's entries; what it writes is collected.
class MonitorProcess : public norvane::testsupport::ChildProcess {
public:
    // The child inherits the test's own environment, so env needs to hold just the additional
    // settings. With an empty args the program takes its configuration from the file named in
    // QORVEL_MONITOR_SETTINGS.
    MonitorProcess(std::vector<std::string> args, std::vector<std::string> env)
        : ChildProcess({.program = QV_MONITOR_PROGRAM,
                        .args = std::move(args),
                        .env = std::move(env),
                        .inheritEnvironment = true}) {}
    // Waits until the output holds the text `times` times.
    bool waitForOutput(const std::string& text, size_t times, int seconds = 20) {
        // The count covers the output since the program started, so a caller that wants new lines
        // has to add to a count taken before. The base class takes milliseconds.
        return ChildProcess::waitForOutput(
            [&](const std::string& out) { return countOf(out, text) >= times; }, seconds * 1000);
    }
};

// Alert and report mails both begin with this text, and the tests compare it exactly, line feeds
// included. The process name in it comes from the program, since the settings file of the first
// test names none.
const std::string kBodyStart =
    "This is an automated message from the Trelliant Process Monitor.\nThe process being "
    "monitored (ZER Odovor) seems to have encountered issues, and may need to be "
    "investigated.\n\nAdditional information to diagnose the issue is below:\n\n";

// Headers end at the first blank line. A message without one gives an empty body, so the
// comparison fails instead of substr throwing.
std::string bodyOf(const std::string& stored) {
    const std::string m = norvane::testsupport::SmtpSink::messageOf(stored);
    const size_t p = m.find("\n\n");
    return p == std::string::npos ? "" : m.substr(p + 2);
}

// The leading line feed ties the name to the start of a line, so "To" cannot match inside another
// header. The value starts after the line feed, the colon and the space, hence the 3: for "From"
// that is p + 7. It ends at the next line feed, so a folded header gives just its first line.
std::string headerOf(const std::string& stored, const std::string& name) {
    const size_t p = stored.find("\n" + name + ": ");
    if (p == std::string::npos)
        return "";
    const size_t b = p + name.size() + 3;
    return stored.substr(b, stored.find('\n', b) - b);
}

}  // namespace

TEST(MonitorProgram, StaleFileMailsBothLevelsRestartsAndGoesOn) {
    norvane::testsupport::SmtpSink sink;
    ASSERT_TRUE(sink.running());
    norvane::testsupport::TempDir dir;
    const std::string status = (dir.path() / "status.csv").string();
    // The record's time lies 60,000 ms back while its last field allows 1000 ms, so the monitor
    // reports the thread as hung. The second argument stamps the file itself with the present
    // time; only the thread's record is old.
    const std::string stale = qvMonitorableThreadsAlerter_File::statusFileText(
        "\"worker\",\"2\",\"" + std::to_string(qvClock::system()->currentTimeMillis() - 60'000) +
            "\",\"1000\"\n",
        qvClock::system()->currentTimeMillis());
    dir.file("status.csv", stale);
    // The doubled comma in the level-2 list is deliberate: the empty entry has to vanish, and the
    // expected header further down names just two addresses.
    const std::string settings = dir.file(
        "settings.conf", "MONITORFILE=" + status +
                             "\nSMTPSERVERNAME=127.0.0.1\nFROMEMAILADDR=monitor@a.example\n"
                             "TOEMAILADDR_LEVEL1=one@b.example\n"
                             "TOEMAILADDR_LEVEL2=two@b.example,,three@b.example\n"
                             "RESTART_COMMAND=" QV_EXECUTOR_CHILD " --text restarted\n");
    // The short period of 300 ms lets the test see both alert levels and several quiet cycles
    // quickly. The port comes from the sink, which must therefore be running before the monitor
    // starts.
    MonitorProcess monitor({}, {"QORVEL_MONITOR_SETTINGS=" + settings,
                                "QORVEL_MONITOR_SMTP_PORT=" + std::to_string(sink.port()),
                                "QORVEL_MONITOR_PERIOD_MS=300"});
    // One cycle's alert and report come within milliseconds: take them as a pair, in the
    // order their bodies show.
    std::vector<std::string> mails;
    // The status file stays stale through both passes, so the first bad cycle mails level 1 and
    // the next one level 2.
    for (int level = 1; level <= 2; ++level) {
        auto pair = sink.takeNewMails(2);
        // Stopping here keeps the indexing below within bounds and shows the monitor's output when
        // mails are missing.
        ASSERT_EQ(pair.size(), 2u) << monitor.output();
        // The two mails of a cycle may arrive in either order. This phrase occurs in the report
        // alone, so finding it in the first mail means the pair is reversed.
        if (pair[0].find("has been restarted") != std::string::npos)
            std::swap(pair[0], pair[1]);
        mails.insert(mails.end(), pair.begin(), pair.end());
    }
    const std::string alert = kBodyStart + "Thread worker has hung.\n";
    // The child's own line feed after "restarted" is followed by one from the report, which gives
    // the blank line before ERR. The command writes nothing to its error output, so that section
    // is empty.
    const std::string report = kBodyStart +
                               "The process has been restarted. Following are the details:\n "
                               "OUT:\nrestarted\n\n ERR:\n\n";
    // The rows follow the order in which mails was filled: alert, then report, for level 1 and
    // then for level 2.
    const struct {
        std::string to, subject, body;
    } expected[] = {
        {"one@b.example", "ZER Odovor - Monitor Alert (Level 1)", alert},
        {"one@b.example", "ZER Odovor - Monitor Alert (Level 1)", report},
        {"two@b.example,\n three@b.example", "ZER Odovor - Monitor Alert (Level 2)", alert},
        {"two@b.example,\n three@b.example", "ZER Odovor - Monitor Alert (Level 2)", report},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::string m = norvane::testsupport::SmtpSink::messageOf(mails[i]);
        EXPECT_EQ(headerOf(mails[i], "From"), "monitor@a.example");
        EXPECT_EQ(m.substr(m.find("\nTo: ") + 5, expected[i].to.size()), expected[i].to);
        EXPECT_EQ(headerOf(mails[i], "Subject"), expected[i].subject);
        EXPECT_EQ(bodyOf(mails[i]), expected[i].body);
    }
    // "goin" is what the program prints, so the spelling must stay. On the console ERR has no
    // space before it, unlike in the mailed report.
    EXPECT_NE(monitor.output().find("goin to execute process: " QV_EXECUTOR_CHILD " --text "
                                    "restarted\nOUT:\nrestarted\n\nERR:\n\n"),
              std::string::npos)
        << monitor.output();

    // The watched process reports again: the next cycles find nothing and send nothing.
    dir.file("status.csv",
             qvMonitorableThreadsAlerter_File::statusFileText(
                 "\"worker\",\"2\",\"" + std::to_string(qvClock::system()->currentTimeMillis()) +
                     "\",\"3600000\"\n",
                 qvClock::system()->currentTimeMillis()));
    // Counted after the file is replaced, so that the waits below refer to cycles from here on.
    const size_t cycles = countOf(monitor.output(), "Reading monitor input file");
    ASSERT_TRUE(monitor.waitForOutput("Reading monitor input file", cycles + 3));
    // A cycle that had already read the stale file may still send mail, so the baseline is taken
    // some cycles later. With cycles at 5, mails are counted after at least 7 finished passes and
    // again after at least 9; the two counts must agree.
    ASSERT_TRUE(monitor.waitForOutput("Finished processing file", cycles + 2));
    const size_t mailed = sink.mails().size();
    ASSERT_TRUE(monitor.waitForOutput("Finished processing file", cycles + 4));
    EXPECT_EQ(sink.mails().size(), mailed);
    // Monitoring reads the status file and leaves it in place.
    EXPECT_TRUE(std::filesystem::exists(status));
}

// The argument form gives the status file, the process name, the SMTP host, the sender and then
// the recipients. Both alert levels go to that one list.
TEST(MonitorProgram, ArgumentFormMailsOneSharedListWithoutRestart) {
    norvane::testsupport::SmtpSink sink;
    ASSERT_TRUE(sink.running());
    norvane::testsupport::TempDir dir;
    // Time and limit are both 0 here, yet the mail speaks of termination with errors and not of a
    // hang: the state in the second field decides.
    const std::string status = dir.file(
        "status.csv", qvMonitorableThreadsAlerter_File::statusFileText(
                          "\"job\",\"4\",\"0\",\"0\"\n", qvClock::system()->currentTimeMillis()));
    MonitorProcess monitor(
        {status, "Billing", "127.0.0.1", "mon@a.example", "r1@b.example", "r2@b.example"},
        {"QORVEL_MONITOR_SMTP_PORT=" + std::to_string(sink.port()),
         "QORVEL_MONITOR_PERIOD_MS=200"});
    std::vector<std::string> mails;
    for (int cycle = 0; cycle < 2; ++cycle) {
        // One mail a cycle is expected, as no restart command is set and so no report follows the
        // alert. The unchanged file makes the second cycle raise the level.
        const auto one = sink.takeNewMails(1);
        ASSERT_EQ(one.size(), 1u) << monitor.output();
        mails.push_back(one[0]);
    }
    EXPECT_EQ(headerOf(mails[0], "Subject"), "Billing - Monitor Alert (Level 1)");
    EXPECT_EQ(headerOf(mails[1], "Subject"), "Billing - Monitor Alert (Level 2)");
    for (const std::string& m : mails) {
        // The list is folded after the comma, and the continuation line starts with a space.
        EXPECT_NE(m.find("\nTo: r1@b.example,\n r2@b.example\n"), std::string::npos) << m;
        EXPECT_NE(bodyOf(m).find("\n\nThread job was terminated with error(s).\n"),
                  std::string::npos);
    }
    EXPECT_EQ(monitor.output().find("goin to execute process"), std::string::npos);
}

TEST(MonitorProgram, StartUpErrorsEndTheProgram) {
    norvane::testsupport::TempDir dir;
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        // The expected text starts at the closing bracket, which leaves the varying part of the
        // log prefix out of the comparison.
        std::string printed;
    } cases[] = {
        {{"a", "b", "c", "d"}, {}, "] INTERNALERROR:Please provide sufficient parameters\n"},
        {{"a"}, {}, "] INTERNALERROR:Please provide sufficient parameters\n"},
        {{},
         {"QORVEL_MONITOR_SETTINGS=" + (dir.path() / "none.conf").string()},
         "] INTERNALERROR:Did not find file with the specified path: " +
             (dir.path() / "none.conf").string() + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        MonitorProcess monitor(c.args, c.env);
        // A start-up error still ends with status 0, so the printed message is what tells it from
        // a normal end.
        EXPECT_EQ(monitor.waitExit(20'000), 0);
        const std::string out = monitor.output();
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        EXPECT_EQ(out.find("Trelliant Process Monitor starting..."), std::string::npos);
    }
}
