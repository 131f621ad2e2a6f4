/*
 * Lends database connections by target and takes them back, keeping a list of all connections and
 * one of the idle ones. A take tries matching idle connections, discards those that fail, then
 * opens a new one, and if that fails waits and starts again. When the last owner leaves, the
 * connection goes straight to the idle list or first through a rollback and a test. A background
 * thread closes an idle surplus that lasts. The pool's lock guards both lists and the owner
 * records of its connections, and is released before connecting, testing, rolling back or closing.
 */
#include "commons/sqllib/qvSQLConnectionHolder.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvLifetime.h"
#include "commons/sqllib/qvSQLSettings.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qorvel::sqllib {

using commons::qvLockGuard;
using commons::qvUniqueLock;
namespace qorvelComn = commons::qorvelComn;

namespace {

// The idle surplus allowed: the share of all connections, at least 1.
int32_t idleTarget(size_t total, double share) {
    // The share is a fraction of 1, not a number out of 100: 25 connections at 0.1 give 2.5, cut
    // to 2, while 5 give 0.5, cut to 0 and raised to 1.
    auto target = static_cast<int32_t>(static_cast<double>(total) * share);
    return target <= 0 ? 1 : target;
}

// Kinds are compared by address, so a target must point at the qvDatabaseType object itself. A
// kind not listed raises logic_error, which take answers by discarding the connection.
const char* testQueryOf(const qvDatabaseType* kind) {
    if (kind == &qvDatabaseType::Oracle)
        return "SELECT * FROM DUAL";
    if (kind == &qvDatabaseType::Postgres)
        return "SELECT 'TEST'";
    if (kind == &qvDatabaseType::MSSQLServer)
        return "SELECT 1";
    if (kind == &qvDatabaseType::Firebird)
        return "SELECT 1 FROM RDB$DATABASE";
    throw std::logic_error("Database not supported.");
}

}  // namespace

qvSQLConnectionHolder& qvSQLConnectionHolder::getObj() {
    // Construction and init run inside the initialiser of one static, so callers arriving together
    // wait until the pool is ready.
    struct Process {
        commons::qvProcessLifetime<qvSQLConnectionHolder> gPool;
        Process() { gPool->init(); }
    };
    static commons::qvProcessLifetime<Process> pool;
    return *(*pool).gPool;
}

qvSQLConnectionHolder::qvSQLConnectionHolder(std::shared_ptr<commons::qvClock> clock)
    : gClock(std::move(clock)) {
    // gClock is already set here, which the dump objects need: they read the pool's clock in their
    // constructors. A dump whose interval is 0 at this moment gets no object here, and take skips
    // a dump that has none.
    auto settings = qvSQLSettings::getObj();
    if (settings->gDumpDBConnectionOwnersWhoDontReturnEveryMS > 0)
        gUnreturnedConnectionLog = std::make_unique<qvSQLConnectionLogUnreturnedConnections>(*this);
    if (settings->gDumpDBConnectionDistinctInfoEveryMS > 0)
        gDumpDistinctOwners = std::make_unique<qvSQLConnectionDumpDistinctOwners>(*this);
}

qvSQLConnectionHolder::~qvSQLConnectionHolder() {
    {
        // Set under the lock so that a waiting thread cannot check the flag and then miss the
        // wake-up.
        qvLockGuard guard(gLock);
        gStopping = true;
    }
    gWake.notify_all();
    if (gThread.joinable()) {
        gThread.request_stop();
        // Joined without the lock, since the cleanup thread needs it to finish its pass, and
        // before the lists are emptied, which that pass works on.
        gThread.join();
    }
    std::vector<std::shared_ptr<qvSQLConnection>> all;
    {
        qvLockGuard guard(gLock);
        // Connections still in use are in this list too and are closed with the rest.
        all.swap(gAllConnectionsVector);
        gIdleConnectionsVector.clear();
        for (auto& c : all)
            unlist(*c);
    }
    for (auto& c : all)
        c->close();
}

void qvSQLConnectionHolder::startCleanupThread() {
    std::call_once(gThreadStarted,
                   [this] { gThread = std::jthread([this](std::stop_token stop) { run(stop); }); });
}

void qvSQLConnectionHolder::run(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "qvSQLPoolClean");
    for (;;) {
        int64_t interval = 10000;
        try {
            interval = qvSQLSettings::getObj()->gTakeDBConnectionCleanupStatsEveryMS;
            runConnectionCleanupModule();
        } catch (const std::exception& e) {
            // A failed pass must not end the thread (nor the process): trimming goes on.
            qorvelComn::showInternalError("Error in the connection pool cleanup pass", e);
        } catch (...) {
            qorvelComn::showInternalError("Unknown error in the connection pool cleanup pass");
        }
        // An interval of 0 or less would spin: it is taken as one second.
        if (interval <= 0)
            interval = 1000;
        // The flag is checked under the same lock that the wait releases, so a stop set during the
        // pass is seen before sleeping.
        qvUniqueLock lock(gLock);
        if (gStopping || stop.stop_requested())
            return;
        gClock->waitFor(gWake, lock.native(), interval,
                        [&]() QV_NO_THREAD_SAFETY_ANALYSIS { return gStopping; });
        if (gStopping)
            return;
    }
}

// A surplus must last before anything is closed: the first pass that finds too many idle notes the
// time, a pass without surplus clears it, and only a pass later than the set duration closes. The
// time runs for the surplus as a whole, not for single connections.
void qvSQLConnectionHolder::runConnectionCleanupModule() {
    auto settings = qvSQLSettings::getObj();
    std::vector<std::shared_ptr<qvSQLConnection>> closed;
    {
        qvLockGuard guard(gLock);
        int32_t target = idleTarget(gAllConnectionsVector.size(),
                                    settings->gMaxPercentageOfDBConnectionsToBeIdle);
        auto idle = static_cast<int32_t>(gIdleConnectionsVector.size());
        int64_t now = gClock->currentTimeMillis();
        if (idle <= target) {
            gInStateForIdleConnectionsToBeCleared = false;
            gEnteredStateForIdleConnectionsToBeClearedAtTS = 0;
        } else if (!gInStateForIdleConnectionsToBeCleared) {
            gInStateForIdleConnectionsToBeCleared = true;
            gEnteredStateForIdleConnectionsToBeClearedAtTS = now;
        } else if (now - gEnteredStateForIdleConnectionsToBeClearedAtTS >
                   settings->gDurationDuringWhichConnectionsShouldRemainIdleForCleanupMS) {
            // With 20 connections, 12 of them idle, and a share of 0.25, the target is 5 and 7 are
            // closed. That leaves 13 with 5 idle and a target of 3, so if nothing else changes the
            // next pass starts timing a new surplus of 2.
            doActualRemovalOfIdleConnections(idle - target, closed);
            gInStateForIdleConnectionsToBeCleared = false;
            gEnteredStateForIdleConnectionsToBeClearedAtTS = 0;
        }
    }
    // Closing talks to the server: outside the lock.
    for (auto& c : closed)
        c->close();
}

// The caller holds the lock, and closes what is put in closed after releasing it. Removal starts
// at the front, while returns append at the back.
void qvSQLConnectionHolder::doActualRemovalOfIdleConnections(
    int32_t count, std::vector<std::shared_ptr<qvSQLConnection>>& closed) {
    for (int32_t i = 0; i < count && !gIdleConnectionsVector.empty(); ++i) {
        auto c = std::move(gIdleConnectionsVector.front().connection);
        gIdleConnectionsVector.erase(gIdleConnectionsVector.begin());
        std::erase(gAllConnectionsVector, c);
        unlist(*c);
        closed.push_back(c);
        gTotalNoOfConnectionsDestroyedSoFar_OnIdle.fetch_add(1);
    }
    qorvelComn::info("DB Connection pool:Closed " + std::to_string(closed.size()) +
                     " idle database connections, " + std::to_string(gAllConnectionsVector.size()) +
                     " remaining");
}

// The copies keep the connections alive for a caller that works without the lock, but any of them
// may be taken, returned or closed meanwhile.
std::vector<std::shared_ptr<qvSQLConnection>> qvSQLConnectionHolder::snapshot() {
    qvLockGuard guard(gLock);
    return gAllConnectionsVector;
}

void qvSQLConnectionHolder::setDumpDirectory(std::string directory) {
    qvLockGuard guard(gLock);
    gDumpDirectory = std::move(directory);
}

// Takes the pool's lock, so a caller must not hold it. With the directory "dumps", the name
// "DBConnections" becomes "dumps/DBConnections".
std::string qvSQLConnectionHolder::dumpFilePath(const std::string& name) {
    qvLockGuard guard(gLock);
    if (gDumpDirectory.empty())
        return name;
    return gDumpDirectory + "/" + name;
}

void qvSQLConnectionHolder::setConnectOptions(const qvSQLConnectOptions& options) {
    qvLockGuard guard(gLock);
    gConnectOptions = options;
}

int32_t qvSQLConnectionHolder::idleCount() {
    qvLockGuard guard(gLock);
    return static_cast<int32_t>(gIdleConnectionsVector.size());
}

int32_t qvSQLConnectionHolder::totalCount() {
    qvLockGuard guard(gLock);
    return static_cast<int32_t>(gAllConnectionsVector.size());
}

int32_t qvSQLConnectionHolder::waitingCount() {
    qvLockGuard guard(gLock);
    return gNoOfThreadsWaitingInRetryForConnection;
}

void qvSQLConnectionHolder::OutputDBConnectionCreationStackTracesIfRequired() {
    if (!qvSQLSettings::getObj()->gOutputDBConnectionCreationStackTracesOnConnectionCreationError)
        return;
    // A copy of the list is walked because getListOfOwners takes the owners lock, which for these
    // connections is the pool's own.
    auto all = snapshot();
    try {
        std::string text = kDumpRule + "\n";
        text += "*** Dumping All DBConnection Information at " +
                dumpStamp(gClock->currentTimeMillis()) + "\n";
        for (size_t i = 0; i < all.size(); ++i)
            text += "*** Connection " + std::to_string(i) + "\n" + all[i]->getListOfOwners() + "\n";
        writeDumpFile(dumpFilePath("DBConnectionDump"), text);
    } catch (const std::exception& e) {
        qorvelComn::ierr(std::string("Error writing to file DBConnectionDump:") + e.what());
    }
}

std::string qvSQLConnectionHolder::getAllDBConnectionsInfo() {
    qvLockGuard guard(gLock);
    std::string out;
    for (size_t i = 0; i < gAllConnectionsVector.size(); ++i) {
        // A connection taken a moment ago may still read as idle, as its mark is cleared just
        // after the lock is released.
        bool idle = isIdleHere(*gAllConnectionsVector[i]);
        out += "Conn " + std::to_string(i) + ":" + (idle ? "Idle" : "In use") + "\n";
    }
    return out;
}

std::string qvSQLConnectionHolder::reportStatusForSystemStatusReporter() {
    qvLockGuard guard(gLock);
    return "DBConnholder:" + std::to_string(gNoOfThreadsWaitingInRetryForConnection) +
           " threads waiting for a conn, " + std::to_string(gIdleConnectionsVector.size()) +
           " conns idle, " + std::to_string(gAllConnectionsVector.size()) + " conns total";
}

std::shared_ptr<qvSQLConnection> qvSQLConnectionHolder::getCachedOrNewDBConnection() {
    return getCachedOrNewDBConnection(nullptr);
}

void qvSQLConnectionHolder::takeIdleBehindFront(size_t index,
                                                std::shared_ptr<qvSQLConnection>& found) {
    found = std::move(gIdleConnectionsVector[index].connection);
    gIdleConnectionsVector.erase(gIdleConnectionsVector.begin() + static_cast<ptrdiff_t>(index));
}

void qvSQLConnectionHolder::markTaken(qvSQLConnection& connection) {
    connection.gIdleInPool.store(false, std::memory_order_relaxed);
}

// After this, a late return of the connection finds it not listed here and does not put it back on
// the idle list.
void qvSQLConnectionHolder::unlist(qvSQLConnection& connection) {
    connection.gListedIn.store(nullptr, std::memory_order_relaxed);
    connection.gIdleInPool.store(false, std::memory_order_relaxed);
}

bool qvSQLConnectionHolder::isIdleHere(const qvSQLConnection& connection) const {
    return connection.gListedIn.load(std::memory_order_relaxed) == this &&
           connection.gIdleInPool.load(std::memory_order_relaxed);
}

// Starts at 1, so a match in the front entry is not found here. Targets are compared by address:
// two target objects with the same data do not share connections through this search.
int32_t qvSQLConnectionHolder::findIdleBehindFront(const qvSQLConnectionTarget* target) {
    for (size_t i = 1; i < gIdleConnectionsVector.size(); ++i)
        if (gIdleConnectionsVector[i].target == target)
            return static_cast<int32_t>(i);
    return -1;
}

// Must be called with the lock free. The lists are changed only while the connection is still
// listed here, so a repeated call finds nothing to remove, but it still raises the counter and
// calls close.
void qvSQLConnectionHolder::discard(const std::shared_ptr<qvSQLConnection>& connection,
                                    std::atomic<int32_t>& counter) {
    {
        qvLockGuard guard(gLock);
        if (connection->gListedIn.load(std::memory_order_relaxed) == this) {
            std::erase(gAllConnectionsVector, connection);
            std::erase_if(gIdleConnectionsVector,
                          [&](const IdleEntry& e) { return e.connection == connection; });
            unlist(*connection);
        }
        counter.fetch_add(1);
    }
    connection->close();
}

std::shared_ptr<qvSQLConnection> qvSQLConnectionHolder::getCachedOrNewDBConnection(
    const std::shared_ptr<qvSQLConnectionTarget>& given) {
    return take(given, *qvSQLSettings::current(), nullptr);
}

std::shared_ptr<qvSQLConnection> qvSQLConnectionHolder::takeOwned(
    const std::shared_ptr<qvSQLConnectionTarget>& target, qvAbsQuery* owner,
    std::shared_ptr<qvSQLConnectionOwner>& record, OwnerTerms& terms) {
    const qvSQLSettings& settings = *qvSQLSettings::current();
    // The terms of the take are kept for the release: if a setting changes in between,
    // releaseOwner still treats the record as it was made.
    terms.backLinks = settings.gDBConnectionsMaintainBacklinks;
    terms.listUnreturned = settings.gDumpDBConnectionOwnersWhoDontReturnEveryMS > 0;
    // A creation trace takes microseconds: it is made outside the lock, after the take.
    Registration registration{owner, terms.backLinks, !settings.gDBConnectionsToHoldCreationInfo,
                              record};
    return take(target, settings, &registration);
}

std::shared_ptr<qvSQLConnection> qvSQLConnectionHolder::take(
    const std::shared_ptr<qvSQLConnectionTarget>& given, const qvSQLSettings& settings,
    Registration* registration) {
    // The settings this call needs are read at once (the dumps and the test read them again).
    const GiveTest test{settings.gPoolCheckOracleConnectionsBeforeUse,
                        settings.gPoolCheckOracleConnectionsIfIdleForMS};
    const int64_t distinctEvery = settings.gDumpDBConnectionDistinctInfoEveryMS;
    const int64_t unreturnedEvery = settings.gDumpDBConnectionOwnersWhoDontReturnEveryMS;
    // One clock read serves the dump checks and the freshness test of this call; they work
    // in seconds to hours, so the cheap coarse clock is precise enough.
    int64_t now = gClock->coarseTimeMillis();
    // The caller's target is not copied: its count is shared by every thread that uses it.
    std::shared_ptr<qvSQLConnectionTarget> fallback;
    // The assignment inside the condition keeps the default target alive for the whole call. Both
    // branches are lvalues, so the reference binds without a copy.
    const std::shared_ptr<qvSQLConnectionTarget>& target =
        given ? given : (fallback = qvSQLConnectionTarget::getDefaultConnection());
    if (!target)
        throw qvSQLException("Database target is null or no default target specified");
    if (gDumpDistinctOwners && gDumpDistinctOwners->isDue(now, distinctEvery))
        gDumpDistinctOwners->dumpDistinctOwnerIdentificationForAllConnectionsIfRequired(
            snapshot(), gTotalNoOfConnectionsCreatedSoFar.load(),
            gTotalNoOfConnectionsDestroyedSoFar_OnGive.load(),
            gTotalNoOfConnectionsDestroyedSoFar_OnReturn.load(),
            gTotalNoOfConnectionsDestroyedSoFar_OnIdle.load());
    if (gUnreturnedConnectionLog)
        gUnreturnedConnectionLog->dumpOwnersWhoDontReturnIfRequired(now, unreturnedEvery);
    for (;;) {
        // Goes through the idle matches until one works: with three dead ones, three rounds
        // discard them, and the fourth finds none and leaves for the creation below.
        for (;;) {
            std::shared_ptr<qvSQLConnection> found;
            bool due;
            {
                qvLockGuard guard(gLock);
                int32_t index = findIdleExistingConnectionOfType(target.get());
                if (index < 0)
                    break;
                takeIdleAt(static_cast<size_t>(index), found);
                due = isTestDueOnGive(*found, test, now);
                // The taker is the only owner a just-taken connection can have: registering it
                // here spares the owners lock a second round.
                if (registration && registration->early && !due && found->sharesLock(gLock)) {
                    found->assumeLockHeld();
                    found->addOwnerLocked(registration->owner, registration->backLinks, nullptr,
                                          registration->record);
                    registration->registered = true;
                }
            }
            markTaken(*found);
            // Tested outside the lock and with a time limit: a stalled server holds up only
            // this caller.
            bool working;
            try {
                working = !found->isBroken() && (!due || internalIsConnectionWorking(*found));
            } catch (const std::logic_error&) {
                // A kind without a test query: the connection is of no use to anyone.
                discard(found, gTotalNoOfConnectionsDestroyedSoFar_OnGive);
                // No owner has to be taken off: the test runs only when due, and early
                // registration happens only when it is not.
                throw;
            }
            if (working) {
                if (registration && !registration->registered)
                    registration->record = found->addOwner_ReturnOwnership(registration->owner);
                return found;
            }
            if (registration && registration->registered) {
                // Undone so that the next candidate of this loop can be registered for the same
                // owner.
                found->removeOwnership(registration->record);
                registration->record.reset();
                registration->registered = false;
            }
            discard(found, gTotalNoOfConnectionsDestroyedSoFar_OnGive);
        }
        // A fresh connection goes to the caller untested and without passing through the idle
        // list, so no other take can get hold of it first.
        if (auto created = createNewDBConnection(target)) {
            if (registration)
                registration->record = created->addOwner_ReturnOwnership(registration->owner);
            return created;
        }
        qvUniqueLock lock(gLock);
        if (gStopping)
            throw qvSQLException("Unable to get a database connection: the pool is closing");
        // The count changes under the lock and the wait releases it, so waitingCount sees this
        // thread while it sleeps. The wait ends early for a closing pool, not for a returned
        // connection, which the next round of the loop finds.
        ++gNoOfThreadsWaitingInRetryForConnection;
        int64_t wait = qvSQLSettings::getObj()->gDBConnectionGetRetryWaitTimeMS;
        // A wait of 0 or less would spin against a database that is down: 100 ms at least.
        gClock->waitFor(gWake, lock.native(), wait <= 0 ? 100 : wait,
                        [&]() QV_NO_THREAD_SAFETY_ANALYSIS { return gStopping; });
        --gNoOfThreadsWaitingInRetryForConnection;
    }
}

bool qvSQLConnectionHolder::isTestDueOnGive(const qvSQLConnection& connection, const GiveTest& when,
                                            int64_t nowMs) {
    if (when.beforeUse)
        return true;
    if (when.ifIdleForMs <= 0)
        return false;
    // A connection without a stamp counts as due. With a limit of 60000 and a last use at 1000000,
    // a take at 1060000 passes it untested and one at 1060001 tests it.
    int64_t last = connection.gLastUsedAt.load();
    return last <= 0 || nowMs - last > when.ifIdleForMs;
}

bool qvSQLConnectionHolder::isConnectionWorkingIfRequiredOnGive(qvSQLConnection& connection,
                                                                const GiveTest& when,
                                                                int64_t nowMs) {
    bool test = isTestDueOnGive(connection, when, nowMs);
    if (connection.isBroken())
        return false;
    return !test || internalIsConnectionWorking(connection);
}

// Runs the test query under the health check's time limit; a qvSQLException while doing so counts
// as not working. The result is recorded as the last use, so a connection whose last use failed
// becomes fit for the idle list again once it passes.
bool qvSQLConnectionHolder::internalIsConnectionWorking(qvSQLConnection& connection) {
    // Outside the try, so that the logic_error for an unknown kind reaches the caller.
    const char* sql = testQueryOf(connection.getTarget()->getDatabaseType());
    // Declared before the rows, so that it outlives them when the method is left.
    std::unique_ptr<qvSQLStatement> statement;
    std::unique_ptr<qvSQLResultSet> rows;
    bool ok = false;
    try {
        statement = connection.getRawConnection().createStatement();
        statement->setTimeLimitMs(gHealthCheckTimeLimitMs.load());
        rows = statement->executeQuery(sql);
        ok = true;
    } catch (const qvSQLException& e) {
        qorvelComn::debugMessage("Error checking conn:" + e.getMessage().value_or("null"));
    }
    connection.setLastUsed(ok);
    try {
        if (rows)
            rows->close();
        if (statement)
            statement->close();
    } catch (const qvSQLException&) {
        // Closing errors are ignored by every caller.
    }
    return ok;
}

// Null means that a driver or connect error was reported and that the caller may try again; a
// missing target raises instead. The new connection is entered among all connections but not as
// idle, because it belongs to the caller.
std::shared_ptr<qvSQLConnection> qvSQLConnectionHolder::createNewDBConnection(
    const std::shared_ptr<qvSQLConnectionTarget>& target) {
    if (!target)
        throw qvSQLException("Database target is null or no default target specified");
    auto settings = qvSQLSettings::getObj();
    if (!gIsDriverRegistered.load()) {
        try {
            qvSQLDriverManager::loadDriver(settings->gDriverClassName);
            gIsDriverRegistered.store(true);
        } catch (const std::exception& e) {
            qorvelComn::showInternalError(std::string("Error registering driver:") + e.what());
            return nullptr;
        }
    }
    qvSQLConnectOptions options;
    {
        qvLockGuard guard(gLock);
        // Copied, so that the opening, which can take long, runs without the lock.
        options = gConnectOptions;
    }
    int64_t started = gClock->steadyMillis();
    std::unique_ptr<qvSQLRawConnection> raw;
    try {
        raw = qvSQLDriverManager::openConnection(target->getConnectionStr().value_or(""),
                                                 target->getUserName(), target->getPassword(),
                                                 options);
        qorvelComn::info("New DB connection obtained in " +
                         std::to_string(gClock->steadyMillis() - started) + " ms");
    } catch (const qvSQLException& e) {
        qorvelComn::showInternalError("Error getting database connection:" +
                                      e.getMessage().value_or("null"));
    }
    if (raw) {
        // Handing over gLockHolder makes the owners lock the pool's lock, which the early
        // registration in take and the direct return in releaseOwner check for with sharesLock.
        auto connection =
            std::make_shared<qvSQLConnection>(std::move(raw), target, gClock, gLockHolder);
        qvLockGuard guard(gLock);
        gAllConnectionsVector.push_back(connection);
        connection->gListedIn.store(this, std::memory_order_relaxed);
        gTotalNoOfConnectionsCreatedSoFar.fetch_add(1);
        return connection;
    }
    // Reached only when the opening failed: the dump then shows who holds the connections at that
    // moment.
    OutputDBConnectionCreationStackTracesIfRequired();
    return nullptr;
}

// Follows the steps of a take without its waiting loop: at most one idle connection is tried, then
// one new one is opened. The connection goes back to the pool at the end, so a successful check
// may leave one more idle connection behind.
bool qvSQLConnectionHolder::isConnectivityOk() {
    try {
        auto target = qvSQLConnectionTarget::getDefaultConnection();
        if (!target)
            throw qvSQLException("Database target is null or no default target specified");
        std::shared_ptr<qvSQLConnection> found;
        {
            qvLockGuard guard(gLock);
            int32_t index = findIdleExistingConnectionOfType(target.get());
            if (index >= 0) {
                takeIdleAt(static_cast<size_t>(index), found);
            }
        }
        if (found)
            markTaken(*found);
        auto settings = qvSQLSettings::getObj();
        const GiveTest test{settings->gPoolCheckOracleConnectionsBeforeUse,
                            settings->gPoolCheckOracleConnectionsIfIdleForMS};
        if (found &&
            !isConnectionWorkingIfRequiredOnGive(*found, test, gClock->currentTimeMillis())) {
            discard(found, gTotalNoOfConnectionsDestroyedSoFar_OnGive);
            found.reset();
        }
        // One attempt, bounded by the connect time-out: no retry wait.
        if (!found)
            found = createNewDBConnection(target);
        if (!found)
            return false;
        returnConnection_OnFree(found);
        return true;
    } catch (const qvSQLException& e) {
        qorvelComn::showInternalError("Error getting conn:" + e.getMessage().value_or("null"));
        return false;
    }
}

bool qvSQLConnectionHolder::precreateConnections(int32_t count) {
    if (count <= 0)
        return true;
    // All are held until the last one is taken; returning each at once would let the next take get
    // the same connection again. Working idle connections count too: with 3 idle for the default
    // target and a count of 5, 2 are opened.
    std::vector<std::shared_ptr<qvSQLConnection>> taken;
    for (int32_t i = 0; i < count; ++i) {
        auto c = getCachedOrNewDBConnection();
        if (!c)
            break;
        taken.push_back(std::move(c));
    }
    for (auto& c : taken)
        returnConnection_OnFree(c);
    return static_cast<int32_t>(taken.size()) == count;
}

void qvSQLConnectionHolder::returnConnection_OnFree(
    const std::shared_ptr<qvSQLConnection>& connection) {
    internalreturnConnection(connection, std::nullopt);
}

void qvSQLConnectionHolder::returnConnection_OnFinalize(
    const std::shared_ptr<qvSQLConnection>& connection, std::optional<std::string> ownersText) {
    internalreturnConnection(connection, std::move(ownersText));
}

void qvSQLConnectionHolder::releaseOwner(std::shared_ptr<qvSQLConnection> connection,
                                         const std::shared_ptr<qvSQLConnectionOwner>& record,
                                         bool freed) {
    // For callers that kept no terms: the settings of this moment are used, which may differ from
    // those at the take.
    const qvSQLSettings& settings = *qvSQLSettings::current();
    releaseOwner(std::move(connection), record, freed,
                 {settings.gDBConnectionsMaintainBacklinks,
                  settings.gDumpDBConnectionOwnersWhoDontReturnEveryMS > 0});
}

// Takes one owner off and, if it was the last, returns the connection. When the connection is fit
// as it stands, the removal and the entry in the idle list happen under one hold of the lock, so
// no other thread sees it ownerless but not yet idle. Other cases go on to
// internalreturnConnection with the lock released.
void qvSQLConnectionHolder::releaseOwner(std::shared_ptr<qvSQLConnection> connection,
                                         const std::shared_ptr<qvSQLConnectionOwner>& record,
                                         bool freed, const OwnerTerms& terms) {
    const bool wantListing = !freed && terms.listUnreturned;
    const bool backLinks = terms.backLinks;
    // The listing is rendered from a copy of the traces, outside the lock.
    std::optional<qvSQLConnection::OwnerTraces> listed;
    auto listing = [&]() -> std::optional<std::string> {
        if (!wantListing)
            return std::nullopt;
        return qvSQLConnection::listOfOwners(listed);
    };
    if (!connection->sharesLock(gLock)) {
        // Not a connection of this pool: its lock is not held while this pool's is taken.
        bool last;
        {
            qvLockGuard guard(connection->gLock);
            // Copied before the removal below, which takes this owner's record off the list.
            if (wantListing)
                listed = connection->ownersLocked();
            connection->removeOwnershipLocked(record, backLinks);
            last = connection->isOwnerlessLocked();
        }
        if (last)
            internalreturnConnection(connection, listing(), true);
        return;
    }
    bool last;
    bool idled = false;
    {
        qvLockGuard guard(gLock);
        connection->assumeLockHeld();
        if (wantListing)
            listed = connection->ownersLocked();
        connection->removeOwnershipLocked(record, backLinks);
        last = connection->isOwnerlessLocked();
        if (last && isReadyToIdle(*connection)) {
            // The common return, in the step that let the last owner go; the caller's
            // reference moves into the list and is not touched again.
            connection->gIdleInPool.store(true, std::memory_order_relaxed);
            // Read before the move, which leaves connection empty. The bare pointer stays valid
            // because the connection in the entry owns its target.
            const qvSQLConnectionTarget* target = connection->gTarget.get();
            gIdleConnectionsVector.push_back({target, std::move(connection)});
            idled = true;
        }
    }
    if (idled) {
        // Counted outside the lock: the log's lock is never taken under the pool's.
        if (wantListing && gUnreturnedConnectionLog)
            gUnreturnedConnectionLog->addToFinalizedOwnersListIfRequired(listing());
        return;
    }
    if (last)
        internalreturnConnection(connection, listing(), true);
}

// Called under the pool's lock. The answer is false when the connection is not listed here, is
// already idle, had a failed last use, has lost its session, has auto-commit off or raises an
// error when asked for it. The slower return path then deals with it.
bool qvSQLConnectionHolder::isReadyToIdle(qvSQLConnection& connection) const {
    if (connection.gListedIn.load(std::memory_order_relaxed) != this ||
        connection.gIdleInPool.load(std::memory_order_relaxed) ||
        !connection.gLastUseWasSuccessful.load() || connection.gRawDBConnection->isBroken())
        return false;
    try {
        return connection.gRawDBConnection->getAutoCommit();
    } catch (const qvSQLException&) {
        return false;  // the return path reports it
    }
}

// Ends in one of three ways: the connection goes on the idle list, is discarded, or is left alone
// because it is already idle, no longer listed here or has a new owner. An ownersText of none adds
// nothing to the log.
void qvSQLConnectionHolder::internalreturnConnection(
    const std::shared_ptr<qvSQLConnection>& connection, std::optional<std::string> ownersText,
    bool fromLastOwner) {
    if (!connection)
        return;
    if (gUnreturnedConnectionLog)
        gUnreturnedConnectionLog->addToFinalizedOwnersListIfRequired(ownersText);
    // The marks are written under the pool's lock; this early look (as racy as a look under
    // the lock released at once) only spares an idle connection the rollback below.
    if (isIdleHere(*connection)) {
        qorvelComn::showInternalError(
            "qvSQLConnectionHolder.returnConnection was called for "
            "a connection that was already in it.");
        return;
    }
    // Rollback and test talk to the server: outside the pool's lock, with a time limit.
    if (!connection->isBroken()) {
        try {
            if (!connection->getAutoCommit()) {
                qvSQLRawConnection& raw = connection->getRawConnection();
                raw.setTimeLimitMs(gHealthCheckTimeLimitMs.load());
                // The rollback comes first: once the transaction has ended, the change of mode
                // finds nothing left to commit.
                raw.rollback();
                raw.setAutoCommit(true);
                raw.setTimeLimitMs(0);
                qorvelComn::showInternalError(
                    "A connection was returned which had its autocommit disabled, it might have "
                    "been in a transaction. It was rolled back");
            }
        } catch (const qvSQLException&) {
            qorvelComn::showInternalError(
                "Error setting default value of autocommit in ConnectionHolder.returnConnection");
        }
    }
    // A session that is gone counts as a failed use: it is not tested but discarded.
    if (connection->isBroken() || !connection->wasLastUseSuccessful()) {
        // A failed last use alone does not condemn the connection: if the test passes, it goes on
        // to the idle list.
        if (connection->isBroken() || !internalIsConnectionWorking(*connection)) {
            discard(connection, gTotalNoOfConnectionsDestroyedSoFar_OnReturn);
            return;
        }
    }
    qvLockGuard guard(gLock);
    // Looked at again because the lock was not held while the server was asked: another return may
    // have listed the connection meanwhile, and a double entry would lend it to two takers.
    if (isIdleHere(*connection)) {
        qorvelComn::showInternalError(
            "qvSQLConnectionHolder.returnConnection was called for a "
            "connection that was already in it.");
        return;
    }
    if (connection->gListedIn.load(std::memory_order_relaxed) != this)
        return;  // closed meanwhile (the pool is closing)
    if (fromLastOwner) {
        // Listed here, so its owners lock is this one. An owner that came while the return
        // talked to the server keeps it, and gives it back when it leaves.
        connection->assumeLockHeld();
        if (!connection->isOwnerlessLocked())
            return;
    }
    gIdleConnectionsVector.push_back({connection->gTarget.get(), connection});
    connection->gIdleInPool.store(true, std::memory_order_relaxed);
}

bool qvSQLConnectionHolder::isInvalidConnectionError(const std::exception* error) {
    if (!error) {
        qorvelComn::showInternalError(
            "Invalid connection object was sent to "
            "ConnectionHolder.isinvalidconnectionerror");
        return false;
    }
    // For a qvSQLException its own message replaces the general one, because it can be none; that
    // case is reported and answered with false.
    std::optional<std::string> message = commons::exceptionMessage(*error);
    if (const auto* sql = dynamic_cast<const qvSQLException*>(error))
        message = sql->getMessage();
    if (!message) {
        qorvelComn::showInternalError(
            "null string in exception object in "
            "ConnectionHolder.isinvalidconnectionerror");
        return false;
    }
    // Compared in capitals, so that "read: Connection reset by peer" matches, while "timeout"
    // gives false. The cast to unsigned char is needed because toupper is undefined for negative
    // values other than EOF.
    std::string upper = *message;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find("CONNECTION RESET BY PEER") != std::string::npos;
}

}  // namespace qorvel::sqllib
