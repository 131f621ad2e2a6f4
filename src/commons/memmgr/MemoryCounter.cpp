/*
 * Keeps two byte totals per counter and turns every report into a pair of signed changes applied
 * by one method, which also decides whether to ask for reclamation. Freeing lowers the bytes in
 * use alone and so opens the gap that triggers a request; finalisation closes it again.
 */
#include "commons/memmgr/MemoryCounter.h"

#include "commons/memmgr/GCKicker.h"
#include "commons/qvLifetime.h"

#include <optional>

namespace qorvel::memmgr {

MemoryCounter::MemoryCounter(std::string counterName, GCKicker* kicker)
    : gCounterName(std::move(counterName)), gKicker(kicker) {}

int64_t MemoryCounter::getBytesAllocatedAndInUse() {
    commons::qvLockGuard g(gLock);
    return gBytesAllocatedAndInUse;
}

int64_t MemoryCounter::getTotalBytesAllocated() {
    commons::qvLockGuard g(gLock);
    return gTotalBytesAllocated;
}

// Both totals change under one lock, so the ratio is never taken from a half-applied report. With
// three objects of 100 bytes, freeing one leaves 200 of 300, below 210, and makes a request;
// finalising it gives 200 of 200 and none. Two zero totals make none either, as the comparison is
// strict.
void MemoryCounter::change(int64_t inUse, int64_t held) {
    std::optional<std::string> request;
    {
        commons::qvLockGuard g(gLock);
        gBytesAllocatedAndInUse += inUse;
        gTotalBytesAllocated += held;
        const auto used = static_cast<double>(gBytesAllocatedAndInUse);
        const auto total = static_cast<double>(gTotalBytesAllocated);
        if (used < 0.7 * total)
            request = gCounterName + " using " + std::to_string(gBytesAllocatedAndInUse) + " of " +
                      std::to_string(gTotalBytesAllocated);
    }
    // Outside the lock: the request may write a debug line and trim the heap.
    if (request)
        (gKicker ? *gKicker : GCKicker::getObj()).kickGCUpTheA(request);
}

void MemoryCounter::objectCreatedAndUsed(int32_t size) {
    change(size, size);
}

void MemoryCounter::objectAltered(int32_t oldSize, int32_t newSize) {
    // Widened before subtracting, so the difference of two 32-bit sizes cannot overflow.
    const int64_t delta = int64_t{newSize} - oldSize;
    change(delta, delta);
}

void MemoryCounter::objectFreed(int32_t size) {
    change(-int64_t{size}, 0);
}

void MemoryCounter::objectFinalized(int32_t size) {
    change(0, -int64_t{size});
}

void MemoryCounter::objectFreedAndFinalized(int32_t size) {
    change(-int64_t{size}, -int64_t{size});
}

namespace {

struct Four {
    MemoryCounter stub{"Stub"};
    MemoryCounter vstub{"VStub"};
    MemoryCounter transaction{"Transaction"};
    MemoryCounter loadTester{"StorageLoadTesterItem"};
};

// Built together on the first call to any accessor and kept for the process, so the returned
// references stay valid.
Four& four() {
    static commons::qvProcessLifetime<Four> counters;
    return *counters;
}

}  // namespace

MemoryCounter& MemoryCounters::DataObjectStubCounter() {
    return four().stub;
}
MemoryCounter& MemoryCounters::DataObjectVStubCounter() {
    return four().vstub;
}
MemoryCounter& MemoryCounters::qorvelTransactionCounter() {
    return four().transaction;
}
MemoryCounter& MemoryCounters::StorageLoadTesterItem() {
    return four().loadTester;
}

}  // namespace qorvel::memmgr
