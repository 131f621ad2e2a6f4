/*
 * Checks the life of monitorable threads in the process-wide registry and the status file that a
 * background writer makes from it. Threads enter the registry when created, leave it when they end
 * cleanly or are deregistered, and stay listed after ending with an error. Writer tests follow a
 * fixed handshake: wait until the writer has begun its timed wait, advance the manual clock by the
 * interval, then wait for passes() to rise before reading the file. Because the registry is
 * shared, each test has to leave it empty for the next one.
 */
#include "commons/csvhandler/qvCSVHandler.h"
#include "commons/monitorablethread/qvMonitorableThread.h"
#include "commons/monitorablethread/qvMonitorableThreads.h"
#include "commons/monitorablethread/qvMonitorableThreadsAlerter_File.h"
#include "commons/qorvelSettings.h"

#include "support/DiagnosticsCapture.h"
#include "support/Files.h"
#include "support/LocaleZone.h"
#include "support/Settings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using namespace qorvel::monitorablethread;
using qorvel::commons::qvManualClock;

namespace {

constexpr int64_t kWall = norvane::testsupport::kFixedMs;  // 2024-03-05 14:07:09 UTC

qvMonitorableThreads& registry() {
    return qvMonitorableThreads::getObj();
}

// A thread whose body runs until released, then returns or throws.
struct Held {
    std::promise<bool> release;  // true: throw
    std::shared_ptr<qvMonitorableThreadRunnableExecutor> thread;

    // Creating the thread also registers it, so a row for it exists before start() is called.
    Held(const std::string& name, int64_t silence, std::shared_ptr<qvManualClock> clock) {
        // The body keeps its own share of the future and so refers to nothing inside Held.
        auto released = std::make_shared<std::shared_future<bool>>(release.get_future().share());
        thread = qvMonitorableThread::create<qvMonitorableThreadRunnableExecutor>(
            silence,
            [released] {
                if (released->get())
                    throw std::runtime_error("boom");
            },
            name, std::move(clock));
    }
    // Call this at most once per Held, and not together with a direct release.set_value(), because
    // a promise accepts a single value and throws on a second. A failed ASSERT here leaves this
    // function but not the calling test.
    void end(bool withError) {
        release.set_value(withError);
        ASSERT_TRUE(thread->waitForEnd(10000));
    }
};

class MonitorableThreadRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        norvane::testsupport::freshSettings();
        // A row left behind by an earlier test would upset the exact row texts compared below, so
        // this stops at once instead.
        ASSERT_EQ(registry().getStatusOfAllStringsForNotification(), "");
    }
    std::shared_ptr<qvManualClock> clock = std::make_shared<qvManualClock>(kWall, 5);
    norvane::testsupport::DiagnosticsCapture capture;
};

using norvane::testsupport::readFile;

}  // namespace

TEST_F(MonitorableThreadRegistry, StatesRowsAndDump) {
    EXPECT_EQ(registry().debugDump(), "");
    Held idle("idle", 500, clock);
    EXPECT_EQ(idle.thread->getThreadStateAsCode(), qvMonitorableThreadStatus::NOTSTARTED);
    // The columns are name, state code, last heartbeat and permitted silence. A thread that has
    // not started has code 1 and heartbeat 0.
    EXPECT_EQ(registry().getStatusOfAllStringsForNotification(), "\"idle\",\"1\",\"0\",\"500\"\n");

    Held th1("th1", 10000, clock);
    th1.thread->start();
    // A thread object can be started once; the second call is refused and leaves the running body
    // alone.
    EXPECT_THROW(th1.thread->start(), std::logic_error);
    // start() may return before the new thread has got going, so wait for it before reading its
    // heartbeat.
    while (!th1.thread->threadHasStarted())
        std::this_thread::yield();
    // The body starts alive: its heartbeat is the start time, not 0.
    EXPECT_EQ(th1.thread->getThreadLastAliveTime(), kWall);
    clock->advance(1234);
    // The heartbeat takes the clock's present time: 1709647629123 + 1234 = 1709647630357.
    th1.thread->reportThreadIsAlive();
    EXPECT_EQ(registry().getStatusOfAllStringsForNotification(),
              "\"idle\",\"1\",\"0\",\"500\"\n\"th1\",\"2\",\"1709647630357\",\"10000\"\n");
    EXPECT_EQ(registry().debugDump(), "   :idle,Not started\n   :th1,Running\n");

    // A clean end removes the row without any call to deregisterThread(), as the dump below shows.
    th1.end(false);
    EXPECT_EQ(th1.thread->getThreadStateAsCode(), qvMonitorableThreadStatus::SHUTDOWNCLEANLY);
    EXPECT_EQ(th1.thread->getThreadStateAsString(), "Complete cleanly");
    EXPECT_EQ(registry().debugDump(), "   :idle,Not started\n");

    Held bad("bad", 7, clock);
    bad.thread->start();
    // A body that throws is reported and its row stays, so that a reader of the registry can still
    // see the failure. It therefore has to be deregistered by hand below.
    bad.end(true);
    EXPECT_NE(capture.text().find("INTERNALERROR:Thread bad has terminated with error\n"),
              std::string::npos);
    EXPECT_EQ(registry().debugDump(), "   :idle,Not started\n   :bad,Terminated due to error\n");

    registry().deregisterThread(*bad.thread);
    registry().deregisterThread(*idle.thread);
    idle.release.set_value(false);
}

TEST_F(MonitorableThreadRegistry, RegistryByIdentityAndRefusedTask) {
    // The two threads share a name and differ in permitted silence, 1 and 2, which shows whose row
    // is left after a removal.
    Held a("same", 1, clock);
    Held b("same", 2, clock);
    EXPECT_EQ(registry().getStatusOfAllStringsForNotification(),
              "\"same\",\"1\",\"0\",\"1\"\n\"same\",\"1\",\"0\",\"2\"\n");
    registry().deregisterThread(*b.thread);
    EXPECT_EQ(registry().getStatusOfAllStringsForNotification(), "\"same\",\"1\",\"0\",\"1\"\n");
    capture.clear();
    // Removal goes by object and not by name: the row of a, also called "same", must survive this
    // second attempt, which is merely reported.
    registry().deregisterThread(*b.thread);
    EXPECT_EQ(capture.text(), norvane::testsupport::ierrLine(
                                  "Did not find thread same in Monitorable threads list"));
    registry().deregisterThread(*a.thread);

    try {
        (void)qvMonitorableThread::create<qvMonitorableThreadRunnableExecutor>(
            1, std::function<void()>(), "none");
        FAIL() << "null task accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Target cannot be null for qvMonitorableThreadRunnableExecutor");
    }
    // The refused creation must not leave a row behind.
    EXPECT_EQ(registry().getStatusOfAllStringsForNotification(), "");
    a.release.set_value(false);
    b.release.set_value(false);
}

// The file byte for byte, written by the writer on a manual clock, in a German process locale.
TEST_F(MonitorableThreadRegistry, StatusFileBytes) {
    UErrorCode status = U_ZERO_ERROR;
    // German day and month names would show in the footer if it followed the default locale. The
    // expected text keeps the English "Tue Mar".
    icu::Locale::setDefault(icu::Locale::getGermany(), status);
    const std::string footer =
        "*** End of file, generated by MonitorableThreadsAlerter, at Tue Mar 05 14:07:10 UTC "
        "2024\r\n";
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::string rows;
    };
    // Inside a quoted field a quote is doubled, so q"x becomes "q""x", while a comma and a line
    // end are kept as they are.
    const Case cases[] = {
        {"no thread", {}, ""},
        {"two threads", {"th1", "th2"}, "\"th1\",\"1\",\"0\",\"10\"\n\"th2\",\"1\",\"0\",\"10\"\n"},
        {"quote, comma and line end in a name",
         {"q\"x", "a,\r\nb"},
         "\"q\"\"x\",\"1\",\"0\",\"10\"\n\"a,\r\nb\",\"1\",\"0\",\"10\"\n"},
    };
    norvane::testsupport::TempDir dir;
    for (const auto& c : cases) {
        // A new clock for each case starts the count of timed waits at 0, which the loop below
        // relies on.
        auto manual = std::make_shared<qvManualClock>(kWall, 0);
        std::vector<std::unique_ptr<Held>> threads;
        for (const auto& n : c.names)
            threads.push_back(std::make_unique<Held>(n, 10, manual));
        const std::string path = (dir.path() / "status.csv").string();
        {
            qvMonitorableThreadsAlerter_File writer(path, 1000, manual);
            // Advancing before the writer has begun its wait could move the clock too early, and
            // the interval would then be counted from the later time.
            while (manual->timedWaitsBegun() == 0)
                std::this_thread::yield();
            // At 999 ms of 1,000 nothing may be written yet. The short real sleep gives a writer
            // that wakes too early the chance to show it.
            manual->advance(999);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(writer.passes(), 0) << c.what << ": wrote before its interval";
            manual->advance(1);
            while (writer.passes() == 0)
                std::this_thread::yield();
        }
        // The rows are followed by an empty CRLF line and then the footer; without rows the file
        // is the footer alone. The path is the same in each case, so this also shows that the
        // earlier contents are replaced.
        EXPECT_EQ(readFile(path), c.rows + (c.rows.empty() ? "" : "\r\n") + footer) << c.what;
        for (auto& t : threads) {
            registry().deregisterThread(*t->thread);
            t->release.set_value(false);
        }
    }
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path())->path().filename(), "status.csv")
        << "no temporary file left behind";
}

// The footer's zone is the zone database's abbreviation for the instant of writing.
TEST_F(MonitorableThreadRegistry, StatusFileFooterNamesTheZone) {
    // The instant is 14:07:10 UTC in each case: one hour ahead gives 15:07:10, five and a half
    // hours ahead 19:37:10, and five hours behind 09:07:10.
    struct Case {
        const char* zone;
        const char* stamp;
    } cases[] = {
        {"Europe/Berlin", "Tue Mar 05 15:07:10 CET 2024"},
        {"Asia/Kolkata", "Tue Mar 05 19:37:10 IST 2024"},
        {"America/New_York", "Tue Mar 05 09:07:10 EST 2024"},
    };
    norvane::testsupport::TempDir dir;
    for (const auto& c : cases) {
        // The zone has to stay in force until the writer has finished its pass, so this object
        // outlives the writer's block.
        norvane::testsupport::LocaleZone zone(c.zone);
        auto manual = std::make_shared<qvManualClock>(kWall, 0);
        const std::string path = (dir.path() / "status.csv").string();
        {
            qvMonitorableThreadsAlerter_File writer(path, 1000, manual);
            while (manual->timedWaitsBegun() == 0)
                std::this_thread::yield();
            manual->advance(1000);
            while (writer.passes() == 0)
                std::this_thread::yield();
        }
        EXPECT_EQ(readFile(path),
                  std::string("*** End of file, generated by MonitorableThreadsAlerter, at ") +
                      c.stamp + "\r\n")
            << c.zone;
    }
}

// A quote in one name must not hide the dead thread beside it from a reader of the file.
TEST_F(MonitorableThreadRegistry, QuoteInNameKeepsDeadThreadVisible) {
    Held quoted("q\"x", 10, clock);
    Held dead("dead", 10, clock);
    dead.thread->start();
    dead.end(true);
    const std::string text = qvMonitorableThreadsAlerter_File::statusFileText(
        registry().getStatusOfAllStringsForNotification(), kWall);
    auto table = qorvel::csvhandler::qvCSVHandler::ParseCSV(text);
    // The blank line and footer after the rows may be parsed as rows too, so the count is only a
    // lower bound.
    ASSERT_GE(table->noOfRows(), 2);
    EXPECT_EQ(table->getCellSafe(0, 0), "q\"x");
    EXPECT_EQ(table->getCellSafe(1, 0), "dead");
    // Code 4 marks a thread that ended with an error. Were the quote in the first name not
    // doubled, the parser could run on into this row and hide it.
    EXPECT_EQ(table->getCellSafe(1, 1), "4");
    registry().deregisterThread(*quoted.thread);
    registry().deregisterThread(*dead.thread);
    quoted.release.set_value(false);
}

TEST_F(MonitorableThreadRegistry, LinkedPathIsWrittenAtItsTarget) {
    norvane::testsupport::TempDir dir;
    std::filesystem::create_directory(dir.path() / "real");
    const auto link = dir.path() / "status.csv";
    // The link target is relative, so it is resolved from the directory holding the link, not from
    // the working directory.
    std::filesystem::create_symlink("real/status.csv", link);
    auto manual = std::make_shared<qvManualClock>(kWall, 0);
    {
        qvMonitorableThreadsAlerter_File writer(link.string(), 100, manual);
        while (manual->timedWaitsBegun() == 0)
            std::this_thread::yield();
        manual->advance(100);
        while (writer.passes() == 0)
            std::this_thread::yield();
    }
    // The link must still be a link: a writer that replaced the path itself would leave a plain
    // file here and nothing in the real directory.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(readFile((dir.path() / "real/status.csv").string()).find("*** End of file"),
              std::string::npos);
}

TEST_F(MonitorableThreadRegistry, UnwritablePathReportsEachPass) {
    auto manual = std::make_shared<qvManualClock>(kWall, 0);
    qvMonitorableThreadsAlerter_File writer("/nonexistent-dir/status.csv", 100, manual);
    for (int pass = 1; pass <= 2; ++pass) {
        // Before each advance the writer must be waiting again, so pass 1 needs one wait begun and
        // pass 2 needs two.
        while (manual->timedWaitsBegun() < pass)
            std::this_thread::yield();
        manual->advance(100);
        // passes() counts failed passes too; otherwise this loop would not end.
        while (writer.passes() < pass)
            std::this_thread::yield();
    }
    // The writer is stopped before the lines are counted, so no further pass can add to them.
    writer.shutdown();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    // A search with rfind from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    for (const auto& l : lines)
        EXPECT_EQ(l.rfind("[" + std::string(norvane::testsupport::kFixedStamp) +
                              "] INTERNALERROR:Unable to save monitoring output file:",
                          0),
                  0u)
            << l;
    // An interval of 0 is refused.
    EXPECT_THROW(qvMonitorableThreadsAlerter_File("x", 0, manual), std::invalid_argument);
}
