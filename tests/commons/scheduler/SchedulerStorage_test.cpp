// The storage file "scheduler.properties": lazy load, values, the rewrite after every change,
// failures, and stored last-run times surviving a restart of the scheduler.
#include "commons/PropertiesCodec.h"
#include "commons/scheduler/TestSchedulerStorage.h"
#include "commons/scheduler/qvScheduler.h"
#include "commons/scheduler/qvSchedulerDTask.h"
#include "commons/scheduler/qvSchedulerDTimeKinds.h"

#include "SimClock.h"
#include "support/DiagnosticsCapture.h"
#include "support/Fifo.h"
#include "support/Files.h"
#include "support/LocaleZone.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using namespace qorvel::scheduler;
using qorvel::commons::qvManualClock;

// The trailing 500 ms never show in a saved file, because its date line stops at whole seconds.
// The same value is what a lookup answers when it finds no usable stored time.
constexpr int64_t kNow = 1709647389500;  // Tue Mar 05 14:03:09 UTC 2024

using norvane::testsupport::readFile;

// Each test gets an empty directory, so no storage file exists until the test or the storage
// creates one. The order of the members matters: path is built from dir, which has to be
// constructed first. The shared clock stays at kNow, which makes the date line of a saved file
// predictable to the letter.
class StorageFile : public ::testing::Test {
protected:
    norvane::testsupport::DiagnosticsCapture capture;  // UTC, US English
    norvane::testsupport::TempDir dir;
    std::string path = (dir.path() / "scheduler.properties").string();
    std::shared_ptr<qvManualClock> clock = std::make_shared<qvManualClock>(kNow);
};

TEST_F(StorageFile, MissingFileThenValuesAndRewrite) {
    TestSchedulerStorage storage(path, clock);
    EXPECT_EQ(storage.getPersistentLastRunTime("Daily", "ed1").getTime(), kNow);
    // The first lookup triggers the load, and a missing file counts as an empty one: a single
    // message, no exception.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"File not found, but going ahead with empty prop"}));
    storage.setPersistentLastRunTime("Every Year", "ey1", Date(-5));
    storage.setPersistentLastRunTime("Daily", "ed1", Date(1722729600000));
    // A key is the task name, a hyphen and the time's name, with the blank escaped by a backslash.
    // Entries stand in the order in which they were set. The earlier lookup of Daily-ed1 left no
    // entry behind, or that key would come first.
    EXPECT_EQ(readFile(path),
              "#Tue Mar 05 14:03:09 UTC 2024\n"
              "Every\\ Year-ey1=-5\n"
              "Daily-ed1=1722729600000\n");
    EXPECT_EQ(storage.getPersistentLastRunTime("Every Year", "ey1").getTime(), -5);
    // A task a-b with a time c and a task a with a time b-c share one key.
    storage.setPersistentLastRunTime("a-b", "c", Date(7));
    // Both pairs join to "a-b-c", so the second lookup finds the 7 stored by the first.
    EXPECT_EQ(storage.getPersistentLastRunTime("a", "b-c").getTime(), 7);
}

// One optional sign followed by digits counts as a number, so "+42" reads as 42 and "+-1" does
// not. The twenty nines exceed the 64-bit maximum of 9223372036854775807 and are refused rather
// than clipped. The time "absent" has no line in the file and gets the same answer as an
// unreadable value.
TEST_F(StorageFile, ValuesThatAreNotNumbersReadAsNow) {
    dir.file("scheduler.properties",
             "#comment\n"
             "T-z=0\n"
             "T-neg=-42\n"
             "T-plus=+42\n"
             "T-empty=\n"
             "T-word=soon\n"
             "T-frac=1.5\n"
             "T-big=99999999999999999999\n"
             "T-double=+-1\n");
    TestSchedulerStorage storage(path, clock);
    struct Case {
        const char* time;
        int64_t want;
    } cases[] = {{"z", 0},       {"neg", -42},  {"plus", 42},     {"empty", kNow}, {"word", kNow},
                 {"frac", kNow}, {"big", kNow}, {"double", kNow}, {"absent", kNow}};
    for (const auto& c : cases)
        EXPECT_EQ(storage.getPersistentLastRunTime("T", c.time).getTime(), c.want) << c.time;
}

TEST_F(StorageFile, SettingOnePairRewritesEveryOther) {
    dir.file("scheduler.properties", "#old\nMonthly-em1=100\nMonthly-em2=200\n");
    TestSchedulerStorage storage(path, clock);
    // The set is the first call on this storage, so it has to load the file before it saves, or
    // em2 would be lost. The old comment line gives way to the new date line, while em1 keeps its
    // place ahead of em2.
    storage.setPersistentLastRunTime("Monthly", "em1", Date(111));
    EXPECT_EQ(readFile(path), "#Tue Mar 05 14:03:09 UTC 2024\nMonthly-em1=111\nMonthly-em2=200\n");
}

// A file that exists but cannot be read keeps its entries: nothing is saved over it, the load
// is tried again, and what was set meanwhile is saved once it has been read.
class FailingReads : public TestSchedulerStorage {
public:
    using TestSchedulerStorage::TestSchedulerStorage;
    // The number of coming reads that fail; each failing read takes one off, and at zero the real
    // file is read.
    int failuresLeft = 0;

protected:
    // Replaces the read step of the base class, so a test can make the load fail while the file
    // itself stays intact and readable for comparison.
    Entries readFile(const std::string& p) override {
        if (failuresLeft > 0) {
            --failuresLeft;
            throw qorvel::commons::FileIOError(p + " (Input/output error)");
        }
        return TestSchedulerStorage::readFile(p);
    }
};

TEST_F(StorageFile, UnreadableFileIsNeverSavedOver) {
    const std::string original = "#old\nDaily-ed1=100\nDaily-ed2=200\n";
    dir.file("scheduler.properties", original);
    FailingReads storage(path, clock);
    // Two failures are armed and two messages are counted at the end, so each failed read reports
    // once.
    storage.failuresLeft = 2;
    EXPECT_EQ(storage.getPersistentLastRunTime("Daily", "ed1").getTime(), kNow);
    // The file holds 200 for ed2 and this sets 222 while the file is still unread. The new time
    // stays in memory; at the merge it wins over the 200, and ed1 keeps its 100 from the file.
    storage.setPersistentLastRunTime("Daily", "ed2", Date(222));
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(storage.getPersistentLastRunTime("Daily", "ed2").getTime(), 222);
    // Third call: the file is read, the pending time merged and saved.
    EXPECT_EQ(storage.getPersistentLastRunTime("Daily", "ed1").getTime(), 100);
    EXPECT_EQ(readFile(path), "#Tue Mar 05 14:03:09 UTC 2024\nDaily-ed1=100\nDaily-ed2=222\n");
    // Taken once, so that begin and end belong to the same vector.
    const auto lines = capture.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "IO Exception, the stored times are kept and read again at the next call"),
              2);
}

// Root reads a file of mode 000: as root, the storage runs in a child that has become "nobody",
// who owns the directory (and so could replace the file).
TEST_F(StorageFile, FileWithoutReadPermissionIsNeverSavedOver) {
    const std::string original = "#old\nDaily-ed1=100\n";
    dir.file("scheduler.properties", original);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    // The storage is created inside the lambda, so its load and its attempted save run under
    // whichever user executes it. The 0 is the result expected back from the forked run.
    const auto save = [&] {
        TestSchedulerStorage storage(path, clock);
        storage.setPersistentLastRunTime("Daily", "ed2", Date(222));
        return 0;
    };
    if (const auto user = norvane::testsupport::unprivilegedUserForRoot()) {
        norvane::testsupport::giveTo(*user, dir.path());
        EXPECT_EQ(norvane::testsupport::runForkedAs(*user, save), 0);
    } else {
        // Without root rights, mode 000 already stops the read, so no other user is needed.
        save();
    }
    ::chmod(path.c_str(), 0644);
    // Comparable only because the mode was put back just before; with mode 000 this read could
    // fail as well.
    EXPECT_EQ(readFile(path), original);
}

// The parent directory does not exist, so the file can be neither found nor written. The set still
// returns normally, and the later lookup is answered from memory. The message is searched for in
// the list because a missing file brings a message of its own.
TEST_F(StorageFile, SaveFailureIsReportedAndTheValueKept) {
    TestSchedulerStorage storage((dir.path() / "no-such-dir" / "scheduler.properties").string(),
                                 clock);
    storage.setPersistentLastRunTime("Daily", "ed1", Date(5));
    EXPECT_EQ(storage.getPersistentLastRunTime("Daily", "ed1").getTime(), 5);
    const auto lines = capture.lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Unable to save file: times will not be persistent"),
        lines.end());
}

TEST_F(StorageFile, MalformedEscapeReachesTheCaller) {
    dir.file("scheduler.properties", "Daily-ed1=\\u12\n");
    TestSchedulerStorage storage(path, clock);
    EXPECT_THROW((void)storage.getPersistentLastRunTime("Daily", "ed1"),
                 qorvel::commons::PropertiesFormatError);
}

// The same broken file met by a set raises nothing: the failure becomes a message, the file stays
// as it was and the 222 waits in memory until a load succeeds.
TEST_F(StorageFile, MalformedEscapeAtASetIsAFailedSave) {
    dir.file("scheduler.properties", "Daily-ed1=\\u12\n");
    TestSchedulerStorage storage(path, clock);
    storage.setPersistentLastRunTime("Daily", "ed2", Date(222));
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"Unable to save file: times will not be persistent"}));
    EXPECT_EQ(readFile(path), "Daily-ed1=\\u12\n");
    // Repaired: the next call reads it and saves the time kept meanwhile.
    dir.file("scheduler.properties", "Daily-ed1=100\n");
    EXPECT_EQ(storage.getPersistentLastRunTime("Daily", "ed1").getTime(), 100);
    EXPECT_EQ(readFile(path), "#Tue Mar 05 14:03:09 UTC 2024\nDaily-ed1=100\nDaily-ed2=222\n");
}

// Whatever stands at the path, no call blocks and nothing is saved over it; once a valid file
// is back it is read.
TEST_F(StorageFile, OnlyBoundedRegularFilesAreRead) {
    const struct {
        const char* what;
        std::function<void()> put;
    } cases[] = {
        {"a FIFO", [&] { norvane::testsupport::makeFifo(path); }},
        {"a link to an endless device",
         [&] { std::filesystem::create_symlink("/dev/zero", path); }},
        {"a file beyond the limit",
         [&] {
             // The file is 12 bytes over the limit, the length of its first line. That line is
             // valid, so an answer of 1 instead of kNow would show that the start of an oversized
             // file had been used.
             dir.file("scheduler.properties",
                      "Daily-ed1=1\n" + std::string(TestSchedulerStorage::kMaxFileBytes, '#'));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears away the regular file that the previous case ended with; on the first pass there
        // is nothing to remove.
        std::filesystem::remove(path);
        c.put();
        // Messages of the previous case must go, since the check below looks at the first line
        // only.
        capture.clear();
        TestSchedulerStorage storage(path, clock);
        EXPECT_TRUE(norvane::testsupport::returnsWithoutBlockingOn(path, [&] {
            EXPECT_EQ(storage.getPersistentLastRunTime("Daily", "ed1").getTime(), kNow);
            storage.setPersistentLastRunTime("Daily", "ed2", Date(222));
        }));
        EXPECT_EQ(capture.lines().at(0),
                  "IO Exception, the stored times are kept and read again at the next call");
        // symlink_status does not follow links, so the link is seen as a link. Both sides are
        // booleans: the path must be a regular file for the oversized case and must not be one for
        // the FIFO and the link.
        EXPECT_EQ(
            std::filesystem::symlink_status(path).type() == std::filesystem::file_type::regular,
            std::string(c.what) == "a file beyond the limit");
        // Without the removal, the valid text would be written into the FIFO or through the link
        // to the device.
        std::filesystem::remove(path);
        dir.file("scheduler.properties", "Daily-ed1=100\n");
        // The storage that failed before is asked again, so the 222 set during the failure has to
        // appear in the file next to the 100.
        EXPECT_EQ(storage.getPersistentLastRunTime("Daily", "ed1").getTime(), 100);
        EXPECT_EQ(readFile(path), "#Tue Mar 05 14:03:09 UTC 2024\nDaily-ed1=100\nDaily-ed2=222\n");
    }
}

TEST_F(StorageFile, LinkedFileIsSavedAtItsTargetAndStaysALink) {
    std::filesystem::create_directory(dir.path() / "real");
    dir.file("real/scheduler.properties", "Daily-ed1=100\n");
    // A relative target is resolved from the directory of the link, which is dir, so it leads to
    // the file created above.
    std::filesystem::create_symlink("real/scheduler.properties", path);
    TestSchedulerStorage storage(path, clock);
    storage.setPersistentLastRunTime("Daily", "ed2", Date(222));
    // A save that renamed a new file onto path would turn the link into a plain file and leave the
    // target outdated.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(readFile((dir.path() / "real/scheduler.properties").string()),
              "#Tue Mar 05 14:03:09 UTC 2024\nDaily-ed1=100\nDaily-ed2=222\n");
}

// A daily time fired by one scheduler is not fired again that day by the next one reading the
// same file; the next day it fires again.
TEST_F(StorageFile, LastRunTimesSurviveARestart) {
    norvane::testsupport::LocaleZone zone("Europe/Berlin");
    const int64_t start = qvSchedulerComn::EncodeDateTime(2024, 8, 4, 10, 0, 0).getTime();
    // Each call builds a new clock, scheduler, storage and task, which stands for a restart: only
    // the file carries anything over. The result is the text stored for Daily-ed1, read straight
    // from disk.
    auto runScheduler = [&](int64_t from, int64_t until) {
        auto simClock = std::make_shared<norvane::testsupport::SimClock>(from);
        auto s = qvScheduler::create(simClock);
        simClock->watch(s.get());
        s->initStorage(std::make_shared<TestSchedulerStorage>(path, simClock));
        struct Nothing : qvSchedulerRunnableTask {
            std::shared_ptr<qvSchedulerRunResult> run(qvSchedulerDTask&,
                                                      qvSchedulerDTime&) override {
                return nullptr;
            }
        };
        auto task = std::make_shared<qvSchedulerDTask>("Daily", std::make_shared<Nothing>(), s);
        auto t = std::make_shared<qvSchedulerDTime_EveryDay>("ed1");
        t->Sun = t->Mon = true;
        t->Hours = 10;
        t->Mins = 5;
        task->addTime(t);
        s->addTask(task);
        EXPECT_TRUE(simClock->runUntil(until));
        return qorvel::commons::PropertiesCodec::get(
            qorvel::commons::PropertiesCodec::loadFile(path), "Daily-ed1");
    };
    dir.file("scheduler.properties", "Daily-ed1=0\n");
    const int64_t fired = start + 5 * 60'000;
    EXPECT_EQ(runScheduler(start, start + 3'600'000), std::to_string(fired));
    // This run covers 12:00 to 13:00 on the same Sunday. The 10:05 time has passed and would be
    // made up for if the stored run were ignored, so an unchanged value shows that nothing fired.
    EXPECT_EQ(runScheduler(start + 7'200'000, start + 10'800'000), std::to_string(fired));
    const int64_t nextDay = qvSchedulerComn::EncodeDateTime(2024, 8, 5, 9, 0, 0).getTime();
    // Monday's run starts at 09:00, and 65 minutes later it is 10:05.
    EXPECT_EQ(runScheduler(nextDay, nextDay + 7'200'000), std::to_string(nextDay + 65 * 60'000));
}

}  // namespace
