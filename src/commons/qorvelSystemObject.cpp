/*
 * Ties each object to the counter of its concrete class: the constructors look the counter up and
 * report a creation, and the destructor reports the end to the same counter.
 */
#include "commons/qorvelSystemObject.h"

#include "commons/SimpleMemoryCounters.h"

namespace qorvel::commons {

qorvelSystemObject::qorvelSystemObject(const std::type_info& concreteClass)
    : gCounter(&SimpleMemoryCounters::getObj().getCounter(concreteClass)) {
    gCounter->objectCreated();
}

qorvelSystemObject::qorvelSystemObject(const std::string& concreteClassName)
    : gCounter(&SimpleMemoryCounters::getObj().getCounter(concreteClassName)) {
    gCounter->objectCreated();
}

// A copy is one more live object of the same class, so it reports itself without a new lookup.
qorvelSystemObject::qorvelSystemObject(const qorvelSystemObject& other) : gCounter(other.gCounter) {
    gCounter->objectCreated();
}

qorvelSystemObject::~qorvelSystemObject() {
    gCounter->objectFinalized();
}

const std::string& qorvelSystemObject::countedClassName() const {
    return gCounter->getName();
}

}  // namespace qorvel::commons
