// The query object, typed getters, one-shot helpers, builders, sequences, long texts, cached
// results, record locks and keyword search against a real database: the fixture's PostgreSQL
// (NV_QUERY_ON_POSTGRES) or its embedded Firebird 3 (NV_QUERY_ON_FIREBIRD). Cases that the
// dialect does not offer for a kind check that it refuses them.
#include "commons/qorvelSettings.h"
#include "commons/sqllib/CQueryCache.h"
#include "commons/sqllib/fb/qvFbDriver.h"
#include "commons/sqllib/pg/qvPgDriver.h"
#include "commons/sqllib/qvSQLComn.h"
#include "commons/sqllib/qvSQLConnectionHolder.h"
#include "commons/sqllib/qvSQLInsert.h"
#include "commons/sqllib/qvSQLKeywordSearchParser.h"
#include "commons/sqllib/qvSQLQuery.h"
#include "commons/sqllib/qvSQLSettings.h"
#include "commons/sqllib/qvSQLUpdate.h"

#include "FbTestServer.h"
#include "support/DiagnosticsCapture.h"
#include "support/PgTestServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace qorvel::sqllib;
using qorvel::commons::ByRefInt;
using qorvel::commons::ByRefString;
using qorvel::commons::cusTrilian;
using testing::HasSubstr;

namespace {

// What differs between the kinds in the cases' own SQL.
struct QueryDb {
    // Kinds are told apart by address, as firebird() does, so this must point at qvDatabaseType's
    // own object and not at a copy of it.
    const qvDatabaseType* kind;
    std::string text;         // a text column type
    // Starts with a blank where it is not empty, because the tests append it straight after the
    // select list: "SELECT 1 AS one" becomes "SELECT 1 AS one FROM RDB$DATABASE" on Firebird and
    // stays as it is on PostgreSQL.
    std::string fromNothing;  // what a SELECT without a table needs

    bool firebird() const { return kind == &qvDatabaseType::Firebird; }
    // A text literal typed as the text column type.
    std::string textValue(const std::string& literal) const {
        // The literal must come with its quotes. Firebird types a bare literal as CHAR and
        // PostgreSQL leaves it untyped, so both are cast. The Firebird cast holds 20 characters,
        // so longer literals do not fit here.
        return firebird() ? "CAST(" + literal + " AS VARCHAR(20))" : literal + "::text";
    }
    // On Firebird a new target object is created by each call, so a test that needs the shared one
    // uses the fixture's static target instead of calling this again.
    std::shared_ptr<qvSQLConnectionTarget> target(const std::string& name) const {
        if (!firebird())
            return norvane::testsupport::fixtureServer().target(name);
        const auto& db = norvane::testsupport::embeddedFb();
        return qvSQLConnectionTarget::create(name, db.url, db.user, db.password, kind);
    }
    // Gives a raw connection owned by the caller. It does not come from qvSQLConnectionHolder, so
    // it does not show in the idle counts that the tests compare.
    std::unique_ptr<qvSQLRawConnection> open() const {
        return firebird() ? norvane::testsupport::embeddedFb().open()
                          : norvane::testsupport::fixtureServer().open();
    }
    // Must run before the first target is used, as it names the driver class in the process-wide
    // settings. The PostgreSQL driver is registered before it is loaded by name; the Firebird
    // branch calls embeddedFb() only for its effect and drops the result.
    void loadDriver() const {
        if (firebird()) {
            (void)norvane::testsupport::embeddedFb();
            qvSQLSettings::getObj()->gDriverClassName = fb::FIREBIRD_DRIVER_CLASS;
        } else {
            pg::registerPostgresDriver();
            qvSQLDriverManager::loadDriver(pg::POSTGRES_DRIVER_CLASS);
            qvSQLSettings::getObj()->gDriverClassName = pg::POSTGRES_DRIVER_CLASS;
        }
    }
};

// GoogleTest finds this by argument lookup and prints the kind's name for the parameter. Without
// it a failing test would show a pointer value that changes from run to run.
void PrintTo(const QueryDb* db, std::ostream* os) {
    *os << db->kind->getInternalName();
}

const QueryDb kPostgres{&qvDatabaseType::Postgres, "text", ""};
const QueryDb kFirebird{&qvDatabaseType::Firebird, "varchar(200)", " FROM RDB$DATABASE"};

// Lower-cases byte by byte. The cast to unsigned char is needed because std::tolower is undefined
// for negative values, which plain char gives for UTF-8 bytes. Used on names and messages, since
// Firebird reports unquoted names in upper case and PostgreSQL in lower case.
std::string lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Each test gets a raw admin connection and a table name of its own, while the pooled helpers
// under test work through the static target. The table is dropped before and after the test, so a
// test creates it in whatever shape it needs.
class SqlQueryTest : public testing::TestWithParam<const QueryDb*> {
protected:
    void SetUp() override {
        // The first target of the process is the default one of every helper.
        if (!target) {
            // Settings first, then the driver, then the target: the target is made once the driver
            // class is set, and later tests skip the whole block because target stays set for the
            // life of the process.
            qvSQLSettings::initByApp(false, std::nullopt);
            db().loadDriver();
            target = db().target("query tests");
        }
        admin = db().open();
        // Tables of this process only: the fixture's database is shared by other tests.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // For a parameterised test name() carries the parameter after a slash, as in
        // "TypedGetters/<kind>". The slash could not stand in an unquoted table name, so the name
        // is cut there.
        name = name.substr(0, name.find('/'));
        // With process id 4321, TypedGetters gives "t4321_typedgetters". The leading t is needed
        // because an unquoted name cannot begin with a digit.
        table = lower("t" + std::to_string(::getpid()) + "_" + name);
        // The cut may drop the end of a long test name. Two tests shortened to the same name would
        // still not meet when run one after the other, since each drops the table at its start and
        // end.
        if (db().firebird())
            table = table.substr(0, 31);  // the longest name Firebird 3 takes
        // Clears a table left behind by an earlier process that had the same process id and did
        // not reach TearDown.
        dropTable();
    }
    // A failed SetUp may have left no connection.
    void TearDown() override {
        if (admin)
            dropTable();
    }

    const QueryDb& db() const { return *GetParam(); }
    // Runs on admin and so commits at once while admin is in auto-commit mode. That makes the
    // tables and rows visible to the pooled connections that the helpers use.
    void run(const std::string& sql) { (void)admin->createStatement()->executeUpdate(sql); }
    // Firebird has no DROP TABLE IF EXISTS.
    void dropTable() {
        // Any qvSQLException is taken as "not there". A drop that failed for another reason
        // therefore shows itself later, when the test's CREATE TABLE meets the old table.
        try {
            run("DROP TABLE " + table);
        } catch (const qvSQLException&) {
            // Not there.
        }
    }
    // One statement a row: Firebird 3 takes one row of VALUES.
    void insertRows(std::initializer_list<const char*> rows) {
        // The row text goes between the parentheses as it is, so the caller supplies the quotes,
        // the doubling of quotes inside values and the column order of the table.
        for (const char* row : rows)
            run("INSERT INTO " + table + " VALUES (" + row + ")");
    }
    // Counts the idle connections of the whole pool, including those left by earlier tests. Tests
    // therefore take a value first and compare differences, not fixed numbers.
    static int32_t idle() { return qvSQLConnectionHolder::getObj().idleCount(); }
    // The condition the keyword search makes of search over column "name", checked that it
    // parses (the test's table is then searched with it).
    static std::string keywordCondition(const std::string& search) {
        // A failed parse is recorded but does not stop the test. The fallback "1=0" then keeps the
        // caller's SQL well formed and finds no rows, so the count comparison fails plainly
        // instead of ending in a syntax error.
        qvSQLKeywordSearchParser parser;
        ByRefString condition;
        EXPECT_TRUE(parser.CreateKeywordSearchSql(std::string("name"), search, condition))
            << search;
        return condition.value.value_or("1=0");
    }
    // How many rows of the test's table the keyword search for search finds.
    std::optional<int32_t> keywordMatches(const std::string& search) {
        // The null target stands for the process's default one. count(*) gives one row even for an
        // empty table, so a search without matches yields 0 and not nullopt.
        return qvSQLComn::executeAndGetValue_Int(
            nullptr, "SELECT count(*) AS n FROM " + table + " WHERE " + keywordCondition(search),
            "n");
    }

    // Set by the first SetUp and not reset by TearDown, so the pool can hand the same connections
    // from one test to the next.
    static inline std::shared_ptr<qvSQLConnectionTarget> target;
    std::unique_ptr<qvSQLRawConnection> admin;
    std::string table;
    // Collects the diagnostics of the test. Cases that look for a message, or for its absence,
    // call clear() just before the step they check.
    norvane::testsupport::DiagnosticsCapture diag;
};

void useZone(const char* id) {
    // The ICU default zone and the C library's zone are separate settings, so both are changed,
    // with tzset making the new TZ take effect. adoptDefault takes ownership of the zone object.
    // All of this is process-wide, so it outlasts the test that calls it.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(id));
    ::setenv("TZ", id, 1);
    ::tzset();
}

}  // namespace

// Ten rows with ids 1 to 10 carry the whole test, which uses one query object for scrolling,
// forward-only reading, an empty result, updates and failures. Each step therefore also checks
// that the previous one left the object usable.
TEST_P(SqlQueryTest, LifecycleAndNavigation) {
    run("CREATE TABLE " + table + " (id int PRIMARY KEY, name " + db().text + ")");
    for (int i = 1; i <= 10; ++i)
        run("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) +
            "')");
    qvSQLQuery q;
    // open already stands on the first row, so the id is read without a call to next. The two
    // calls below then lead to row 3.
    EXPECT_TRUE(q.open("SELECT * FROM " + table + " ORDER BY id"));
    EXPECT_FALSE(q.isEOF());
    EXPECT_EQ(q.getInt("ID"), 1);
    ASSERT_TRUE(q.next());
    ASSERT_TRUE(q.next());
    // Counting the rows of a scrollable result must leave the position alone: the next line still
    // reads the name of row 3.
    EXPECT_EQ(q.getRecordCount(), 10);
    EXPECT_EQ(q.getString("name"), "n3");
    EXPECT_EQ(q.getColumnCount(), 2);
    EXPECT_EQ(lower(q.getColumnName(2)), "name");
    EXPECT_EQ(q.getColumnType(1), static_cast<int32_t>(qvSQLColumnType::Integer));
    // Starts at 3 because the cursor is on the third row. Seven more successful calls bring it to
    // 10, and the eighth returns false and sets the end flag.
    int rows = 3;
    while (q.next())
        ++rows;
    EXPECT_EQ(rows, 10);
    EXPECT_TRUE(q.isEOF());
    EXPECT_EQ(q.getRecordCount(), 10);
    EXPECT_TRUE(q.isEOF());
    q.first();
    EXPECT_FALSE(q.isEOF());
    EXPECT_EQ(q.getInt("id"), 1);
    // One past the last of ten rows is not an error but the end position, and the jump back to row
    // 7 works from there.
    q.gotoRecordForRowNo(11);
    EXPECT_TRUE(q.isEOF());
    q.gotoRecordForRowNo(7);
    EXPECT_EQ(q.getInt("id"), 7);

    // Forward-only modes refuse positioning and leave the flag.
    for (auto mode :
         {qvSQLQueryResultDynamics::DriverDefault, qvSQLQueryResultDynamics::LargeResultset}) {
        // The refused calls come before any row is read. They must throw without moving the
        // cursor, which the sum below depends on.
        ASSERT_TRUE(q.open("SELECT * FROM " + table + " ORDER BY id", mode));
        EXPECT_THROW(q.first(), qvSQLException);
        EXPECT_THROW(q.gotoRecordForRowNo(2), qvSQLException);
        EXPECT_THROW((void)q.getRecordCount(), qvSQLException);
        EXPECT_FALSE(q.isEOF());
        int64_t sum = 0;
        while (!q.isEOF()) {
            sum += q.getInt("id");
            (void)q.next();
        }
        // 1 + 2 + ... + 10 = 55, so no row was skipped by the refused positioning calls or read
        // twice.
        EXPECT_EQ(sum, 55);
    }
    // open returns true for an empty result as well: it reports that the statement ran, while
    // isEOF tells whether there is a row.
    ASSERT_TRUE(q.open("SELECT * FROM " + table + " WHERE id < 0"));
    EXPECT_TRUE(q.isEOF());
    EXPECT_FALSE(q.next());
    EXPECT_EQ(q.getRecordCount(), 0);

    EXPECT_TRUE(q.execSql("UPDATE " + table + " SET name = 'x' WHERE id <= 3"));
    EXPECT_EQ(q.getNoOfRecordsAffected(), 3);
    // execSql replaces what the query held, so the result set of the earlier open is gone.
    EXPECT_EQ(q.getRawResultSet(), nullptr);
    (void)q.open("SELECT 1 AS one" + db().fromNothing);
    // The 3 from the UPDATE must not linger: opening a SELECT puts the count back to 0.
    EXPECT_EQ(q.getNoOfRecordsAffected(), 0);

    diag.clear();
    EXPECT_THROW(q.execSql("UPDATE no_such_table_h24 SET a = 1"), qvSQLException);
    EXPECT_EQ(q.getNoOfRecordsAffected(), 0);
    EXPECT_THAT(diag.text(), HasSubstr("INTERNALERROR:Exception occurred (Reraised):\""));
    EXPECT_THAT(diag.text(), HasSubstr("\" while running Sql:UPDATE no_such_table_h24 SET a = 1"));

    // The safe variants turn the exception into false and put its message in the holder, or drop
    // the message when the holder is null.
    ByRefString holder;
    EXPECT_FALSE(q.safeOpen("SELECT * FROM no_such_table_h24", &holder));
    EXPECT_THAT(lower(*holder.value), HasSubstr("no_such_table_h24"));
    EXPECT_FALSE(q.safeExecSql("DELETE FROM no_such_table_h24", nullptr));
    // A success does not clear the holder, so a caller has to go by the return value and not by
    // whether the text is empty.
    holder.value = "kept";
    EXPECT_TRUE(q.safeOpen("SELECT 1 AS one" + db().fromNothing, &holder));
    EXPECT_EQ(holder.value, "kept");

    // Debug lines of every text when asked for.
    auto settings = qvSQLSettings::getObj();
    // The test turns on both switches, the one for SQL texts and the general one for debug
    // messages. They live in process-wide objects, so both are put back before the checks, or
    // later tests would capture the extra lines.
    settings->gDebugDisplayAllSqls = true;
    qorvel::commons::qorvelSettings::getObj()->gShowDebugMessages = true;
    diag.clear();
    (void)q.open("SELECT 2 AS two" + db().fromNothing);
    (void)q.execSql("UPDATE " + table + " SET name = name WHERE id = 1");
    settings->gDebugDisplayAllSqls = false;
    qorvel::commons::qorvelSettings::getObj()->gShowDebugMessages = false;
    EXPECT_THAT(diag.text(), HasSubstr(" DEBUG:open:SELECT 2 AS two"));
    EXPECT_THAT(diag.text(), HasSubstr(" DEBUG:Exec:UPDATE "));
    q.free();
    // The second free finds nothing left to give back and must pass quietly.
    q.free();
}

// Without a result set the value getters log a message and return a default, while positioning,
// isNull and getColumnCount throw. A caller that ignores the log thus cannot tell these defaults
// from real values.
TEST_P(SqlQueryTest, WithoutResultSet) {
    qvSQLQuery q;
    diag.clear();
    EXPECT_FALSE(q.next());
    EXPECT_TRUE(q.isEOF());
    EXPECT_THROW(q.first(), qvSQLException);
    EXPECT_THROW(q.gotoRecordForRowNo(1), qvSQLException);
    EXPECT_EQ(q.getInt("x"), 0);
    EXPECT_EQ(q.getString("x"), "");
    // getBytes is the one getter here that answers with nullopt; the others give 0, an empty
    // string, a blank or false.
    EXPECT_EQ(q.getBytes("x"), std::nullopt);
    EXPECT_EQ(q.getChar("x"), u' ');
    EXPECT_FALSE(q.getBoolean("x"));
    EXPECT_EQ(q.getDate("x"), 0);
    EXPECT_THROW((void)q.isNull("x"), std::logic_error);
    EXPECT_THROW((void)q.getColumnCount(), qvSQLException);
    const std::string text = diag.text();
    EXPECT_THAT(text, HasSubstr("qvSQLQuery.next was called when there was no resultset"));
    EXPECT_THAT(text, HasSubstr("qvSQLQuery.isEOF was called when there was no resultset"));
    EXPECT_THAT(text, HasSubstr("qvSQLQuery.first was called when ResultSet was null"));
    EXPECT_THAT(text, HasSubstr("qvSQLQuery.gotoRecord was called when ResultSet was null"));
    EXPECT_THAT(text, HasSubstr("qvSQLQuery.getInt was called when ResultSet was null"));
    EXPECT_THAT(text, HasSubstr("qvSQLQuery.getBytes was called when ResultSet was null"));
    EXPECT_THAT(text, HasSubstr("qvSQLQuery.getString was called when ResultSet was null"));
    EXPECT_THAT(text, HasSubstr("qvSQLQuery.getDate was called when ResultSet was null"));
    // isNull throws std::logic_error and not qvSQLException, and leaves no line in the
    // diagnostics.
    EXPECT_THAT(text, testing::Not(HasSubstr("isNull")));
    q.free();
}

TEST_P(SqlQueryTest, TypedGetters) {
    // Firebird's timestamp carries no zone and is read in the process's zone. UTC makes it the
    // same instant as the PostgreSQL value, which is written with +00.
    useZone("UTC");
    qvSQLQuery q;
    if (db().firebird())
        ASSERT_TRUE(
            q.open("SELECT CAST(NULL AS VARCHAR(5)) AS n, CAST('' AS VARCHAR(5)) AS e, 'Ab' AS ab, "
                   "'  ' AS blanks, 42 AS i, CAST(9000000000 AS BIGINT) AS l, "
                   "CAST(2.5 AS DOUBLE PRECISION) AS d, CAST(x'00FF' AS BLOB SUB_TYPE 0) AS b, "
                   "CAST('2024-03-05 14:07:09.123' AS TIMESTAMP) AS ts, "
                   "CAST(NULL AS TIMESTAMP) AS nts, '\xE2\x82\xAC' AS euro FROM RDB$DATABASE"));
    else
        ASSERT_TRUE(
            q.open("SELECT NULL::text AS n, ''::text AS e, 'Ab' AS ab, '  ' AS blanks, 42 AS i, "
                   "9000000000::bigint AS l, 2.5::float8 AS d, '\\x00ff'::bytea AS b, "
                   "'2024-03-05 14:07:09.123+00'::timestamptz AS ts, NULL::timestamp AS nts, "
                   "'\xE2\x82\xAC' AS euro"));
    // NULL and the empty string both read as "", and both give a blank from getChar. Only isNull
    // tells them apart, as the checks of "n" and "e" show.
    EXPECT_EQ(q.getString("n"), "");
    EXPECT_EQ(q.getChar("n"), u' ');
    EXPECT_FALSE(q.getBoolean("n"));
    EXPECT_TRUE(q.isNull("n"));
    EXPECT_EQ(q.getString("e"), "");
    EXPECT_EQ(q.getChar("e"), u' ');
    EXPECT_FALSE(q.isNull("e"));
    EXPECT_EQ(q.getChar("AB"), u'A');
    EXPECT_EQ(q.getChar("blanks"), u' ');
    // The euro sign is three bytes, E2 82 AC. getChar has to decode them to the one unit 20AC
    // instead of returning the first byte.
    EXPECT_EQ(q.getChar("euro"), u'\u20AC');
    EXPECT_EQ(q.getInt("i"), 42);
    // 9000000000 is beyond the 32-bit limit of 2147483647, so it would not survive a path through
    // getInt.
    EXPECT_EQ(q.getLong("l"), 9000000000LL);
    EXPECT_EQ(q.getInt("n"), 0);
    EXPECT_DOUBLE_EQ(q.getDouble("d"), 2.5);
    EXPECT_FLOAT_EQ(q.getFloat("d"), 2.5f);
    // The first byte is zero, so a reader that treated the value as a C string would return
    // nothing.
    EXPECT_EQ(q.getBytes("b"), (std::vector<uint8_t>{0x00, 0xff}));
    EXPECT_EQ(q.getBytes("n"), std::nullopt);
    // 14:07:09.123 UTC on 5 March 2024 in milliseconds since 1970; the last three digits show that
    // the fraction is kept.
    EXPECT_EQ(q.getDate("ts"), 1709647629123LL);
    // A NULL timestamp reads as 0, which is also the value of the first instant of 1970. A caller
    // who must know the difference asks isNull.
    EXPECT_EQ(q.getDate("nts"), 0);
    EXPECT_THROW((void)q.getString("missing"), qvSQLException);

    // True is exactly one letter, Y or T in either case. Longer words, digits and a leading blank
    // are false, so "YES" and "TRUE" do not count as true.
    struct Case {
        const char* text;
        bool expected;
    } booleans[] = {{"Y", true},     {"y", true},  {"T", true},  {"t", true},  {"YES", false},
                    {"TRUE", false}, {"1", false}, {"N", false}, {" Y", false}};
    for (const auto& c : booleans) {
        ASSERT_TRUE(q.open("SELECT " + db().textValue(std::string("'") + c.text + "'") + " AS v" +
                           db().fromNothing));
        EXPECT_EQ(q.getBoolean("v"), c.expected) << c.text;
    }
    // After the last row the interface's error reaches the caller.
    ASSERT_TRUE(q.open("SELECT 1 AS v" + db().fromNothing));
    // next moves past the single row, so the getter below has a result set but no current row.
    // That is an exception, unlike the logged default given when there is no result set.
    EXPECT_FALSE(q.next());
    EXPECT_THROW((void)q.getInt("v"), qvSQLException);
    q.free();
}

TEST_P(SqlQueryTest, DatesRoundTripInTheSessionZone) {
    // A zone with summer time, so a conversion that used one fixed offset would fail for at least
    // one of the instants.
    useZone("Europe/Berlin");
    // 14:07:09 in March, and both instants of 02:30 on 27 October 2024 in Berlin. A Firebird 3
    // timestamp holds the wall time only: 14:07:09 in March and in July instead.
    std::vector<int64_t> instants{1709647629000LL, 1729989000000LL, 1729992600000LL};
    std::vector<std::string> columns{"ts", "tz"};
    if (db().firebird()) {
        // The first is 14:07:09 UTC, in winter time one hour ahead in Berlin. The second is
        // 12:07:09 UTC, in summer time two hours ahead. Neither falls in the repeated hour, which
        // a wall time alone could not resolve.
        instants = {1709647629000LL, 1719835629000LL};
        columns = {"ts"};
        run("CREATE TABLE " + table + " (id int PRIMARY KEY, ts timestamp)");
    } else {
        run("CREATE TABLE " + table + " (id int PRIMARY KEY, ts timestamp, tz timestamptz)");
    }
    const int n = static_cast<int>(instants.size());
    // Each instant is written twice, through qvSQLUpdate with id i and through qvSQLInsert with id
    // 10 + i, so both builders' date texts are checked by one reading loop.
    for (int i = 0; i < n; ++i) {
        qvSQLUpdate::KeyList keys = std::vector<std::optional<std::string>>{"ID"};
        qvSQLUpdate u(target, table, keys);
        u.setPKInt("id", i);
        qvSQLInsert ins(target, table);
        ins.setInt("id", 10 + i);
        for (const auto& column : columns) {
            u.setDate(column, instants[i]);
            ins.setDate(column, instants[i]);
        }
        u.doInsert();
        u.free();
        ins.doInsert();
        ins.free();
    }
    qvSQLQuery q;
    ASSERT_TRUE(q.open("SELECT * FROM " + table + " ORDER BY id"));
    // Ordered by id, the n rows of qvSQLUpdate come first and the n of qvSQLInsert after them.
    // With n = 3 the fourth row has id 10, and i % n = 0 leads back to the first instant.
    for (int i = 0; i < 2 * n; ++i, (void)q.next()) {
        ASSERT_FALSE(q.isEOF());
        for (const auto& column : columns)
            EXPECT_EQ(q.getDate(column), instants[i % n]) << i << column;
    }
    q.free();
    // The zone is process-wide, so later tests would otherwise run in Berlin time.
    useZone("UTC");
}

TEST_P(SqlQueryTest, SharedConnectionsGoBackWithTheLastOwner) {
    auto& pool = qvSQLConnectionHolder::getObj();
    {
        // Leaves at least one idle connection in the pool. The next query then takes it from there
        // and the count falls by one, which it could not do from an empty pool.
        qvSQLQuery warm;
        warm.free();
    }
    const int32_t before = idle();
    auto first = std::make_unique<qvSQLQuery>();
    // Built from the first query's connection, so the two share it and the pool gives up one
    // connection, not two.
    auto second = std::make_unique<qvSQLQuery>(first->getDBConnection());
    EXPECT_EQ(first->getDBConnection(), second->getDBConnection());
    EXPECT_EQ(idle(), before - 1);
    // Freeing one owner must not return the connection while the other still uses it; only the
    // last free raises the idle count.
    second->free();
    EXPECT_EQ(idle(), before - 1);
    first->free();
    EXPECT_EQ(idle(), before);
    // Destroyed without free: back through the path for unreturned connections.
    auto dropped = std::make_unique<qvSQLQuery>();
    EXPECT_EQ(idle(), before - 1);
    // No free was called, so the destructor has to bring the connection back.
    dropped.reset();
    EXPECT_EQ(idle(), before);
    (void)pool;

    ByRefString holder;
    auto made = qvSQLQuery::safeCreate("no.such.Query", &holder);
    EXPECT_EQ(made, nullptr);
    EXPECT_THAT(*holder.value, testing::StartsWith("Could not find class "));
    // The factory is registered under a name for the rest of the process. The prefix of the name
    // keeps it from clashing with classes that other code registers.
    qvSQLQuery::registerQueryClass("h24.Query", [] { return std::make_unique<qvSQLQuery>(); });
    made = qvSQLQuery::safeCreate("h24.Query", &holder);
    ASSERT_NE(made, nullptr);
    made->free();
    // A null target picks the default one, which is the target of the first SetUp.
    auto onDefault = qvSQLQuery::safeCreateThis(nullptr, nullptr);
    ASSERT_NE(onDefault, nullptr);
    EXPECT_EQ(onDefault->getTarget(), target);
    onDefault->free();
}

// The three rows cover a plain value, a row of NULLs and a text that looks true but is not. Much
// of the test is about telling "no row", which gives nullopt, from "a NULL", which gives the
// getter's default.
TEST_P(SqlQueryTest, OneShotHelpers) {
    run("CREATE TABLE " + table + " (id int PRIMARY KEY, s " + db().text +
        ", f double precision, b " + db().text + ")");
    insertRows({"1, 'ab', 1.5, 'T'", "2, NULL, NULL, NULL", "3, 'cd', 3.5, 'yes'"});
    ByRefInt count;
    qvSQLComn::execSql("UPDATE " + table + " SET f = f + 1", &count);
    EXPECT_EQ(count.value, 3);
    EXPECT_THROW(qvSQLComn::execSql("UPDATE no_such_table_h24 SET a = 1", &count), qvSQLException);
    // The failed statement leaves the caller's count as it was, so 3 is still the result of the
    // earlier UPDATE.
    EXPECT_EQ(count.value, 3);
    qvSQLComn::execSql(target, "UPDATE " + table + " SET f = f - 1 WHERE id = 1", &count);
    EXPECT_EQ(count.value, 1);

    ByRefString error;
    error.value = "earlier";
    EXPECT_TRUE(qvSQLComn::safeExecSql("UPDATE " + table + " SET f = f", &error));
    EXPECT_EQ(error.value, "earlier");
    EXPECT_FALSE(qvSQLComn::safeExecSql("UPDATE no_such_table_h24 SET a = 1", &error));
    EXPECT_THAT(lower(*error.value), HasSubstr("no_such_table_h24"));

    const std::string byId = "SELECT * FROM " + table + " WHERE id = ";
    const std::string none = "SELECT * FROM " + table + " WHERE id < 0";
    EXPECT_EQ(qvSQLComn::executeAndGetValue_Int(nullptr, none, "id"), std::nullopt);
    // Three rows come back and the helper takes the value of the first, so the ORDER BY decides
    // the answer.
    EXPECT_EQ(
        qvSQLComn::executeAndGetValue_Int(nullptr, "SELECT * FROM " + table + " ORDER BY id", "id"),
        1);
    // The row exists but f is NULL, so the result is 0.0; the query without rows above gave
    // nullopt.
    EXPECT_EQ(qvSQLComn::executeAndGetValue_Double(nullptr, byId + "2", "f"), 0.0);
    // 3.5 plus 1 from the first UPDATE. The later subtraction touched only id 1.
    EXPECT_EQ(qvSQLComn::executeAndGetValue_Double(nullptr, byId + "3", "f"), 4.5);
    EXPECT_EQ(qvSQLComn::executeAndGetValue_Long(nullptr, byId + "3", "id"), 3);
    EXPECT_EQ(qvSQLComn::executeAndGetValue_String(nullptr, byId + "1", "s"), "ab");
    EXPECT_EQ(qvSQLComn::executeAndGetValue_String(nullptr, byId + "2", "s"), "");
    EXPECT_EQ(qvSQLComn::executeAndGetValue_String(nullptr, none, "s"), std::nullopt);
    EXPECT_EQ(qvSQLComn::executeAndGetValue_Boolean(nullptr, byId + "1", "b"), true);
    EXPECT_EQ(qvSQLComn::executeAndGetValue_Boolean(nullptr, byId + "2", "b"), false);
    EXPECT_EQ(qvSQLComn::executeAndGetValue_Boolean(nullptr, byId + "3", "b"), false);
    EXPECT_EQ(qvSQLComn::executeAndGetValue_Boolean(nullptr, none, "b"), std::nullopt);
    EXPECT_THROW((void)qvSQLComn::executeAndGetValue_Int(nullptr, byId + "1", "missing"),
                 qvSQLException);
    EXPECT_TRUE(qvSQLComn::execute_AreRecordsPresent(nullptr, byId + "1"));
    EXPECT_FALSE(qvSQLComn::execute_AreRecordsPresent(nullptr, none));
    // The NULL in row 2 adds nothing to the text, and the pieces are joined in the order of the
    // query.
    EXPECT_EQ(
        qvSQLComn::getLongStringFromMultipleRows("SELECT s FROM " + table + " ORDER BY id", "s"),
        "abcd");
    EXPECT_EQ(qvSQLComn::getLongStringFromMultipleRows(byId + "2", "s"), "");
    EXPECT_EQ(qvSQLComn::getLongStringFromMultipleRows(none, "s"), std::nullopt);

    // A given connection that nobody else owns goes back to the pool.
    auto connection = qvSQLConnectionHolder::getObj().getCachedOrNewDBConnection(target);
    // Taken while the connection is already out of the pool, so its return shows as one more idle
    // connection.
    const int32_t before = idle();
    qvSQLComn::execSql(connection, "UPDATE " + table + " SET f = f");
    EXPECT_EQ(idle(), before + 1);

    qvSQLQuery q;
    ASSERT_TRUE(q.open("SELECT id AS g FROM " + table + " ORDER BY id"));
    // Zero and negative counts leave the cursor on the first row. Two rows on from there is the
    // third, and asking for more rows than are left stops at the end without an error.
    qvSQLComn::skipRows(q, 0);
    qvSQLComn::skipRows(q, -1);
    EXPECT_EQ(q.getInt("g"), 1);
    qvSQLComn::skipRows(q, 2);
    EXPECT_EQ(q.getInt("g"), 3);
    qvSQLComn::skipRows(q, 10);
    EXPECT_TRUE(q.isEOF());
    // rollbackSafe has to end the transaction and also switch auto-commit back on, or the
    // connection would return to the pool in the middle of transaction mode.
    q.getDBConnection()->startTransaction();
    qvSQLComn::rollbackSafe(&q);
    EXPECT_TRUE(q.getDBConnection()->getAutoCommit());
    // The repeated calls check cleanup code that runs twice: a second safeFree, a rollback on a
    // freed query and one on a null query must all pass without an exception.
    qvSQLComn::safeFree(&q);
    qvSQLComn::safeFree(&q);
    qvSQLComn::rollbackSafe(&q);
    qvSQLComn::rollbackSafe(static_cast<qvSQLQuery*>(nullptr));
}

// Row 42 is put twice, then its key is used for a put with the condition "1=0". That condition
// makes the UPDATE match nothing, so the INSERT runs into the existing key and the error has to
// reach the caller.
TEST_P(SqlQueryTest, BuildersWriteRealRows) {
    run("CREATE TABLE " + table + " (order_id bigint PRIMARY KEY, status " + db().text + ", note " +
        db().text + ")");
    qvSQLUpdate::KeyList keys = std::vector<std::optional<std::string>>{"order_id"};
    qvSQLUpdate put(target, table, keys);
    put.setPKLong("order_id", 42);
    // Holds a quote, a three-byte character and a line break, so an error in quoting or encoding
    // shows when the value is read back.
    const std::string status = "O'Brien \xE2\x82\xAC\n";
    put.setString("status", status);
    // The table is empty, so this put ends as an insert. The one further down finds the key and
    // changes the same row.
    put.doPut();
    EXPECT_EQ(put.getNoOfRecordsAffected(), 1);
    EXPECT_EQ(
        qvSQLComn::executeAndGetValue_String(nullptr, "SELECT status FROM " + table, "status"),
        status);
    put.setStrictMode(false);
    put.setString("status", std::string("SHIPPED"));
    put.doPut();
    EXPECT_EQ(
        qvSQLComn::executeAndGetValue_String(nullptr, "SELECT status FROM " + table, "status"),
        "SHIPPED");
    // Still one row after two puts: the second one changed order 42 and did not add another.
    EXPECT_EQ(qvSQLComn::executeAndGetValue_Int(nullptr, "SELECT count(*) AS c FROM " + table, "c"),
              1);
    // A PostgreSQL key violation in the put's INSERT is not retried.
    EXPECT_THROW(put.doPut(std::string("1=0")), qvSQLException);

    // The copy shares the connection, which stays out of the pool until both are freed.
    auto copy = put.doDeepClone();
    const int32_t before = idle();
    // Only the original lets go here. The copy still holds the shared connection, so the idle
    // count must not move yet.
    put.free();
    EXPECT_EQ(idle(), before);
    // The copy keeps the fields of the original, including the status "SHIPPED", and only the key
    // is changed. The update of order 43 below relies on that status.
    copy->setPKLong("order_id", 43);
    copy->doInsert();
    copy->free();
    EXPECT_EQ(idle(), before + 1);
    put.free();

    qvSQLUpdate update(target, table, keys);
    update.setPKLong("order_id", 43);
    update.setString("note", std::string("n"));
    // The condition is added to the key, not put in its place: orders 42 and 43 are both
    // "SHIPPED", yet one row is affected.
    update.doUpdate(std::string("status = 'SHIPPED'"));
    EXPECT_EQ(update.getNoOfRecordsAffected(), 1);
    update.allowOnlyInsert();
    // Lets the key be given a second time on the same builder, since order_id was already set to
    // 43.
    update.allowRepeatableSetOfFields();
    update.setPKLong("order_id", 44);
    // In insert-only mode the condition must not reach the server: "ignored" is no column of the
    // table and would make the statement fail.
    update.doInsertOrUpdate(std::string("ignored"));
    update.free();

    qvSQLInsert ins(target, table);
    ins.setLong("ORDER_ID", 45);
    ins.setString("status", std::string("NEW"));
    // nullopt writes a NULL, not an empty text; the last check of the test reads it back with IS
    // NULL.
    ins.setString("note", std::nullopt);
    EXPECT_TRUE(ins.doInsert());
    diag.clear();
    EXPECT_THROW(ins.doInsert(), qvSQLException);
    EXPECT_THAT(diag.text(), HasSubstr("INTERNALERROR:Exception occurred:\""));
    ins.free();
    ins.free();
    // Orders 42, 43, 44 and 45. The refused repeat of 45 and the refused put added nothing.
    EXPECT_EQ(qvSQLComn::executeAndGetValue_Int(nullptr, "SELECT count(*) AS c FROM " + table, "c"),
              4);
    // Both forms must give text that getBoolean takes as true, which is a single T or Y. The CASE
    // makes that letter on Firebird.
    const std::string noteIsNull =
        db().firebird() ? "SELECT CASE WHEN note IS NULL THEN 'T' ELSE 'F' END AS v FROM "
                        : "SELECT note IS NULL AS v FROM ";  // a PostgreSQL boolean reads as "t"
    EXPECT_EQ(qvSQLComn::executeAndGetValue_Boolean(
                  nullptr, noteIsNull + table + " WHERE order_id = 45", "v"),
              true);
}

TEST_P(SqlQueryTest, SequencesAndLongTexts) {
    const std::string seq = table + "_seq";
    if (db().firebird()) {
        // The dialect has no sequence text for Firebird: refused before any SQL is run.
        EXPECT_THROW((void)qvSQLComn::getNextValFromSequence(seq), std::logic_error);
    } else {
        run("DROP SEQUENCE IF EXISTS " + seq);
        run("CREATE SEQUENCE " + seq);
        const int32_t before = idle();
        // A new sequence starts at 1. The next call names its target and gets 2, so both forms
        // draw from the same sequence.
        EXPECT_EQ(qvSQLComn::getNextValFromSequence(seq), 1);
        EXPECT_EQ(qvSQLComn::getNextValFromSequence(target, seq), 2);
        diag.clear();
        // A missing sequence is reported in the diagnostics and answered with 0, not with an
        // exception, so callers must treat 0 as failure.
        EXPECT_EQ(qvSQLComn::getNextValFromSequence(seq + "_missing"), 0);
        EXPECT_THAT(diag.text(), HasSubstr("INTERNALERROR:Error in getNextValfromSequence : "));
        // With an empty pool the first call opens a connection that stays idle afterwards, hence
        // at least 1. Otherwise each call, the failed one included, must return what it took.
        EXPECT_EQ(idle(), std::max(before, 1));
        run("DROP SEQUENCE " + seq);
    }

    run("CREATE TABLE " + table + " (doc int, part int, piece " + db().text +
        ", PRIMARY KEY (doc, part))");
    qvSQLUpdate::KeyList none;
    qvSQLUpdate tmpl(target, table, none);
    // With pieces of four characters, "0123456789" becomes "0123", "4567" and "89". The fourth
    // text has nine characters in sixteen bytes and makes 4 + 4 + 1; cutting by bytes would need
    // at least four rows.
    struct Case {
        int doc;
        std::string text;
        int rows;
    } cases[] = {{1, "0123456789", 3},
                 {2, "01234567", 2},
                 {3, "", 0},
                 {4,
                  "\xC3\xA9\xC3\xA8\xE2\x82\xAC\xF0\x9F\x98\x80"
                  "abcd'",
                  3}};
    for (const auto& c : cases) {
        // One builder serves all the texts, so doc has to be settable again on each round.
        tmpl.allowRepeatableSetOfFields();
        tmpl.setInt("doc", c.doc);
        qvSQLComn::setLongStringIntoMultipleRows(tmpl, "part", "piece", 4, c.text);
        const std::string where = " FROM " + table + " WHERE doc = " + std::to_string(c.doc);
        EXPECT_EQ(qvSQLComn::executeAndGetValue_Int(nullptr, "SELECT count(*) AS c" + where, "c"),
                  c.rows);
        // An empty text writes no rows, and so reads back as nullopt and not as "". The original
        // difference between empty and absent is lost in this storage.
        auto joined = qvSQLComn::getLongStringFromMultipleRows(
            "SELECT piece" + where + " ORDER BY part", "piece");
        if (c.rows == 0)
            EXPECT_EQ(joined, std::nullopt);
        else
            EXPECT_EQ(joined, c.text);
    }
    // Parts are numbered from 1, so part 3 of document 1 is the last one, "89", with two
    // characters.
    EXPECT_EQ(qvSQLComn::executeAndGetValue_Int(
                  nullptr,
                  "SELECT char_length(piece) AS n FROM " + table + " WHERE doc=1 AND part=3", "n"),
              2);
    // A piece length of 0 could never get through the text, so it is refused before anything is
    // written.
    EXPECT_THROW(qvSQLComn::setLongStringIntoMultipleRows(tmpl, "part", "piece", 0, "x"),
                 std::invalid_argument);
    tmpl.free();
}

namespace {

// Texts that must come back exactly: long runs of multi-byte characters, and every character
// that means something to a literal, a dollar quote, an escape string or JSON.
std::vector<std::pair<std::string, std::string>> hardTexts() {
    // Appends whole units only and stops before the size would be passed. The result can be a
    // little shorter than asked, but no multi-byte character is cut in two.
    auto repeatTo = [](const std::string& unit, size_t bytes) {
        std::string s;
        s.reserve(bytes + unit.size());
        while (s.size() + unit.size() <= bytes)
            s += unit;
        return s;
    };
    constexpr size_t kMiB = 1 << 20;
    std::string json = "[";
    // Adds whole elements until the text reaches 16000 bytes. It stays near that size, which keeps
    // it within the Firebird literal limits, so this text is stored on both kinds.
    for (int i = 0; json.size() < 16000; ++i)
        json += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i) +
                ",\"name\":\"O'Neil \\\"Q\\\" \xD0\xB6\",\"tags\":[\"a:b\",\"{}\",\"\\\\\"]}";
    json += "]";
    return {
        {"cyrillic 1 MiB",
         repeatTo(
             "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91. ",
             kMiB)},
        {"cjk 1 MiB",
         repeatTo("\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA\xE3\x80\x82", kMiB)},
        {"emoji 1 MiB",
         repeatTo(
             "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA ",
             kMiB)},
        {"100000 quotes", std::string(100000, '\'')},
        {"backslashes", repeatTo("\\", 50000) + "\\'); DROP TABLE x; --\\"},
        {"dollar quotes", "$$ $q$ '$$' $q$ $$; SELECT 1; $$"},
        {"escape strings", "E'\\x41' E'\\'' e'\\\\' U&'\\0041' N'x' B'1'"},
        {"json", json},
        {"controls", "\t\r\n\x01\x1b[0m\x7f \xC2\x80 \xEF\xBF\xBF"},
        {"short",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xCE\xB3\xCE\xB5\xCE\xB9\xCE\xB1 "
         "\xE4\xBD\xA0\xE5\xA5\xBD"},
    };
}

}  // namespace

// Every text goes in through setString, setNString, quot and the long-text writer and comes back
// exactly. A Firebird literal holds at most 16383 characters and 65535 bytes; a longer one fails
// with the server's error and writes nothing.
TEST_P(SqlQueryTest, HardTextsRoundTripExactly) {
    // Texts of 1 MiB do not fit a Firebird VARCHAR, so the body is a text blob there, with UTF8
    // named so that the characters are kept.
    const std::string body = db().firebird() ? "BLOB SUB_TYPE TEXT CHARACTER SET UTF8" : "text";
    run("CREATE TABLE " + table + " (id int PRIMARY KEY, body " + body + ")");
    // 26 characters and "_p" make at most 28, within Firebird's 31, and the suffix keeps the name
    // apart from the main table even when that one has been shortened.
    const std::string parts = table.substr(0, 26) + "_p";
    try {
        run("DROP TABLE " + parts);
    } catch (const qvSQLException&) {
    }
    run("CREATE TABLE " + parts + " (doc int, part int, piece " +
        (db().firebird() ? std::string("varchar(1000)") : std::string("text")) +
        ", PRIMARY KEY (doc, part))");
    // Firebird's limits on the text of one string literal (UTF8), well below its statement size.
    auto fitsFirebirdLiteral = [](const std::string& text) {
        // Counts characters by skipping UTF-8 continuation bytes, which have 10 as their top two
        // bits. C3 A9 counts as one: C3 is counted and A9 is not.
        const auto characters = std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        });
        // Both limits are needed: the 50000 backslashes are under 65535 bytes but far over 16383
        // characters, while four-byte characters reach 65532 bytes at 16383 characters.
        return text.size() <= 65535 && characters <= 16383;
    };
    int id = 0;
    for (const auto& hard : hardTexts()) {
        SCOPED_TRACE(hard.first);
        const std::string& text = hard.second;  // a plain reference: lambdas below capture it
        const bool fits = !db().firebird() || fitsFirebirdLiteral(text);
        const std::string where = " FROM " + table + " WHERE id = ";
        auto readBack = [&](int row) {
            return qvSQLComn::executeAndGetValue_String(
                nullptr, "SELECT body" + where + std::to_string(row), "body");
        };
        // Runs one way of writing and checks the row. A text that fits must come back byte for
        // byte; one that does not must raise the server's length error and leave no row.
        auto expectStored = [&](int row, const std::function<void()>& write) {
            if (fits) {
                write();
                EXPECT_EQ(readBack(row), text);
            } else {
                // Written out instead of EXPECT_THROW because the message is checked too.
                // ADD_FAILURE records the missing error, and the read below still runs.
                try {
                    write();
                    ADD_FAILURE() << "no error";
                } catch (const qvSQLException& e) {
                    EXPECT_THAT(*e.getMessage(), HasSubstr("exceeds the maximum length of"));
                }
                EXPECT_EQ(readBack(row), std::nullopt);
            }
        };
        // Three new ids for each text, 1 to 3 for the first and 4 to 6 for the second, so the
        // three ways of writing never share a row.
        const int viaString = ++id, viaNString = ++id, viaQuot = ++id;
        expectStored(viaString, [&] {
            qvSQLUpdate::KeyList none;
            qvSQLUpdate u(target, table, none);
            u.setInt("id", viaString);
            u.setString("body", text);
            u.doInsert();
            u.free();
        });
        expectStored(viaNString, [&] {
            qvSQLInsert ins(target, table);
            ins.setInt("id", viaNString);
            ins.setNString("body", text);
            (void)ins.doInsert();
            ins.free();
        });
        expectStored(viaQuot, [&] {
            // quot returns only the body of the literal, so the surrounding quotes are added here.
            qvSQLComn::execSql("INSERT INTO " + table + " VALUES (" + std::to_string(viaQuot) +
                               ", '" + qvSQLComn::quot(db().kind, text) + "')");
        });
        // Pieces are statements of their own: the whole text on every kind.
        qvSQLUpdate::KeyList none;
        qvSQLUpdate tmpl(target, parts, none);
        tmpl.allowRepeatableSetOfFields();
        // id now equals the last of the three row numbers, 3, 6, 9 and so on, which is a different
        // document number for each text.
        tmpl.setInt("doc", id);
        // 1000 is also the length of the Firebird column. Each piece stays well below the literal
        // limits, so even the 1 MiB texts are stored here.
        qvSQLComn::setLongStringIntoMultipleRows(tmpl, "part", "piece", 1000, text);
        tmpl.free();
        EXPECT_EQ(qvSQLComn::getLongStringFromMultipleRows(
                      "SELECT piece FROM " + parts + " WHERE doc = " + std::to_string(id) +
                          " ORDER BY part",
                      "piece"),
                  text);
    }
    // TearDown knows only the main table, so this one has to be dropped by the test.
    run("DROP TABLE " + parts);
}

namespace {

struct ColourCursor : CQuery {
    // init() is called in this constructor's body, when gGiven is set and the override of
    // setInitParams is in place. Called from CQuery's own constructor it would reach neither.
    explicit ColourCursor(std::shared_ptr<CQueryCache> cache) : gGiven(std::move(cache)) { init(); }
    void setInitParams() override { gCache = gGiven; }
    std::shared_ptr<CQueryCache> gGiven;
};

}  // namespace

TEST_P(SqlQueryTest, CachedResults) {
    run("CREATE TABLE " + table + " (id int, name " + db().text + ", code " + db().text + ")");
    // The third name is a blank and a digit, for the numeric getters below, and the NULL code in
    // the first row is for the lookup by an empty text.
    insertRows({"1, 'Red', NULL", "2, 'Blue', 'b'", "3, ' 7', 'x'"});
    // A clock moved by hand, so the reload times can be checked to the millisecond without
    // waiting.
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(1'700'000'000'000LL, 0);
    auto cache = std::make_shared<CQueryCache>(
        "SELECT id AS \"ID\", name AS \"NAME\", code FROM " + table + " ORDER BY id", 60, clock);
    EXPECT_EQ(cache->getRecordCount(), 3);
    EXPECT_EQ(cache->getLookupString(std::string("NAME"), std::string("2")), "Blue");
    EXPECT_EQ(cache->getLookupString(std::string("name"), std::string("2")), "Blue");
    diag.clear();
    // An id that is not there gives "" silently. An unknown column gives "" as well, but with a
    // message, so the two differ only in the diagnostics.
    EXPECT_EQ(cache->getLookupString(std::string("NAME"), std::string("4")), "");
    EXPECT_EQ(diag.text(), "");
    EXPECT_EQ(cache->getLookupString(std::string("COLOUR"), std::string("2")), "");
    EXPECT_THAT(diag.text(), HasSubstr("getColumnIndexForColumnName didnt find column COLOUR in "
                                       "CQueryCache.getLookupString"));
    // Positions count from 0, so the record with id 2 is at 1, and -1 means not found. The lookup
    // by "blue" fails because this form respects case.
    EXPECT_EQ(
        cache->getLookupStringCursor(std::string("2"), std::nullopt, std::nullopt, std::nullopt),
        1);
    EXPECT_EQ(
        cache->getLookupStringCursor(std::nullopt, std::string("blue"), std::nullopt, std::nullopt),
        -1);
    // The empty text matches the first record, whose code is NULL: the cache does not keep the two
    // apart in this lookup.
    EXPECT_EQ(
        cache->getLookupStringCursor(std::nullopt, std::nullopt, std::string(""), std::nullopt), 0);
    ByRefInt index;
    // The flag asks for an exact match. With false "blue" finds "Blue", with true it finds nothing
    // and the index is set to -1.
    EXPECT_NE(cache->getLookupStringRecordAnyFields(
                  {std::string("NAME"), std::string("blue"), false}, {}, {}, {}, &index),
              nullptr);
    EXPECT_EQ(index.value, 1);
    EXPECT_EQ(cache->getLookupStringRecordAnyFields(
                  {std::string("NAME"), std::string("blue"), true}, {}, {}, {}, &index),
              nullptr);
    EXPECT_EQ(index.value, -1);
    // The unknown column must throw even though no record has id 9 and the column's value is not
    // given, so names are checked whether or not a record matches.
    EXPECT_THROW((void)cache->getLookupStringRecordAnyFields(
                     {std::string("ID"), std::string("9"), true},
                     {std::string("XYZ"), std::nullopt, true}, {}, {}, &index),
                 qvSQLException);
    // With no conditions at all the first record is returned, here compared by address with the
    // one found by id 1.
    EXPECT_EQ(
        cache->getLookupStringRecordAnyFields({}, {}, {}, {}, nullptr),
        cache->getLookupStringRecord(std::string("1"), std::nullopt, std::nullopt, std::nullopt));

    ColourCursor cursor(cache);
    EXPECT_FALSE(cursor.isEOF());
    EXPECT_TRUE(cursor.next());
    EXPECT_TRUE(cursor.next());
    // The refused step sets the end flag but leaves the cursor on the last record, which is why
    // the getter below still reads " 7".
    EXPECT_FALSE(cursor.next());
    EXPECT_TRUE(cursor.isEOF());
    EXPECT_EQ(cursor.getString("name"), " 7");
    // The leading blank makes getInt throw, while getFloat skips it and returns 7.
    EXPECT_THROW((void)cursor.getInt("NAME"), qvSQLException);
    EXPECT_FLOAT_EQ(cursor.getFloat("NAME"), 7.0f);
    cursor.first();
    EXPECT_EQ(cursor.getInt("ID"), 1);
    EXPECT_TRUE(cursor.locateRecord(std::string("2")));
    EXPECT_EQ(cursor.getString("code"), "b");
    // A failed search leaves the cursor where it was, on the record with id 2 at position 1.
    EXPECT_FALSE(cursor.locateRecord(std::string("9")));
    EXPECT_EQ(cursor.cursor(), 1);
    EXPECT_TRUE(cursor.locateRecordAnyFields({std::string("name"), std::string("RED"), false}));
    EXPECT_EQ(cursor.cursor(), 0);

    // Staleness on the cache's clock.
    EXPECT_FALSE(cache->haveToReload());
    // 60 seconds are 60000 milliseconds. At 59999 the result is still fresh, and one more makes it
    // stale, so the limit itself already counts as too old.
    clock->advance(59'999);
    EXPECT_FALSE(cache->haveToReload());
    clock->advance(1);
    EXPECT_TRUE(cache->haveToReload());
    cache->initialize("SELECT * FROM " + table, -1);
    // About 35 days, and more milliseconds than a 32-bit integer holds. With a lifetime of -1 the
    // result must stay fresh all the same.
    clock->advance(3'000'000'000LL);
    EXPECT_FALSE(cache->haveToReload());

    // A failed reload keeps no rows and is stale at once.
    diag.clear();
    cache->initialize("SELECT * FROM no_such_table_h24", 0);
    EXPECT_EQ(cache->getRecordCount(), 0);
    EXPECT_EQ(cache->getLoadTimeMs(), 0);
    EXPECT_TRUE(cache->haveToReload());
    EXPECT_THAT(diag.text(), HasSubstr("INTERNALERROR:Exception while constructing CQueryCache:"));
    ColourCursor empty(cache);
    EXPECT_TRUE(empty.isEOF());
    // An empty cache gives 0 and a message that names getString, so getInt reads its value through
    // getString.
    EXPECT_EQ(empty.getInt("id"), 0);
    EXPECT_THAT(diag.text(), HasSubstr("CQuery.getString was called when there were no records"));
}

TEST_P(SqlQueryTest, RecordLocks) {
    if (db().firebird())
        GTEST_SKIP() << "Firebird waits for a locked row: NOWAIT is a transaction setting, "
                        "not a statement's, and the driver's transactions wait";
    run("CREATE TABLE " + table + " (id int PRIMARY KEY, v int)");
    run("INSERT INTO " + table + " VALUES (1, 0), (2, 0), (3, 0)");
    const std::string lockOne = "SELECT * FROM " + table + " WHERE id = 1 FOR UPDATE NOWAIT";
    const std::string lockTwo = "SELECT * FROM " + table + " WHERE id >= 2 FOR UPDATE NOWAIT";
    const std::string lockNone = "SELECT * FROM " + table + " WHERE id < 0 FOR UPDATE NOWAIT";

    auto connection = qvSQLConnectionHolder::getObj().getCachedOrNewDBConnection(target);
    // Owns the connection together with the local variable for the whole test. Without a query
    // holding it, the helpers that are given the connection would return it to the pool when they
    // finish, as OneShotHelpers shows.
    qvSQLQuery holderOfConnection(connection);
    // Outside a transaction the lock would end with its own statement, so the call is refused as a
    // programming error.
    EXPECT_THROW((void)qvSQLComn::lockRecords(connection, lockOne), std::logic_error);
    connection->startTransaction();
    ByRefInt count;
    // The answers are compared by address, as there is one object for each. trTrue means that rows
    // were locked, trOther that none matched, and trFalse that another session holds one.
    EXPECT_EQ(&qvSQLComn::lockRecords(connection, lockTwo, &count), &cusTrilian::trTrue);
    EXPECT_EQ(count.value, 2);
    EXPECT_EQ(&qvSQLComn::lockRecords(connection, lockNone, &count), &cusTrilian::trOther);
    EXPECT_EQ(count.value, 0);
    connection->rollback();

    // A second connection holds row 1.
    admin->setAutoCommit(false);
    (void)admin->createStatement()->executeQuery("SELECT * FROM " + table +
                                                 " WHERE id = 1 FOR UPDATE");
    connection->startTransaction();
    // A marker that no lock here could produce. It has to survive, since a refused attempt leaves
    // the count alone.
    count.value = 7;
    diag.clear();
    // PostgreSQL rejects every further statement of a transaction after an error until it is
    // rolled back. The refused attempt therefore has to be undone on its own, which the UPDATE
    // after it proves.
    EXPECT_EQ(&qvSQLComn::lockRecords(connection, lockOne, &count), &cusTrilian::trFalse);
    EXPECT_EQ(count.value, 7);
    EXPECT_THAT(diag.text(), testing::Not(HasSubstr("INTERNALERROR")));
    // The transaction is still usable after the refused attempt.
    qvSQLComn::execSql(connection, "UPDATE " + table + " SET v = 5 WHERE id = 3");

    auto started = std::chrono::steady_clock::now();
    // Three retries with 50 ms between attempts, so giving up takes at least 150 ms. With 0
    // retries, below, the first refusal is final.
    EXPECT_EQ(&qvSQLComn::lockRecordsWithRetries(connection, lockOne, &count, 3, 50),
              &cusTrilian::trFalse);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    EXPECT_EQ(&qvSQLComn::lockRecordsWithRetries(connection, lockOne, &count, 0, 50),
              &cusTrilian::trFalse);

    // Released by the other connection during the first wait: the second attempt locks it.
    std::thread release([&] {
        // admin belongs to this thread until the join; the main thread must not use it in the
        // meantime.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        admin->rollback();
    });
    EXPECT_EQ(&qvSQLComn::lockRecordsWithRetries(connection, lockOne, &count, 20, 50),
              &cusTrilian::trTrue);
    release.join();
    EXPECT_EQ(count.value, 1);
    // Ends the transaction before the table is read from another connection and dropped. It also
    // makes the UPDATE of row 3 permanent, which the next check sees.
    connection->commit();
    EXPECT_EQ(
        qvSQLComn::executeAndGetValue_Int(nullptr, "SELECT v FROM " + table + " WHERE id = 3", "v"),
        5);
    holderOfConnection.free();
    // TearDown drops the table through admin. With auto-commit still off the drop would not be
    // committed and the table would remain.
    admin->setAutoCommit(true);
}

// A backslash in a search word is an ordinary character; % and _ stay wildcards.
TEST_P(SqlQueryTest, KeywordSearchBackslashIsOrdinary) {
    run("CREATE TABLE " + table + " (name " + db().text + ")");
    insertRows({"'back\\slash'", "'backslash'", "'end\\'", "'end\\x'", "'50%'"});
    // "end\" finds both names that contain it, and a single backslash finds the three names that
    // have one. "k%sl" also matches "backslash", because % may stand for no character at all.
    struct Case {
        std::string search;
        int found;
    } cases[] = {
        {"back\\slash", 1}, {"end\\", 2}, {"d\\x", 1}, {"\\", 3},
        {"_nd", 2},         {"50%", 1},   {"k%sl", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keywordMatches(c.search), c.found) << c.search;
}

// The search word is upper-cased as the database's UPPER does: characters whose upper case is
// longer (sharp s, ligatures, n with apostrophe) stay as they are, others change one for one.
TEST_P(SqlQueryTest, KeywordSearchUpperCasesAsTheDatabaseDoes) {
    run("CREATE TABLE " + table + " (name " + db().text + ")");
    // The last one is a single character that has separate upper, lower and title case forms. The
    // searches below use its lower and title forms, which share one upper case.
    insertRows({"'Straße'", "'ﬁne'", "'ŉ x'", "'CAFÉ'", "'ǆ'"});
    // Upper-casing sharp s to SS would turn the search into STRASSE and miss the row, as the
    // database's UPPER leaves that letter alone.
    struct Case {
        std::string search;
        int found;
    } cases[] = {
        {"straße", 1}, {"STRAßE", 1}, {"ﬁne", 1}, {"ŉ", 1}, {"café", 1}, {"ǆ", 1}, {"ǅ", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keywordMatches(c.search), c.found)
            << c.search << ": " << keywordCondition(c.search);
}

TEST_P(SqlQueryTest, KeywordSearchWordsStayInsideTheirQuotes) {
    if (db().firebird())
        GTEST_SKIP() << "a PostgreSQL database setting; the dialect writes no quoted search "
                        "word for Firebird";
    // A database whose default is standard_conforming_strings off: the driver pins it on.
    const std::string db = "kw" + std::to_string(::getpid());
    // CREATE and DROP DATABASE cannot run inside a transaction, so they depend on admin being in
    // auto-commit mode.
    run("DROP DATABASE IF EXISTS " + db);
    run("CREATE DATABASE " + db);
    // A database setting applies to sessions opened later, so it has to be in place before the
    // first connection of kwTarget.
    run("ALTER DATABASE " + db + " SET standard_conforming_strings = off");
    const auto& server = norvane::testsupport::fixtureServer();
    auto kwTarget = qvSQLConnectionTarget::create(
        "kw", "jdbc:postgresql://" + server.host + ":" + server.port + "/" + db, server.user,
        server.password, &qvDatabaseType::Postgres);
    {
        qvSQLQuery q(kwTarget);
        q.execSql("CREATE TABLE items (name text)");
        q.execSql("INSERT INTO items VALUES ('red apple'), ('green pear'), ('o''neil')");
        // Makes sure that the database really has the setting off. Otherwise the searches below
        // would pass without depending on the driver at all.
        ASSERT_TRUE(
            q.open("SELECT s.setconfig FROM pg_db_role_setting s JOIN pg_database d "
                   "ON d.oid = s.setdatabase WHERE d.datname = current_database()"));
        EXPECT_EQ(q.getString("setconfig"), "{standard_conforming_strings=off}");
        // A slash between words means either of them, and case is ignored, so "RED / pear" finds
        // two. The last three would leave their quotes if a backslash escaped or a quote were not
        // doubled; as plain words they match nothing.
        struct Case {
            std::string search;
            int found;
        } cases[] = {
            {"red", 1},
            {"RED / pear", 2},
            {"o'neil", 1},
            {"\\' OR 1=1 --", 0},
            {"x\\'||(SELECT 1)||\\'", 0},
            {"%') OR ('1'='1", 0},
        };
        for (const auto& c : cases) {
            ASSERT_TRUE(
                q.open("SELECT count(*) AS n FROM items WHERE " + keywordCondition(c.search)));
            EXPECT_EQ(q.getInt("n"), c.found) << c.search;
        }
        q.free();
    }
    // The pool's connections of that database go before it is dropped.
    auto held = qvSQLConnectionHolder::getObj().getCachedOrNewDBConnection(kwTarget);
    // Closes the pooled connection itself. Any other session on the database is then ended by the
    // server, because DROP DATABASE is refused while one is connected; admin works in a different
    // database.
    held->close();
    run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db + "'");
    run("DROP DATABASE IF EXISTS " + db);
}

namespace {
// The name becomes the part after the slash in the test's name, so it must consist of letters,
// digits and underscores.
std::string kindName(const testing::TestParamInfo<const QueryDb*>& info) {
    return info.param->kind->getInternalName();
}
}  // namespace

#ifdef NV_QUERY_ON_POSTGRES
// Both instantiations use the prefix Db, which can be declared once in a program, so a build
// defines one of the two macros.
INSTANTIATE_TEST_SUITE_P(Db, SqlQueryTest, testing::Values(&kPostgres), kindName);
#endif
#ifdef NV_QUERY_ON_FIREBIRD
INSTANTIATE_TEST_SUITE_P(Db, SqlQueryTest, testing::Values(&kFirebird), kindName);
#endif
