/*
 * Time is cut into blocks of constant load. Both a load change and a query close the current block
 * by adding load x milliseconds to the total, then open a new one at the present moment. The
 * average is that total divided by the time since gStartAtMS, so asking for it also updates the
 * fields and needs gLock.
 */
#include "commons/RunningLoadAverager.h"

#include "commons/ByRefDouble.h"
#include "commons/MonitoringSupport.h"
#include "commons/qorvelComn_Diagnostics.h"

#include <cstdio>

namespace qorvel::commons {

RunningLoadAverager::RunningLoadAverager(std::shared_ptr<qvClock> clock)
    : RunningLoadAverager(std::string(), std::nullopt, std::move(clock)) {}

RunningLoadAverager::RunningLoadAverager(std::optional<std::string> name,
                                         std::shared_ptr<qvClock> clock)
    : RunningLoadAverager(std::move(name), std::nullopt, std::move(clock)) {}

RunningLoadAverager::RunningLoadAverager(std::optional<std::string> name,
                                         std::optional<std::string> fullName,
                                         std::shared_ptr<qvClock> clock)
    : gName(std::move(name)),
      gFullName(std::move(fullName)),
      gClock(clock ? std::move(clock) : qvClock::system()) {
    qvLockGuard g(gLock);
    gStartAtMS = gClock->steadyMillis();
}

// A load of 10 held for 10,000 ms adds 100,000. A zero load adds nothing, which also covers the
// time before the first loadChanged, when gStartOfCurrentBlock is still 0.
void RunningLoadAverager::flushCurrentBlockAndStartNewBlock() {
    const int64_t now = gClock->steadyMillis();
    if (gCurrentLoadAmount > 0)
        gTotalLoadSinceStart += (now - gStartOfCurrentBlock) * int64_t{gCurrentLoadAmount};
    gStartOfCurrentBlock = now;
}

void RunningLoadAverager::loadChanged(int32_t amount) {
    if (amount < 0) {
        qorvelComn::showInternalError("Invalid load amount " + std::to_string(amount) +
                                      " in RunningLoadAverager");
        return;
    }
    qvLockGuard g(gLock);
    // The finished block must be added while gCurrentLoadAmount still holds the old load;
    // otherwise the elapsed time would be weighted with the new one.
    flushCurrentBlockAndStartNewBlock();
    gCurrentLoadAmount = amount;
}

// Closes the running block first so that its time counts too. Load 10 for 10,000 ms and then 0 for
// 1,000 ms gives 100,000 / 11,000, about 9.09. The elapsed test avoids dividing by zero right
// after a start or reset.
double RunningLoadAverager::averageLocked() {
    flushCurrentBlockAndStartNewBlock();
    const int64_t elapsed = gClock->steadyMillis() - gStartAtMS;
    if (elapsed <= 0)
        return 0.0;
    return static_cast<double>(gTotalLoadSinceStart) / static_cast<double>(elapsed);
}

double RunningLoadAverager::getAverageLoad() {
    qvLockGuard g(gLock);
    return averageLocked();
}

void RunningLoadAverager::reset() {
    qvLockGuard g(gLock);
    const int64_t now = gClock->steadyMillis();
    // A positive load needs its block restarted too, or time from before the reset would be added
    // to the new total. At zero load the old block start does no harm, because the next flush
    // skips the sum and replaces it.
    if (gCurrentLoadAmount > 0) {
        gStartOfCurrentBlock = now;
        gTotalLoadSinceStart = 0;
        gStartAtMS = now;
    } else {
        gTotalLoadSinceStart = 0;
        gCurrentLoadAmount = 0;
        gStartAtMS = now;
    }
}

void RunningLoadAverager::addDisplayNameAsBuffer(std::string& buffer) const {
    appendMeterDisplayName(buffer, gName, gFullName);
}

std::string RunningLoadAverager::getDisplayName() const {
    std::string out;
    addDisplayNameAsBuffer(out);
    return out;
}

void RunningLoadAverager::getReport(std::string& buffer) {
    qvLockGuard g(gLock);
    buffer += "RunningLoadAverager ";
    addDisplayNameAsBuffer(buffer);
    buffer += " - Immediate load: " + std::to_string(gCurrentLoadAmount) +
              ". Avg Load:" + javaDoubleText(averageLocked()) + ".";
}

std::string RunningLoadAverager::getReport() {
    std::string out;
    getReport(out);
    return out;
}

void RunningLoadAverager::getReportOnlyData(std::string& buffer) {
    qvLockGuard g(gLock);
    buffer += "Immediate load: " + std::to_string(gCurrentLoadAmount) +
              ". Avg Load:" + javaDoubleText(averageLocked()) + ".";
}

std::string RunningLoadAverager::getReportOnlyData() {
    std::string out;
    getReportOnlyData(out);
    return out;
}

void RunningLoadAverager::Dosleep(qvClock& clock, int64_t ms) {
    std::printf("Sleeping for %lld ms\n", static_cast<long long>(ms));
    // Flushed so that the line shows before the pause, not after it.
    std::fflush(stdout);
    pauseOnClock(clock, ms);
}

// The clock is dereferenced for the pauses, so it must not be null here, though the meter itself
// accepts null.
int RunningLoadAverager::main(const std::shared_ptr<qvClock>& clock) {
    RunningLoadAverager meter(clock);
    auto say = printLineOut;
    for (int pass = 0; pass < 3; ++pass) {
        say(meter.getReport());
        meter.loadChanged(10);
        say("Load changed to 10, for 10 secs");
        Dosleep(*clock, 10000);
        say(meter.getReport());
        meter.loadChanged(0);
        say("Load changed to 0 for 1 sec");
        Dosleep(*clock, 1000);
        say(meter.getReport());
        meter.loadChanged(15);
        say("Load changed to 15 for 1 sec");
        Dosleep(*clock, 1000);
        // The load of 15 outlives the reset, so the next report shows it as the immediate load of
        // a fresh period.
        meter.reset();
    }
    say(meter.getReport());
    return 0;
}

}  // namespace qorvel::commons
