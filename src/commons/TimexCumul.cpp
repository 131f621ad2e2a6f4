/*
 * Keeps a total of elapsed time weighted by how many timings are active. A start, a stop or a read
 * of the total first closes the current block, adding its length times the count that held during
 * it, and opens a new block at the present time. The count is therefore constant within a block,
 * and no start time per timing has to be stored.
 */
#include "commons/TimexCumul.h"

#include "commons/MonitoringSupport.h"
#include "commons/qorvelComn_ErrorKinds.h"

#include <unicode/decimfmt.h>
#include <unicode/unistr.h>

namespace qorvel::commons {

TimexCumul::TimexCumul(std::shared_ptr<qvClock> clock)
    : TimexCumul(std::string(), std::nullopt, std::move(clock)) {}

TimexCumul::TimexCumul(std::optional<std::string> name, std::shared_ptr<qvClock> clock)
    : TimexCumul(std::move(name), std::nullopt, std::move(clock)) {}

TimexCumul::TimexCumul(std::optional<std::string> name, std::optional<std::string> fullName,
                       std::shared_ptr<qvClock> clock)
    : gName(std::move(name)),
      gFullName(std::move(fullName)),
      gClock(clock ? std::move(clock) : qvClock::system()) {}

// One timing starts at 0, a second at 100, and both stop at 300: the blocks add 100 * 1 and 200 *
// 2, so 500 ms. With none running only the block start moves, which keeps idle time out of the
// total.
void TimexCumul::flushCurrentBlockAndStartNewBlock() {
    const int64_t now = gClock->steadyMillis();
    if (gNoOfRunningTimings > 0)
        gTotalExecutionMS += (now - gStartOfCurrentBlock) * int64_t{gNoOfRunningTimings};
    gStartOfCurrentBlock = now;
}

void TimexCumul::startClock() {
    qvLockGuard g(gLock);
    if (gNoOfRunningTimings < 0)
        throw qorvelComn::FatalProgramError("TimexCumul gNoOfRunningTimings is " +
                                            std::to_string(gNoOfRunningTimings));
    // Must precede the increment, so that the time already passed is weighted by the old count.
    flushCurrentBlockAndStartNewBlock();
    ++gNoOfRunningTimings;
}

void TimexCumul::stopClock() {
    qvLockGuard g(gLock);
    if (gNoOfRunningTimings <= 0)
        throw qorvelComn::FatalProgramError("TimexCumul gNoOfRunningTimings is " +
                                            std::to_string(gNoOfRunningTimings));
    // The ending timing still counts for the block being closed, so the decrement comes after.
    flushCurrentBlockAndStartNewBlock();
    --gNoOfRunningTimings;
}

int64_t TimexCumul::getTotalExecutionMS() {
    qvLockGuard g(gLock);
    flushCurrentBlockAndStartNewBlock();
    return gTotalExecutionMS;
}

void TimexCumul::reset() {
    qvLockGuard g(gLock);
    if (gNoOfRunningTimings > 0) {
        // Without this the next flush would add time from before the reset to the cleared total.
        gStartOfCurrentBlock = gClock->steadyMillis();
        gTotalExecutionMS = 0;
    } else {
        gTotalExecutionMS = 0;
        gNoOfRunningTimings = 0;
    }
}

void TimexCumul::resetAndStop() {
    qvLockGuard g(gLock);
    gTotalExecutionMS = 0;
    // A stopClock for a forgotten timing then throws, unless a new one has started. The block
    // start may stay old, since the next startClock moves it before counting.
    gNoOfRunningTimings = 0;
}

std::string TimexCumul::getDisplayName() const {
    std::string out;
    appendMeterDisplayName(out, gName, gFullName);
    return out;
}

std::string TimexCumul::totalText() {
    // Flushes directly, because getTotalExecutionMS would take the lock the caller already holds.
    flushCurrentBlockAndStartNewBlock();
    // A fresh formatter each time: the default locale may change between calls.
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormat fmt(icu::UnicodeString("###,###"), status);
    icu::UnicodeString text;
    // If the formatter could not be set up, the number is left out and only " MS total" remains.
    if (U_SUCCESS(status))
        fmt.format(static_cast<int64_t>(gTotalExecutionMS), text);
    std::string out;
    text.toUTF8String(out);
    return out + " MS total";
}

void TimexCumul::getReport(std::string& buffer) {
    // One lock spans status and total, so both describe the same moment.
    qvLockGuard g(gLock);
    buffer += "TimexCumul ";
    appendMeterDisplayName(buffer, gName, gFullName);
    if (gNoOfRunningTimings > 0)
        buffer += " is RUNNING (" + std::to_string(gNoOfRunningTimings) + " threads). ";
    else
        buffer += " is stopped. ";
    buffer += totalText();
}

std::string TimexCumul::getReport() {
    std::string out;
    getReport(out);
    return out;
}

std::string TimexCumul::getReportOnlyData() {
    qvLockGuard g(gLock);
    std::string out = gNoOfRunningTimings > 0
                          ? "RUNNING (" + std::to_string(gNoOfRunningTimings) + " threads). "
                          : std::string(" is stopped. ");
    return out + totalText();
}

// Each pass runs one timing for 500 ms, two for 500 and one for 500, adding about 2000 ms; its
// last pause has none running. Three passes end near 6000. The clock must not be null here, as it
// is dereferenced.
int TimexCumul::main(const std::shared_ptr<qvClock>& clock) {
    TimexCumul meter(clock);
    for (int pass = 0; pass < 3; ++pass) {
        printLineOut(meter.getReport());
        meter.startClock();
        printLineOut(meter.getReport());
        pauseOnClock(*clock, 500);
        printLineOut(meter.getReport());
        meter.startClock();
        pauseOnClock(*clock, 500);
        meter.stopClock();
        printLineOut(meter.getReport());
        pauseOnClock(*clock, 500);
        printLineOut(meter.getReport());
        meter.stopClock();
        printLineOut(meter.getReport());
        pauseOnClock(*clock, 500);
    }
    printLineOut(meter.getReport());
    return 0;
}

}  // namespace qorvel::commons
