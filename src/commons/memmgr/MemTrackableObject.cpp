/*
 * Reports an object's life to its counter: creation adds its bytes to both totals, free() takes
 * them out of use, and destruction takes them out of memory.
 */
#include "commons/memmgr/MemTrackableObject.h"

#include <stdexcept>

namespace qorvel::memmgr {

namespace {

std::shared_ptr<MemoryCounter> required(std::shared_ptr<MemoryCounter> counter) {
    if (!counter)
        throw std::invalid_argument("MemTrackableObject needs a counter");
    return counter;
}

}  // namespace

MemTrackableObject::MemTrackableObject(const std::type_info& concreteClass, int32_t sizeBytes,
                                       std::shared_ptr<MemoryCounter> counter)
    : qorvelSystemObject(concreteClass),
      gCounter(required(std::move(counter))),
      gObjectCurrentSize(sizeBytes) {
    gCounter->objectCreatedAndUsed(gObjectCurrentSize);
}

// The counter must lose each byte once per total: after free() only the held bytes remain to be
// removed, otherwise both.
MemTrackableObject::~MemTrackableObject() {
    if (gMemTrackingObjectFreedWasCalled)
        gCounter->objectFinalized(gObjectCurrentSize);
    else
        gCounter->objectFreedAndFinalized(gObjectCurrentSize);
}

void MemTrackableObject::free() {
    if (gMemTrackingObjectFreedWasCalled)
        return;
    gCounter->objectFreed(gObjectCurrentSize);
    gMemTrackingObjectFreedWasCalled = true;
}

void MemTrackableObject::updateObjectSizeWithMemTracker() {
    // The old size is kept because the counter works on the difference; the stored size must match
    // what was last reported, as the destructor subtracts it.
    const int32_t old = gObjectCurrentSize;
    gObjectCurrentSize = getObjectSizeBytes();
    gCounter->objectAltered(old, gObjectCurrentSize);
}

}  // namespace qorvel::memmgr
