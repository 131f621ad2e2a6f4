/*
 * Sends lines through the logging calls and then looks for them in two places: the captured
 * diagnostics text and the file on disk. The log file belongs to free functions, not to an object
 * a test owns, so the fixture starts from fresh settings and stops file logging after each of its
 * tests. What reaches the file, and when, is seen by reading it between calls, before and after a
 * flush. The redirection tests try refused arguments in this process and run the working
 * redirection in a forked child, so that the test program keeps its own output streams.
 */
#include "commons/qorvelComn_DebugLog.h"

#include "commons/qorvelException.h"
#include "commons/qorvelSettings.h"
#include "commons/qvBString_Charsets.h"
#include "support/DiagnosticsCapture.h"
#include "support/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace qc = qorvel::commons::qorvelComn;
using qorvel::commons::qorvelSettings;

namespace {

using norvane::testsupport::readFile;

// The one file the logger made in the directory.
std::filesystem::path onlyFile(const std::filesystem::path& dir) {
    // The tests fix only the start and the extension of the name, so the file is found by listing
    // the directory. A wrong count is recorded without stopping the test, and an empty directory
    // gives an empty path instead of an index into an empty vector.
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files.push_back(e.path());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::filesystem::path() : files[0];
}

// Whole lines can be compared because DiagnosticsCapture holds the time stamp fixed.
std::string debugLine(const std::string& message) {
    return std::string(norvane::testsupport::kFixedStamp) + " DEBUG:" + message + "\n";
}

// The search moves on by one character after a match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

// TearDown runs before the members are destroyed, so the log is stopped while its directory and
// the capture still exist.
class DebugLogFile : public ::testing::Test {
protected:
    void SetUp() override { qorvelSettings::initByApp(false, std::nullopt); }
    // The result is ignored because a test may have stopped the log itself, in which case the call
    // returns false.
    void TearDown() override { qc::stopLoggingDebugMessagesToLogFile(); }
    norvane::testsupport::DiagnosticsCapture capture;
    norvane::testsupport::TempDir dir;
};

}  // namespace

TEST_F(DebugLogFile, HiddenDebugLinesStillReachTheFile) {
    qc::logDebugMessagesToDaywiseLogFile(dir.path().string(), "dbg", "log");
    const auto file = onlyFile(dir.path());
    EXPECT_EQ(file.extension(), ".log");
    // A search backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(file.filename().string().rfind("dbg", 0), 0u);
    qc::deb("first");
    EXPECT_EQ(capture.text(), "");
    // The line has been accepted but is still held back; the flush below is what brings it to the
    // file.
    EXPECT_EQ(readFile(file), "");
    qc::flushDebugLogs();
    EXPECT_EQ(readFile(file), debugLine("first"));
    // With the setting on, a line goes to both places; the file must get it either way.
    qorvelSettings::current().gShowDebugMessages = true;
    qc::deb("second");
    qorvelSettings::current().gShowDebugMessages = false;
    EXPECT_EQ(capture.text(), debugLine("second"));
    // "second" was not flushed, so finding it in the file afterwards shows that stopping writes
    // out what is pending.
    EXPECT_TRUE(qc::stopLoggingDebugMessagesToLogFile());
    EXPECT_EQ(readFile(file), debugLine("first") + debugLine("second"));
    EXPECT_FALSE(qc::stopLoggingDebugMessagesToLogFile());
    qc::deb("after the stop");
    EXPECT_EQ(readFile(file), debugLine("first") + debugLine("second"));
    // With no log open, these two calls have nothing to act on and need only return without an
    // error.
    qc::flushDebugLogs();
    qc::setflushDebugLogsEveryXWrites(1);
}

TEST_F(DebugLogFile, FlushesEveryTenLinesUnlessTold) {
    qc::logDebugMessagesToDaywiseLogFile(dir.path().string(), "dbg", "txt");
    const auto file = onlyFile(dir.path());
    // Nine lines stay below the default of ten and the tenth pushes all of them out. The test
    // above ends by setting 1, so in a full run this also shows that the value does not carry over
    // to a newly started log.
    for (int i = 1; i <= 9; ++i)
        qc::deb("line " + std::to_string(i));
    EXPECT_EQ(readFile(file), "");
    qc::deb("line 10");
    EXPECT_EQ(countOf(readFile(file), "\n"), 10u);
    qc::setflushDebugLogsEveryXWrites(1);
    qc::deb("line 11");
    EXPECT_EQ(countOf(readFile(file), "\n"), 11u);
    qc::setflushDebugLogsEveryXWrites(0);
    for (int i = 12; i <= 40; ++i)
        qc::deb("line " + std::to_string(i));
    EXPECT_EQ(countOf(readFile(file), "\n"), 11u);
    qc::flushDebugLogs();
    EXPECT_EQ(countOf(readFile(file), "\n"), 40u);
    EXPECT_EQ(capture.text(), "");
}

TEST_F(DebugLogFile, StartingAgainAppendsToTheSameFile) {
    qc::logDebugMessagesToDaywiseLogFile(dir.path().string(), "same", "log");
    qc::deb("one");
    // Started again without a stop or a flush: "one" must survive the change, and the file must be
    // continued, not emptied.
    qc::logDebugMessagesToDaywiseLogFile(dir.path().string(), "same", "log");
    qc::deb("two");
    qc::flushDebugLogs();
    EXPECT_EQ(readFile(onlyFile(dir.path())), debugLine("one") + debugLine("two"));
}

TEST_F(DebugLogFile, ExceptionLinesKeepTheirInnerBreaks) {
    qc::logDebugMessagesToDaywiseLogFile(dir.path().string(), "ex", "log");
    qc::deb("failed", qorvel::commons::qorvelException("boom"));
    qc::flushDebugLogs();
    const std::string text = readFile(onlyFile(dir.path()));
    // Only the head is compared, since whatever follows the exception's type and message is not
    // fixed here.
    const std::string head = std::string(norvane::testsupport::kFixedStamp) +
                             " DEBUG:failed\nqorvel::commons::qorvelException\nboom\n";
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    // Must be fatal, because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(DebugLogFile, MissingDirectoryIsReportedAndEveryLineRefused) {
    const std::string missing = (dir.path() / "nope").string();
    qc::logDebugMessagesToDaywiseLogFile(missing, "dbg", "log");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 10u) << capture.text();
    for (const auto& l : lines)
        EXPECT_NE(l.find("] INTERNALERROR:Error opening logging file " + missing),
                  std::string::npos)
            << l;
    // Drops the ten set-up reports so that the next count covers the single refused line.
    capture.clear();
    qc::deb("lost");
    const std::string text = capture.text();
    EXPECT_EQ(countOf(text, "] INTERNALERROR:"), 2u) << text;
    EXPECT_NE(text.find("Unable to log to file: File Closed"), std::string::npos) << text;
    // The refused line is quoted whole, stamp included, so its text still reaches the diagnostics.
    // The reason comes first and the quoted line after it.
    EXPECT_NE(text.find("The debugging message is '" +
                        std::string(norvane::testsupport::kFixedStamp) + " DEBUG:lost'"),
              std::string::npos)
        << text;
    EXPECT_LT(text.find("File Closed"), text.find("The debugging message is"));
}

TEST(Redirection, RefusedSetsAndMissingDirectoriesChangeNothing) {
    qorvelSettings::initByApp(false, std::nullopt);
    norvane::testsupport::DiagnosticsCapture capture;
    norvane::testsupport::TempDir dir;
    const std::string kept = dir.file("kept.txt", "old content");
    // Appending is off here, so opening the file would empty it; the old content shows that the
    // character set is checked first.
    EXPECT_THROW(qc::redirectSystemOutAndErrToFile(kept, false, true, std::string("NO-SUCH-SET")),
                 qorvel::commons::UnsupportedEncodingException);
    EXPECT_EQ(readFile(kept), "old content");
    EXPECT_THROW(qc::redirectSystemOutAndErrToFile(std::nullopt, false, true, std::string("UTF-8")),
                 std::invalid_argument);
    EXPECT_THROW(qc::redirectSystemOutAndErrToFile(kept, false, true, std::nullopt),
                 std::invalid_argument);
    const std::string missing = (dir.path() / "no" / "out.txt").string();
    // A file that cannot be opened is reported as a diagnostics line, whereas a missing argument
    // throws. The parent directory is not created.
    qc::redirectSystemOutAndErrToFile(missing, false, true, std::string("UTF-8"));
    EXPECT_EQ(capture.text(),
              norvane::testsupport::ierrLine("File " + missing + " not found for logging"));
    qc::redirectSystemOutAndErrToFile(dir.path().string(), false, true, std::string("UTF-8"));
    EXPECT_EQ(capture.lines().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(Redirection, EveryLineLandsInTheFileInOrderAndEncoded) {
    norvane::testsupport::TempDir dir;
    for (bool append : {false, true}) {
        // Both rounds start from a file that already holds one line, which must stay when
        // appending and go otherwise.
        const std::string out = dir.file("out.txt", "earlier\n");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            qorvelSettings::initByApp(false, std::nullopt);
            qc::redirectSystemOutAndErrToFile(out, append, true, std::string("ISO-8859-1"));
            // The two bytes of this UTF-8 letter become the single byte E9 in ISO-8859-1. The euro
            // sign in the next call has no place in that set and comes out as a question mark.
            qc::ierr("caf\xc3\xa9");
            qc::iwarn("\xe2\x82\xac");
            qc::o("plain");
            qc::printCurrentStackTrace();
            qc::o("last");
            // Ends the child without running destructors or flushing stream buffers. The shared
            // temporary directory is thus left to the parent, and whatever the file holds was
            // written by the calls themselves.
            std::_Exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const std::string text = readFile(out);
        const size_t start = append ? std::string("earlier\n").size() : 0;
        if (append) {
            EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
        } else {
            EXPECT_EQ(text.find("earlier"), std::string::npos);
        }
        const size_t e = text.find("] INTERNALERROR:caf\xe9\n");
        const size_t w = text.find("] WARN:?\n");
        const size_t p = text.find("\nplain\n");
        // Both searches include the newline before the word. With nothing in between, "last" would
        // be found 6 characters after "plain"; a distance above 7 needs at least one line with
        // text in it.
        const size_t l = text.find("\nlast\n");
        EXPECT_GE(e, start);
        ASSERT_NE(e, std::string::npos) << text;
        ASSERT_NE(w, std::string::npos) << text;
        ASSERT_NE(p, std::string::npos) << text;
        ASSERT_NE(l, std::string::npos) << text;
        EXPECT_LT(e, w);
        EXPECT_LT(w, p);
        // The stack trace sits between the plain lines.
        EXPECT_GT(l - p, std::string("\nplain\n").size()) << text;
    }
}
