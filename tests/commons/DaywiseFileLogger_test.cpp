// Day logger: file names, headings, line ends, flush counts, failed names and the midnight
// switch-over on a manual clock.
#include "commons/DaywiseFileLogger.h"
#include "commons/qorvelSettings.h"

#include "support/DiagnosticsCapture.h"
#include "support/Files.h"
#include "support/Settings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace qorvel::commons;
namespace fs = std::filesystem;

namespace {

// 2024-12-16 and 2024-12-17, UTC (DiagnosticsCapture makes UTC the default zone).
constexpr int64_t kDay16 = 1734307200000LL;
constexpr int64_t kDay17 = kDay16 + 86400000LL;
constexpr int64_t kMinute = 60000;

using norvane::testsupport::readFile;

// Waits (briefly, in real time) until the logger's thread has completed n cycles.
void awaitCycles(const DaywiseFileLogger& logger, int64_t n) {
    // At most 5000 sleeps of one millisecond, so a stalled thread fails the test instead of
    // hanging it. The count is the logger's running total, so callers pass 1, 2, 3 in turn, not
    // the number of further cycles.
    for (int i = 0; i < 5000 && logger.getCycleCount() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(logger.getCycleCount(), n);
}

// The settings are read (and their missing file reported) before any line is captured.
struct SettingsRead {
    SettingsRead() { norvane::testsupport::freshSettings(); }
};

class DaywiseFileLoggerTest : public ::testing::Test {
protected:
    // Must stay ahead of diag: members are built in the order of declaration, and otherwise the
    // report of the missing settings file would be among the captured lines.
    SettingsRead settingsRead;
    norvane::testsupport::DiagnosticsCapture diag;
    norvane::testsupport::TempDir dir;
    std::shared_ptr<qvManualClock> clock = std::make_shared<qvManualClock>(kDay16 + 10 * 3600000LL);
    fs::path file(const std::string& name) const { return dir.path() / name; }
    // Searches the whole line because a time stamp stands before the INTERNALERROR mark. A longer
    // start text narrows the count to one file name.
    int countReports(const std::string& start) {
        int n = 0;
        for (const auto& l : diag.lines())
            if (l.find("INTERNALERROR:" + start) != std::string::npos)
                ++n;
        return n;
    }
};

TEST_F(DaywiseFileLoggerTest, NewFileGetsHeadingOnceAndReopenedFileAppends) {
    {
        DaywiseFileLogger logger(clock);
        // With the remaining arguments left out, the file is opened at once, lines end in CR LF
        // and each one is flushed. The name is the prefix, the date as yyMMdd and the extension.
        logger.init(std::string("HEAD"), dir.path().string(), "dbg", "log");
        EXPECT_EQ(logger.getFile(), file("dbg241216.log").string());
        logger.logData("one");
        EXPECT_EQ(readFile(file("dbg241216.log")), "HEAD\r\none\r\n");  // flushed after every line
        logger.shutDown();
    }
    DaywiseFileLogger again(clock);
    // This logger finds a file that already has lines, so it appends and skips the heading. It
    // asks for bare LF, which affects just its own line.
    again.init(std::string("HEAD"), dir.path().string(), "dbg", "log", false, true, 1);
    again.logData("two");
    EXPECT_EQ(readFile(file("dbg241216.log")), "HEAD\r\none\r\ntwo\n");
}

TEST_F(DaywiseFileLoggerTest, HeadingForms) {
    struct Case {
        std::optional<std::string> heading;
        bool onlyLF;
        std::string expected;
    } cases[] = {
        {std::nullopt, false, "x\r\n"},
        {std::string(), false, "\r\nx\r\n"},
        {std::string("H"), true, "H\nx\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case needs its own file, since a heading is not repeated in one that already has
        // lines.
        std::string prefix = "p" + std::to_string(n++) + "_";
        DaywiseFileLogger logger(clock);
        logger.init(c.heading, dir.path().string(), prefix, "txt", false, c.onlyLF, 1);
        logger.logData("x");
        logger.shutDown();
        EXPECT_EQ(readFile(file(prefix + "241216.txt")), c.expected) << prefix;
    }
}

TEST_F(DaywiseFileLoggerTest, LinesReachTheFileEveryThirdWrite) {
    DaywiseFileLogger logger(clock);
    logger.init(std::nullopt, dir.path().string(), "f", "log", false, true, 3);
    const fs::path p = file("f241216.log");
    const size_t expectedSize[] = {0, 0, 9, 9, 9, 18, 18};
    for (int i = 0; i < 7; ++i) {
        logger.logData("ab");  // "ab\n"
        EXPECT_EQ(fs::file_size(p), expectedSize[i]) << "after line " << i + 1;
    }
    EXPECT_EQ(logger.getNoOfDirtyWrites(), 1);
    logger.flushNow();
    EXPECT_EQ(logger.getNoOfDirtyWrites(), 0);
    EXPECT_EQ(fs::file_size(p), 21u);
}

TEST_F(DaywiseFileLoggerTest, ZeroOrNegativeCountFlushesOnlyOnRequest) {
    for (int32_t every : {0, -4}) {
        std::string prefix = "n" + std::to_string(every + 10);
        DaywiseFileLogger logger(clock);
        logger.init(std::nullopt, dir.path().string(), prefix, "log", false, true, every);
        // Twenty lines of 5 bytes stay in the buffer, since zero and negative counts both turn off
        // flushing by count.
        for (int i = 0; i < 20; ++i)
            logger.logData("line");
        const fs::path p = file(prefix + "241216.log");
        EXPECT_EQ(fs::file_size(p), 0u);
        logger.flushNow();
        EXPECT_EQ(fs::file_size(p), 100u);
        logger.logData("tail");
        logger.shutDown();  // closing flushes
        EXPECT_EQ(fs::file_size(p), 105u);
    }
}

TEST_F(DaywiseFileLoggerTest, UnopenableNamesAreSkippedWithOneReportEach) {
    // A directory that already has the name makes opening it as a file fail; the logger then goes
    // on to the same name with _1, then _2.
    fs::create_directory(file("dbg241216.log"));
    fs::create_directory(file("dbg241216_1.log"));
    DaywiseFileLogger logger(clock);
    logger.init(std::string("H"), dir.path().string(), "dbg", "log");
    logger.logData("x");
    EXPECT_EQ(logger.getFile(), file("dbg241216_2.log").string());
    EXPECT_EQ(readFile(file("dbg241216_2.log")), "H\r\nx\r\n");
    EXPECT_EQ(countReports("Error opening logging file " + file("dbg241216.log").string() + ":"),
              1);
    EXPECT_EQ(countReports("Error opening logging file " + file("dbg241216_1.log").string() + ":"),
              1);
    EXPECT_EQ(countReports("Error opening logging file "), 2);
}

TEST_F(DaywiseFileLoggerTest, MissingDirectoryTriesTenNamesThenRefusesLines) {
    DaywiseFileLogger logger(clock);
    const std::string missing = (dir.path() / "nope").string();
    // init does not throw when no name can be opened. It tries the plain name and _1 to _9, ten in
    // all, and leaves the logger closed, so the caller learns of it at the first line.
    logger.init(std::nullopt, missing, "dbg", "log");
    EXPECT_FALSE(logger.isFileOpen());
    EXPECT_EQ(countReports("Error opening logging file "), 10);
    EXPECT_EQ(countReports("Error opening logging file " + missing + "/dbg241216_9.log:"), 1);
    try {
        logger.logData("lost");
        FAIL();
    } catch (const DaywiseFileLoggerFileClosedManuallyException& e) {
        EXPECT_STREQ(e.what(), "Unable to log to file: File Closed");
    }
}

TEST_F(DaywiseFileLoggerTest, LazyLoggerOpensOnFirstLineAndAfterShutDown) {
    DaywiseFileLogger lazy(clock);
    lazy.init(std::string("H"), dir.path().string(), "lz", "log", true);
    EXPECT_FALSE(fs::exists(file("lz241216.log")));
    lazy.logData("a");
    lazy.shutDown();
    lazy.logData("b");
    EXPECT_EQ(readFile(file("lz241216.log")), "H\r\na\r\nb\r\n");

    DaywiseFileLogger eager(clock);
    eager.init(std::nullopt, dir.path().string(), "eg", "log");
    eager.shutDown();
    EXPECT_THROW(eager.logData("c"), DaywiseFileLoggerFileClosedManuallyException);
}

TEST_F(DaywiseFileLoggerTest, LazyLoggerWithoutAnyOpenableNameFailsTheLine) {
    DaywiseFileLogger lazy(clock);
    lazy.init(std::nullopt, (dir.path() / "nope").string(), "lz", "log", true);
    // A lazy logger opens its file within logData, so the caller gets the error of that attempt,
    // not the file-closed exception of an eager logger.
    EXPECT_THROW(lazy.logData("a"), FileIOError);
    EXPECT_EQ(countReports("Error opening logging file "), 10);
}

TEST_F(DaywiseFileLoggerTest, SwitchesOnceInTheMidnightWindow) {
    clock->setWall(kDay17 - kMinute);  // 23:59
    DaywiseFileLogger logger(clock);
    logger.init(std::string("H"), dir.path().string(), "d", "log", false, true, 0);
    // Makes sure that a cycle has run at 23:59. Otherwise the first one could come after the clock
    // jumps, and the counts awaited below would not match their times.
    awaitCycles(logger, 1);
    logger.logData("late");

    clock->advance(kMinute + 10000);  // 00:00:10, a new day
    awaitCycles(logger, 2);
    EXPECT_EQ(logger.getFile(), file("d241217.log").string());
    EXPECT_EQ(readFile(file("d241216.log")), "H\nlate\n");  // flushed by the close
    logger.logData("early");

    clock->advance(50000);  // 00:01:00, same day: no second switch, the line stays buffered
    awaitCycles(logger, 3);
    // Another switch would close the file and thereby flush it. With a flush count of 0, the empty
    // file read next proves that none took place.
    clock->advance(50000);  // 00:01:50
    awaitCycles(logger, 4);
    EXPECT_EQ(readFile(file("d241217.log")), "");  // heading and line still in the buffer
    logger.shutDown();
    EXPECT_EQ(readFile(file("d241217.log")), "H\nearly\n");
}

TEST_F(DaywiseFileLoggerTest, StartedInsideTheWindowReopensTheSameFileWithoutSecondHeading) {
    clock->setWall(kDay17 + kMinute);  // 00:01
    DaywiseFileLogger logger(clock);
    logger.init(std::string("H"), dir.path().string(), "w", "log", false, true, 0);
    // The thread may finish its first cycle before or after this line is written; the expected
    // content is the same for both.
    logger.logData("before");
    awaitCycles(logger, 1);  // the first cycle switches (new day of the month for this logger)
    logger.logData("after");
    logger.shutDown();
    EXPECT_EQ(readFile(file("w241217.log")), "H\nbefore\nafter\n");
}

TEST_F(DaywiseFileLoggerTest, LazyLoggerStaysClosedAfterTheSwitchUntilTheNextLine) {
    clock->setWall(kDay17 - kMinute);
    DaywiseFileLogger logger(clock);
    logger.init(std::nullopt, dir.path().string(), "z", "log", true, true, 1);
    logger.logData("old");
    awaitCycles(logger, 1);
    // From 23:59 this leads to 00:01 on the 17th. The cycle closes the old file, but a lazy logger
    // creates the next one only when a line arrives.
    clock->advance(2 * kMinute);
    awaitCycles(logger, 2);
    EXPECT_FALSE(logger.isFileOpen());
    EXPECT_FALSE(fs::exists(file("z241217.log")));
    logger.logData("new");
    EXPECT_EQ(readFile(file("z241217.log")), "new\n");
}

TEST_F(DaywiseFileLoggerTest, ReportsAreWrittenOutsideTheLoggersLock) {
    // The diagnostics' debug sink writes through the logger; an opening report made while the
    // logger held its lock would deadlock here.
    fs::create_directory(file("s241216.log"));
    DaywiseFileLogger logger(clock);
    // Lazy, so that the failed opening and its report happen inside logData.
    logger.init(std::nullopt, dir.path().string(), "s", "log", true, true, 1);
    qorvel::commons::qorvelComn::setOutputWriter([&logger](std::string_view line) {
        std::string l(line);
        // logData adds its own line end, so the one in the report is cut off first.
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        logger.logData("diag:" + l);
    });
    logger.logData("first");
    // The writer holds a reference to the local logger, so it must go before the logger does. It
    // also goes before shutDown, because a report arriving later would make this lazy logger open
    // its file again.
    qorvel::commons::qorvelComn::setOutputWriter(nullptr);
    logger.shutDown();
    const std::string content = readFile(file("s241216_1.log"));
    EXPECT_NE(content.find("first\n"), std::string::npos);
    EXPECT_NE(content.find("diag:[" + std::string(norvane::testsupport::kFixedStamp) +
                           "] INTERNALERROR:Error opening logging file"),
              std::string::npos);
}

}  // namespace
