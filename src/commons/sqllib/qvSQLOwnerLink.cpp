/*
 * Ties one owner to one pooled connection. acquire registers the owner and stores the connection,
 * require lends it out, and release hands it back with the ownership record. A set gDBConnection
 * is the sign that something is held.
 */
#include "commons/sqllib/qvSQLOwnerLink.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/sqllib/qvSQLConnectionHolder.h"

#include <stdexcept>

namespace qorvel::sqllib {

void qvSQLOwnerLink::acquire(qvAbsQuery* owner, std::shared_ptr<qvSQLConnection> connection,
                             std::shared_ptr<qvSQLConnectionTarget> target) {
    if (!connection) {
        connection =
            qvSQLConnectionHolder::getObj().takeOwned(target, owner, gOwnership, gTerms.emplace());
        if (!connection)
            throw qvSQLException("Unable to get a database connection");
    } else {
        // Stale terms must go, since release picks the pool call by whether gTerms is set.
        gTerms.reset();
        gOwnership = connection->addOwner_ReturnOwnership(owner);
    }
    // Stored last, so a failed acquire leaves release with nothing to do.
    gDBConnection = std::move(connection);
}

void qvSQLOwnerLink::release(bool freed) {
    if (!gDBConnection)
        return;
    auto record = std::move(gOwnership);
    auto& pool = qvSQLConnectionHolder::getObj();
    if (gTerms)
        pool.releaseOwner(std::move(gDBConnection), record, freed, *gTerms);
    else
        pool.releaseOwner(std::move(gDBConnection), record, freed);
    // Makes the pointer null however the pool took its argument, so a repeated release returns at
    // the first test.
    gDBConnection.reset();
}

void qvSQLOwnerLink::releaseOnDestruction() noexcept {
    try {
        release(false);
    } catch (const std::exception& e) {
        // A destructor must not throw; the failure is reported.
        commons::qorvelComn::showInternalError("Error returning a connection of an owner", e);
    } catch (...) {
        commons::qorvelComn::showInternalError("Error returning a connection of an owner");
    }
}

qvSQLConnection& qvSQLOwnerLink::require() const {
    if (!gDBConnection)
        throw std::logic_error("The object was freed and holds no connection");
    // The reference is good just while the link holds the connection, so do not keep it past
    // release.
    return *gDBConnection;
}

}  // namespace qorvel::sqllib
