/*
 * Ties one pooled connection to the lifetime of an object: the constructor takes and registers in
 * one call, and free or the destructor releases with the terms noted at that take.
 */
#include "commons/sqllib/qvSQLConnectionGetter.h"

#include "commons/qorvelComn_Diagnostics.h"

namespace qorvel::sqllib {

qvSQLConnectionGetter::qvSQLConnectionGetter()
    : qvSQLConnectionGetter(qvSQLConnectionHolder::getObj()) {}

qvSQLConnectionGetter::qvSQLConnectionGetter(qvSQLConnectionHolder& pool,
                                             const std::shared_ptr<qvSQLConnectionTarget>& target)
    : gPool(pool), gDBConnection(gPool.takeOwned(target, this, gOwnership, gTerms)) {
    if (!gDBConnection)
        throw qvSQLException("Unable to get a database connection");
}

qvSQLConnectionGetter::~qvSQLConnectionGetter() {
    if (!gDBConnection)
        return;
    try {
        // Passing false marks the owner as destroyed without a free, which may log its listing.
        gPool.releaseOwner(std::move(gDBConnection), gOwnership, false, gTerms);
    } catch (const std::exception& e) {
        // A destructor must not throw; the failure is reported.
        commons::qorvelComn::showInternalError("Error returning a connection of a getter", e);
    }
}

void qvSQLConnectionGetter::free() {
    if (!gDBConnection)
        return;
    // Both members are moved out and left empty, so a second free, or the destructor, returns at
    // once.
    auto record = std::move(gOwnership);
    gPool.releaseOwner(std::move(gDBConnection), record, true, gTerms);
    gDBConnection.reset();
}

}  // namespace qorvel::sqllib
