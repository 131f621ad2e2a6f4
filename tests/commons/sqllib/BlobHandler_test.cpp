// BlobHandler on PostgreSQL large objects and bytea columns of the fixture's server, and on
// scripted BLOBs for streams that deliver in pieces or end early.
#include "commons/sqllib/BlobHandler.h"
#include "commons/sqllib/pg/qvPgDriver.h"
#include "commons/sqllib/qvSQLConnectionHolder.h"
#include "commons/sqllib/qvSQLSettings.h"

#include "FakeSqlDriver.h"
#include "support/DiagnosticsCapture.h"
#include "support/PgTestServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

using namespace qorvel::sqllib;
using qorvel::commons::ByRefObject;
using qorvel::commons::ByRefString;
using qorvel::commons::cusTrilian;
using testing::HasSubstr;
using Bytes = std::optional<std::vector<uint8_t>>;

namespace {

// The table is rebuilt for each test with three rows: row 1 has bytes in both columns, row 2 has
// NULL in both, and row 3 has a value of zero bytes in both. A test may therefore overwrite any
// row without disturbing the next test.
class BlobPgTest : public testing::Test {
protected:
    // Registration comes before the load, which looks the driver up by its class name.
    static void SetUpTestSuite() {
        pg::registerPostgresDriver();
        qvSQLDriverManager::loadDriver(pg::POSTGRES_DRIVER_CLASS);
    }
    void SetUp() override {
        const auto& server = norvane::testsupport::fixtureServer();
        connection = std::make_shared<qvSQLConnection>(server.open(), server.target("blobs"));
        // The test owns the connection, so that the handler's own queries leave it to the test.
        owner = std::make_unique<qvSQLQuery>(connection);
        // TearDown leaves the table behind, so a table from an earlier test or an aborted run has
        // to go first.
        exec("DROP TABLE IF EXISTS blobs");
        exec("CREATE TABLE blobs (id int, lo oid, ba bytea)");
        // lo_create(0) lets the server pick the object id and makes a large object without bytes,
        // while '\x' is a bytea of length zero. The doubled backslashes reach the server as \x,
        // its hex notation, so '\x0a0b' is the two bytes 10 and 11.
        exec(
            "INSERT INTO blobs VALUES (1, lo_from_bytea(0, '\\x010203'), '\\x0a0b'), "
            "(2, NULL, NULL), (3, lo_create(0), '\\x')");
    }
    // A failed SetUp may have left no query.
    void TearDown() override {
        if (owner)
            owner->free();
    }
    void exec(const std::string& sql) {
        (void)connection->getRawConnection().createStatement()->executeUpdate(sql);
    }
    // Both outputs are seeded first, so a test can tell an output the handler left alone from one
    // it set. The result is a reference to one of the shared cusTrilian constants, which is why
    // the tests compare addresses.
    const cusTrilian& read(const std::string& sql, const std::string& column) {
        message.value = "unchanged";
        array.value = std::string("unchanged");
        return BlobHandler::getBlobAsBytes(sql, connection, column, &array, &message);
    }
    // The cast needs exactly the optional vector type. It throws std::bad_any_cast while the
    // string seeded by read() is still in place, so call it after reads that are expected to
    // deliver a value or a null.
    Bytes bytes() const { return std::any_cast<Bytes>(array.value); }
    bool write(const std::string& sql, const std::string& column, std::vector<uint8_t> b) {
        message.value = "unchanged";
        return BlobHandler::setBlobFromBytes(sql, connection, column, b, &message);
    }

    norvane::testsupport::DiagnosticsCapture diag;
    std::shared_ptr<qvSQLConnection> connection;
    std::unique_ptr<qvSQLQuery> owner;
    ByRefObject array;
    ByRefString message;
};

TEST_F(BlobPgTest, ReadsLargeObjectsAndByteaColumns) {
    EXPECT_EQ(&read("SELECT lo FROM blobs WHERE id = 1", "lo"), &cusTrilian::trTrue);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(message.value, "unchanged");
    EXPECT_EQ(&read("SELECT ba FROM blobs WHERE id = 1", "ba"), &cusTrilian::trTrue);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{10, 11}));

    // A null and an empty BLOB give the same result, trOther, and differ in the message; a row
    // that does not exist gives trFalse.
    struct Case {
        const char* sql;
        const char* column;
        const cusTrilian* result;
        const char* message;
    } cases[] = {
        {"SELECT lo FROM blobs WHERE id = 2", "lo", &cusTrilian::trOther, "The blob was null"},
        {"SELECT ba FROM blobs WHERE id = 2", "ba", &cusTrilian::trOther, "The blob was null"},
        {"SELECT lo FROM blobs WHERE id = 3", "lo", &cusTrilian::trOther, "The blob is empty"},
        {"SELECT ba FROM blobs WHERE id = 3", "ba", &cusTrilian::trOther, "The blob is empty"},
        {"SELECT lo FROM blobs WHERE id = 9", "lo", &cusTrilian::trFalse, "Record not found"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(&read(c.sql, c.column), c.result) << c.sql;
        EXPECT_EQ(message.value, c.message) << c.sql;
    }
    // The loop checked results and messages; these reads check the array. A null BLOB stores
    // nullopt, an empty one stores an empty vector, and a missing row stores nothing.
    read("SELECT lo FROM blobs WHERE id = 2", "lo");
    EXPECT_EQ(bytes(), std::nullopt);
    read("SELECT lo FROM blobs WHERE id = 3", "lo");
    EXPECT_EQ(bytes(), std::vector<uint8_t>());
    read("SELECT lo FROM blobs WHERE id = 9", "lo");
    EXPECT_EQ(std::any_cast<std::string>(array.value), "unchanged");
    // Without a message holder the results are the same.
    EXPECT_EQ(&BlobHandler::getBlobAsBytes("SELECT lo FROM blobs WHERE id = 2", connection, "lo",
                                           &array, nullptr),
              &cusTrilian::trOther);
    // The database's refusal of the SQL text reaches the caller.
    EXPECT_THROW((void)read("SELECT nope FROM blobs", "lo"), qvSQLException);
    // The exception left before any message was set. The read after it shows that the refused
    // statement did not make the connection unusable.
    EXPECT_EQ(message.value, "unchanged");
    EXPECT_EQ(&read("SELECT lo FROM blobs WHERE id = 1", "lo"), &cusTrilian::trTrue);
}

TEST_F(BlobPgTest, QueriesOfTheCallerStayOpenOnTheirRow) {
    qvSQLQuery query(connection);
    message.value = "unchanged";
    // This form runs the SQL on the query it is given and leaves it positioned, unlike the forms
    // that take a connection.
    ASSERT_EQ(&BlobHandler::getBlobAsBytes(query, "SELECT id, lo, ba FROM blobs WHERE id = 1", "ba",
                                           &array, &message),
              &cusTrilian::trTrue);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{10, 11}));
    // Still on that row: its other BLOB is read from the current row.
    EXPECT_EQ(query.getInt("id"), 1);
    EXPECT_EQ(&BlobHandler::getBlobAsBytes(query, "lo", &array, &message), &cusTrilian::trTrue);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(message.value, "unchanged");

    // The array still holds the bytes of the previous read, so it is seeded again here to show
    // that a missing row does not touch it.
    array.value = std::string("unchanged");
    EXPECT_EQ(&BlobHandler::getBlobAsBytes(query, "SELECT lo FROM blobs WHERE id = 9", "lo", &array,
                                           &message),
              &cusTrilian::trFalse);
    EXPECT_EQ(message.value, "Record not found");
    EXPECT_TRUE(query.isEOF());
    EXPECT_EQ(std::any_cast<std::string>(array.value), "unchanged");

    // The row-locking writer through the query: committed, the query left on the row.
    ASSERT_TRUE(BlobHandler::setBlobFromBytes(query, "SELECT id, lo FROM blobs WHERE id = 1", "lo",
                                              {5, 6}, &message));
    EXPECT_EQ(query.getInt("id"), 1);
    // Auto-commit being on again shows that the writer ended the transaction it needed for the row
    // lock.
    EXPECT_TRUE(connection->getAutoCommit());
    read("SELECT lo FROM blobs WHERE id = 1", "lo");
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{5, 6}));

    // The current-row writer handles no transaction and lets its errors through.
    connection->startTransaction();
    // Here the caller does what the SQL form of the writer does itself: it opens the transaction
    // and locks the row before writing.
    ASSERT_TRUE(query.open("SELECT * FROM blobs WHERE id = 1 FOR UPDATE"));
    EXPECT_TRUE(BlobHandler::setBlobFromBytes(query, "lo", {4}, &message));
    // A bytea column cannot be written through this path. The SQL form turns the same refusal into
    // false and a message; the current-row form throws.
    EXPECT_THROW((void)BlobHandler::setBlobFromBytes(query, "ba", {4}, &message), qvSQLException);
    EXPECT_TRUE(connection->isInTransaction());
    connection->rollback();
    query.free();
    read("SELECT lo FROM blobs WHERE id = 1", "lo");
    // The {4} written inside the transaction went away with the rollback, so the {5, 6} committed
    // earlier is back.
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{5, 6}));
}

TEST_F(BlobPgTest, FormsOnTheDefaultTargetGiveTheirConnectionBack) {
    qvSQLSettings::getObj()->gDriverClassName = pg::POSTGRES_DRIVER_CLASS;
    auto& pool = qvSQLConnectionHolder::getObj();
    // The first target of the process is the default one.
    (void)BlobHandler::getBlobAsBytes("SELECT lo FROM blobs WHERE id = 1", "lo", &array, nullptr);
    // The call above has already put a connection into the pool, so this is a usable baseline. A
    // later call that kept its connection, whether it succeeded or missed its row, would leave the
    // count lower at the end.
    const int32_t idle = pool.idleCount();
    ASSERT_GE(idle, 1);
    EXPECT_EQ(
        &BlobHandler::getBlobAsBytes("SELECT lo FROM blobs WHERE id = 1", "lo", &array, &message),
        &cusTrilian::trTrue);
    EXPECT_EQ(
        &BlobHandler::getBlobAsBytes("SELECT lo FROM blobs WHERE id = 9", "lo", &array, &message),
        &cusTrilian::trFalse);
    EXPECT_TRUE(
        BlobHandler::setBlobFromBytes("SELECT lo FROM blobs WHERE id = 3", "lo", {1, 2}, &message));
    EXPECT_FALSE(
        BlobHandler::setBlobFromBytes("SELECT lo FROM blobs WHERE id = 9", "lo", {1}, &message));
    EXPECT_EQ(message.value, "Did not find record");
    EXPECT_EQ(pool.idleCount(), idle);
    // This read goes through the fixture's own connection, so it also shows that the pooled writer
    // committed: another session sees {1, 2}.
    read("SELECT lo FROM blobs WHERE id = 3", "lo");
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{1, 2}));
}

TEST_F(BlobPgTest, WritesReplaceTheWholeLargeObject) {
    // The 307200 bytes follow i * 7 modulo 256, for example 259 becomes 3 at i = 37. The pattern
    // repeats after 256 bytes, so a piece lost or shifted by any other distance shows up in the
    // comparison.
    std::vector<uint8_t> big(300 * 1024);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(write("SELECT lo FROM blobs WHERE id = 1", "lo", big)) << *message.value;
    EXPECT_TRUE(connection->getAutoCommit());
    read("SELECT lo FROM blobs WHERE id = 1", "lo");
    EXPECT_EQ(bytes(), big);
    // A shorter value leaves nothing of the longer one behind it.
    ASSERT_TRUE(write("SELECT lo FROM blobs WHERE id = 1", "lo", {9, 8}));
    read("SELECT lo FROM blobs WHERE id = 1", "lo");
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{9, 8}));
    ASSERT_TRUE(write("SELECT lo FROM blobs WHERE id = 1", "lo", {}));
    // Writing no bytes empties the object but keeps it in the row, so it reads back as empty and
    // not as a missing record.
    EXPECT_EQ(&read("SELECT lo FROM blobs WHERE id = 1", "lo"), &cusTrilian::trOther);
}

TEST_F(BlobPgTest, WriteFailuresEndTheirOwnTransaction) {
    // Messages are matched as substrings, because the last case gets its text from the database,
    // which names the unknown column.
    struct Case {
        const char* sql;
        const char* column;
        const char* message;
    } cases[] = {
        {"SELECT lo FROM blobs WHERE id = 2", "lo", "Null blob found"},
        {"SELECT lo FROM blobs WHERE id = 9", "lo", "Did not find record"},
        {"SELECT ba FROM blobs WHERE id = 1", "ba", "cannot be written"},
        {"SELECT nope FROM blobs", "lo", "nope"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(write(c.sql, c.column, {1}));
        // A missing message becomes an empty string here, which fails the match instead of
        // dereferencing an empty optional.
        EXPECT_THAT(message.value.value_or(""), HasSubstr(c.message)) << c.sql;
        EXPECT_TRUE(connection->getAutoCommit()) << c.sql;
        EXPECT_FALSE(connection->isInTransaction()) << c.sql;
    }
    read("SELECT ba FROM blobs WHERE id = 1", "ba");
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{10, 11}));
}

TEST_F(BlobPgTest, TheCallersTransactionDecides) {
    // With a transaction already open, the writer joins it. Neither the successful nor the failed
    // write ends it, so the rollback can still bring back the original {1, 2, 3}.
    connection->startTransaction();
    ASSERT_TRUE(write("SELECT lo FROM blobs WHERE id = 1", "lo", {7, 7, 7, 7}));
    EXPECT_TRUE(connection->isInTransaction());
    EXPECT_FALSE(write("SELECT lo FROM blobs WHERE id = 2", "lo", {1}));
    EXPECT_TRUE(connection->isInTransaction());
    connection->rollback();
    read("SELECT lo FROM blobs WHERE id = 1", "lo");
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{1, 2, 3}));
}

// ---- Streams that do not deliver everything at once ----

class ScriptedBlob : public qvSQLBlob {
public:
    // The claimed length, the bytes the stream really delivers and the most it gives per read are
    // separate, so a test can claim 1000 bytes and deliver 600.
    ScriptedBlob(int64_t length, size_t available, size_t piece)
        : gLength(length), gAvailable(available), gPiece(piece) {}
    int64_t length() override { return gLength; }
    // A new stream starts from the first byte at each call, so one blob can be read repeatedly.
    std::unique_ptr<qvSQLBinaryInput> getBinaryStream() override {
        struct Input : qvSQLBinaryInput {
            size_t left, piece, sent = 0;
            size_t read(uint8_t* data, size_t size) override {
                // Once nothing is left, this returns 0, which marks the end of the stream. With
                // 1000 bytes in pieces of 77, a large enough buffer gets twelve full pieces (924
                // bytes) and then 76.
                size_t n = std::min({size, piece, left});
                // The pattern runs on across reads through the count of bytes already sent, so a
                // piece stored at the wrong offset is visible.
                for (size_t i = 0; i < n; ++i)
                    data[i] = static_cast<uint8_t>(0x80 + ((sent + i) % 64));
                left -= n, sent += n;
                return n;
            }
        };
        auto in = std::make_unique<Input>();
        in->left = gAvailable, in->piece = gPiece;
        return in;
    }

private:
    int64_t gLength;
    size_t gAvailable, gPiece;
};

// The same blob is returned for any column name, so the "b" used by the tests has no meaning of
// its own.
class BlobRow : public norvane::testsupport::FakeResultSet {
public:
    explicit BlobRow(std::shared_ptr<qvSQLBlob> b) : gBlob(std::move(b)) {}
    std::shared_ptr<qvSQLBlob> getBlob(const std::string&) override { return gBlob; }

private:
    std::shared_ptr<qvSQLBlob> gBlob;
};

TEST(BlobStreams, ReadsUntilEveryByteHasComeOrFails) {
    norvane::testsupport::DiagnosticsCapture diag;
    ByRefObject array;
    ByRefString message;
    BlobRow pieces(std::make_shared<ScriptedBlob>(1000, 1000, 77));
    EXPECT_EQ(&BlobHandler::getBlobAsBytes(pieces, "b", &array, &message), &cusTrilian::trTrue);
    auto got = std::any_cast<Bytes>(array.value);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1000u);
    // 999 modulo 64 is 39, so the last byte must be 0x80 + 39 = 0xA7; it lies in the short final
    // piece.
    EXPECT_EQ((*got)[999], 0x80 + 999 % 64);

    array.value = std::string("unchanged");
    // Six reads of 100 bytes are followed by the end of the stream, 400 bytes short of the claim.
    // The partial data must not reach the array.
    BlobRow shortStream(std::make_shared<ScriptedBlob>(1000, 600, 100));
    EXPECT_EQ(&BlobHandler::getBlobAsBytes(shortStream, "b", &array, &message),
              &cusTrilian::trFalse);
    EXPECT_EQ(message.value,
              "Size of blob read (600) was different from lengthofblob (1000) in getBlobAsBytes");
    EXPECT_EQ(std::any_cast<std::string>(array.value), "unchanged");
    EXPECT_THAT(diag.text(), HasSubstr("Size of blob read (600)"));

    // Neither length fits a signed 32-bit integer. The second, 2^40, has all its low 32 bits zero,
    // so cutting it down to 32 bits would make it look like an empty BLOB.
    for (int64_t length : {int64_t(INT32_MAX) + 1, int64_t(1) << 40}) {
        BlobRow huge(std::make_shared<ScriptedBlob>(length, 0, 1));
        EXPECT_EQ(&BlobHandler::getBlobAsBytes(huge, "b", &array, &message), &cusTrilian::trFalse);
        EXPECT_EQ(message.value, "BLOB too large");
    }
    // A null message holder is accepted, but a null array is a caller's mistake and throws.
    EXPECT_THROW((void)BlobHandler::getBlobAsBytes(pieces, "b", nullptr, &message),
                 std::invalid_argument);
}

}  // namespace
