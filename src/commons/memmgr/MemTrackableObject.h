// Base of objects whose bytes a MemoryCounter tracks. The derived class passes its type, its
// size and its counter to the constructor (through qvMemTracked<Self>), since the base cannot
// ask a derived object that is not built yet. free() states that the application no longer
// uses the object; destruction is its finalisation. Counter references are shared, so a
// counter outlives its objects. One thread at a time per object.
#pragma once

#include "commons/memmgr/MemoryCounter.h"
#include "commons/qorvelSystemObject.h"

#include <cstdint>
#include <memory>
#include <typeinfo>

namespace qorvel::memmgr {

class MemTrackableObject : public commons::qorvelSystemObject {
public:
    ~MemTrackableObject() override;

    // The first call reports the bytes as no longer in use; later calls do nothing.
    virtual void free();

protected:
    // A null counter throws std::invalid_argument.
    MemTrackableObject(const std::type_info& concreteClass, int32_t sizeBytes,
                       std::shared_ptr<MemoryCounter> counter);

    // The object's current size in bytes (for updateObjectSizeWithMemTracker).
    [[nodiscard]] virtual int32_t getObjectSizeBytes() const = 0;
    [[nodiscard]] MemoryCounter& getObjectSizeCounter() const { return *gCounter; }
    // Reports a size change (from getObjectSizeBytes) to the counter.
    virtual void updateObjectSizeWithMemTracker();

private:
    const std::shared_ptr<MemoryCounter> gCounter;
    int32_t gObjectCurrentSize;
    bool gMemTrackingObjectFreedWasCalled = false;
};

// Counts Self under its own name: class Item : public qvMemTracked<Item> { ... }.
template <class Self>
class qvMemTracked : public MemTrackableObject {
protected:
    qvMemTracked(int32_t sizeBytes, std::shared_ptr<MemoryCounter> counter)
        : MemTrackableObject(typeid(Self), sizeBytes, std::move(counter)) {}
};

}  // namespace qorvel::memmgr
