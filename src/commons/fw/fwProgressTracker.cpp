/*
 * Turns the counter advanced by a running page into a whole percentage for readers on other
 * threads. Steps are stored as given, even outside the limits; only getPercentage brings the
 * result into range.
 */
#include "commons/fw/fwProgressTracker.h"

#include "commons/qorvelComn_Diagnostics.h"

namespace qorvel::fw {

namespace qc = commons::qorvelComn;

void fwProgressTracker::finish() {
    gCurrValue.store(gMaxValue);
    gFinished.store(true);
}

int32_t fwProgressTracker::getPercentage() {
    commons::qvLockGuard guard(gLock);
    // Wrapping 32-bit differences, as the tracker's integer arithmetic has always had them.
    const auto range =
        static_cast<int32_t>(static_cast<uint32_t>(gMaxValue) - static_cast<uint32_t>(gMinValue));
    // With limits 10 and 60 and a current value of 35, done is 25 and range 50, giving 50.
    const auto done = static_cast<int32_t>(static_cast<uint32_t>(gCurrValue.load()) -
                                           static_cast<uint32_t>(gMinValue));
    if (range == 0)
        return 0;
    // Single precision on purpose: 29 of 100 gives 29 here, 28 in double precision.
    volatile float quotient = static_cast<float>(done) / static_cast<float>(range);
    volatile float p = quotient * 100.0f;
    float perc = p;
    // Reached when the counter stands outside its limits, for example after one inc() too many.
    if (perc < 0) {
        qc::showInternalError("Perc was less than 0 in fwProgressTracker");
        perc = 0;
    } else if (perc > 100) {
        qc::showInternalError("Perc was more than 100 in fwProgressTracker");
        perc = 100;
    }
    // The cast drops the fraction: 2 of 3 gives 66.
    return static_cast<int32_t>(perc);
}

void fwProgressTracker::inc() {
    commons::qvLockGuard guard(gLock);
    gCurrValue.fetch_add(1);
}

void fwProgressTracker::setCurrentValue(int32_t value) {
    commons::qvLockGuard guard(gLock);
    gCurrValue.store(value);
}

}  // namespace qorvel::fw
