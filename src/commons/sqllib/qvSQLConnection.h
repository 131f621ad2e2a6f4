// One pooled connection: a raw connection of the SQL client interface opened by the pool for
// a target, with the bookkeeping of the owners that share it, its last use, and the
// transaction operations the library uses. The pool creates and closes it; owners only hold
// it between taking it from the pool and freeing it.
//
// Threads: the owner operations take the connection's owners lock and may be called from any
// thread. A connection opened by a pool shares the pool's lock as its owners lock, so that the
// pool registers the first owner in the same step as it takes the connection off its idle list
// and gives it back in the same step as the last owner leaves; a connection made on its own has
// a lock of its own. Nothing holds an owners lock while taking another one. The transaction
// operations take no lock: a connection is used by its owners one statement at a time.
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
    // With a creation trace made before (none: without one).
    qvSQLConnectionOwner(qvAbsQuery* owner,
                         std::shared_ptr<const commons::qorvelException> creationTrace);

    // The call stack here, for a record made later.
    [[nodiscard]] static std::shared_ptr<const commons::qorvelException> traceHere();

    // The owner, or none once it has unregistered.
    [[nodiscard]] qvAbsQuery* getQuery() const { return gQueryRef.load(std::memory_order_acquire); }
    // The call stack at registration as text, none when creation info was off.
    [[nodiscard]] std::optional<std::string> getCreationStackTrace() const;

private:
    friend class qvSQLConnection;
    // Makes a record that only its connection still holds serve a new owner.
    void reuseFor(qvAbsQuery* owner, std::shared_ptr<const commons::qorvelException> trace) {
        gQueryRef.store(owner, std::memory_order_release);
        gCreationTrace = std::move(trace);
    }

    std::atomic<qvAbsQuery*> gQueryRef;
    std::shared_ptr<const commons::qorvelException> gCreationTrace;
};

class qvSQLConnection {
public:
    // Takes ownership of the raw connection. The clock stamps the last use. ownersLock guards
    // the owner bookkeeping (none: a lock of its own).
    qvSQLConnection(std::unique_ptr<qvSQLRawConnection> raw,
                    std::shared_ptr<qvSQLConnectionTarget> target,
                    std::shared_ptr<commons::qvClock> clock = commons::qvClock::system(),
                    std::shared_ptr<commons::qvMutex> ownersLock = nullptr);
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

    // Whether the raw connection has said its session is gone.
    [[nodiscard]] bool isBroken() { return gRawDBConnection->isBroken(); }

private:
    // The pool keeps its membership marks here so that a return needs no search of its lists.
    friend class qvSQLConnectionHolder;

    using OwnerList = std::vector<std::shared_ptr<qvSQLConnectionOwner>>;
    // The creation traces of the owners in order (none for an owner without one): what a
    // listing shows, copied so that it can be rendered without the lock while the records
    // serve later owners.
    using OwnerTraces = std::vector<std::shared_ptr<const commons::qorvelException>>;

    // Whether m is this connection's owners lock.
    [[nodiscard]] bool sharesLock(const commons::qvMutex& m) const { return &gLock == &m; }
    // Tells the analysis that the owners lock is held: for a caller that holds a lock it has
    // found to be this one (sharesLock).
    void assumeLockHeld() const QV_ASSERT_CAPABILITY(gLock) {}
    // Registers an owner; record gets its record when back-links are kept, none otherwise.
    // trace: the creation trace, made before the lock was taken (none: without one). Inline,
    // and written to the caller's record in place: the pool's take runs it under its lock.
    void addOwnerLocked(qvAbsQuery* owner, bool backLinks,
                        std::shared_ptr<const commons::qorvelException> trace,
                        std::shared_ptr<qvSQLConnectionOwner>& record) QV_REQUIRES(gLock) {
        ++gNoOfOwners;
        if (!backLinks || !gOwnersOL) {
            record.reset();
            return;
        }
        // Only this connection holds the spare: no other thread can take a new reference to
        // it, and the fence orders the last holder's release before the reuse.
        if (gSpareOwner && gSpareOwner.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            record = std::move(gSpareOwner);
            record->reuseFor(owner, std::move(trace));
        } else {
            record = std::make_shared<qvSQLConnectionOwner>(owner, std::move(trace));
        }
        gOwnersOL->push_back(record);
    }
    void removeOwnershipLocked(const std::shared_ptr<qvSQLConnectionOwner>& record, bool backLinks)
        QV_REQUIRES(gLock) {
        --gNoOfOwners;
        if (record)
            record->gQueryRef.store(nullptr, std::memory_order_release);
        if (!backLinks || !gOwnersOL)
            return;
        // The last registered owner is the usual one to leave.
        auto& list = *gOwnersOL;
        if (!list.empty() && list.back() == record &&
            list.size() == static_cast<size_t>(gNoOfOwners) + 1 && gNoOfOwners >= 0) {
            gSpareOwner = std::move(list.back());
            list.pop_back();
            return;
        }
        removeOwnershipSearched(record);
    }
    // removeOwnershipLocked's search of the list, with the reports of a missing record or a
    // count that disagrees with the list.
    void removeOwnershipSearched(const std::shared_ptr<qvSQLConnectionOwner>& record)
        QV_REQUIRES(gLock);
    [[nodiscard]] bool isOwnerlessLocked() const QV_REQUIRES(gLock) { return gNoOfOwners <= 0; }
    // The owners' traces; none when back-links are not kept.
    [[nodiscard]] std::optional<OwnerTraces> ownersLocked() const QV_REQUIRES(gLock);
    // getListOfOwners' text of the owners' traces.
    [[nodiscard]] static std::string listOfOwners(const std::optional<OwnerTraces>& owners);

    const std::unique_ptr<qvSQLRawConnection> gRawDBConnection;
    // Declared before the reference to it: it is set first.
    const std::shared_ptr<commons::qvMutex> gLockHolder;
    commons::qvMutex& gLock;
    int32_t gNoOfOwners QV_GUARDED_BY(gLock) = 0;
    const std::shared_ptr<qvSQLConnectionTarget> gTarget;
    std::optional<OwnerList> gOwnersOL QV_GUARDED_BY(gLock);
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
