// Root of the library objects whose live instances are counted per concrete class for the
// memory report (SimpleMemoryCounters). A class of this family passes its own type up:
//
//   class SimpleLock : public qorvelCounted<SimpleLock> { ... };
//   class GCKicker : public qorvelCounted<GCKicker, qorvelSystemPublicSingletonObject> { ... };
#pragma once

#include <string>
#include <typeinfo>

namespace qorvel::commons {

class SimpleMemoryCounter;

class qorvelSystemObject {
public:
    virtual ~qorvelSystemObject();
    qorvelSystemObject(const qorvelSystemObject& other);
    qorvelSystemObject& operator=(const qorvelSystemObject&) { return *this; }

    // Name under which this object is counted.
    const std::string& countedClassName() const;

protected:
    explicit qorvelSystemObject(const std::type_info& concreteClass);
    explicit qorvelSystemObject(const std::string& concreteClassName);

private:
    SimpleMemoryCounter* gCounter;
};

// Marker base; no class of the system derives from it.
class qorvelSystemEnumTypeObject : public qorvelSystemObject {
protected:
    using qorvelSystemObject::qorvelSystemObject;
};

// Base of the library's process-wide singletons.
class qorvelSystemPublicSingletonObject : public qorvelSystemObject {
protected:
    using qorvelSystemObject::qorvelSystemObject;
};

// Counts Self under its own name; Base is qorvelSystemObject or one of its marker subclasses.
template <class Self, class Base = qorvelSystemObject>
class qorvelCounted : public Base {
protected:
    qorvelCounted() : Base(typeid(Self)) {}
};

}  // namespace qorvel::commons
