// Byte accounting of one kind of tracked object: bytes still in use by the application and
// bytes still held in memory (freed or not, not yet destroyed). When the bytes in use fall
// below 70 % of the bytes held, a reclamation request goes to the kicker (which throttles it).
// Its own lock; any thread. MemoryCounters holds four named counters ready for use.
#pragma once

#include "commons/qorvelSystemObject.h"
#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qorvel::memmgr {

class GCKicker;

class MemoryCounter : public commons::qorvelCounted<MemoryCounter> {
public:
    // A null kicker is the process-wide one (GCKicker::getObj, made when first needed).
    explicit MemoryCounter(std::string counterName, GCKicker* kicker = nullptr);
    virtual ~MemoryCounter() = default;

    [[nodiscard]] virtual int64_t getBytesAllocatedAndInUse();
    [[nodiscard]] virtual int64_t getTotalBytesAllocated();
    virtual void objectAltered(int32_t oldSize, int32_t newSize);
    virtual void objectCreatedAndUsed(int32_t size);
    virtual void objectFinalized(int32_t size);
    virtual void objectFreed(int32_t size);
    virtual void objectFreedAndFinalized(int32_t size);

    [[nodiscard]] const std::string& getCounterName() const { return gCounterName; }

private:
    // Changes both totals, then the reclamation test (the request made outside the lock).
    void change(int64_t inUse, int64_t held);

    const std::string gCounterName;
    GCKicker* const gKicker;
    commons::qvMutex gLock;
    int64_t gBytesAllocatedAndInUse QV_GUARDED_BY(gLock) = 0;
    int64_t gTotalBytesAllocated QV_GUARDED_BY(gLock) = 0;
};

// Four counters that exist from the first use on and never change.
class MemoryCounters {
public:
    static MemoryCounter& DataObjectStubCounter();     // "Stub"
    static MemoryCounter& DataObjectVStubCounter();    // "VStub"
    static MemoryCounter& qorvelTransactionCounter();  // "Transaction"
    static MemoryCounter& StorageLoadTesterItem();     // "StorageLoadTesterItem"
};

}  // namespace qorvel::memmgr
