// The Firebird driver and the pool on the fixture's embedded Firebird 3 database.
#include "commons/sqllib/BlobHandler.h"
#include "commons/sqllib/fb/qvFbDriver.h"
#include "commons/sqllib/qvSQLConnectionGetter.h"
#include "commons/sqllib/qvSQLConnectionHolder.h"
#include "commons/sqllib/qvSQLSettings.h"

#include "FbTestServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

using namespace qorvel::sqllib;
using qorvel::commons::ByRefObject;
using qorvel::commons::ByRefString;
using qorvel::commons::cusTrilian;
using testing::HasSubstr;

namespace {

// Checks URL parsing, value conversion, cursors, errors, transactions, pooling and blob access
// against a real embedded database. Database tests share this fixture: SetUp opens a fresh
// connection and derives a table name from the running test, then the test creates that table
// itself. Statements sent through update and count use the fixture's connection, so they see its
// uncommitted changes. Tests that need a second view open another connection or go through the
// pool. The URL test needs no fixture, as it only translates strings.
class SqlFbTest : public testing::Test {
protected:
    void SetUp() override {
        conn = norvane::testsupport::embeddedFb().open();
        // Each test has its own table name, dropped first in case a run was cut short.
        table = std::string("T_") + testing::UnitTest::GetInstance()->current_test_info()->name();
        // "T_ScrollableAndForwardOnlyCursors" has 33 characters and loses its last two. Tests
        // whose names agree in the first 29 characters would end up with the same table.
        table = table.substr(0, 31);  // the longest name Firebird 3 takes
        try {
            conn->createStatement()->executeUpdate("DROP TABLE " + table);
        } catch (const qvSQLException&) {
            // Not there yet.
        }
    }
    int32_t update(const std::string& sql) { return conn->createStatement()->executeUpdate(sql); }
    int64_t count() {
        // The statement is a temporary, gone before the row is read, so this also relies on a
        // result set staying usable without its statement. The alias N gives the count a name to
        // be read by.
        auto rs = conn->createStatement()->executeQuery("SELECT COUNT(*) AS N FROM " + table);
        EXPECT_TRUE(rs->next());
        return rs->getLong("N");
    }
    std::unique_ptr<qvSQLRawConnection> conn;
    std::string table;
};

// Maps JDBC style URLs to the names Firebird attaches to. The first slash after the host only
// separates, so "//var/db/a.fdb" after the port yields the absolute path "/var/db/a.fdb", while
// "/employee" yields the bare name "employee". A URL without a port gets 3050.
TEST(SqlFbUrl, AttachNames) {
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"jdbc:firebirdsql:embedded:/tmp/a.fdb", "/tmp/a.fdb"},
        {"jdbc:firebirdsql://db.example:3051//var/db/a.fdb", "db.example/3051:/var/db/a.fdb"},
        {"jdbc:firebirdsql://127.0.0.1/employee", "127.0.0.1/3050:employee"},
        {"jdbc:firebirdsql:127.0.0.1/3051:/var/db/a.fdb", "127.0.0.1/3051:/var/db/a.fdb"},
        {"jdbc:firebird:embedded:/x.fdb", "/x.fdb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fb::attachNameOfUrl(c.url), c.name) << c.url;
    // In turn: another database's URL, an empty path, a port that is not a number, and a host
    // without a database.
    for (const char* bad : {"jdbc:postgresql://h/d", "jdbc:firebirdsql:embedded:",
                            "jdbc:firebirdsql://host:x/db", "jdbc:firebirdsql://host"})
        EXPECT_THROW((void)fb::attachNameOfUrl(bad), qvSQLException) << bad;
}

// One row holds a value of each type and the other only NULLs, so each getter can be checked for
// both conversion and its null result.
TEST_F(SqlFbTest, ValuesOfEachTypeAndNull) {
    update("CREATE TABLE " + table +
           " (I INTEGER, BI BIGINT, SI SMALLINT, N NUMERIC(12,3), D DOUBLE PRECISION, "
           "V VARCHAR(20), C CHAR(4), TS TIMESTAMP, DT DATE, B BLOB SUB_TYPE 0, "
           "T BLOB SUB_TYPE 1, BO BOOLEAN)");
    // The values are picked for their edges: 9000000000 does not fit in 32 bits, -12.045 has a
    // sign and a scale with a zero after the point, the text mixes two and three byte UTF-8
    // characters with a doubled quote, and the blob starts with a zero byte.
    update("INSERT INTO " + table +
           " VALUES (-7, 9000000000, 3, -12.045, 2.5, 'é€''x', 'ab', "
           "'2024-03-05 14:07:09.123', '2024-03-05', x'00FF10', 'long text', TRUE)");
    update("INSERT INTO " + table + " (I) VALUES (NULL)");
    // NULLS LAST fixes the order, so the row with -7 comes first and the NULL row second.
    auto rs =
        conn->createStatement()->executeQuery("SELECT * FROM " + table + " ORDER BY I NULLS LAST");
    ASSERT_TRUE(rs->next());
    // Asked for in lower case although the column is I: names are matched without regard to case.
    EXPECT_EQ(rs->getInt("i"), -7);
    EXPECT_EQ(rs->getLong("BI"), 9000000000LL);
    EXPECT_EQ(rs->getString("SI"), "3");
    EXPECT_EQ(rs->getString("N"), "-12.045");
    EXPECT_DOUBLE_EQ(rs->getDouble("N"), -12.045);
    EXPECT_EQ(rs->getString("D"), "2.5");
    EXPECT_EQ(rs->getString("V"), "é€'x");
    // CHAR(4) comes back padded with blanks to its full length.
    EXPECT_EQ(rs->getString("C"), "ab  ");
    EXPECT_EQ(rs->getString("TS"), "2024-03-05 14:07:09.123");
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so 124 and 2 mean March 2024. With tm_isdst at
    // -1, mktime works out daylight saving itself.
    tm.tm_year = 124, tm.tm_mon = 2, tm.tm_mday = 5, tm.tm_hour = 14, tm.tm_min = 7, tm.tm_sec = 9,
    tm.tm_isdst = -1;
    // The expected value is in milliseconds and reads the stored timestamp as local time: mktime's
    // seconds times 1000, plus the 123 from the fraction.
    EXPECT_EQ(rs->getTimestamp("TS"), static_cast<int64_t>(std::mktime(&tm)) * 1000 + 123);
    EXPECT_EQ(rs->getString("DT"), "2024-03-05");
    EXPECT_EQ(rs->getBytes("B"), (std::vector<uint8_t>{0x00, 0xff, 0x10}));
    auto blob = rs->getBlob("B");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->length(), 3);
    EXPECT_EQ(rs->getClob("T"), "long text");
    EXPECT_EQ(rs->getString("BO"), "true");
    EXPECT_EQ(rs->getMetaData().getColumnCount(), 12);
    // Metadata columns count from 1, so 4 is N and 10 is B in the CREATE TABLE order.
    EXPECT_EQ(rs->getMetaData().getColumnName(4), "N");
    EXPECT_EQ(rs->getMetaData().getColumnType(4), qvSQLColumnType::Numeric);
    EXPECT_EQ(rs->getMetaData().getColumnType(10), qvSQLColumnType::Blob);
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->getString("I"), std::nullopt);
    // A NULL read as a number gives 0, so only a getter with an optional result can tell it from a
    // stored 0.
    EXPECT_EQ(rs->getInt("I"), 0);
    EXPECT_EQ(rs->getBlob("B"), nullptr);
    EXPECT_EQ(rs->getTimestamp("TS"), std::nullopt);
    EXPECT_FALSE(rs->next());
    // After next has returned false there is no current row, and reading one is an error rather
    // than a null.
    EXPECT_THROW((void)rs->getString("I"), qvSQLException);
}

// The same query runs on both cursor kinds. The table holds 1 to 5 in order, so a row's value is
// also its expected position.
TEST_F(SqlFbTest, ScrollableAndForwardOnlyCursors) {
    update("CREATE TABLE " + table + " (I INTEGER)");
    for (int i = 1; i <= 5; ++i)
        update("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ")");
    const std::string sql = "SELECT I FROM " + table + " ORDER BY I";
    auto scroll = conn->createStatement(TYPE_SCROLL_INSENSITIVE, CONCUR_READ_ONLY);
    auto rs = scroll->executeQuery(sql);
    EXPECT_EQ(rs->getRow(), 0);
    ASSERT_TRUE(rs->last());
    EXPECT_EQ(rs->getInt("I"), 5);
    EXPECT_EQ(rs->getRow(), 5);
    ASSERT_TRUE(rs->absolute(2));
    EXPECT_EQ(rs->getInt("I"), 2);
    // Negative positions count from the end: -1 is row 5 and -2 is row 4.
    ASSERT_TRUE(rs->absolute(-2));
    EXPECT_EQ(rs->getInt("I"), 4);
    ASSERT_TRUE(rs->first());
    EXPECT_EQ(rs->getInt("I"), 1);
    // Row 9 is past the end, so the move fails and leaves the cursor on no row, which getRow
    // reports as 0.
    EXPECT_FALSE(rs->absolute(9));
    EXPECT_EQ(rs->getRow(), 0);

    auto fwd = conn->createStatement();
    // Five rows with a fetch size of 2 do not divide evenly, so the loop below also covers a short
    // last batch.
    fwd->setFetchSize(2);
    auto rows = fwd->executeQuery(sql);
    // A forward-only cursor must refuse positioning with an error, even for the first row.
    EXPECT_THROW((void)rows->first(), qvSQLException);
    EXPECT_THROW((void)rows->absolute(1), qvSQLException);
    int seen = 0;
    while (rows->next())
        EXPECT_EQ(rows->getInt("I"), ++seen);
    EXPECT_EQ(seen, 5);
    // The next statement after an unfinished forward-only result still runs.
    auto part = conn->createStatement()->executeQuery(sql);
    // Reads one row of five and leaves the result open while count runs on the same connection.
    ASSERT_TRUE(part->next());
    EXPECT_EQ(count(), 5);
}

// An error has to keep the codes and texts below the top one, because here the general code comes
// first and the useful detail, the unknown column, comes later.
TEST_F(SqlFbTest, ErrorsCarryTheWholeStatusVector) {
    try {
        (void)conn->createStatement()->executeQuery("SELECT NOPE FROM RDB$DATABASE");
        // Without this the test would pass silently if the query did not throw.
        FAIL() << "no error";
    } catch (const fb::qvFbSQLException& e) {
        EXPECT_THAT(*e.getMessage(), HasSubstr("Column unknown"));
        EXPECT_THAT(*e.getMessage(), HasSubstr("NOPE"));
        ASSERT_GE(e.getStatusCodes().size(), 3u);
        // isc_dsql_error, then isc_sqlerr and isc_dsql_field_err among the rest.
        EXPECT_EQ(e.getStatusCodes().front(), 335544569);
        // The single error code is the first entry of the status vector.
        EXPECT_EQ(e.getErrorCode(), 335544569);
        EXPECT_THAT(*e.getMessage(), HasSubstr("335544578"));
        // The standard SQLSTATE for a column that was not found.
        EXPECT_EQ(e.getSQLState(), "42S22");
    }
    EXPECT_THROW((void)qvSQLDriverManager::openConnection(
                     "jdbc:firebirdsql:embedded:/nonexistent/dir/x.fdb", "SYSDBA", std::nullopt),
                 qvSQLException);
    // executeQuery must reject a statement that returns no rows. The condition 1=0 keeps it from
    // deleting anything should it run after all.
    EXPECT_THROW((void)conn->createStatement()->executeQuery("DELETE FROM RDB$DATABASE WHERE 1=0"),
                 qvSQLException);
    // fbclient would read the text only up to the NUL: refused whole.
    try {
        (void)conn->createStatement()->executeQuery(
            std::string("SELECT 1 FROM RDB$DATABASE\0 WHERE 1=0", 37));
        // The explicit length of 37 covers 26 characters, the NUL and the 10 after it. Built
        // without a length, the string would end at the NUL and be an ordinary valid query.
        FAIL() << "no error";
    } catch (const qvSQLException& e) {
        EXPECT_EQ(*e.getMessage(), "The statement contains a NUL character and cannot be sent");
    }
}

// Follows one table through its row counts: inserts leave 1 and 2, the update makes them 10 and
// 20, the rollback restores both after the delete, and the committed insert brings the count to 3.
TEST_F(SqlFbTest, UpdateCountsAndTransactions) {
    update("CREATE TABLE " + table + " (I INTEGER)");
    EXPECT_EQ(update("INSERT INTO " + table + " VALUES (1)"), 1);
    EXPECT_EQ(update("INSERT INTO " + table + " SELECT I + 1 FROM " + table), 1);
    EXPECT_EQ(update("UPDATE " + table + " SET I = I * 10"), 2);
    // Matching no row is a success with a count of 0, not an error.
    EXPECT_EQ(update("UPDATE " + table + " SET I = 0 WHERE 1 = 0"), 0);

    conn->setAutoCommit(false);
    EXPECT_FALSE(conn->getAutoCommit());
    update("DELETE FROM " + table);
    // The open transaction sees its own delete, which shows that count runs inside it.
    EXPECT_EQ(count(), 0);
    conn->rollback();
    EXPECT_EQ(count(), 2);
    update("INSERT INTO " + table + " VALUES (3)");
    // Another connection does not see the open transaction's row.
    auto other = norvane::testsupport::embeddedFb().open();
    auto rs = other->createStatement()->executeQuery("SELECT COUNT(*) AS N FROM " + table);
    ASSERT_TRUE(rs->next());
    // Still the two committed rows, although the first connection has already inserted a third.
    EXPECT_EQ(rs->getLong("N"), 2);
    rs->close();
    conn->commit();
    conn->setAutoCommit(true);
    EXPECT_EQ(count(), 3);
    conn->close();
    // Once closed, the connection must refuse new statements with an SQL error.
    EXPECT_THROW((void)conn->createStatement(), qvSQLException);
}

// Writes through one getter and reads through a second one on the same pool, so the row is found
// only if the first one's commit took effect.
TEST_F(SqlFbTest, PoolServesAFirebirdTarget) {
    update("CREATE TABLE " + table + " (I INTEGER)");
    qvSQLSettings::initByApp(false, std::nullopt);
    // Set before the getters ask for a connection, so that the pool opens its connections with the
    // Firebird driver.
    qvSQLSettings::getObj()->gDriverClassName = fb::FIREBIRD_DRIVER_CLASS;
    qvSQLConnectionHolder pool;
    const auto& db = norvane::testsupport::embeddedFb();
    auto target = qvSQLConnectionTarget::create("fb", db.url, db.user, std::string(),
                                                &qvDatabaseType::Firebird);
    {
        qvSQLConnectionGetter getter(pool, target);
        auto c = getter.getDBConnection();
        ASSERT_TRUE(c);
        c->startTransaction();
        c->getRawConnection().createStatement()->executeUpdate("INSERT INTO " + table +
                                                               " VALUES (1)");
        c->commit(std::nullopt);
        // The commit also ends the transaction mode that startTransaction began, so the connection
        // is back in auto-commit before it is freed.
        EXPECT_TRUE(c->getAutoCommit());
        getter.free();
    }
    qvSQLConnectionGetter again(pool, target);
    auto rs = again.getDBConnection()->getRawConnection().createStatement()->executeQuery(
        "SELECT I FROM " + table);
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->getInt("I"), 1);
    rs->close();
    again.free();
}

// Checks how BlobHandler reports a filled, a NULL and an empty blob, then that writing fails
// cleanly. The raw connection is wrapped with its target because the query object works on a
// qvSQLConnection.
TEST_F(SqlFbTest, BlobHandlerReadsFirebirdBlobs) {
    update("CREATE TABLE " + table + " (I INTEGER, B BLOB SUB_TYPE 0)");
    update("INSERT INTO " + table + " VALUES (1, x'010203')");
    update("INSERT INTO " + table + " VALUES (2, NULL)");
    update("INSERT INTO " + table + " VALUES (3, CAST('' AS BLOB SUB_TYPE 0))");
    const auto& db = norvane::testsupport::embeddedFb();
    auto connection = std::make_shared<qvSQLConnection>(
        db.open(), qvSQLConnectionTarget::create("fb blobs", db.url, db.user, std::string(),
                                                 &qvDatabaseType::Firebird));
    qvSQLQuery query(connection);
    const std::string byId = "SELECT B FROM " + table + " WHERE I = ";
    struct Case {
        int id;
        // Results are compared by address, as cusTrilian values are shared constants. NULL and
        // empty both give trOther; the message and the bytes tell them apart, with no vector for
        // NULL and an empty one for the empty blob.
        const cusTrilian* result;
        const char* message;
        std::optional<std::vector<uint8_t>> bytes;
    } cases[] = {
        {1, &cusTrilian::trTrue, "unchanged", std::vector<uint8_t>{1, 2, 3}},
        {2, &cusTrilian::trOther, "The blob was null", std::nullopt},
        {3, &cusTrilian::trOther, "The blob is empty", std::vector<uint8_t>()},
    };
    for (const Case& c : cases) {
        ByRefObject array;
        ByRefString message;
        // Preset so that the first case can prove that a successful read leaves the message alone.
        message.value = "unchanged";
        EXPECT_EQ(
            &BlobHandler::getBlobAsBytes(query, byId + std::to_string(c.id), "B", &array, &message),
            c.result)
            << c.id;
        EXPECT_EQ(message.value, c.message);
        // any_cast needs the exact stored type, so the handler must store an optional vector even
        // when there are no bytes.
        EXPECT_EQ(std::any_cast<std::optional<std::vector<uint8_t>>>(array.value), c.bytes);
    }
    // Firebird BLOBs are read-only here: the row-locking writer fails and ends its transaction.
    ByRefString message;
    EXPECT_FALSE(BlobHandler::setBlobFromBytes(query, byId + "1", "B", {9}, &message));
    EXPECT_THAT(message.value.value_or(""), HasSubstr("cannot be written"));
    // Auto-commit being on again shows that the failed write did not leave its transaction open.
    EXPECT_TRUE(connection->getAutoCommit());
    query.free();
}

}  // namespace
