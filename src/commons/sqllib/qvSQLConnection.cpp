/*
 * Tracks which queries hold a database connection and drives its transactions through the raw
 * connection underneath. Owners are counted under a mutex, which several connections may share,
 * and are also listed with their creation traces when back links are enabled. Transaction state is
 * not stored here: it is the raw connection's auto-commit flag, where off means that a transaction
 * is open. Starting a transaction turns the flag off; a successful commit or rollback turns it on
 * again, so each further transaction must be started anew. The transaction methods do not take the
 * owners' mutex.
 */
#include "commons/sqllib/qvSQLConnection.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/sqllib/qvSQLSettings.h"

#include <stdexcept>

namespace qorvel::sqllib {

using commons::qvLockGuard;
namespace qorvelComn = commons::qorvelComn;

qvSQLConnectionOwner::qvSQLConnectionOwner(qvAbsQuery* owner)
    : qvSQLConnectionOwner(owner, qvSQLSettings::current()->gDBConnectionsToHoldCreationInfo) {}

qvSQLConnectionOwner::qvSQLConnectionOwner(qvAbsQuery* owner, bool withCreationTrace)
    : qvSQLConnectionOwner(owner, withCreationTrace ? traceHere() : nullptr) {}

qvSQLConnectionOwner::qvSQLConnectionOwner(
    qvAbsQuery* owner, std::shared_ptr<const commons::qorvelException> creationTrace)
    : gQueryRef(owner), gCreationTrace(std::move(creationTrace)) {}

// The exception is never thrown; it is made only for the stack trace that it carries, which is
// turned into text when someone asks for it.
std::shared_ptr<const commons::qorvelException> qvSQLConnectionOwner::traceHere() {
    return std::make_shared<commons::qorvelException>("Dummy Exception for finding location");
}

std::optional<std::string> qvSQLConnectionOwner::getCreationStackTrace() const {
    if (!gCreationTrace)
        return std::nullopt;
    return qorvelComn::getStackTraceAsString(*gCreationTrace);
}

// Without a mutex from the caller the connection makes its own. The holder shares ownership of the
// mutex, so the lock lasts at least as long as this connection.
qvSQLConnection::qvSQLConnection(std::unique_ptr<qvSQLRawConnection> raw,
                                 std::shared_ptr<qvSQLConnectionTarget> target,
                                 std::shared_ptr<commons::qvClock> clock,
                                 std::shared_ptr<commons::qvMutex> ownersLock)
    : gRawDBConnection(std::move(raw)),
      gLockHolder(ownersLock ? std::move(ownersLock) : std::make_shared<commons::qvMutex>()),
      gLock(*gLockHolder),
      gTarget(std::move(target)),
      gClock(std::move(clock)) {
    qvLockGuard guard(gLock);
    // The list exists only if back links were enabled at construction. Its absence, as distinct
    // from an empty list, is what the owner listing reports as disabled.
    if (qvSQLSettings::getObj()->gDBConnectionsMaintainBacklinks)
        gOwnersOL.emplace();
}

// The returned record identifies this ownership and has to be handed back to removeOwnership.
std::shared_ptr<qvSQLConnectionOwner> qvSQLConnection::addOwner_ReturnOwnership(qvAbsQuery* owner) {
    // Both switches are read at once: nothing below reads the settings again.
    const qvSQLSettings& settings = *qvSQLSettings::current();
    const bool backLinks = settings.gDBConnectionsMaintainBacklinks;
    // The trace is taken before the lock: the lock may be the pool's.
    auto trace = backLinks && settings.gDBConnectionsToHoldCreationInfo
                     ? qvSQLConnectionOwner::traceHere()
                     : nullptr;
    qvLockGuard guard(gLock);
    std::shared_ptr<qvSQLConnectionOwner> record;
    addOwnerLocked(owner, backLinks, std::move(trace), record);
    return record;
}

// Takes no lock, so the caller must hold gLock, and the owner list must exist. Records are matched
// by identity, not by the query they name. The counter must already be lowered on entry, because
// it is compared with the list after the erase: going from 2 owners to 1, both must read 1.
// Mismatches are reported, not thrown.
void qvSQLConnection::removeOwnershipSearched(const std::shared_ptr<qvSQLConnectionOwner>& record) {
    bool found = false;
    for (auto it = gOwnersOL->begin(); it != gOwnersOL->end(); ++it) {
        if (*it == record) {
            // Moved out before the erase, so the record lives on in gSpareOwner and erasing
            // destroys only an empty pointer.
            gSpareOwner = std::move(*it);
            gOwnersOL->erase(it);
            found = true;
            break;
        }
    }
    if (!found)
        qorvelComn::showInternalError("Did not find dbconnection owner to remove");
    if (static_cast<size_t>(gNoOfOwners) != gOwnersOL->size() || gNoOfOwners < 0)
        qorvelComn::showInternalError(
            "No of owners mismatch: gNoOfOwners:" + std::to_string(gNoOfOwners) +
            ", gOwnersOL.size():" + std::to_string(gOwnersOL->size()));
}

void qvSQLConnection::removeOwnership(const std::shared_ptr<qvSQLConnectionOwner>& record) {
    bool backLinks = qvSQLSettings::current()->gDBConnectionsMaintainBacklinks;
    qvLockGuard guard(gLock);
    removeOwnershipLocked(record, backLinks);
}

bool qvSQLConnection::isOwnerless() {
    qvLockGuard guard(gLock);
    return gNoOfOwners <= 0;
}

// The caller must hold gLock. The copied pointers share the traces, so the snapshot stays valid
// when owners are removed after the lock is released.
std::optional<qvSQLConnection::OwnerTraces> qvSQLConnection::ownersLocked() const {
    if (!gOwnersOL)
        return std::nullopt;
    OwnerTraces traces;
    traces.reserve(gOwnersOL->size());
    for (const auto& record : *gOwnersOL)
        traces.push_back(record->gCreationTrace);
    return traces;
}

std::string qvSQLConnection::listOfOwners(const std::optional<OwnerTraces>& owners) {
    if (!owners)
        return "Maintain back links is disabled";
    if (owners->empty())
        return " ** No owners\n";
    std::string out;
    for (size_t i = 0; i < owners->size(); ++i) {
        out += " ** Owner " + std::to_string(i) + "\n";
        const auto& trace = (*owners)[i];
        out += trace ? qorvelComn::getStackTraceAsString(*trace) : "null";
        out += "\n\n";
    }
    return out;
}

std::string qvSQLConnection::getListOfOwners() {
    std::optional<OwnerTraces> snapshot;
    {
        qvLockGuard guard(gLock);
        snapshot = ownersLocked();
    }
    // The traces are rendered outside the lock: symbolising takes far longer than the copy.
    return listOfOwners(snapshot);
}

void qvSQLConnection::close() {
    try {
        gRawDBConnection->close();
    } catch (const qvSQLException&) {
        // Errors of closing are of no use to anyone.
    }
}

void qvSQLConnection::commit() {
    commit(std::nullopt);
}

// In auto-commit mode this returns before the mode is checked. The accepted modes all lead to the
// same plain commit. If the raw commit throws, auto-commit stays off and the connection still
// counts as in a transaction, so the caller can roll back.
void qvSQLConnection::commit(std::optional<qvSQLCommitType> mode) {
    if (gRawDBConnection->getAutoCommit())
        return;
    if (mode && *mode != qvSQLCommitType::HardestCommit && *mode != qvSQLCommitType::SoftCommit &&
        *mode != qvSQLCommitType::SoftestCommit)
        throw std::logic_error("Invalid committype");
    gRawDBConnection->commit();
    gRawDBConnection->setAutoCommit(true);
}

void qvSQLConnection::commitIfInTransaction() {
    commitIfInTransaction(std::nullopt);
}

void qvSQLConnection::commitIfInTransaction(std::optional<qvSQLCommitType> mode) {
    if (isInTransaction())
        commit(mode);
}

bool qvSQLConnection::getAutoCommit() {
    return gRawDBConnection->getAutoCommit();
}

bool qvSQLConnection::isInTransaction() {
    return !gRawDBConnection->getAutoCommit();
}

// Database errors are reported and not passed on, which lets cleanup code call this. After a
// failed raw rollback the switch back to auto-commit is skipped, so isInTransaction may still
// return true.
void qvSQLConnection::rollback() {
    try {
        if (!gRawDBConnection->getAutoCommit()) {
            gRawDBConnection->rollback();
            gRawDBConnection->setAutoCommit(true);
        }
    } catch (const qvSQLException& e) {
        qorvelComn::showInternalError("Exception in qvSQLConnection.rollback", e);
    }
}

void qvSQLConnection::rollbackIfInTransaction() {
    bool inTransaction = false;
    // Asking for the state can itself fail, and that happens outside the try of rollback, so it
    // needs its own handling here.
    try {
        inTransaction = isInTransaction();
    } catch (const qvSQLException& e) {
        qorvelComn::showInternalError("Exception in qvSQLConnection.rollbackIfInTransaction", e);
        return;
    }
    if (inTransaction)
        rollback();
}

void qvSQLConnection::setAutoCommit(bool on) {
    gRawDBConnection->setAutoCommit(on);
}

void qvSQLConnection::setLastUsed(bool success) {
    gLastUsedAt.store(gClock->currentTimeMillis());
    gLastUseWasSuccessful.store(success);
}

void qvSQLConnection::startTransaction() {
    if (gRawDBConnection->getAutoCommit())
        gRawDBConnection->setAutoCommit(false);
}

// True means that this call opened the transaction, so the caller knows whether ending it is its
// own job or that of an outer caller who had already started one.
bool qvSQLConnection::startTransactionIfNotStarted() {
    if (gRawDBConnection->getAutoCommit()) {
        startTransaction();
        return true;
    }
    return false;
}

}  // namespace qorvel::sqllib
