/*
 * Builds connection targets and keeps the first one as the process default. Both create overloads
 * end in realConstructor, which fills the fields and then offers the new object to a shared
 * DefaultTarget. That slot is written at most once, so getDefaultConnection can read it without
 * the lock.
 */
#include "commons/sqllib/qvSQLConnectionTarget.h"
#include "commons/qvLifetime.h"
#include "commons/qvThreadSafety.h"

#include <mutex>
#include <stdexcept>

namespace qorvel::sqllib {

namespace {

struct DefaultTarget {
    // Serialises setting the default target once; readers load it without the lock.
    commons::qvMutex lock;
    std::atomic<std::shared_ptr<qvSQLConnectionTarget>> target;
};

DefaultTarget& defaultTarget() {
    return qorvel::commons::qvSingleton<DefaultTarget>();
}

}  // namespace

std::shared_ptr<qvSQLConnectionTarget> qvSQLConnectionTarget::realConstructor(
    OptString name, OptString connectionStr, OptString userName, OptString password,
    const qvDatabaseType* kind) {
    // Plain new is used because the constructor is private and std::make_shared could not reach
    // it.
    std::shared_ptr<qvSQLConnectionTarget> t(new qvSQLConnectionTarget());
    t->gName = std::move(name);
    t->gConnectionStr = std::move(connectionStr);
    t->gUserName = std::move(userName);
    t->gPassword = std::move(password);
    t->gDatabaseType = kind;
    // The fields must be set before this point, because the release store below publishes the
    // object to other threads.
    DefaultTarget& d = defaultTarget();
    if (!d.target.load(std::memory_order_acquire)) {
        commons::qvLockGuard g(d.lock);
        // Two threads may both have found the slot empty, so it is tested again under the lock;
        // relaxed order is enough here because the mutex orders the writers.
        if (!d.target.load(std::memory_order_relaxed))
            d.target.store(t, std::memory_order_release);
    }
    return t;
}

std::shared_ptr<qvSQLConnectionTarget> qvSQLConnectionTarget::create(OptString name,
                                                                     OptString connectionStr,
                                                                     OptString userName,
                                                                     OptString password,
                                                                     const qvDatabaseType* kind) {
    return realConstructor(std::move(name), std::move(connectionStr), std::move(userName),
                           std::move(password), kind);
}

std::shared_ptr<qvSQLConnectionTarget> qvSQLConnectionTarget::create(
    OptString name, OptString connectionStr, OptString userName, OptString password,
    const std::optional<std::string>& kindName) {
    // The kind is resolved before anything is built, so a bad name throws without creating a
    // target or claiming the default slot.
    const qvDatabaseType* kind = qvDatabaseType::getDatabaseTypeFromString(kindName);
    if (!kind)
        throw std::invalid_argument("The value '" + kindName.value_or("null") +
                                    "' is not a valid database type");
    return realConstructor(std::move(name), std::move(connectionStr), std::move(userName),
                           std::move(password), kind);
}

std::shared_ptr<qvSQLConnectionTarget> qvSQLConnectionTarget::getDefaultConnection() {
    // The caller shares the object itself, so a setter called on it changes the default for its
    // other holders too.
    return defaultTarget().target.load(std::memory_order_acquire);
}

std::string qvSQLConnectionTarget::toString() const {
    return "qvSQLConnectionTarget[" + gName.value_or("null") + ", " +
           std::string(gDatabaseType ? gDatabaseType->gInternalName : "null") + "]";
}

}  // namespace qorvel::sqllib
