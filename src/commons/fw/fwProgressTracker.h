// How far a background page has got, between a minimum and a maximum, as a whole percentage.
// The page's runner thread writes it (through its link); request threads serving the progress
// frame read it at the same time.
//
// Threads: any. inc, setCurrentValue and getPercentage hold the tracker's lock; the current
// value and the finished flag are atomics, and finish writes the value before the flag.
#pragma once

#include "commons/fw/fwBrowserLink.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <cstdint>

namespace qorvel::fw {

class fwProgressTracker : public fwLinkProgressTracker {
public:
    explicit fwProgressTracker(int32_t maxValue) : fwProgressTracker(0, maxValue) {}
    fwProgressTracker(int32_t minValue, int32_t maxValue)
        : gMinValue(minValue), gMaxValue(maxValue), gCurrValue(minValue) {}

    void finish() override;
    // Clamped to 0..100 (with an internal-error report); 0 for an empty range.
    [[nodiscard]] virtual int32_t getPercentage();
    void inc() override;
    [[nodiscard]] virtual bool isFinished() const { return gFinished.load(); }
    virtual void setCurrentValue(int32_t value);

private:
    const int32_t gMinValue;
    const int32_t gMaxValue;
    commons::qvMutex gLock;  // serialises the steps with the percentage read (the value is atomic)
    std::atomic<int32_t> gCurrValue;
    std::atomic<bool> gFinished{false};
};

}  // namespace qorvel::fw
