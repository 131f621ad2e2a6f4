/*
 * Checks the text of diagnostic lines: stamps, prefixes, exception parts, stack traces, escaping
 * and truncation. The fixture starts each test with fresh settings and captures the output, which
 * the tests compare with the fixed stamp. Switches on the settings object decide whether error and
 * debug lines reach the output, while a debug sink receives its lines regardless of the switch.
 * The last part of the sink tests covers a sink that throws, also while another thread holds the
 * settings lock.
 */
#include "support/DiagnosticsCapture.h"
#include "support/FileClosedWatch.h"
#include "support/ProcessLocale.h"
#include "support/TempDir.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelError.h"
#include "commons/qorvelException.h"
#include "commons/qorvelSettings.h"
#include "support/Settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qorvel::commons;
using norvane::testsupport::ierrLine;
using norvane::testsupport::kFixedStamp;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The capture is a member, so it is in place before SetUp touches the settings and stays until the
// test body has ended.
class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override { norvane::testsupport::freshSettings(); }
    norvane::testsupport::DiagnosticsCapture capture;
};

const std::string kStamp = kFixedStamp;

// Every line of a stack-trace text after the first is a frame line.
void expectFrameLines(const std::vector<std::string>& lines, size_t from, size_t to) {
    // A fatal assertion in a helper leaves the helper and not the calling test; here it keeps the
    // loop from indexing past the end.
    ASSERT_LE(to, lines.size());
    for (size_t i = from; i < to; ++i) {
        const std::string& l = lines[i];
        // A frame starts with a tab and "at ", has text after that, contains an opening bracket
        // and ends with a closing one.
        bool ok = l.rfind("\tat ", 0) == 0 && l.size() > 6 && l.back() == ')' &&
                  l.find('(') != std::string::npos;
        EXPECT_TRUE(ok) << l;
    }
}

}  // namespace

TEST_F(Diagnostics, LineLayouts) {
    struct Case {
        std::function<void()> write;
        std::string line;
    };
    // A missing message is treated in two ways: error lines leave the place after the colon empty,
    // while info and o print "null". Lines from printToOut and o carry no stamp.
    const Case cases[] = {
        {[] { qorvelComn::showInternalError(std::nullopt); }, "[" + kStamp + "] INTERNALERROR:"},
        {[] { qorvelComn::showInternalError("m"); }, "[" + kStamp + "] INTERNALERROR:m"},
        {[] { qorvelComn::ierr("m"); }, "[" + kStamp + "] INTERNALERROR:m"},
        {[] { qorvelComn::showInternalWarning("w"); }, "[" + kStamp + "] WARN:w"},
        {[] { qorvelComn::iwarn("w"); }, "[" + kStamp + "] WARN:w"},
        {[] { qorvelComn::info("i"); }, "[" + kStamp + "] i"},
        {[] { qorvelComn::info(std::nullopt); }, "[" + kStamp + "] null"},
        {[] { qorvelComn::printToOut("plain"); }, "plain"},
        {[] { qorvelComn::o(std::nullopt); }, "null"},
    };
    for (const auto& c : cases) {
        capture.clear();
        c.write();
        // The whole captured text is compared, so a second line or a missing line end fails the
        // case as well.
        EXPECT_EQ(capture.text(), c.line + "\n");
    }
}

TEST_F(Diagnostics, StampFollowsTheClock) {
    EXPECT_EQ(qorvelComn::formatLogStamp(0), "1970Jan01-000000.000");
    EXPECT_EQ(qorvelComn::formatLogStamp(norvane::testsupport::kFixedMs), kStamp);
    // The fixed time ends in .123, and 123 + 877 = 1000 ms, so the stamp must carry into the next
    // second and show .000.
    EXPECT_EQ(qorvelComn::formatLogStamp(norvane::testsupport::kFixedMs + 877),
              "2024Mar05-140710.000");
    // Times before 1970 round down: -1 ms is the last millisecond of 1969, not a negative fraction
    // of second 0.
    EXPECT_EQ(qorvelComn::formatLogStamp(-1), "1969Dec31-235959.999");
    // A new default zone shows from the next second on, or at once after a refresh.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("GMT+0300"));
    EXPECT_EQ(qorvelComn::formatLogStamp(norvane::testsupport::kFixedMs + 1000),
              "2024Mar05-170710.123");
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    // This very second was just formatted at GMT+3, so without the refresh the old zone could
    // still show: 17 instead of 14 hours.
    qorvelComn::refreshLogStampFormat();
    EXPECT_EQ(qorvelComn::formatLogStamp(norvane::testsupport::kFixedMs + 1000),
              "2024Mar05-140710.123");
}

// Stamps are read back by tools: a German month, a Buddhist year or Arabic digits once came
// with the process locale (each set on purpose).
TEST_F(Diagnostics, StampIgnoresTheProcessLocale) {
    for (const char* locale :
         {"de_DE.UTF-8", "th_TH.UTF-8", "ar_EG.UTF-8", "fa_IR.UTF-8", "tr_TR.UTF-8"}) {
        norvane::testsupport::ProcessLocale process(locale);
        // Rebuilds the stamp format while the foreign locale is in force; a format built earlier
        // would pass without testing anything.
        qorvelComn::refreshLogStampFormat();
        EXPECT_EQ(qorvelComn::formatLogStamp(norvane::testsupport::kFixedMs), kStamp) << locale;
        capture.clear();
        qorvelComn::iwarn("w");
        EXPECT_EQ(capture.text(), "[" + kStamp + "] WARN:w\n") << locale;
    }
    // The last locale has been left by now, so later tests do not inherit a format that was built
    // under it.
    qorvelComn::refreshLogStampFormat();
}

TEST_F(Diagnostics, ExceptionPart) {
    // An exception adds its type, its message and its stack trace below the message line, in that
    // order.
    qorvelComn::ierr("msg", qorvelInternalError("boom"));
    auto lines = capture.lines();
    // The least possible output is the message line, type, text, trace heading, one frame and the
    // closing empty line, which makes six.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "[" + kStamp + "] INTERNALERROR:msg");
    EXPECT_EQ(lines[1], "qorvel::commons::qorvelInternalError");
    EXPECT_EQ(lines[2], "boom");
    EXPECT_EQ(lines[3], "qorvel::commons::qorvelInternalError: boom");
    expectFrameLines(lines, 4, lines.size() - 1);
    EXPECT_EQ(lines.back(), "");  // the trace ends with a separator: an empty line follows
    EXPECT_THAT(capture.text(), ::testing::EndsWith("\n\n"));

    capture.clear();
    // With no message of its own, the line shows the exception's type. Its missing text prints as
    // "null", and the trace heading is then the bare type without a colon.
    qorvelComn::showInternalError(qorvelByteBooleanException());
    lines = capture.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "[" + kStamp + "] INTERNALERROR:qorvel::commons::qorvelByteBooleanException");
    EXPECT_EQ(lines[1], "null");
    EXPECT_EQ(lines[2], "qorvel::commons::qorvelByteBooleanException");

    capture.clear();
    // A standard exception carries no frames, so its trace is the heading alone and the complete
    // text can be compared.
    qorvelComn::showInternalWarning("w", std::runtime_error("plain"));
    EXPECT_EQ(capture.text(),
              "[" + kStamp + "] WARN:w\nstd::runtime_error\nplain\nstd::runtime_error: plain\n\n");

    capture.clear();
    // The pointer form must find the type and the text of the exception it holds, just as the
    // reference form does.
    qorvelComn::ierr("ptr", std::make_exception_ptr(std::out_of_range("r")));
    EXPECT_THAT(capture.text(),
                StartsWith("[" + kStamp + "] INTERNALERROR:ptr\nstd::out_of_range\nr\n"));
}

TEST_F(Diagnostics, StackTraceTextWithCause) {
    // The cause travels as an exception pointer inside the outer error, and its trace follows the
    // outer frames under "Caused by:".
    auto inner = std::make_exception_ptr(qorvelException("inner"));
    qorvelError outer("outer", inner);
    std::string text = qorvelComn::getStackTraceAsString(outer);
    EXPECT_THAT(text, StartsWith("qorvel::commons::qorvelError: outer\n\tat "));
    EXPECT_THAT(text, HasSubstr("\nCaused by: qorvel::commons::qorvelException: inner\n"));

    // The current trace is taken from an exception made just for its frames, which is why that
    // exception's heading comes first.
    std::string here = qorvelComn::getCurrentStackTraceAsString();
    EXPECT_THAT(
        here, StartsWith(
                  "qorvel::commons::qorvelException: Dummy Exception for finding location\n\tat "));
}

TEST_F(Diagnostics, SwitchesAndDebugSink) {
    auto s = qorvelSettings::getObj();
    std::vector<std::string> sunk;
    struct Case {
        bool showDebug;
        bool sink;
        bool onOutput;
        bool inSink;
    };
    // The columns are independent: the switch alone decides about the output, and the presence of
    // a sink alone decides about the sink. With the switch off and a sink set, the line reaches
    // the sink only.
    const Case cases[] = {
        {false, false, false, false},
        {false, true, false, true},
        {true, false, true, false},
        {true, true, true, true},
    };
    for (const auto& c : cases) {
        capture.clear();
        sunk.clear();
        s->gShowDebugMessages = c.showDebug;
        qorvelComn::setDebugLogSink(
            c.sink ? qorvelComn::DebugLogSink([&](const std::string& l) { sunk.push_back(l); })
                   : nullptr);
        qorvelComn::deb("d");
        // Debug lines have the stamp without brackets, unlike error, warning and info lines.
        EXPECT_EQ(capture.text(), c.onOutput ? kStamp + " DEBUG:d\n" : "");
        EXPECT_EQ(sunk, c.inSink ? std::vector<std::string>{kStamp + " DEBUG:d"}
                                 : std::vector<std::string>{});
    }

    s->gShowInternalErrors = false;
    capture.clear();
    qorvelComn::ierr("hidden");
    qorvelComn::showInternalError("hidden", std::runtime_error("x"));
    // Truncation still happens with the error switch off; only its report is suppressed.
    EXPECT_EQ(*qorvelComn::limitSizeWithWarning(3, std::string("abcdef"), std::string("here")),
              "abc");
    qorvelComn::iwarn("warnings stay");
    // The switch does not cover warnings, so of the five calls only the last one leaves a line.
    EXPECT_EQ(capture.text(), "[" + kStamp + "] WARN:warnings stay\n");
}

TEST_F(Diagnostics, FailingDebugSinkGivesTwoInternalErrors) {
    qorvelComn::setDebugLogSink(
        [](const std::string&) { throw qorvelException("Unable to log to file: File Closed"); });
    // The sink's exception must not reach the caller. It becomes one error line with the exception
    // part, and a second one that keeps the text that would otherwise be lost.
    qorvelComn::debugMessage("lost");
    std::string text = capture.text();
    EXPECT_THAT(
        text, StartsWith("[" + kStamp +
                         "] INTERNALERROR:Error logging the following message into debugging file\n"
                         "qorvel::commons::qorvelException\nUnable to log to file: File Closed\n"));
    EXPECT_THAT(text, ::testing::EndsWith(
                          ierrLine("The debugging message is '" + kStamp + " DEBUG:lost'")));
}

// The sink fails while the settings are being reloaded on another thread that reports a bad
// line: the sink's failure is reported after the diagnostics lock is released, so neither
// thread waits for the other's lock.
TEST_F(Diagnostics, FailingDebugSinkDuringASettingsReloadIsReportedWithoutDeadlock) {
    // The value "x" is no number, so loading this file has to write a report while the settings
    // lock is held.
    norvane::testsupport::TempDir dir;
    const std::string file = dir.file("settings.conf", "NodeID=x\n");
    // The loader has read the file once it closes it: it then holds the settings lock and is
    // about to report the bad line.
    norvane::testsupport::FileClosedWatch read(file);
    // Declared outside the sink, because the thread started there outlives the sink's call and is
    // joined by the test.
    std::thread loader;
    qorvelComn::setDebugLogSink([&](const std::string&) {
        // Drops the instance, so that the loader thread really has to read the file instead of
        // getting a finished object.
        qorvelSettings::initByApp(true, file);
        loader = std::thread([] { qorvelSettings::getObj(); });  // loads under the settings lock
        // Waiting here makes the two threads overlap: the sink fails only once the loader has
        // finished reading and is on its way to its own report.
        read.waitForClose();
        throw qorvelException("sink down");
    });
    qorvelComn::debugMessage("lost");
    // The loader's report is complete only after the join, so the captured text is read after it.
    loader.join();
    // The sink refers to locals of this test and must be removed before they go out of scope.
    qorvelComn::setDebugLogSink(nullptr);
    const std::string text = capture.text();
    EXPECT_THAT(text, HasSubstr("INTERNALERROR:Error reading settings line:NodeID=x\n"));
    EXPECT_THAT(
        text, HasSubstr("INTERNALERROR:Error logging the following message into debugging file\n"));
    EXPECT_THAT(text, HasSubstr(ierrLine("The debugging message is '" + kStamp + " DEBUG:lost'")));
}

TEST(DiagnosticsText, EscapeForLogKeepsOutsideTextOnItsLine) {
    // Escaping works on control characters only: accented letters and a backslash already in the
    // text stay as they are. The third input needs its length of 6, since it starts with a zero
    // byte that would otherwise end it. In the last one, C2 85 is a control character and becomes
    // \x85, while C2 A0 is a no-break space and is kept.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain \xc3\xa9 \xc4\x85 \\n", "plain \xc3\xa9 \xc4\x85 \\n"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("\0\x1b[2J\x7f", 6), "\\x00\\x1B[2J\\x7F"},
        // C1 controls (U+0085 next line, U+009B terminal command); a lone lead byte stays.
        {"x\xc2\x85y\xc2\x9b\xc2\xa0\xc2", "x\\x85y\\x9B\xc2\xa0\xc2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qorvelComn::escapeForLog(c.in), c.out) << c.in;
}

TEST_F(Diagnostics, LimitSizeWithWarning) {
    std::string text25(25, 'x');
    // The report names the limit, the real length and the place: 25 characters against 10, cut to
    // the first 10.
    auto cut = qorvelComn::limitSizeWithWarning(10, text25, std::string("where"));
    EXPECT_EQ(*cut, std::string(10, 'x'));
    EXPECT_EQ(capture.text(),
              ierrLine("String exceeded max size 10(it was 25) and was truncated in where"));
    capture.clear();
    // A text exactly as long as the limit is not cut. A limit of 0 means no limit, and a missing
    // text stays missing; none of the three writes a report.
    EXPECT_EQ(*qorvelComn::limitSizeWithWarning(25, text25, std::nullopt), text25);
    EXPECT_EQ(*qorvelComn::limitSizeWithWarning(0, text25, std::nullopt), text25);
    EXPECT_EQ(qorvelComn::limitSizeWithWarning(3, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(capture.text(), "");
    // Code points, not bytes: "é" is one.
    EXPECT_EQ(
        *qorvelComn::limitSizeWithWarning(2, std::string("\xc3\xa9\xc3\xa9\xc3\xa9"), std::nullopt),
        "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(capture.text(),
              ierrLine("String exceeded max size 2(it was 3) and was truncated in null"));

    // A missing value and an empty one must remain distinguishable in debug output.
    EXPECT_EQ(qorvelComn::debugNullOrValue(std::nullopt), "<null pointer>");
    EXPECT_EQ(qorvelComn::debugNullOrValue(std::string()), "");
}
