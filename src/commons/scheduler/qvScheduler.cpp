/*
 * Drives the tasks from one clock thread, with a further thread for each firing. A pass holds
 * gLock from reaping ended runners to the last task; the wait between passes releases it, which is
 * when runners can register completions and other threads can change the list. startRunner puts a
 * runner into gRunners, the runner sets gEnded as its last act, and a later pass joins and drops
 * it. shutdown sets a flag that the loops test between passes, while the destructor also cuts the
 * wait short and joins the clock thread before the runners.
 */
#include "commons/scheduler/qvScheduler.h"
#include "commons/qvAsciiMath.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelError.h"
#include "commons/scheduler/qvSchedulerBrokenTime.h"
#include "commons/scheduler/qvSchedulerDTask.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace qorvel::scheduler {

namespace qc = commons::qorvelComn;

namespace {

using commons::floorDiv;

// Marks that no simulated time exists. Zero would not do, as it is a valid time, the epoch itself.
constexpr int64_t kNoFakeTime = std::numeric_limits<int64_t>::min();
constexpr int64_t kWeekMs = 604'800'000;

// A failure that no caller can receive: its description and trace on standard error.
void reportOnStdErr(const char* what, const std::exception_ptr& e) {
    std::string text;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        text = qc::getStackTraceAsString(ex);
    } catch (...) {
        text = "unknown exception";
    }
    std::cerr << what << '\n' << text << std::endl;
}

}  // namespace

// ---- qvSchedulerTaskRunner ----

qvSchedulerTaskRunner::qvSchedulerTaskRunner(qvScheduler& scheduler,
                                             std::shared_ptr<qvSchedulerDTask> parent,
                                             std::shared_ptr<qvSchedulerDTime> firingTime,
                                             std::shared_ptr<const qvSchedulerBrokenTime> currTime,
                                             std::shared_ptr<qvSchedulerRunnableTask> runnableTask)
    : gScheduler(scheduler),
      gParent(std::move(parent)),
      gFiringTime(std::move(firingTime)),
      gCurrTime(std::move(currTime)),
      gRunnableTask(std::move(runnableTask)) {}

void qvSchedulerTaskRunner::start() {
    // The thread uses this object through a bare pointer, so the runner must stay in gRunners
    // until it has been joined.
    gThread = std::thread([this] { run(); });
}

void qvSchedulerTaskRunner::join() {
    if (gThread.joinable())
        gThread.join();
}

void qvSchedulerTaskRunner::run() {
    std::shared_ptr<qvSchedulerRunResult> result;
    try {
        result = gRunnableTask->run(*gParent, *gFiringTime);
    } catch (...) {
        qc::printToOut("Task ended with an exception. Will cleanup.");
        reportOnStdErr("Exception of the task body:", std::current_exception());
        result = nullptr;
    }
    try {
        // Outside the first try block, so a body that threw is registered too, with a null result.
        gParent->registerCompletion(gScheduler, *this, gFiringTime, *gCurrTime, result);
    } catch (...) {
        // The task's slot has been released: it fires again at its next time.
        reportOnStdErr("The completion of a task run failed:", std::current_exception());
    }
    // Must stay the last step. The clock thread joins ended runners while it holds gLock; if the
    // flag were set before registerCompletion, which takes that lock, the two threads could wait
    // for each other for ever.
    gEnded.store(true);
}

// ---- qvScheduler ----

qvScheduler::qvScheduler(std::shared_ptr<commons::qvClock> clock, qvSchedulerOptions options)
    : gClock(std::move(clock)), gOptions(options), gFakeTimeMs(kNoFakeTime) {
    if (!gClock)
        throw std::invalid_argument("qvScheduler needs a clock");
    // Started last, after the clock check and with every member built, because run uses them at
    // once.
    gTimeCheckThread = std::thread([this] { run(); });
}

std::shared_ptr<qvScheduler> qvScheduler::create(std::shared_ptr<commons::qvClock> clock,
                                                 qvSchedulerOptions options) {
    return std::shared_ptr<qvScheduler>(new qvScheduler(std::move(clock), options));
}

const std::shared_ptr<qvScheduler>& qvScheduler::getObj() {
    return getObj(qvSchedulerOptions{});
}

// When several threads make the first call together, the initialisation of the static lets one of
// them create the scheduler with its options; the others wait and get that instance.
const std::shared_ptr<qvScheduler>& qvScheduler::getObj(
    const qvSchedulerOptions& optionsIfCreated) {
    // Never destroyed: its threads may still run while the process exits.
    static const auto* instance =
        new std::shared_ptr<qvScheduler>(create(commons::qvClock::system(), optionsIfCreated));
    return *instance;
}

qvScheduler::~qvScheduler() {
    gHaveToShutdown.store(true);
    {
        // The flag is set under gLock so that it cannot change between the waiter's test and its
        // sleep. The notification would then be lost, and the join below could last the rest of a
        // 10,000 ms wait.
        qvSchedulerLockGuard guard(gLock);
        gDestroying.store(true);
    }
    gWakeUp.notify_all();
    if (gTimeCheckThread.joinable())
        gTimeCheckThread.join();
    std::vector<std::shared_ptr<qvSchedulerTaskRunner>> runners;
    {
        qvSchedulerLockGuard guard(gLock);
        // Taken out under the lock but joined without it, since a runner still needs gLock to
        // register its completion. The clock thread has ended by now, so no pass adds a runner.
        runners.swap(gRunners);
    }
    for (auto& r : runners)
        r->join();
}

void qvScheduler::addTask(const std::shared_ptr<qvSchedulerDTask>& task) {
    if (!task)
        throw std::invalid_argument("qvScheduler.addTask: no task");
    if (!task->usesScheduler(*this))
        throw std::logic_error("qvScheduler.addTask: the task uses another scheduler");
    qvSchedulerLockGuard guard(gLock);
    gTasksOL.push_back(task);
}

int32_t qvScheduler::getNoOfTasks() const {
    qvSchedulerLockGuard guard(gLock);
    return static_cast<int32_t>(gTasksOL.size());
}

// The reference holds only while gLock is held, as initStorage may replace the object.
qvSchedulerStorage& qvScheduler::storage() {
    if (!gStorage)
        throw commons::qorvelError("qvScheduler Storage not initialized");
    return *gStorage;
}

Date qvScheduler::getPersistentLastRunTime(const std::string& taskName,
                                           const std::string& timeName) {
    qvSchedulerLockGuard guard(gLock);
    return storage().getPersistentLastRunTime(taskName, timeName);
}

void qvScheduler::setPersistentLastRunTime(const std::string& taskName, const std::string& timeName,
                                           const Date& lastRun) {
    qvSchedulerLockGuard guard(gLock);
    storage().setPersistentLastRunTime(taskName, timeName, lastRun);
}

std::shared_ptr<qvSchedulerDTask> qvScheduler::getTask(int32_t index) const {
    qvSchedulerLockGuard guard(gLock);
    if (index < 0 || static_cast<size_t>(index) >= gTasksOL.size())
        throw std::out_of_range("Index: " + std::to_string(index) +
                                ", Size: " + std::to_string(gTasksOL.size()));
    return gTasksOL[static_cast<size_t>(index)];
}

std::shared_ptr<qvSchedulerDTask> qvScheduler::getTaskForTaskName(const std::string& taskName,
                                                                  commons::ByRefInt* index) const {
    for (size_t i = 0; i < gTasksOL.size(); ++i) {
        if (gTasksOL[i]->getName() == taskName) {
            if (index)
                index->value = static_cast<int32_t>(i);
            return gTasksOL[i];
        }
    }
    return nullptr;
}

void qvScheduler::initStorage(std::shared_ptr<qvSchedulerStorage> storage) {
    qvSchedulerLockGuard guard(gLock);
    gStorage = std::move(storage);
}

void qvScheduler::removeTask(const std::shared_ptr<qvSchedulerDTask>& task) {
    qvSchedulerLockGuard guard(gLock);
    // Compares pointers, not names. A firing in progress goes on, because its runner owns a share
    // of the task.
    auto it = std::find(gTasksOL.begin(), gTasksOL.end(), task);
    if (it != gTasksOL.end())
        gTasksOL.erase(it);
}

void qvScheduler::removeTask(const std::string& taskName) {
    // Held over both the search and the erase, so the index still fits the list.
    qvSchedulerLockGuard guard(gLock);
    commons::ByRefInt index;
    if (getTaskForTaskName(taskName, &index))
        gTasksOL.erase(gTasksOL.begin() + index.value);
}

void qvScheduler::shutdown() {
    gHaveToShutdown.store(true);
}

Date qvScheduler::getFakeTime() const {
    // Loaded once, so the value tested is the value returned. In fast-forward mode this also
    // throws until the clock thread has stored its first time.
    const int64_t ms = gFakeTimeMs.load();
    if (ms == kNoFakeTime)
        throw commons::qorvelError("The scheduler runs in real time: it has no simulated clock");
    return Date(ms);
}

void qvScheduler::startRunner(const std::shared_ptr<qvSchedulerTaskRunner>& runner) {
    gRunners.push_back(runner);
    // Counted before the thread starts, so a quick completion cannot take the count below zero.
    gFiringsInProgress.fetch_add(1);
    runner->start();
}

void qvScheduler::reapEndedRunners() {
    // An ended runner has left the lock for good: joining it is immediate.
    auto ended = std::stable_partition(gRunners.begin(), gRunners.end(),
                                       [](const auto& r) { return !r->hasEnded(); });
    // Joined before the erase: destroying a std::thread that is still joinable terminates the
    // process.
    for (auto it = ended; it != gRunners.end(); ++it)
        (*it)->join();
    gRunners.erase(ended, gRunners.end());
}

void qvScheduler::runPass(int64_t nowMs) {
    reapEndedRunners();
    // One breakdown serves the whole pass, so every task sees the same time; runners share it
    // beyond the pass.
    const auto now = std::make_shared<const qvSchedulerBrokenTime>(Date(nowMs));
    // The count is read again at every step: a task may change the list.
    for (size_t i = 0; i < gTasksOL.size(); ++i) {
        // The copy keeps the task alive if it is removed from the list during its own call.
        const auto task = gTasksOL[i];
        task->runIfScheduledLocked(*this, now);
    }
}

void qvScheduler::run() {
    // An exception that left the thread function would terminate the process. Caught here it ends
    // the clock loop, and no later pass runs.
    try {
        if (gOptions.fastForward)
            run_FakeTime();
        else
            run_RealTime();
    } catch (...) {
        reportOnStdErr("The scheduler's clock thread ended with an exception:",
                       std::current_exception());
    }
}

void qvScheduler::run_RealTime() {
    qvSchedulerLockGuard guard(gLock);
    while (!gHaveToShutdown.load()) {
        runPass(gClock->currentTimeMillis());
        // The wait starts after the pass, so passes begin 10,000 ms plus the length of a pass
        // apart.
        gLock.waitFor(*gClock, gWakeUp, kRealTimePassMs, [this] { return gDestroying.load(); });
    }
}

void qvScheduler::run_FakeTime() {
    qvSchedulerLockGuard guard(gLock);
    gFakeTimeMs.store(gClock->currentTimeMillis());
    while (!gHaveToShutdown.load()) {
        const int64_t before = gFakeTimeMs.load();
        runPass(before);
        gLock.waitFor(*gClock, gWakeUp, gOptions.fastForwardPauseMs,
                      [this] { return gDestroying.load(); });
        // Moved on only after the pause, so a body that starts promptly reads the time of its own
        // pass. Steps of 20 s give three passes in each simulated minute.
        const int64_t after = before + kFastForwardStepMs;
        gFakeTimeMs.store(after);
        // Prints once for each week boundary crossed, counted from the epoch: from 604,790,000 to
        // 604,810,000 the quotient goes from 0 to 1. Rounding down keeps this right before the
        // epoch too: -10,000 to 10,000 gives -1 and 0, where truncation would give 0 twice.
        if (floorDiv(after, kWeekMs) != floorDiv(before, kWeekMs))
            qc::printToOut("Time is now " + qc::standardDateText(after));
    }
}

}  // namespace qorvel::scheduler
