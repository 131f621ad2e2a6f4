/*
 * Times one interval at a time and hands its length in milliseconds to the averager. The running
 * flag and start time are guarded by the stopwatch's lock, and a stop adds its sample while still
 * holding it, so no other start can slip in between. Averages, reports and resets go straight to
 * the averager without that lock and take no account of an unfinished interval.
 */
#include "commons/TimexAverage.h"

#include "commons/qorvelComn_Diagnostics.h"

#include <stdexcept>

namespace qorvel::commons {

namespace {

// Runs in the member initializers, so a null averager is refused before the object exists and the
// other methods can use gAverager unchecked.
std::shared_ptr<RunningAverager> required(std::shared_ptr<RunningAverager> averager) {
    if (!averager)
        throw std::invalid_argument("TimexAverage needs an averager");
    return averager;
}

}  // namespace

TimexAverage::TimexAverage(std::shared_ptr<RunningAverager> averager,
                           std::shared_ptr<qvClock> clock)
    : gName(),
      gAverager(required(std::move(averager))),
      gClock(clock ? std::move(clock) : qvClock::system()) {}

TimexAverage::TimexAverage(std::shared_ptr<RunningAverager> averager,
                           const std::optional<std::string>& name, std::shared_ptr<qvClock> clock)
    : gName(name.value_or("")),
      gAverager(required(std::move(averager))),
      gClock(clock ? std::move(clock) : qvClock::system()) {}

TimexAverage::TimexAverage(std::shared_ptr<RunningAverager> averager,
                           const std::optional<std::string>& name,
                           const std::optional<std::string>& fullName,
                           std::shared_ptr<qvClock> clock)
    : gName(name.value_or("")),
      gFullName(fullName.value_or("")),
      gAverager(required(std::move(averager))),
      gClock(clock ? std::move(clock) : qvClock::system()) {}

std::string TimexAverage::namesForMessage() const {
    // Without a full name the text keeps the leading space: short name "load" gives " load".
    return gFullName.value_or("") + " " + gName;
}

void TimexAverage::startClock() {
    bool wasRunning;
    {
        qvLockGuard g(gLock);
        wasRunning = gRunning;
        gRunning = true;
        // Overwritten even during a measurement: starts at 100 and 250 with a stop at 300 give one
        // sample of 50, and the first 150 ms are dropped.
        gStartTime = gClock->steadyMillis();
    }
    // Reported outside the lock: the diagnostics take their own.
    if (wasRunning)
        qorvelComn::showInternalError("Starting an already-started TimexAverage " +
                                      namesForMessage() + ". Restarting again");
}

void TimexAverage::stopClock() {
    {
        qvLockGuard g(gLock);
        if (gRunning) {
            // Durations up to about 24.8 days are exact in 32 bits.
            const auto ms = static_cast<int32_t>(gClock->steadyMillis() - gStartTime);
            gAverager->addSample(static_cast<double>(ms));
            gRunning = false;
            gStartTime = 0;
            // Leaves before the error report below, which is thus reached only when nothing was
            // running.
            return;
        }
    }
    qorvelComn::showInternalError("Stopping an already-stopped TimexAverage " + namesForMessage() +
                                  ". Ignoring");
}

double TimexAverage::getRunningAverage() {
    return gAverager->getRunningAverage();
}

void TimexAverage::reset() {
    gAverager->reset();
}

void TimexAverage::getReportOnlyValues(std::string& buffer) {
    buffer += gName;
    buffer += ":";
    gAverager->getReportOnlyValues(buffer);
}

std::string TimexAverage::getReportOnlyValues() {
    std::string out;
    getReportOnlyValues(out);
    return out;
}

}  // namespace qorvel::commons
