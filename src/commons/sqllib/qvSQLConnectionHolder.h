// The connection pool: hands out pooled connections of a target (an idle one when it has
// one, tested first where the settings ask, otherwise a newly opened one), takes them back
// when their last owner lets go, trims surplus idle connections from its cleanup thread, and
// writes the diagnostic dumps.
//
// getObj is the process-wide pool: built on first use, never destroyed; its cleanup thread
// runs until the process ends. Other instances (tests, tools) are owned by their creator; their
// thread runs from startCleanupThread until the destructor stops it.
//
// Threading model: any thread may call any operation. The pool's lock guards its two lists,
// the membership marks it keeps on each connection, the waiting count and the trimming state, and
// is the owners lock of every connection the pool opens (so that taking a connection with its
// first owner, and the last owner's release with the return, are one step each); it is held only
// for list and owner work and never while a connection is opened, tested, rolled back or closed,
// so a stalled server delays only the caller that uses it. The owners lock of a connection of
// another pool is never held while this pool's lock is taken. Counters are atomics that any thread
// may read. Callers waiting to retry and the cleanup thread sleep on the pool's condition; nothing
// wakes them before their time except the destruction of a non-process-wide pool.
#pragma once

#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"
#include "commons/sqllib/qvSQLClient.h"
#include "commons/sqllib/qvSQLConnection.h"
#include "commons/sqllib/qvSQLConnectionDumps.h"
#include "commons/sqllib/qvSQLConnectionTarget.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qorvel::sqllib {

class qvSQLSettings;

class qvSQLConnectionHolder {
public:
    // The process-wide pool, created with its thread on first call. Never null.
    static qvSQLConnectionHolder& getObj();

    // A pool of its own, timed by the clock. Its cleanup thread starts with startCleanupThread.
    explicit qvSQLConnectionHolder(
        std::shared_ptr<commons::qvClock> clock = commons::qvClock::system());
    // Stops and joins the cleanup thread and closes every connection. Connections still held by
    // owners must be freed before.
    virtual ~qvSQLConnectionHolder();
    qvSQLConnectionHolder(const qvSQLConnectionHolder&) = delete;
    qvSQLConnectionHolder& operator=(const qvSQLConnectionHolder&) = delete;

    // Writes "DBConnectionDump" when the settings ask for it.
    virtual void OutputDBConnectionCreationStackTracesIfRequired();
    // "Conn i:Idle" / "Conn i:In use" lines.
    [[nodiscard]] virtual std::string getAllDBConnectionsInfo();
    // A connection of the default target, without owners: the caller registers at once.
    [[nodiscard]] virtual std::shared_ptr<qvSQLConnection> getCachedOrNewDBConnection();
    // A connection of the target (none: the default target). Waits and retries while none can
    // be had; raises qvSQLException without a target, std::logic_error for a kind without a
    // test query.
    [[nodiscard]] virtual std::shared_ptr<qvSQLConnection> getCachedOrNewDBConnection(
        const std::shared_ptr<qvSQLConnectionTarget>& target);
    // Starts the cleanup thread (once).
    virtual void init() { startCleanupThread(); }
    // One attempt, bounded by the connect time-out: whether a connection of the default target
    // can be had now.
    [[nodiscard]] virtual bool isConnectivityOk();
    [[nodiscard]] virtual bool precreateConnections(int32_t count);
    [[nodiscard]] virtual std::string reportStatusForSystemStatusReporter();
    virtual void returnConnection_OnFinalize(const std::shared_ptr<qvSQLConnection>& connection,
                                             std::optional<std::string> ownersText);
    virtual void returnConnection_OnFree(const std::shared_ptr<qvSQLConnection>& connection);

    // What an owner's release needs of the settings, read when it took the connection: one
    // read of the settings serves the whole take-and-release cycle.
    struct OwnerTerms {
        bool backLinks = true;
        bool listUnreturned = false;  // the unreturned-connections log is on
    };
    // The ownership protocol's take, for every owner: a connection of the target (none: the
    // default target) as getCachedOrNewDBConnection gives it, with the owner registered on it
    // (addOwner_ReturnOwnership's record goes to record, the release's terms to terms).
    [[nodiscard]] std::shared_ptr<qvSQLConnection> takeOwned(
        const std::shared_ptr<qvSQLConnectionTarget>& target, qvAbsQuery* owner,
        std::shared_ptr<qvSQLConnectionOwner>& record, OwnerTerms& terms);
    // The ownership protocol's release, for every owner: unregisters the record and, when
    // the owner was the last one, gives the connection back in the same step (freed: as
    // returnConnection_OnFree; destroyed without free: as returnConnection_OnFinalize with the
    // owner listing when the unreturned-connections log is on). terms: those of the take.
    void releaseOwner(std::shared_ptr<qvSQLConnection> connection,
                      const std::shared_ptr<qvSQLConnectionOwner>& record, bool freed,
                      const OwnerTerms& terms);
    // The same for an owner registered by other means (addOwner_ReturnOwnership): the terms are
    // read from the settings now.
    void releaseOwner(std::shared_ptr<qvSQLConnection> connection,
                      const std::shared_ptr<qvSQLConnectionOwner>& record, bool freed);

    // Whether the error says that the peer reset the connection.
    [[nodiscard]] static bool isInvalidConnectionError(const std::exception* error);

    // One cleanup pass (the thread runs one every gTakeDBConnectionCleanupStatsEveryMS).
    void runConnectionCleanupModule();
    void startCleanupThread();

    // Where the dump files go; empty (the default) is the working directory.
    void setDumpDirectory(std::string directory);
    [[nodiscard]] std::string dumpFilePath(const std::string& name);
    // Time limit of the test query and of the rollback on return, in ms (default 10000).
    void setHealthCheckTimeLimitMs(int32_t ms) { gHealthCheckTimeLimitMs.store(ms); }
    // Connect settings for new connections.
    void setConnectOptions(const qvSQLConnectOptions& options);

    [[nodiscard]] const std::shared_ptr<commons::qvClock>& clock() const { return gClock; }
    [[nodiscard]] int32_t createdSoFar() const { return gTotalNoOfConnectionsCreatedSoFar.load(); }
    [[nodiscard]] int32_t destroyedOnGive() const {
        return gTotalNoOfConnectionsDestroyedSoFar_OnGive.load();
    }
    [[nodiscard]] int32_t destroyedOnReturn() const {
        return gTotalNoOfConnectionsDestroyedSoFar_OnReturn.load();
    }
    [[nodiscard]] int32_t destroyedOnIdle() const {
        return gTotalNoOfConnectionsDestroyedSoFar_OnIdle.load();
    }
    [[nodiscard]] int32_t idleCount();
    [[nodiscard]] int32_t totalCount();
    [[nodiscard]] int32_t waitingCount();
    [[nodiscard]] qvSQLConnectionLogUnreturnedConnections* unreturnedConnectionLog() const {
        return gUnreturnedConnectionLog.get();
    }

private:
    void run(std::stop_token stop);
    // The give path; with a registration, registers its owner on the connection given: on an
    // idle one under the take's lock when no test is due and no creation trace is wanted,
    // otherwise after the take. record is the caller's own, written in place: a record handed
    // back and moved at once would be reloaded just after its stores on this hot path.
    struct Registration {
        qvAbsQuery* owner;
        bool backLinks;
        bool early;  // may register inside the take itself (no creation trace to make)
        std::shared_ptr<qvSQLConnectionOwner>& record;
        bool registered = false;
    };
    std::shared_ptr<qvSQLConnection> take(const std::shared_ptr<qvSQLConnectionTarget>& given,
                                          const qvSQLSettings& settings,
                                          Registration* registration);
    std::shared_ptr<qvSQLConnection> createNewDBConnection(
        const std::shared_ptr<qvSQLConnectionTarget>& target);
    // The first idle connection of the target, -1 when none; the front is looked at inline.
    int32_t findIdleExistingConnectionOfType(const qvSQLConnectionTarget* target)
        QV_REQUIRES(gLock) {
        if (!gIdleConnectionsVector.empty() && gIdleConnectionsVector.front().target == target)
            return 0;
        return findIdleBehindFront(target);
    }
    int32_t findIdleBehindFront(const qvSQLConnectionTarget* target) QV_REQUIRES(gLock);
    // Takes the idle connection at index out of the idle list; markTaken, after the unlock,
    // clears its idle mark (the connection was last written by another thread: the miss is
    // not taken under the lock). Until then a double return of it is refused, as while idle.
    // The connection goes to found in place: a shared pointer returned by value and moved at
    // once costs a stalled 16-byte reload of the callee's two stores on this hot path.
    void takeIdleAt(size_t index, std::shared_ptr<qvSQLConnection>& found) QV_REQUIRES(gLock) {
        if (index == 0) {
            found = std::move(gIdleConnectionsVector.front().connection);
            gIdleConnectionsVector.pop_front();
        } else {
            takeIdleBehindFront(index, found);
        }
    }
    void takeIdleBehindFront(size_t index, std::shared_ptr<qvSQLConnection>& found)
        QV_REQUIRES(gLock);
    static void markTaken(qvSQLConnection& connection);
    // Clears the marks of a connection taken out of both lists.
    static void unlist(qvSQLConnection& connection);
    // Whether the connection is idle in this pool (by its marks).
    [[nodiscard]] bool isIdleHere(const qvSQLConnection& connection) const;
    // When a connection is tested before it is handed out (the settings' two pool checks).
    struct GiveTest {
        bool beforeUse;
        int64_t ifIdleForMs;
    };
    // Whether the settings ask for a test of an idle connection before it is handed out.
    [[nodiscard]] static bool isTestDueOnGive(const qvSQLConnection& connection,
                                              const GiveTest& when, int64_t nowMs);
    bool isConnectionWorkingIfRequiredOnGive(qvSQLConnection& connection, const GiveTest& when,
                                             int64_t nowMs);
    bool internalIsConnectionWorking(qvSQLConnection& connection);
    // fromLastOwner: the connection is not listed idle if an owner has come meanwhile.
    void internalreturnConnection(const std::shared_ptr<qvSQLConnection>& connection,
                                  std::optional<std::string> ownersText,
                                  bool fromLastOwner = false);
    // Whether a connection given back needs none of the return path's work (rollback, test,
    // discard, refusal); read with the lock held, as the last owner has just left.
    [[nodiscard]] bool isReadyToIdle(qvSQLConnection& connection) const;
    // Takes a connection out of both lists and counts it in the counter.
    void discard(const std::shared_ptr<qvSQLConnection>& connection, std::atomic<int32_t>& counter);
    void doActualRemovalOfIdleConnections(int32_t count,
                                          std::vector<std::shared_ptr<qvSQLConnection>>& closed)
        QV_REQUIRES(gLock);
    // The list of all connections, copied under the lock.
    std::vector<std::shared_ptr<qvSQLConnection>> snapshot();

    const std::shared_ptr<commons::qvClock> gClock;
    // Shared with the connections the pool opens, as their owners lock; declared before the
    // reference to it.
    const std::shared_ptr<commons::qvMutex> gLockHolder = std::make_shared<commons::qvMutex>();
    commons::qvMutex& gLock = *gLockHolder;
    std::condition_variable gWake;
    bool gStopping QV_GUARDED_BY(gLock) = false;
    std::vector<std::shared_ptr<qvSQLConnection>> gAllConnectionsVector QV_GUARDED_BY(gLock);
    // An idle connection with its target, so that a search under the lock reads only the list
    // (the connection itself was last written by another thread).
    struct IdleEntry {
        const qvSQLConnectionTarget* target;
        std::shared_ptr<qvSQLConnection> connection;
    };
    // A deque: the give path takes from the front.
    std::deque<IdleEntry> gIdleConnectionsVector QV_GUARDED_BY(gLock);
    int32_t gNoOfThreadsWaitingInRetryForConnection QV_GUARDED_BY(gLock) = 0;
    bool gInStateForIdleConnectionsToBeCleared QV_GUARDED_BY(gLock) = false;
    int64_t gEnteredStateForIdleConnectionsToBeClearedAtTS QV_GUARDED_BY(gLock) = 0;
    std::string gDumpDirectory QV_GUARDED_BY(gLock);
    qvSQLConnectOptions gConnectOptions QV_GUARDED_BY(gLock);

    std::atomic<bool> gIsDriverRegistered{false};
    std::atomic<int32_t> gHealthCheckTimeLimitMs{10000};
    std::atomic<int32_t> gTotalNoOfConnectionsCreatedSoFar{0};
    std::atomic<int32_t> gTotalNoOfConnectionsDestroyedSoFar_OnGive{0};
    std::atomic<int32_t> gTotalNoOfConnectionsDestroyedSoFar_OnReturn{0};
    std::atomic<int32_t> gTotalNoOfConnectionsDestroyedSoFar_OnIdle{0};

    std::unique_ptr<qvSQLConnectionLogUnreturnedConnections> gUnreturnedConnectionLog;
    std::unique_ptr<qvSQLConnectionDumpDistinctOwners> gDumpDistinctOwners;
    std::once_flag gThreadStarted;
    std::jthread gThread;
};

}  // namespace qorvel::sqllib
