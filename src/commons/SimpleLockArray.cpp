/*
 * Each slot has its own flag, but taking and releasing go through the one gMonitor, so testing and
 * setting a flag cannot be split by another thread. isLocked reads the atomic flag without the
 * monitor, so its answer may be outdated at once.
 */
#include "commons/SimpleLockArray.h"

#include <stdexcept>
#include <string>

namespace qorvel::commons {

namespace {
// Runs before the cast to size_t, which would turn -1 into a huge size.
int32_t checkedCount(int32_t n) {
    if (n < 0)
        throw std::length_error("Negative array size: " + std::to_string(n));
    return n;
}
}  // namespace

SimpleLockArray::SimpleLockArray(int32_t noOfElements, std::shared_ptr<qvClock> clock)
    : gClock(clock ? std::move(clock) : qvClock::system()),
      gIsLockedArray(
          std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(checkedCount(noOfElements)))),
      gNoOfElements(noOfElements) {}

void SimpleLockArray::checkSlot(int32_t slot) const {
    if (slot < 0 || slot >= gNoOfElements)
        throw std::out_of_range("Index " + std::to_string(slot) + " out of bounds for length " +
                                std::to_string(gNoOfElements));
}

bool SimpleLockArray::isLocked(int32_t slot) const {
    checkSlot(slot);
    return gIsLockedArray[static_cast<size_t>(slot)].load();
}

bool SimpleLockArray::lock(int32_t slot) {
    qvUniqueLock g(gMonitor);
    for (;;) {
        checkSlot(slot);
        std::atomic<bool>& flag = gIsLockedArray[static_cast<size_t>(slot)];
        if (!flag.load()) {
            flag.store(true);
            return true;
        }
        // The wait can also end by timeout with the flag still set, so the loop tests again before
        // taking the slot.
        gClock->waitFor(gCv, g.native(), kReWaitMs, [&flag] { return !flag.load(); });
    }
}

void SimpleLockArray::unlock(int32_t slot) {
    {
        qvLockGuard g(gMonitor);
        checkSlot(slot);
        gIsLockedArray[static_cast<size_t>(slot)].store(false);
    }
    gCv.notify_one();
}

}  // namespace qorvel::commons
