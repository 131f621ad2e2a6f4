// Pooled connections, the pool, its cleanup passes, the getter, the dump files and the memory
// trim forcer, on the fake driver and a manual clock.
#include "commons/sqllib/qvGCForcer.h"
#include "commons/sqllib/qvSQLConnection.h"
#include "commons/sqllib/qvSQLConnectionGetter.h"
#include "commons/sqllib/qvSQLConnectionHolder.h"
#include "commons/sqllib/qvSQLSettings.h"

#include "FakeSqlDriver.h"
#include "commons/qorvelSettings.h"
#include "support/DiagnosticsCapture.h"
#include "support/Files.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

using namespace qorvel::sqllib;
using qorvel::commons::qvManualClock;
using testing::_;
using testing::HasSubstr;
using testing::Not;

namespace {

using norvane::testsupport::readFile;

// A fresh settings object pointing at the fake driver, a pool of its own on a manual clock.
class SqlPoolTest : public testing::Test {
protected:
    void SetUp() override {
        qvSQLSettings::initByApp(false, std::nullopt);
        // Fetched after initByApp, so the tests change the same object that the pool reads its
        // switches from.
        settings = qvSQLSettings::getObj();
        settings->gDriverClassName = norvane::testsupport::kFakeDriverClass;
        norvane::testsupport::registerFakeDriver();
        auto& script = norvane::testsupport::fakeScript();
        script.refuseConnects = false;
        // Statements run by the fake driver reach this mock with their SQL as the second argument.
        // It is a NiceMock, so statements that a test sets no expectation for pass without a
        // warning.
        script.onStatement = &hook;
        {
            std::lock_guard<std::mutex> g(script.lock);
            // Clearing the sessions makes session(0) the first connection this test opens.
            script.sessions.clear();
        }
        // The first number is the wall clock in milliseconds; the dump tests rely on it for their
        // time stamps. Time stands still until a test advances it.
        clock = std::make_shared<qvManualClock>(1'700'000'000'000LL, 1'000'000);
        target =
            qvSQLConnectionTarget::create("fake", "fake:db", "u", "p", &qvDatabaseType::Postgres);
    }
    void TearDown() override {
        // The script outlives the fixture, so the pointer to the hook is removed before the hook
        // is destroyed. The pool goes after that, and nothing it does while closing can reach the
        // mock.
        norvane::testsupport::fakeScript().onStatement = nullptr;
        pool.reset();
    }
    // Set the dump intervals before calling this: a pool built while the interval for unreturned
    // connections is 0 has no log for them at all. Calling it again replaces the previous pool
    // together with its connections.
    qvSQLConnectionHolder& makePool() {
        pool = std::make_unique<qvSQLConnectionHolder>(clock);
        pool->setDumpDirectory(dir.path().string());
        return *pool;
    }
    // Takes n connections at once and gives them all back.
    void idleConnections(int n) {
        // All n are held before the first goes back, because taking and returning one at a time
        // would reuse a single connection.
        std::vector<std::shared_ptr<qvSQLConnection>> held;
        for (int i = 0; i < n; ++i)
            held.push_back(pool->getCachedOrNewDBConnection(target));
        // They go back in the order they were taken, which makes the first one the earliest
        // returned.
        for (auto& c : held)
            pool->returnConnection_OnFree(c);
    }

    norvane::testsupport::DiagnosticsCapture diag;
    norvane::testsupport::TempDir dir;
    testing::NiceMock<testing::MockFunction<void(int, const std::string&)>> hook;
    std::shared_ptr<qvSQLSettings> settings;
    std::shared_ptr<qvManualClock> clock;
    std::shared_ptr<qvSQLConnectionTarget> target;
    std::unique_ptr<qvSQLConnectionHolder> pool;
};

// ---- Pooled connection and owner records ----

TEST_F(SqlPoolTest, OwnerRecordsFollowTheBackLinkAndCreationInfoSwitches) {
    makePool();
    struct Owner : qvAbsQuery {
        void free() override {}
    } a, b;

    // Without back links a connection keeps just a count of its owners. Registering then returns
    // no record, and the matching release passes nullptr.
    settings->gDBConnectionsMaintainBacklinks = false;
    auto off = pool->getCachedOrNewDBConnection(target);
    EXPECT_EQ(off->addOwner_ReturnOwnership(&a), nullptr);
    EXPECT_FALSE(off->isOwnerless());
    EXPECT_EQ(off->getListOfOwners(), "Maintain back links is disabled");
    off->removeOwnership(nullptr);
    EXPECT_TRUE(off->isOwnerless());

    settings->gDBConnectionsMaintainBacklinks = true;
    settings->gDBConnectionsToHoldCreationInfo = false;
    auto on = pool->getCachedOrNewDBConnection(target);
    EXPECT_EQ(on->getListOfOwners(), " ** No owners\n");
    auto record = on->addOwner_ReturnOwnership(&a);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->getQuery(), &a);
    // The "null" stands where the creation stack trace would be, as creation info is off at this
    // point.
    EXPECT_EQ(on->getListOfOwners(), " ** Owner 0\nnull\n\n");

    // The switch is read when an owner registers: the record of b gets a trace, while the one made
    // for a before it stays without.
    settings->gDBConnectionsToHoldCreationInfo = true;
    auto traced = on->addOwner_ReturnOwnership(&b);
    std::string listing = on->getListOfOwners();
    EXPECT_THAT(listing, HasSubstr(" ** Owner 1\n"));
    EXPECT_THAT(listing, HasSubstr("Dummy Exception for finding location"));
    EXPECT_THAT(listing, HasSubstr("\tat "));

    diag.clear();
    // This record was never registered with the connection. Removing it is reported, yet the count
    // still drops from 2 to 1 while both real records stay listed, which gives the 1 against 2 in
    // the mismatch message.
    auto stranger = std::make_shared<qvSQLConnectionOwner>(&b);
    on->removeOwnership(stranger);
    EXPECT_THAT(diag.text(), HasSubstr("INTERNALERROR:Did not find dbconnection owner to remove"));
    EXPECT_THAT(diag.text(), HasSubstr("No of owners mismatch: gNoOfOwners:1, gOwnersOL.size():2"));
    // Removal also clears the query pointer, so whoever still holds the record can see that its
    // owner has left.
    on->removeOwnership(record);
    EXPECT_EQ(record->getQuery(), nullptr);
}

// A record keeps telling its caller that its owner left, however many owners come after; a
// record nobody holds any more serves a later owner as if new.
TEST_F(SqlPoolTest, AReleasedOwnerRecordNeverSpeaksForALaterOwner) {
    makePool();
    struct Owner : qvAbsQuery {
        void free() override {}
    } a, b, c;
    auto conn = pool->getCachedOrNewDBConnection(target);
    // The test keeps its reference to this record, so the connection must not reuse it for the
    // next owner.
    auto kept = conn->addOwner_ReturnOwnership(&a);
    conn->removeOwnership(kept);
    auto next = conn->addOwner_ReturnOwnership(&b);
    EXPECT_NE(next, kept);
    EXPECT_EQ(kept->getQuery(), nullptr);
    EXPECT_EQ(next->getQuery(), &b);
    EXPECT_TRUE(kept->getCreationStackTrace().has_value());

    conn->removeOwnership(next);
    // Dropping the last outside reference makes the second record free for reuse. With creation
    // info now off, the next owner must not show a trace left from its earlier use.
    next.reset();
    settings->gDBConnectionsToHoldCreationInfo = false;
    auto again = conn->addOwner_ReturnOwnership(&c);
    EXPECT_EQ(again->getQuery(), &c);
    EXPECT_FALSE(again->getCreationStackTrace().has_value());
    EXPECT_EQ(conn->getListOfOwners(), " ** Owner 0\nnull\n\n");
    EXPECT_EQ(kept->getQuery(), nullptr);
}

// A pool takes back only the connections it lists.
TEST_F(SqlPoolTest, AConnectionOfAnotherPoolIsNotTakenIn) {
    makePool();
    auto c = pool->getCachedOrNewDBConnection(target);
    qvSQLConnectionHolder other(clock);
    // The other pool does not list this connection, so it ignores it, both while it is in use and
    // later while it is idle in its own pool. Neither case is reported as a double return.
    other.returnConnection_OnFree(c);
    EXPECT_EQ(other.idleCount(), 0);
    EXPECT_EQ(other.totalCount(), 0);
    pool->returnConnection_OnFree(c);
    EXPECT_EQ(pool->idleCount(), 1);
    other.returnConnection_OnFree(c);
    EXPECT_EQ(other.idleCount(), 0);
    EXPECT_THAT(diag.text(), Not(HasSubstr("already in it")));
}

TEST_F(SqlPoolTest, TransactionOperations) {
    makePool();
    auto c = pool->getCachedOrNewDBConnection(target);
    auto foreign = static_cast<qvSQLCommitType>(7);
    EXPECT_NO_THROW(c->commit(foreign));  // auto-commit: nothing to do, whatever the mode
    // True tells the caller that it began the transaction, and false that one was already open.
    EXPECT_TRUE(c->startTransactionIfNotStarted());
    EXPECT_FALSE(c->startTransactionIfNotStarted());
    EXPECT_THROW(
        {
            try {
                // The inner try checks the text and throws again, so that EXPECT_THROW can check
                // the type.
                c->commit(foreign);
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "Invalid committype");
                throw;
            }
        },
        std::logic_error);
    EXPECT_TRUE(c->isInTransaction());
    // The rejected commit left the transaction open, so this one has something to end; auto-commit
    // comes back with it.
    c->commitIfInTransaction(qvSQLCommitType::SoftCommit);
    EXPECT_TRUE(c->getAutoCommit());
    c->startTransaction();
    c->rollback();
    EXPECT_TRUE(c->getAutoCommit());
    // One rollback in total shows that neither the failed nor the successful commit rolled
    // anything back.
    EXPECT_EQ(norvane::testsupport::fakeScript().session(0)->rollbacks.load(), 1);
}

// ---- The pool ----

TEST_F(SqlPoolTest, TargetsAreComparedByIdentity) {
    makePool();
    // The twin has the same values as the fixture's target but is another object. The idle
    // connection of the first target is not handed out for it: a second one is created and the
    // idle count stays at 1.
    auto twin =
        qvSQLConnectionTarget::create("fake", "fake:db", "u", "p", &qvDatabaseType::Postgres);
    idleConnections(1);
    auto c = pool->getCachedOrNewDBConnection(twin);
    EXPECT_EQ(c->getTarget(), twin);
    EXPECT_EQ(pool->createdSoFar(), 2);
    EXPECT_EQ(pool->idleCount(), 1);
}

TEST_F(SqlPoolTest, IdleConnectionsAreTestedWhenUnusedTooLong) {
    struct Case {
        int64_t sinceLastUse;  // -1: never recorded
        bool checkAlways;
        int64_t idleLimit;
        bool tested;
    };
    // The limit itself still counts as fresh: 180000 ms is not tested, 180001 ms is. A connection
    // whose use was never recorded is tested, the check-always switch tests even after 10 ms, and
    // a limit of 0 turns the age check off.
    const Case cases[] = {
        {180000, false, 180000, false}, {180001, false, 180000, true}, {-1, false, 180000, true},
        {10, true, 180000, true},       {999999, false, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sinceLastUse);
        // A new pool for each case keeps the connection of the previous case from being served
        // again.
        makePool();
        settings->gPoolCheckOracleConnectionsBeforeUse = k.checkAlways;
        settings->gPoolCheckOracleConnectionsIfIdleForMS = k.idleLimit;
        auto c = pool->getCachedOrNewDBConnection(target);
        // This stamps the current clock time as the last use, so the advance below becomes the
        // idle time.
        if (k.sinceLastUse >= 0)
            c->setLastUsed(true);
        pool->returnConnection_OnFree(c);
        // The marker -1 must not turn the clock back, so it counts as no advance.
        clock->advance(std::max<int64_t>(k.sinceLastUse, 0));
        EXPECT_CALL(hook, Call(_, "SELECT 'TEST'")).Times(k.tested ? 1 : 0);
        EXPECT_EQ(pool->getCachedOrNewDBConnection(target), c);
        // Checking and clearing here ties the expected number of statements to this case;
        // otherwise it would carry over into the next.
        testing::Mock::VerifyAndClearExpectations(&hook);
    }
}

TEST_F(SqlPoolTest, TestQueryOfEachKind) {
    makePool();
    settings->gPoolCheckOracleConnectionsBeforeUse = true;
    // The statement depends on the database kind of the target, not on the driver: all of these
    // targets use the fake one. The Postgres form is covered by the test above.
    const std::pair<const qvDatabaseType*, const char*> kinds[] = {
        {&qvDatabaseType::Oracle, "SELECT * FROM DUAL"},
        {&qvDatabaseType::MSSQLServer, "SELECT 1"},
        {&qvDatabaseType::Firebird, "SELECT 1 FROM RDB$DATABASE"},
    };
    for (const auto& [kind, sql] : kinds) {
        auto t = qvSQLConnectionTarget::create("k", "fake:k", std::nullopt, std::nullopt, kind);
        // The connection has to pass through the pool once, because the test applies to idle
        // connections being handed out. The expectation is set between the two takes and so covers
        // the second.
        pool->returnConnection_OnFree(pool->getCachedOrNewDBConnection(t));
        EXPECT_CALL(hook, Call(_, std::string(sql)));
        (void)pool->getCachedOrNewDBConnection(t);
        testing::Mock::VerifyAndClearExpectations(&hook);
    }
}

TEST_F(SqlPoolTest, BrokenIdleConnectionsAreDiscardedInOneCall) {
    makePool();
    settings->gPoolCheckOracleConnectionsBeforeUse = true;
    idleConnections(3);
    auto& script = norvane::testsupport::fakeScript();
    // Of three idle connections two are dead. One call has to drop both and hand out the third
    // without opening a new one, leaving a total of 1 with none idle.
    script.session(0)->broken = true;
    script.session(1)->broken = true;
    auto c = pool->getCachedOrNewDBConnection(target);
    EXPECT_EQ(pool->destroyedOnGive(), 2);
    EXPECT_TRUE(script.session(0)->closed);
    EXPECT_FALSE(c->isBroken());
    EXPECT_EQ(pool->totalCount(), 1);
    EXPECT_EQ(pool->idleCount(), 0);
}

TEST_F(SqlPoolTest, ReturnPathRollsBackTestsAndRefusesDoubles) {
    makePool();
    auto& script = norvane::testsupport::fakeScript();
    auto c = pool->getCachedOrNewDBConnection(target);
    // Going back with the transaction still open must produce the report, one rollback on the
    // session, and auto-commit switched on again before the connection is idle.
    c->startTransaction();
    pool->returnConnection_OnFree(c);
    EXPECT_THAT(diag.text(), HasSubstr("A connection was returned which had its autocommit "
                                       "disabled, it might have been in a transaction. It was "
                                       "rolled back"));
    EXPECT_EQ(script.session(0)->rollbacks.load(), 1);
    EXPECT_TRUE(c->getAutoCommit());

    diag.clear();
    // The connection is already idle. A second entry for it would let two callers take the same
    // connection, so the return is refused and reported.
    pool->returnConnection_OnFree(c);
    EXPECT_THAT(diag.text(), HasSubstr("qvSQLConnectionHolder.returnConnection was called for a "
                                       "connection that was already in it."));
    EXPECT_EQ(pool->idleCount(), 1);

    // A failed last use is tested on return; a failed test closes it.
    c = pool->getCachedOrNewDBConnection(target);
    // Marking the last use as failed makes the return run the test statement, and the hook makes
    // that statement throw.
    c->setLastUsed(false);
    EXPECT_CALL(hook, Call(_, "SELECT 'TEST'"))
        .WillOnce(testing::Throw(qvSQLException("boom", "XX000")));
    pool->returnConnection_OnFree(c);
    EXPECT_EQ(pool->destroyedOnReturn(), 1);
    EXPECT_EQ(pool->totalCount(), 0);

    // A session that says it is gone is discarded without a test.
    c = pool->getCachedOrNewDBConnection(target);
    // Session 0 was closed by the failed test, so the new connection is session 1. The count of
    // connections destroyed on return adds up over the pool's life, hence 2 below.
    script.session(1)->broken = true;
    EXPECT_CALL(hook, Call(_, _)).Times(0);
    pool->returnConnection_OnFree(c);
    EXPECT_EQ(pool->destroyedOnReturn(), 2);
}

TEST_F(SqlPoolTest, StateTextsAndPrecreation) {
    makePool();
    EXPECT_EQ(pool->getAllDBConnectionsInfo(), "");
    // Asking for no connections succeeds without contacting the database.
    EXPECT_TRUE(pool->precreateConnections(0));
    EXPECT_EQ(pool->createdSoFar(), 0);
    qvSQLConnectionTarget::getDefaultConnection();  // the first target of the process
    auto fallback = qvSQLConnectionTarget::getDefaultConnection();
    ASSERT_NE(fallback, nullptr);
    // The default target belongs to the whole process and may carry another address, so it is
    // pointed at the fake driver before the pool uses it.
    if (fallback->getConnectionStr() != std::optional<std::string>("fake:db"))
        fallback->setConnectionStr("fake:db");
    EXPECT_TRUE(pool->precreateConnections(3));
    EXPECT_EQ(pool->createdSoFar(), 3);
    EXPECT_EQ(pool->idleCount(), 3);
    // The form without a target uses the default one. It takes the first of the three, and the
    // listing numbers connections in their order of creation.
    auto held = pool->getCachedOrNewDBConnection();
    EXPECT_EQ(pool->getAllDBConnectionsInfo(), "Conn 0:In use\nConn 1:Idle\nConn 2:Idle\n");
    EXPECT_EQ(pool->reportStatusForSystemStatusReporter(),
              "DBConnholder:0 threads waiting for a conn, 2 conns idle, 3 conns total");
}

TEST_F(SqlPoolTest, CallersWaitWhileTheDatabaseIsDownAndIsConnectivityOkDoesNot) {
    makePool();
    auto& script = norvane::testsupport::fakeScript();
    script.refuseConnects = true;
    auto fallback = qvSQLConnectionTarget::getDefaultConnection();
    fallback->setConnectionStr("fake:db");
    // This probe reports the failure at once, whereas an ordinary take blocks until a connection
    // can be made.
    EXPECT_FALSE(pool->isConnectivityOk());
    EXPECT_THAT(diag.text(), HasSubstr("Error getting database connection:Connection refused"));

    std::shared_ptr<qvSQLConnection> got;
    std::thread caller([&] { got = pool->getCachedOrNewDBConnection(); });
    // The call in the thread cannot return yet, so its being counted as waiting is the sign that
    // its first attempt has failed.
    while (pool->waitingCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(pool->reportStatusForSystemStatusReporter(),
              "DBConnholder:1 threads waiting for a conn, 0 conns idle, 0 conns total");
    script.refuseConnects = false;
    EXPECT_TRUE(pool->isConnectivityOk());
    // The waiting caller sleeps on the manual clock and tries again once the retry time has passed
    // there.
    clock->advance(settings->gDBConnectionGetRetryWaitTimeMS);
    caller.join();
    // The retrying caller found the connection that isConnectivityOk left idle.
    EXPECT_NE(got, nullptr);
    EXPECT_EQ(pool->createdSoFar(), 1);
}

TEST_F(SqlPoolTest, InvalidConnectionErrors) {
    // The match ignores case and finds the phrase inside a longer text. A missing message and a
    // null pointer both count as not invalid.
    qvSQLException reset("read: Connection RESET by Peer");
    qvSQLException other("syntax error");
    qvSQLException none(std::nullopt);
    EXPECT_TRUE(qvSQLConnectionHolder::isInvalidConnectionError(&reset));
    EXPECT_FALSE(qvSQLConnectionHolder::isInvalidConnectionError(&other));
    EXPECT_FALSE(qvSQLConnectionHolder::isInvalidConnectionError(&none));
    EXPECT_FALSE(qvSQLConnectionHolder::isInvalidConnectionError(nullptr));
    EXPECT_THAT(diag.text(), HasSubstr("null string in exception object in "
                                       "ConnectionHolder.isinvalidconnectionerror"));
}

TEST_F(SqlPoolTest, UnknownDriverClassIsReportedAndRetried) {
    makePool();
    // A driver class that cannot be found is handled like a refused connection: it is reported and
    // the caller keeps waiting, without an exception.
    settings->gDriverClassName = "no.such.Driver";
    settings->gDBConnectionGetRetryWaitTimeMS = 10;
    std::thread caller([&] { (void)pool->getCachedOrNewDBConnection(target); });
    while (pool->waitingCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_THAT(diag.text(), HasSubstr("Error registering driver:Driver class not found: "
                                       "no.such.Driver"));
    // The class name is read again at each attempt, so correcting the setting is enough for the
    // caller to get through after the 10 ms.
    settings->gDriverClassName = norvane::testsupport::kFakeDriverClass;
    clock->advance(10);
    caller.join();
    EXPECT_EQ(pool->createdSoFar(), 1);
}

TEST_F(SqlPoolTest, CommercialKindsFailWithNoSuitableDriver) {
    // Loading these class names succeeds; it is opening a connection with their URLs that fails.
    qvSQLDriverManager::loadDriver("oracle.jdbc.driver.OracleDriver");
    qvSQLDriverManager::loadDriver("com.microsoft.sqlserver.jdbc.SQLServerDriver");
    for (const char* url : {"jdbc:oracle:thin:@db:1521:x", "jdbc:sqlserver://db;x=1"}) {
        try {
            (void)qvSQLDriverManager::openConnection(url, "u", "p");
            ADD_FAILURE() << url;
        } catch (const qvSQLException& e) {
            EXPECT_THAT(*e.getMessage(), HasSubstr("No suitable driver"));
        }
    }
    try {
        (void)qvSQLDriverManager::openConnection("jdbc:mysql://h/db?password=secret", "u", "p");
        ADD_FAILURE();
    } catch (const qvSQLException& e) {
        // The error text ends before the question mark, so a password given as a URL parameter
        // does not appear in it.
        EXPECT_EQ(*e.getMessage(), "No suitable driver found for jdbc:mysql://h/db");
    }
}

// ---- Idle trimming ----

TEST_F(SqlPoolTest, SurplusIsTrimmedAfterItLastedLongerThanTheDuration) {
    makePool();
    // Ten connections are open at once and seven go back, which leaves three in use and seven
    // idle.
    std::vector<std::shared_ptr<qvSQLConnection>> held;
    for (int i = 0; i < 10; ++i)
        held.push_back(pool->getCachedOrNewDBConnection(target));
    for (int i = 0; i < 7; ++i)
        pool->returnConnection_OnFree(held[i]);
    pool->runConnectionCleanupModule();  // surplus seen: 7 idle, target 3
    clock->advance(900000);
    pool->runConnectionCleanupModule();  // exactly the duration: not yet
    EXPECT_EQ(pool->idleCount(), 7);
    // The duration must be exceeded: at 900000 ms nothing happens, and at 900001 ms the surplus
    // goes.
    clock->advance(1);
    pool->runConnectionCleanupModule();
    EXPECT_EQ(pool->idleCount(), 3);
    // Four of the ten are closed; the remaining six are the three in use and the three idle ones
    // kept.
    EXPECT_EQ(pool->totalCount(), 6);
    EXPECT_EQ(pool->destroyedOnIdle(), 4);
    EXPECT_THAT(diag.text(), HasSubstr("DB Connection pool:Closed 4 idle database connections, "
                                       "6 remaining"));
    // The earliest returned went first; connections in use are never touched.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(norvane::testsupport::fakeScript().session(i)->closed.load(), i < 4) << i;
}

TEST_F(SqlPoolTest, APassWithoutSurplusStartsTheDurationAgain) {
    makePool();
    idleConnections(3);
    pool->runConnectionCleanupModule();
    clock->advance(600000);
    // Taking two of the three idle connections removes the surplus for the next pass, which
    // forgets when it began.
    auto c = pool->getCachedOrNewDBConnection(target);
    auto d = pool->getCachedOrNewDBConnection(target);
    pool->runConnectionCleanupModule();  // 1 idle of 3: no surplus
    pool->returnConnection_OnFree(c);
    pool->returnConnection_OnFree(d);
    pool->runConnectionCleanupModule();
    // 1200000 ms have now gone by since the first pass, but just 600000 since the surplus was seen
    // again, so all three stay. Another 300001 ms brings that to 900001, and two are closed.
    clock->advance(600000);
    pool->runConnectionCleanupModule();
    EXPECT_EQ(pool->idleCount(), 3);
    clock->advance(300001);
    pool->runConnectionCleanupModule();
    EXPECT_EQ(pool->idleCount(), 1);

    // One idle connection is never trimmed (target 1).
    clock->advance(2000000);
    pool->runConnectionCleanupModule();
    EXPECT_EQ(pool->idleCount(), 1);
}

TEST_F(SqlPoolTest, CleanupThreadStepsDownOnTheClockAndSurvivesAFailedPass) {
    settings->gTakeDBConnectionCleanupStatsEveryMS = 10000;
    makePool();
    idleConnections(5);
    // Closing this session throws, so the pass that trims it ends in an error. The connection
    // still leaves the pool and is counted among the four.
    norvane::testsupport::fakeScript().session(0)->closeThrows = true;
    pool->startCleanupThread();
    // The first pass runs at once and starts the surplus; one pass per 10 s after that.
    auto passUntil = [&](int idle) {
        for (int i = 0; i < 200 && pool->idleCount() != idle; ++i) {
            clock->advance(10000);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pool->idleCount();
    };
    EXPECT_EQ(passUntil(1), 1);
    EXPECT_EQ(pool->destroyedOnIdle(), 4);
    // The idle count can reach its value before the thread has reported the error, so the text is
    // waited for separately.
    for (int i = 0; i < 100 && diag.text().find("cleanup pass") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_THAT(diag.text(), HasSubstr("INTERNALERROR:Error in the connection pool cleanup pass"));
    // The thread went on: a new surplus is trimmed as well.
    idleConnections(5);
    EXPECT_EQ(passUntil(1), 1);
    // One connection was still idle, so the five held at once needed four new ones. Trimming back
    // to one closes four again, making 8 in all.
    EXPECT_EQ(pool->destroyedOnIdle(), 8);
}

// ---- Ownership protocol and the getter ----

TEST_F(SqlPoolTest, SharedConnectionGoesBackWhenTheLastOwnerFrees) {
    makePool();
    qvSQLConnectionGetter first(*pool, target);
    // Taking the connection registers the getter as an owner; the record added below makes it two.
    auto c = first.getDBConnection();
    struct Second : qvAbsQuery {
        void free() override {}
    } second;
    auto record = c->addOwner_ReturnOwnership(&second);
    // The getter gives up its own share here. The second owner is still registered, so the
    // connection does not become idle until releaseOwner removes that one.
    first.free();
    EXPECT_EQ(first.getDBConnection(), nullptr);
    EXPECT_EQ(pool->idleCount(), 0);
    pool->releaseOwner(c, record, true);
    EXPECT_EQ(pool->idleCount(), 1);
    first.free();  // a second free does nothing
    EXPECT_EQ(pool->idleCount(), 1);
    EXPECT_THAT(diag.text(), Not(HasSubstr("already in it")));
}

// The back-links switch turned off while a getter holds its connection: the release undoes
// the registration its take made, so no stale owner stays listed and later owners still count.
TEST_F(SqlPoolTest, ReleaseFollowsTheSettingsOfItsTake) {
    settings->gDBConnectionsToHoldCreationInfo = false;
    settings->gDBConnectionsMaintainBacklinks = true;
    makePool();
    std::shared_ptr<qvSQLConnection> c;
    {
        qvSQLConnectionGetter g(*pool, target);
        c = g.getDBConnection();
        // The take registered a record, and the release has to remove that record even though the
        // switch now says there are none.
        settings->gDBConnectionsMaintainBacklinks = false;
        g.free();
    }
    settings->gDBConnectionsMaintainBacklinks = true;
    EXPECT_EQ(c->getListOfOwners(), " ** No owners\n");
    {
        qvSQLConnectionGetter again(*pool, target);
        // Getting the same connection again shows that the first release really returned it to the
        // pool.
        EXPECT_EQ(again.getDBConnection(), c);
        again.free();
    }
    EXPECT_EQ(c->getListOfOwners(), " ** No owners\n");
    EXPECT_THAT(diag.text(), Not(HasSubstr("mismatch")));
}

// The return path talks to the server without the pool's lock; an owner that registers
// meanwhile keeps the connection, which goes back when that owner leaves.
TEST_F(SqlPoolTest, AnOwnerComingWhileTheReturnTestsKeepsTheConnection) {
    settings->gDBConnectionsToHoldCreationInfo = false;
    makePool();
    qvSQLConnectionGetter first(*pool, target);
    auto c = first.getDBConnection();
    // A failed last use makes the return path run its test statement, which is the moment the next
    // owner needs.
    c->setLastUsed(false);
    struct Late : qvAbsQuery {
        void free() override {}
    } late;
    std::shared_ptr<qvSQLConnectionOwner> record;
    // The hook runs inside that test, after the last owner has left and before the connection
    // would become idle. An owner registering there must stop the connection from going into the
    // idle list.
    EXPECT_CALL(hook, Call(_, "SELECT 'TEST'")).WillOnce([&] {
        record = c->addOwner_ReturnOwnership(&late);
    });
    first.free();
    EXPECT_EQ(pool->idleCount(), 0);
    EXPECT_FALSE(c->isOwnerless());
    EXPECT_EQ(c->getListOfOwners(), " ** Owner 0\nnull\n\n");
    pool->releaseOwner(c, record, true);
    EXPECT_EQ(pool->idleCount(), 1);
    // Being served again shows that the connection was neither closed nor lost when its return was
    // called off.
    EXPECT_EQ(pool->getCachedOrNewDBConnection(target), c);
}

TEST_F(SqlPoolTest, GetterWithoutBackLinksStillReturns) {
    // With no records, ownership is just a count, and the getter's release must still bring it to
    // zero and return the connection.
    settings->gDBConnectionsMaintainBacklinks = false;
    makePool();
    {
        qvSQLConnectionGetter g(*pool, target);
        g.free();
    }
    EXPECT_EQ(pool->idleCount(), 1);
}

TEST_F(SqlPoolTest, GetterDestroyedWithoutFreeIsCountedForTheUnreturnedDump) {
    settings->gDBConnectionsToHoldCreationInfo = false;
    makePool();
    { qvSQLConnectionGetter g(*pool, target); }
    // The destructor returns the connection as free() would, and in addition counts the owner
    // listing.
    EXPECT_EQ(pool->idleCount(), 1);
    // The listing text is the key under which a getter is counted. With creation info off it is
    // the same for any single owner, so the test can spell it out.
    const std::string listing = " ** Owner 0\nnull\n\n";
    EXPECT_EQ(pool->unreturnedConnectionLog()->countOf(listing), 1);
    {
        qvSQLConnectionGetter g(*pool, target);
        g.free();
    }
    // A getter that was freed properly adds nothing.
    EXPECT_EQ(pool->unreturnedConnectionLog()->countOf(listing), 1);

    // The log already exists, but with the interval at 0 nothing more is counted. The connection
    // still goes back.
    settings->gDumpDBConnectionOwnersWhoDontReturnEveryMS = 0;
    { qvSQLConnectionGetter g(*pool, target); }
    EXPECT_EQ(pool->idleCount(), 1);
    EXPECT_EQ(pool->unreturnedConnectionLog()->countOf(listing), 1);
}

// No two threads are ever inside one raw connection: the last owner's release and the return
// are one step, so a connection is never idle while an owner still uses it.
TEST_F(SqlPoolTest, OwnershipStressNeverSharesARawConnectionBetweenThreads) {
    settings->gDBConnectionsToHoldCreationInfo = false;
    settings->gDumpDBConnectionDistinctInfoEveryMS = 0;
    makePool();
    auto& script = norvane::testsupport::fakeScript();
    script.onStatement = nullptr;
    // Twelve threads start with four idle connections, so connections change hands between threads
    // all the time.
    idleConnections(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&, t] {
            // Seeding with the thread number repeats the same choices in each run, although the
            // interleaving still varies.
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 300; ++i) {
                auto g = std::make_unique<qvSQLConnectionGetter>(*pool, target);
                auto c = g->getDBConnection();
                auto statement = c->getRawConnection().createStatement();
                (void)statement->executeUpdate("UPDATE t SET x = 1");
                struct Helper : qvAbsQuery {
                    void free() override {}
                } helper;
                auto record = c->addOwner_ReturnOwnership(&helper);
                // The branches cover both orders of release: the getter first with the helper
                // last, and the helper first with the getter last. Whichever leaves last triggers
                // the return.
                switch (random() % 3) {
                    case 0:
                        g->free();
                        pool->releaseOwner(c, record, true);
                        break;
                    case 1:
                        pool->releaseOwner(c, record, true);
                        g.reset();  // destroyed without free
                        break;
                    default:
                        // Leaving a transaction open makes the return path roll back, so it has
                        // work to do on the raw connection while other threads are taking
                        // connections.
                        c->startTransaction();
                        pool->releaseOwner(c, record, true);
                        g->free();
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // The fake counts calls that overlap inside one session. The second check shows that after all
    // 3600 rounds no connection is still marked as in use.
    EXPECT_EQ(script.overlaps.load(), 0);
    EXPECT_EQ(pool->idleCount(), pool->totalCount());
    EXPECT_THAT(diag.text(), Not(HasSubstr("already in it")));
}

// Each test runs in a process of its own: this one has the process-wide pool to itself.
TEST_F(SqlPoolTest, ProcessPoolServesTheDefaultGetter) {
    settings->gDBConnectionsToHoldCreationInfo = false;
    // The pool of the process connects through the default target, so its address must be set
    // before the first take.
    qvSQLConnectionTarget::getDefaultConnection()->setConnectionStr("fake:db");
    qvSQLConnectionHolder& process = qvSQLConnectionHolder::getObj();
    EXPECT_EQ(&process, &qvSQLConnectionHolder::getObj());
    {
        qvSQLConnectionGetter g;
        EXPECT_TRUE(g.initialize());
        EXPECT_EQ(g.getDBConnection()->getTarget(), qvSQLConnectionTarget::getDefaultConnection());
        g.free();
    }
    EXPECT_EQ(process.idleCount(), 1);
    EXPECT_EQ(process.reportStatusForSystemStatusReporter(),
              "DBConnholder:0 threads waiting for a conn, 1 conns idle, 1 conns total");
}

// ---- Dump files ----

TEST_F(SqlPoolTest, DistinctOwnersDumpListsTheSmallestGroupFirst) {
    settings->gDBConnectionsToHoldCreationInfo = false;
    settings->gDumpDBConnectionDistinctInfoEveryMS = 1000;
    makePool();
    idleConnections(3);
    qvSQLConnectionGetter g(*pool, target);  // one of them held with one owner
    ASSERT_EQ(pool->totalCount(), 3);
    // The dump is due once more than the 1000 ms interval has passed, and it is written by the
    // next take, not by a thread.
    clock->advance(1001);
    {
        qvSQLConnectionGetter trigger(*pool, target);  // takes one of the idle ones
    }
    std::string text = readFile(dir.path() / "DBConnections");
    // Searching backwards from position 0 can match only at the start of the text, so this is a
    // prefix check.
    EXPECT_EQ(text.rfind(std::string(44, '*') + "\n*** Dumping All DBConnection Distinct "
                                                "Information (3 conns) at ",
                         0),
              0u)
        << text;
    EXPECT_THAT(text, HasSubstr("\n  So far total created:3, closed on pool give err:0, closed "
                                "on pool return err:0, closed on idle noerr:0\n"));
    // One connection is held by g and two have no owner. The one the trigger takes is listed among
    // those two, so the dump is written before the trigger registers.
    size_t one = text.find("*** Entry (1) nos\n* Connection \n ** Owner 0\nnull\n\n\n\n");
    size_t two = text.find("*** Entry (2) nos\n* Connection \n ** No owners\n\n\n");
    ASSERT_NE(one, std::string::npos) << text;
    ASSERT_NE(two, std::string::npos) << text;
    EXPECT_LT(one, two);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "DBConnections").c_str(), &st), 0);
    // The dump must be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SqlPoolTest, UnreturnedDumpRepeatsWhatWasCountedSinceStart) {
    settings->gDBConnectionsToHoldCreationInfo = false;
    settings->gDumpDBConnectionOwnersWhoDontReturnEveryMS = 1000;
    makePool();
    { qvSQLConnectionGetter leaked(*pool, target); }
    // Each round passes the interval once and so causes a dump. The getters here are all destroyed
    // without free and share one listing, so the header keeps saying 1 distinct owner.
    for (int round = 0; round < 2; ++round) {
        clock->advance(1001);
        qvSQLConnectionGetter g(*pool, target);
    }
    std::string text = readFile(dir.path() / "UnreturnedConns");
    const std::string entry =
        "*** Dumping Unreturned DBConnections Distinct Information (1 "
        "distinct owners) at ";
    size_t first = text.find(entry);
    ASSERT_NE(first, std::string::npos) << text;
    // Finding the header twice also shows that a dump is added to the file and does not replace
    // the one before.
    EXPECT_NE(text.find(entry, first + 1), std::string::npos) << text;
    EXPECT_THAT(text, HasSubstr("*** Entry (1) nos\n ** Owner 0\nnull\n\n\n"));
}

TEST_F(SqlPoolTest, FailedConnectWritesTheConnectionDumpButNeverThroughALink) {
    makePool();
    norvane::testsupport::fakeScript().refuseConnects = true;
    auto fallback = qvSQLConnectionTarget::getDefaultConnection();
    fallback->setConnectionStr("fake:db");
    EXPECT_FALSE(pool->isConnectivityOk());
    std::string text = readFile(dir.path() / "DBConnectionDump");
    // No connection exists yet, so the dump is just its header. The fixture's clock stands at
    // 1700000000 seconds, which is 80000 seconds into the UTC day, or 22:13:20.
    EXPECT_EQ(text, std::string(44, '*') + "\n*** Dumping All DBConnection Information at Nov14 " +
                        "221320\n");

    // With the switch off, a failed connect leaves the file as it was.
    settings->gOutputDBConnectionCreationStackTracesOnConnectionCreationError = false;
    EXPECT_FALSE(pool->isConnectivityOk());
    EXPECT_EQ(readFile(dir.path() / "DBConnectionDump"), text);

    settings->gOutputDBConnectionCreationStackTracesOnConnectionCreationError = true;
    // The old dump is removed so that a link to another file can take its name. The write must
    // fail and be reported instead of going through the link.
    std::filesystem::remove(dir.path() / "DBConnectionDump");
    std::string victim = dir.file("victim", "untouched");
    std::filesystem::create_symlink(victim, dir.path() / "DBConnectionDump");
    diag.clear();
    EXPECT_FALSE(pool->isConnectivityOk());
    EXPECT_EQ(readFile(victim), "untouched");
    EXPECT_THAT(diag.text(), HasSubstr("INTERNALERROR:Error writing to file DBConnectionDump:"));
}

TEST_F(SqlPoolTest, NoDumpObjectsWhenTheirIntervalsAreOff) {
    settings->gDumpDBConnectionDistinctInfoEveryMS = 0;
    settings->gDumpDBConnectionOwnersWhoDontReturnEveryMS = 0;
    makePool();
    EXPECT_EQ(pool->unreturnedConnectionLog(), nullptr);
    { qvSQLConnectionGetter leaked(*pool, target); }
    // Far more time passes than any interval would need, and the take after it would write a dump
    // that was due.
    clock->advance(100000000);
    qvSQLConnectionGetter g(*pool, target);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "DBConnections"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "UnreturnedConns"));
}

// ---- Memory trim forcer ----

TEST(SqlGCForcer, RequestsAtStartAndEachIntervalUntilShutdown) {
    auto& lib = *qorvel::commons::qorvelSettings::getObj();
    auto clock = std::make_shared<qvManualClock>();
    std::atomic<int> requests{0};
    lib.gForceGCEveryMS = 0;
    auto off = qvGCForcer::create(clock, [&] { requests.fetch_add(1); });
    // With the interval at 0 the forcer has already ended when create returns and makes no
    // request.
    EXPECT_TRUE(off->hasEnded());
    EXPECT_EQ(requests.load(), 0);

    lib.gForceGCEveryMS = 1000;
    auto on = qvGCForcer::create(clock, [&] { requests.fetch_add(1); });
    // Polls for up to about two seconds and returns the count it saw, so a failure shows the real
    // number.
    auto waitFor = [&](int n) {
        for (int i = 0; i < 2000 && requests.load() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return requests.load();
    };
    EXPECT_EQ(waitFor(1), 1);
    // The clock may move only after the thread has begun its wait. A wait begun after the advance
    // would count its 1000 ms from the later time and not wake.
    while (clock->timedWaitsBegun() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock->advance(1000);
    EXPECT_EQ(waitFor(2), 2);
    while (clock->timedWaitsBegun() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    on->shutdown();
    // shutdown() does not wake the thread, which is still waiting on the manual clock. It ends
    // when that wait runs out, without another request, so the count stays at 2.
    EXPECT_FALSE(on->hasEnded());
    clock->advance(1000);
    EXPECT_TRUE(on->waitUntilEnded(5000));
    EXPECT_EQ(requests.load(), 2);

    // Turning the setting off ends the thread after the current wait and one more request.
    requests = 0;
    auto again = qvGCForcer::create(clock, [&] { requests.fetch_add(1); });
    EXPECT_EQ(waitFor(1), 1);
    // The clock counts waits across both forcers. The first one began two, so the third is the
    // first wait of this one.
    while (clock->timedWaitsBegun() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lib.gForceGCEveryMS = 0;
    clock->advance(1000);
    EXPECT_TRUE(again->waitUntilEnded(5000));
    // One request came at the start and one after the wait; the thread looked at the setting after
    // that second request.
    EXPECT_EQ(requests.load(), 2);
}

}  // namespace
