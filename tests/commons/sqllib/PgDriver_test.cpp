// The PostgreSQL driver and the pool against the fixture's real server.
#include "commons/sqllib/pg/qvPgDriver.h"
#include "commons/sqllib/qvSQLConnectionGetter.h"
#include "commons/sqllib/qvSQLConnectionHolder.h"
#include "commons/sqllib/qvSQLSettings.h"

#include "support/DiagnosticsCapture.h"
#include "support/PgTestServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qorvel::sqllib;
using testing::HasSubstr;
using testing::Not;

namespace {

class SqlPgTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        pg::registerPostgresDriver();
        qvSQLDriverManager::loadDriver(pg::POSTGRES_DRIVER_CLASS);
    }
    void SetUp() override { conn = norvane::testsupport::fixtureServer().open(); }

    std::optional<std::string> one(const std::string& sql) {
        auto st = conn->createStatement();
        auto rs = st->executeQuery(sql);
        EXPECT_TRUE(rs->next());
        return rs->getString(rs->getMetaData().getColumnName(1));
    }
    std::string sqlStateOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const qvSQLException& e) {
            return e.getSQLState();
        }
        return "none";
    }

    std::unique_ptr<qvSQLRawConnection> conn;
};

TEST_F(SqlPgTest, SessionIsPinnedAtConnect) {
    EXPECT_EQ(one("SHOW standard_conforming_strings"), "on");
    EXPECT_THAT(*one("SHOW DateStyle"), testing::StartsWith("ISO"));
    EXPECT_EQ(one("SHOW client_encoding"), "UTF8");
    EXPECT_EQ(one("SHOW TimeZone"), "UTC");
    EXPECT_EQ(one("SELECT 'é€'"), "é€");
}

TEST_F(SqlPgTest, ConnectFailuresAndUrls) {
    const auto& s = norvane::testsupport::fixtureServer();
    try {
        (void)qvSQLDriverManager::openConnection(s.url(), s.user, std::string("wrong-secret"));
        ADD_FAILURE();
    } catch (const qvSQLException& e) {
        EXPECT_EQ(e.getSQLState(), "08001");
        EXPECT_THAT(*e.getMessage(), HasSubstr("password authentication failed"));
        EXPECT_THAT(*e.getMessage(), Not(HasSubstr("wrong-secret")));
    }
    EXPECT_EQ(sqlStateOf([&] {
                  (void)qvSQLDriverManager::openConnection(s.url() + "?options=-c%20x=1", s.user,
                                                           s.password);
              }),
              "08001");  // keys outside the list are refused
    auto keys = pg::connectKeywordsOfUrl("jdbc:postgresql://[::1]:5433/my%20db?sslmode=disable");
    using KV = std::pair<std::string, std::string>;
    EXPECT_EQ(keys,
              (std::vector<KV>{
                  {"host", "::1"}, {"port", "5433"}, {"dbname", "my db"}, {"sslmode", "disable"}}));
    // User info: decoded, "+" kept, never part of the host.
    EXPECT_EQ(
        pg::connectKeywordsOfUrl("jdbc:postgresql://us%40er:p%40s%3As%25+x@db.example:5433/d"),
        (std::vector<KV>{{"user", "us@er"},
                         {"password", "p@s:s%+x"},
                         {"host", "db.example"},
                         {"port", "5433"},
                         {"dbname", "d"}}));
    EXPECT_EQ(pg::connectKeywordsOfUrl("postgresql://ops@[::1]/d"),
              (std::vector<KV>{{"user", "ops"}, {"host", "::1"}, {"dbname", "d"}}));
    // A "+" in the path is a plus; in the query a blank.
    EXPECT_EQ(pg::connectKeywordsOfUrl("postgres://h/a+b%2Bc?application_name=x+y"),
              (std::vector<KV>{{"host", "h"}, {"dbname", "a+b+c"}, {"application_name", "x y"}}));
    // The URL's user info serves the connection.
    std::string encoded;
    for (unsigned char c : s.password) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += hex;
    }
    const std::string url = "jdbc:postgresql://" + s.user + ":" + encoded + "@" + s.host + ":" +
                            s.port + "/" + s.database;
    EXPECT_NO_THROW((void)qvSQLDriverManager::openConnection(url, std::nullopt, std::nullopt));
}

// libpq would send the text only up to the NUL: the whole statement is refused, nothing sent.
TEST_F(SqlPgTest, StatementWithNulIsRefusedBeforeSending) {
    (void)conn->createStatement()->executeUpdate("CREATE TEMP TABLE nul_t (a text)");
    const std::string cut("INSERT INTO nul_t VALUES ('a')\0; DROP TABLE nul_t", 50);
    try {
        (void)conn->createStatement()->executeUpdate(cut);
        ADD_FAILURE() << "no error";
    } catch (const qvSQLException& e) {
        EXPECT_EQ(*e.getMessage(), "The statement contains a NUL character and cannot be sent");
        EXPECT_EQ(e.getSQLState(), "22021");
    }
    EXPECT_THROW((void)conn->createStatement()->executeQuery(std::string("SELECT 1\0", 9)),
                 qvSQLException);
    EXPECT_EQ(one("SELECT count(*) FROM nul_t"), "0");
}

// Quoted texts rely on these two settings: a session switched away from them sends no more.
TEST_F(SqlPgTest, SessionSwitchedFromQuotingSettingsSendsNoMore) {
    for (const char* set :
         {"SET standard_conforming_strings = off", "SET client_encoding = 'LATIN1'"}) {
        SCOPED_TRACE(set);
        auto c = norvane::testsupport::fixtureServer().open();
        (void)c->createStatement()->executeUpdate(set);
        EXPECT_THROW((void)c->createStatement()->executeQuery("SELECT 'a\\'' OR 1=1 --'"),
                     qvSQLException);
    }
}

TEST_F(SqlPgTest, OneStatementPerCallAndErrorsCarryTheirState) {
    EXPECT_EQ(
        sqlStateOf([&] { (void)conn->createStatement()->executeUpdate("SELECT 1; SELECT 2"); }),
        "42601");
    EXPECT_EQ(
        sqlStateOf([&] { (void)conn->createStatement()->executeQuery("SELECT * FROM nope"); }),
        "42P01");
    EXPECT_FALSE(conn->isBroken());
    EXPECT_EQ(one("SELECT 1"), "1");
}

TEST_F(SqlPgTest, TypedGettersByNameIgnoringCase) {
    auto st = conn->createStatement();
    auto rs = st->executeQuery(
        "SELECT 42 AS \"Num\", 9000000000::bigint AS big, 'text'::varchar AS t, NULL::text AS n, "
        "true AS b, 2.5::float8 AS d, 7.9::numeric AS dec, '\\x00ff10'::bytea AS bin, "
        "'2024-03-05 14:07:09.123+00'::timestamptz AS ts, 100::smallint AS small");
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->getInt("NUM"), 42);
    EXPECT_EQ(rs->getLong("Big"), 9000000000LL);
    EXPECT_EQ(rs->getString("T"), "text");
    EXPECT_EQ(rs->getString("n"), std::nullopt);
    EXPECT_EQ(rs->getInt("n"), 0);
    EXPECT_EQ(rs->getTimestamp("n"), std::nullopt);
    EXPECT_EQ(rs->getBlob("n"), nullptr);
    EXPECT_EQ(rs->getInt("b"), 1);
    EXPECT_DOUBLE_EQ(rs->getDouble("d"), 2.5);
    EXPECT_FLOAT_EQ(rs->getFloat("d"), 2.5f);
    EXPECT_EQ(rs->getInt("dec"), 7);
    EXPECT_EQ(rs->getBytes("bin"), (std::vector<uint8_t>{0x00, 0xff, 0x10}));
    EXPECT_EQ(rs->getBlob("bin")->length(), 3);
    EXPECT_EQ(rs->getTimestamp("ts"), 1709647629123LL);
    EXPECT_EQ(rs->getByte("small"), 100);
    EXPECT_EQ(sqlStateOf([&] { (void)rs->getByte("big"); }), "22003");
    EXPECT_EQ(sqlStateOf([&] { (void)rs->getInt("missing"); }), "42703");
    auto& meta = rs->getMetaData();
    EXPECT_EQ(meta.getColumnCount(), 10);
    EXPECT_EQ(meta.getColumnName(1), "Num");
    EXPECT_EQ(meta.getColumnType(1), qvSQLColumnType::Integer);
    EXPECT_EQ(meta.getColumnType(3), qvSQLColumnType::VarChar);
    EXPECT_EQ(meta.getColumnType(9), qvSQLColumnType::Timestamp);
    EXPECT_FALSE(rs->next());
}

TEST_F(SqlPgTest, ScrollableAndForwardOnlyResults) {
    auto scroll = conn->createStatement(TYPE_SCROLL_INSENSITIVE, CONCUR_READ_ONLY);
    auto rs = scroll->executeQuery("SELECT g FROM generate_series(1, 5) g");
    EXPECT_EQ(rs->getRow(), 0);
    EXPECT_TRUE(rs->last());
    EXPECT_EQ(rs->getRow(), 5);
    EXPECT_TRUE(rs->absolute(2));
    EXPECT_EQ(rs->getInt("g"), 2);
    EXPECT_TRUE(rs->first());
    EXPECT_EQ(rs->getInt("G"), 1);
    EXPECT_FALSE(rs->absolute(9));
    EXPECT_EQ(rs->getRow(), 0);

    auto forward = conn->createStatement()->executeQuery("SELECT 1 AS x");
    EXPECT_EQ(sqlStateOf([&] { (void)forward->first(); }), "24000");
    EXPECT_EQ(sqlStateOf([&] { (void)forward->absolute(1); }), "24000");
}

TEST_F(SqlPgTest, LargeResultsStreamRowByRow) {
    auto st = conn->createStatement();
    st->setFetchSize(100);
    auto rs = st->executeQuery("SELECT g, repeat('x', 10) AS pad FROM generate_series(1, 20000) g");
    EXPECT_EQ(rs->getMetaData().getColumnCount(), 2);
    int64_t sum = 0;
    int rows = 0;
    while (rs->next()) {
        sum += rs->getInt("g");
        EXPECT_EQ(rs->getRow(), ++rows);
    }
    EXPECT_EQ(rows, 20000);
    EXPECT_EQ(sum, 20000LL * 20001 / 2);

    // Leaving a stream early: the connection is usable again.
    auto early = st->executeQuery("SELECT g FROM generate_series(1, 1000000) g");
    ASSERT_TRUE(early->next());
    EXPECT_EQ(one("SELECT 'after'"), "after");
    auto empty = st->executeQuery("SELECT g FROM generate_series(1, 0) g");
    EXPECT_FALSE(empty->next());

    // An error in the middle of a stream reaches next; the session goes on.
    auto failing = st->executeQuery("SELECT 10 / (5 - g) AS q FROM generate_series(1, 9) g");
    int read = 0;
    EXPECT_EQ(sqlStateOf([&] {
                  while (failing->next())
                      ++read;
              }),
              "22012");
    EXPECT_EQ(read, 4);
    EXPECT_EQ(sqlStateOf([&] { (void)st->executeQuery("SELECT 1 / 0"); }), "22012");
    EXPECT_EQ(one("SELECT 'still here'"), "still here");
}

TEST_F(SqlPgTest, AutoCommitOffStartsATransactionLazily) {
    (void)conn->createStatement()->executeUpdate(
        "CREATE TABLE IF NOT EXISTS lazy_tx (id int primary key)");
    (void)conn->createStatement()->executeUpdate("DELETE FROM lazy_tx");
    auto other = norvane::testsupport::fixtureServer().open();
    conn->setAutoCommit(false);
    EXPECT_EQ(conn->createStatement()->executeUpdate("INSERT INTO lazy_tx VALUES (1), (2)"), 2);
    auto count = [&](qvSQLRawConnection& c) {
        auto rs = c.createStatement()->executeQuery("SELECT count(*) AS n FROM lazy_tx");
        EXPECT_TRUE(rs->next());
        return rs->getInt("n");
    };
    EXPECT_EQ(count(*other), 0);
    conn->commit();
    EXPECT_EQ(count(*other), 2);
    (void)conn->createStatement()->executeUpdate("DELETE FROM lazy_tx");
    conn->rollback();
    EXPECT_EQ(count(*other), 2);

    // A commit of an aborted transaction is an error, not a success.
    (void)conn->createStatement()->executeUpdate("INSERT INTO lazy_tx VALUES (3)");
    EXPECT_EQ(sqlStateOf([&] {
                  (void)conn->createStatement()->executeUpdate("INSERT INTO lazy_tx VALUES (3)");
              }),
              "23505");
    EXPECT_EQ(sqlStateOf([&] { conn->commit(); }), "25P02");
    EXPECT_EQ(count(*other), 2);
    conn->setAutoCommit(true);
    EXPECT_EQ(count(*conn), 2);
}

TEST_F(SqlPgTest, WritableBlobIsALargeObject) {
    conn->setAutoCommit(false);
    std::string id;
    auto blob = conn->createWritableBlob(id);
    std::vector<uint8_t> bytes(300000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    auto out = blob->getBinaryOutputStream();
    out->write(bytes.data(), bytes.size());
    out->close();
    conn->commit();
    conn->setAutoCommit(true);
    auto rs = conn->createStatement()->executeQuery("SELECT " + id + "::oid AS lo");
    ASSERT_TRUE(rs->next());
    auto back = rs->getBlob("lo");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->length(), 300000);
    auto in = back->getBinaryStream();
    std::vector<uint8_t> read(bytes.size() + 10);
    size_t got = 0, n;
    while ((n = in->read(read.data() + got, read.size() - got)) > 0)
        got += n;
    read.resize(got);
    EXPECT_EQ(read, bytes);
    (void)conn->createStatement()->executeQuery("SELECT lo_unlink(" + id + ")");
}

// ---- The pool on the real server ----

class SqlPgPoolTest : public SqlPgTest {
protected:
    void SetUp() override {
        SqlPgTest::SetUp();
        qvSQLSettings::initByApp(false, std::nullopt);
        settings = qvSQLSettings::getObj();
        settings->gDriverClassName = pg::POSTGRES_DRIVER_CLASS;
        settings->gDBConnectionGetRetryWaitTimeMS = 200;
        pool = std::make_unique<qvSQLConnectionHolder>();
        target = norvane::testsupport::fixtureServer().target("pg");
    }
    int backendPid(qvSQLConnection& c) {
        auto rs =
            c.getRawConnection().createStatement()->executeQuery("SELECT pg_backend_pid() AS p");
        EXPECT_TRUE(rs->next());
        return rs->getInt("p");
    }
    std::string stateOf(int pid) {
        auto rs = conn->createStatement()->executeQuery(
            "SELECT state FROM pg_stat_activity WHERE pid = " + std::to_string(pid));
        return rs->next() ? rs->getString("state").value_or("null") : "gone";
    }

    norvane::testsupport::DiagnosticsCapture diag;
    std::shared_ptr<qvSQLSettings> settings;
    std::unique_ptr<qvSQLConnectionHolder> pool;
    std::shared_ptr<qvSQLConnectionTarget> target;
};

TEST_F(SqlPgPoolTest, TerminatedIdleBackendsFailOnceEach) {
    std::vector<int> pids;
    {
        std::vector<std::unique_ptr<qvSQLConnectionGetter>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<qvSQLConnectionGetter>(*pool, target));
            pids.push_back(backendPid(*held.back()->getDBConnection()));
        }
        for (auto& g : held)
            g->free();
    }
    for (int pid : pids)
        (void)one("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
    int failures = 0;
    for (int i = 0; i < 6; ++i) {
        qvSQLConnectionGetter g(*pool, target);
        try {
            auto rs =
                g.getDBConnection()->getRawConnection().createStatement()->executeQuery("SELECT 1");
            g.getDBConnection()->setLastUsed(true);
        } catch (const qvSQLException& e) {
            ++failures;
            EXPECT_TRUE(e.isConnectionLost()) << e.getSQLState() << " " << e.what();
        }
        g.free();
    }
    EXPECT_LE(failures, 3);
    EXPECT_EQ(pool->destroyedOnReturn(), failures);
}

TEST_F(SqlPgPoolTest, FreedOwnerLeavesNoSessionIdleInTransaction) {
    qvSQLConnectionGetter g(*pool, target);
    auto c = g.getDBConnection();
    int pid = backendPid(*c);
    c->startTransaction();
    (void)c->getRawConnection().createStatement()->executeQuery("SELECT 1");
    EXPECT_EQ(stateOf(pid), "idle in transaction");
    g.free();
    EXPECT_EQ(stateOf(pid), "idle");
    EXPECT_THAT(diag.text(), HasSubstr("It was rolled back"));
    EXPECT_EQ(pool->idleCount(), 1);
}

TEST_F(SqlPgPoolTest, ConnectivityCheckMakesOneAttempt) {
    auto fallback = qvSQLConnectionTarget::getDefaultConnection();
    ASSERT_NE(fallback, nullptr);
    // A loopback port with nothing listening.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int closedPort = ntohs(a.sin_port);
    ::close(fd);
    const auto& s = norvane::testsupport::fixtureServer();
    fallback->setConnectionStr("jdbc:postgresql://127.0.0.1:" + std::to_string(closedPort) + "/x");
    fallback->setUserName(s.user);
    fallback->setPassword(s.password);
    fallback->setDatabaseType(&qvDatabaseType::Postgres);
    EXPECT_FALSE(pool->isConnectivityOk());
    EXPECT_THAT(diag.text(), HasSubstr("Error getting database connection:"));
    fallback->setConnectionStr(s.url());
    EXPECT_TRUE(pool->isConnectivityOk());
    EXPECT_EQ(pool->idleCount(), 1);
}

}  // namespace
