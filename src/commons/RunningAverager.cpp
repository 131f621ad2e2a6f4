/*
 * Folds each sample into a mean held under gLock together with its count and start time, so a
 * report shows three values that belong together.
 */
#include "commons/RunningAverager.h"

#include "commons/ByRefDouble.h"
#include "commons/MonitoringSupport.h"
#include "commons/qorvelComn_Dates.h"

namespace qorvel::commons {

RunningAverager::RunningAverager(std::shared_ptr<qvClock> clock)
    : gClock(clock ? std::move(clock) : qvClock::system()) {
    qvLockGuard g(gLock);
    gStartTimeMS = gClock->currentTimeMillis();
}

void RunningAverager::addSample(double sample) {
    qvLockGuard g(gLock);
    const int64_t n = gNoOfSamples;
    gNoOfSamples = n + 1;
    // The old mean times n restores the old sum: after one sample of 10, a sample of 5 gives (5 +
    // 1 x 10) / 2 = 7.5. With n 0 the old mean drops out.
    gRunningAverage =
        (sample + static_cast<double>(n) * gRunningAverage) / static_cast<double>(n + 1);
}

double RunningAverager::getRunningAverage() {
    qvLockGuard g(gLock);
    return gRunningAverage;
}

void RunningAverager::reset() {
    qvLockGuard g(gLock);
    gRunningAverage = 0.0;
    gNoOfSamples = 0;
    gStartTimeMS = gClock->currentTimeMillis();
}

void RunningAverager::getReportOnlyValues(std::string& buffer) {
    qvLockGuard g(gLock);
    buffer += javaDoubleText(gRunningAverage) + " over " + std::to_string(gNoOfSamples) +
              " samples, since " +
              qorvelComn::convertDateToStringWithFormat(gStartTimeMS, "yyyy-MM-dd HH:mm:ss");
}

// Takes no lock itself; the overload it calls does.
std::string RunningAverager::getReportOnlyValues() {
    std::string out;
    getReportOnlyValues(out);
    return out;
}

// The mean starts at 10 and sinks towards 5, ending at 5020 / 1002, about 5.01.
int RunningAverager::main() {
    RunningAverager averager;
    printLineOut(averager.getReportOnlyValues());
    averager.addSample(10.0);
    printLineOut(averager.getReportOnlyValues());
    averager.addSample(10.0);
    printLineOut(averager.getReportOnlyValues());
    for (int i = 0; i < 1000; ++i) {
        averager.addSample(5.0);
        printLineOut(averager.getReportOnlyValues());
    }
    return 0;
}

}  // namespace qorvel::commons
