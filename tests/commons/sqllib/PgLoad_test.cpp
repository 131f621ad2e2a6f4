// Load and fault cases of the pool on a real PostgreSQL: a burst above the server's connection
// limit, idle trimming on the manual clock, a restart and an outage of a private server, and a
// stalled or resetting link through the fault proxy.
#include "commons/qvClock.h"
#include "commons/sqllib/pg/qvPgDriver.h"
#include "commons/sqllib/qvSQLConnectionGetter.h"
#include "commons/sqllib/qvSQLConnectionHolder.h"
#include "commons/sqllib/qvSQLSettings.h"

#include "FaultProxy.h"
#include "support/DiagnosticsCapture.h"
#include "support/PgTestServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace qorvel::sqllib;
using qorvel::commons::qvManualClock;

namespace {

class SqlPgLoadTest : public testing::Test {
protected:
    void SetUp() override {
        pg::registerPostgresDriver();
        qvSQLSettings::initByApp(false, std::nullopt);
        settings = qvSQLSettings::getObj();
        settings->gDriverClassName = pg::POSTGRES_DRIVER_CLASS;
        settings->gDBConnectionGetRetryWaitTimeMS = 300;
        settings->gDBConnectionsToHoldCreationInfo = false;
    }
    // Runs one statement through a getter; false when it failed.
    static bool query(qvSQLConnectionHolder& pool,
                      const std::shared_ptr<qvSQLConnectionTarget>& target,
                      const std::string& sql = "SELECT 1") {
        qvSQLConnectionGetter g(pool, target);
        bool ok = true;
        try {
            (void)g.getDBConnection()->getRawConnection().createStatement()->executeQuery(sql);
            g.getDBConnection()->setLastUsed(true);
        } catch (const qvSQLException&) {
            ok = false;
        }
        g.free();
        return ok;
    }

    norvane::testsupport::DiagnosticsCapture diag;
    std::shared_ptr<qvSQLSettings> settings;
};

TEST_F(SqlPgLoadTest, BurstOfSixtyThreadsAgainstThirtyServerConnections) {
    // A server of its own: the burst takes every connection it has.
    norvane::testsupport::PrivatePgServer server;
    qvSQLConnectionHolder pool;
    auto target = server.server().target("burst");
    std::atomic<int> done{0}, failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 60; ++i)
        threads.emplace_back([&] {
            if (!query(pool, target, "SELECT pg_sleep(0.2)"))
                failed.fetch_add(1);
            done.fetch_add(1);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(done.load(), 60);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_LE(pool.totalCount(), 30);
    EXPECT_EQ(pool.idleCount(), pool.totalCount());
    std::printf("burst: %d server connections served 60 callers\n", pool.totalCount());
}

TEST_F(SqlPgLoadTest, IdleTrimmingStepsDownOnTheManualClock) {
    auto clock = std::make_shared<qvManualClock>(1'700'000'000'000LL, 1);
    qvSQLConnectionHolder pool(clock);
    auto target = norvane::testsupport::fixtureServer().target("trim");
    std::vector<std::unique_ptr<qvSQLConnectionGetter>> held;
    for (int i = 0; i < 10; ++i)
        held.push_back(std::make_unique<qvSQLConnectionGetter>(pool, target));
    for (int i = 0; i < 7; ++i)
        held[i]->free();
    pool.runConnectionCleanupModule();
    clock->advance(900001);
    pool.runConnectionCleanupModule();
    EXPECT_EQ(pool.totalCount(), 6);
    EXPECT_EQ(pool.idleCount(), 3);
    for (int i = 7; i < 10; ++i)
        held[i]->free();
    // 6 idle of 6: target 1 after the next surplus has lasted long enough.
    pool.runConnectionCleanupModule();
    clock->advance(900001);
    pool.runConnectionCleanupModule();
    EXPECT_EQ(pool.totalCount(), 1);
    EXPECT_EQ(pool.destroyedOnIdle(), 9);
    EXPECT_TRUE(query(pool, target));
}

TEST_F(SqlPgLoadTest, RestartAndOutageOfTheServer) {
    norvane::testsupport::PrivatePgServer server;
    qvSQLConnectionHolder pool;
    pool.setConnectOptions({.connectTimeoutSeconds = 2});
    auto target = server.server().target("restart");
    {
        std::vector<std::unique_ptr<qvSQLConnectionGetter>> held;
        for (int i = 0; i < 4; ++i)
            held.push_back(std::make_unique<qvSQLConnectionGetter>(pool, target));
    }
    ASSERT_EQ(pool.idleCount(), 4);
    server.run("restart");
    int failures = 0;
    for (int i = 0; i < 8; ++i)
        failures += query(pool, target) ? 0 : 1;
    EXPECT_LE(failures, 4);  // each idle connection fails at most once
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(query(pool, target));

    // Outage: callers wait and retry; the first attempt after the server is back succeeds.
    server.run("halt");
    auto fallback = qvSQLConnectionTarget::getDefaultConnection();
    fallback->setConnectionStr(server.server().url());
    fallback->setUserName(server.server().user);
    fallback->setPassword(server.server().password);
    fallback->setDatabaseType(&qvDatabaseType::Postgres);
    // Idle connections are tested before use, so the dead ones are dropped and the caller
    // waits for a new one.
    settings->gPoolCheckOracleConnectionsBeforeUse = true;
    EXPECT_FALSE(pool.isConnectivityOk());
    std::atomic<bool> ok{false}, finished{false};
    std::atomic<int64_t> finishedAt{0};
    std::thread caller([&] {
        ok = query(pool, target);
        finishedAt = qorvel::commons::qvClock::system()->steadyMillis();
        finished = true;
    });
    while (pool.waitingCount() == 0 && !finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(finished.load());
    server.run("resume");
    int64_t resumedAt = qorvel::commons::qvClock::system()->steadyMillis();
    caller.join();
    EXPECT_TRUE(ok.load());
    EXPECT_TRUE(query(pool, target));
    std::printf("recovered %lld ms after the server was back (retry wait %d ms)\n",
                static_cast<long long>(finishedAt - resumedAt),
                settings->gDBConnectionGetRetryWaitTimeMS);
}

TEST_F(SqlPgLoadTest, AStalledServerHoldsUpOnlyItsOwnCallers) {
    const auto& s = norvane::testsupport::fixtureServer();
    norvane::testsupport::FaultProxy proxy(std::stoi(s.port));
    qvSQLConnectionHolder pool;
    pool.setConnectOptions({.connectTimeoutSeconds = 2});
    pool.setHealthCheckTimeLimitMs(1000);
    settings->gPoolCheckOracleConnectionsBeforeUse = true;
    auto stalled = qvSQLConnectionTarget::create(
        "stalled", "jdbc:postgresql://127.0.0.1:" + std::to_string(proxy.port()) + "/" + s.database,
        s.user, s.password, &qvDatabaseType::Postgres);
    auto healthy = s.target("healthy");
    ASSERT_TRUE(query(pool, stalled));
    ASSERT_TRUE(query(pool, healthy));

    proxy.setStall(true);
    std::atomic<bool> stalledDone{false};
    std::thread victim([&] {
        EXPECT_TRUE(query(pool, stalled));
        stalledDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int64_t asked = qorvel::commons::qvClock::system()->steadyMillis();
    EXPECT_TRUE(query(pool, healthy));
    int64_t served = qorvel::commons::qvClock::system()->steadyMillis() - asked;
    EXPECT_FALSE(stalledDone.load());  // still held by its stalled server
    // The stalled test query runs out of its time limit and the connection is dropped.
    for (int i = 0; i < 1000 && pool.destroyedOnGive() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pool.destroyedOnGive(), 1);
    proxy.setStall(false);
    victim.join();
    std::printf("healthy target served in %lld ms while the other stalled\n",
                static_cast<long long>(served));
}

TEST_F(SqlPgLoadTest, AResetLinkIsDiscardedOnReturn) {
    const auto& s = norvane::testsupport::fixtureServer();
    norvane::testsupport::FaultProxy proxy(std::stoi(s.port));
    qvSQLConnectionHolder pool;
    auto target = qvSQLConnectionTarget::create(
        "reset", "jdbc:postgresql://127.0.0.1:" + std::to_string(proxy.port()) + "/" + s.database,
        s.user, s.password, &qvDatabaseType::Postgres);
    ASSERT_TRUE(query(pool, target));
    proxy.resetAll();
    {
        qvSQLConnectionGetter g(pool, target);
        try {
            (void)g.getDBConnection()->getRawConnection().createStatement()->executeQuery(
                "SELECT 1");
            ADD_FAILURE() << "the reset link answered";
        } catch (const qvSQLException& e) {
            EXPECT_TRUE(e.isConnectionLost()) << e.getSQLState() << " " << e.what();
        }
        g.free();
    }
    EXPECT_EQ(pool.destroyedOnReturn(), 1);
    EXPECT_EQ(pool.totalCount(), 0);
    EXPECT_TRUE(query(pool, target));
}

}  // namespace
