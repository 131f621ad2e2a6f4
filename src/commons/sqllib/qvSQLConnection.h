// One pooled connection: a raw connection of the SQL client interface opened by the pool for
// a target, with the bookkeeping of the owners that share it, its last use, and the
// transaction operations the library uses. The pool creates and closes it; owners only hold
// it between taking it from the pool and freeing it.
//
// Threads: the owner operations take the connection's own lock (it is taken before the pool's
// lock, never after it) and may be called from any thread. The transaction operations take no
// lock: a connection is used by its owners one statement at a time.
#pragma once

#include "commons/qorvelException.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"
#include "commons/sqllib/qvSQLClient.h"
#include "commons/sqllib/qvSQLConnectionTarget.h"
#include "commons/sqllib/qvSQLTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::sqllib {

class qvSQLConnectionHolder;

// One owner of a pooled connection. The owner reference does not keep the owner alive; it is
// cleared when the owner unregisters. The creation trace is kept as raw frames and turned into
// text only when a listing or a dump asks for it.
class qvSQLConnectionOwner {
public:
    // Records the creation trace when gDBConnectionsToHoldCreationInfo is on.
    explicit qvSQLConnectionOwner(qvAbsQuery* owner);
    qvSQLConnectionOwner(qvAbsQuery* owner, bool withCreationTrace);

    // The owner, or none once it has unregistered.
    [[nodiscard]] qvAbsQuery* getQuery() const { return gQueryRef.load(std::memory_order_acquire); }
    // The call stack at registration as text, none when creation info was off.
    [[nodiscard]] std::optional<std::string> getCreationStackTrace() const;

private:
    friend class qvSQLConnection;
    // Makes a record that only its connection still holds serve a new owner.
    void reuseFor(qvAbsQuery* owner, bool withCreationTrace);

    std::atomic<qvAbsQuery*> gQueryRef;
    std::shared_ptr<const commons::qorvelException> gCreationTrace;
};

class qvSQLConnection {
public:
    // Takes ownership of the raw connection. The clock stamps the last use.
    qvSQLConnection(std::unique_ptr<qvSQLRawConnection> raw,
                    std::shared_ptr<qvSQLConnectionTarget> target,
                    std::shared_ptr<commons::qvClock> clock = commons::qvClock::system());
    virtual ~qvSQLConnection() = default;
    qvSQLConnection(const qvSQLConnection&) = delete;
    qvSQLConnection& operator=(const qvSQLConnection&) = delete;

    // Registers an owner; the record when back-links are kept, none otherwise.
    virtual std::shared_ptr<qvSQLConnectionOwner> addOwner_ReturnOwnership(qvAbsQuery* owner);
    // Closes the raw connection; its errors are ignored.
    virtual void close();
    virtual void commit();
    // Commits an open transaction and switches auto-commit on; nothing in auto-commit mode.
    virtual void commit(std::optional<qvSQLCommitType> mode);
    virtual void commitIfInTransaction();
    virtual void commitIfInTransaction(std::optional<qvSQLCommitType> mode);
    [[nodiscard]] virtual bool getAutoCommit();
    [[nodiscard]] virtual int64_t getLastUsedAt() const { return gLastUsedAt.load(); }
    [[nodiscard]] virtual std::string getListOfOwners();
    virtual qvSQLRawConnection& getRawConnection() { return *gRawDBConnection; }
    [[nodiscard]] virtual const std::shared_ptr<qvSQLConnectionTarget>& getTarget() const {
        return gTarget;
    }
    [[nodiscard]] virtual bool isInTransaction();
    [[nodiscard]] virtual bool isOwnerless();
    virtual void removeOwnership(const std::shared_ptr<qvSQLConnectionOwner>& record);
    // Rolls back an open transaction and switches auto-commit on; reports, never raises.
    virtual void rollback();
    virtual void rollbackIfInTransaction();
    virtual void setAutoCommit(bool on);
    virtual void setLastUsed(bool success);
    virtual void startTransaction();
    [[nodiscard]] virtual bool startTransactionIfNotStarted();
    [[nodiscard]] virtual bool wasLastUseSuccessful() const { return gLastUseWasSuccessful.load(); }

    // Unregisters an owner and, when that leaves the connection without owners, calls
    // lastOwnerGone in the same step under the connection's lock, so that no other owner can
    // come or go in between. With wantListing the owner listing is taken first (it still
    // names this owner) and passed on; otherwise none is.
    // backLinks is the settings' gDBConnectionsMaintainBacklinks, read by the caller.
    // lastOwnerGone is called as lastOwnerGone(std::optional<std::string> listing).
    template <class LastOwnerGone>
    void releaseOwnership(const std::shared_ptr<qvSQLConnectionOwner>& record, bool wantListing,
                          bool backLinks, LastOwnerGone&& lastOwnerGone) {
        commons::qvLockGuard guard(gLock);
        std::optional<std::string> listing;
        if (wantListing)
            listing = listOfOwnersLocked();
        removeOwnershipLocked(record, backLinks);
        if (gNoOfOwners <= 0)
            lastOwnerGone(std::move(listing));
    }

    // Whether the raw connection has said its session is gone.
    [[nodiscard]] bool isBroken() { return gRawDBConnection->isBroken(); }

private:
    // The pool keeps its membership marks here so that a return needs no search of its lists.
    friend class qvSQLConnectionHolder;

    void removeOwnershipLocked(const std::shared_ptr<qvSQLConnectionOwner>& record, bool backLinks)
        QV_REQUIRES(gLock);
    std::string listOfOwnersLocked() QV_REQUIRES(gLock);

    const std::unique_ptr<qvSQLRawConnection> gRawDBConnection;
    mutable commons::qvMutex gLock;
    int32_t gNoOfOwners QV_GUARDED_BY(gLock) = 0;
    const std::shared_ptr<qvSQLConnectionTarget> gTarget;
    std::optional<std::vector<std::shared_ptr<qvSQLConnectionOwner>>> gOwnersOL
        QV_GUARDED_BY(gLock);
    // The record of the owner that unregistered last: taken again by the next owner once
    // nobody else holds it, so that a take-and-return cycle allocates nothing.
    std::shared_ptr<qvSQLConnectionOwner> gSpareOwner QV_GUARDED_BY(gLock);
    // The pool that lists the connection (none once discarded) and whether it is idle there.
    // Written under that pool's lock, except that the thread taking the connection clears the
    // idle mark just after; read without the lock only for the early double-return check.
    std::atomic<const qvSQLConnectionHolder*> gListedIn{nullptr};
    std::atomic<bool> gIdleInPool{false};
    std::atomic<int64_t> gLastUsedAt{0};
    std::atomic<bool> gLastUseWasSuccessful{true};
    const std::shared_ptr<commons::qvClock> gClock;
};

}  // namespace qorvel::sqllib
