// Rate of events: the owner calls callEvent once per event; getSpeed answers the mean number
// of events per second over a sliding window of equal slots. Slots lie on a fixed grid from
// construction (steady time); only closed slots count, so the speed reads 0.0 until the first
// slot has closed. After a pause, at most the window's capacity of empty slots is appended.
//
// No thread; its own lock, under which counting, closing slots and summing run. Any thread.
#pragma once

#include "commons/circularlist/CircularList.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <memory>

namespace qorvel::speedometer {

class Speedometer2 {
public:
    // window / slot slots (integer division). A slot of 0 throws qorvelComn::ArithmeticError;
    // a negative slot count throws std::length_error; both before any state exists.
    Speedometer2(int32_t sampleIntervalMs, int32_t windowMs,
                 std::shared_ptr<commons::qvClock> clock = nullptr);
    virtual ~Speedometer2() = default;

    // Counts one event now. A failure is reported ("Speedometer failed with exception ...")
    // and the event not counted.
    virtual void callEvent();
    // Events per second over the closed slots in the window; 0.0 with none or on a failure.
    [[nodiscard]] virtual float getSpeed();

private:
    void flushCurrentSampleIntoListIfRequired() QV_REQUIRES(gLock);

    const std::shared_ptr<commons::qvClock> gClock;
    const int32_t gSampleInterval_MS;
    const int32_t gSizeOfArray;
    commons::qvMutex gLock;
    int64_t gStartOfSampleMS QV_GUARDED_BY(gLock) = 0;
    int64_t gEndOfSampleMS QV_GUARDED_BY(gLock) = 0;
    int32_t gNoOfEventsInCurrSample QV_GUARDED_BY(gLock) = 0;
    circularlist::CircularListIntAutoDelete gSampledList QV_GUARDED_BY(gLock);
};

}  // namespace qorvel::speedometer
