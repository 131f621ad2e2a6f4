// An array of independent busy-flag locks under one monitor. unlock wakes one waiter, which
// may be waiting for another slot; every waiter re-tests its slot at least every 5,000 ms of
// the array's clock. A slot outside 0..n-1 throws std::out_of_range.
#pragma once

#include "commons/qvThreadSafety.h"

#include "commons/qorvelSystemObject.h"
#include "commons/qvClock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace qorvel::commons {

class SimpleLockArray : public qorvelCounted<SimpleLockArray> {
public:
    static constexpr int64_t kReWaitMs = 5000;

    // A negative count throws std::length_error.
    explicit SimpleLockArray(int32_t noOfElements,
                             std::shared_ptr<qvClock> clock = qvClock::system());

    bool isLocked(int32_t slot) const;
    // Always true.
    bool lock(int32_t slot);
    void unlock(int32_t slot);

private:
    void checkSlot(int32_t slot) const;

    const std::shared_ptr<qvClock> gClock;
    qvMutex gMonitor;  // serialises waiting for a flag with its release (the flags are atomic)
    std::condition_variable gCv;
    std::unique_ptr<std::atomic<bool>[]> gIsLockedArray;
    const int32_t gNoOfElements;
};

}  // namespace qorvel::commons
