// One-shot statements, record locks, sequence values and long texts of qvSQLComn.
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/sqllib/qvSQLComn.h"
#include "commons/sqllib/qvSQLInsert.h"
#include "commons/sqllib/qvSQLQuery.h"
#include "commons/sqllib/qvSQLUpdate.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace qorvel::sqllib {

namespace qorvelComn = commons::qorvelComn;
using commons::cusTrilian;

namespace {

// Runs body on the query and frees the query on every path; an error of the free replaces
// the body's.
template <typename Body>
auto withQuery(qvSQLQuery& query, Body body) -> decltype(body(query)) {
    // The return type comes from the body, so one helper serves bodies that yield a value and
    // bodies that yield none. The void branch is separate because there is no result to hold
    // across the free.
    try {
        if constexpr (std::is_void_v<decltype(body(query))>) {
            body(query);
            query.free();
            return;
        } else {
            // The result is held in a local while the query is freed, so a body must return
            // something that stays valid without the query: a value, or a pointer to an object
            // that outlives it.
            auto result = body(query);
            query.free();
            return result;
        }
    } catch (...) {
        query.free();
        throw;
    }
}

// Opens the statement and hands the query, standing on its first row, to read. No row gives an
// empty optional and read is not called; a read that moves on, as the joining of long texts does,
// may consume the remaining rows too.
template <typename T, typename Read>
std::optional<T> readFirstRow(const qvSQLComn::Connection& connection, const std::string& sql,
                              Read read) {
    qvSQLQuery query(connection);
    return withQuery(query, [&](qvSQLQuery& q) -> std::optional<T> {
        q.open(sql, qvSQLQueryResultDynamics::Scrollable);
        if (q.isEOF())
            return std::nullopt;
        return read(q);
    });
}

// The affected-row count is fetched inside the body because withQuery frees the query as soon as
// the body ends. When the statement throws, count keeps its former value.
void execOn(qvSQLQuery& query, const std::string& sql, commons::ByRefInt* count) {
    withQuery(query, [&](qvSQLQuery& q) {
        q.execSql(sql);
        if (count)
            count->value = q.getNoOfRecordsAffected();
    });
}

}  // namespace

void qvSQLComn::execSql(const Connection& connection, const std::string& sql) {
    execSql(connection, sql, nullptr);
}
void qvSQLComn::execSql(const Connection& connection, const std::string& sql,
                        commons::ByRefInt* count) {
    qvSQLQuery query(connection);
    execOn(query, sql, count);
}
void qvSQLComn::execSql(const Target& target, const std::string& sql) {
    execSql(target, sql, nullptr);
}
void qvSQLComn::execSql(const Target& target, const std::string& sql, commons::ByRefInt* count) {
    qvSQLQuery query(target);
    execOn(query, sql, count);
}
// Connection() is a typed null: it selects the connection overload, where a bare nullptr would fit
// the target overload equally well and not compile.
void qvSQLComn::execSql(const std::string& sql) {
    execSql(Connection(), sql, nullptr);
}
void qvSQLComn::execSql(const std::string& sql, commons::ByRefInt* count) {
    execSql(Connection(), sql, count);
}

// Only database errors become false; any other exception still reaches the caller. On success
// error is left untouched, so its text means something only after a false result.
bool qvSQLComn::safeExecSql(const Connection& connection, const std::string& sql,
                            commons::ByRefString* error) {
    try {
        execSql(connection, sql, nullptr);
        return true;
    } catch (const qvSQLException& e) {
        if (error)
            error->value = qorvelComn::ss(e.getMessage());
        return false;
    }
}
bool qvSQLComn::safeExecSql(const std::string& sql, commons::ByRefString* error) {
    return safeExecSql(Connection(), sql, error);
}

// An empty result means that the statement gave no row. Further rows are ignored, so a statement
// that can match several needs its own ordering to make the answer definite.
std::optional<bool> qvSQLComn::executeAndGetValue_Boolean(const Connection& connection,
                                                          const std::string& sql,
                                                          const std::string& column) {
    return readFirstRow<bool>(connection, sql, [&](qvSQLQuery& q) { return q.getBoolean(column); });
}
std::optional<double> qvSQLComn::executeAndGetValue_Double(const Connection& connection,
                                                           const std::string& sql,
                                                           const std::string& column) {
    return readFirstRow<double>(connection, sql,
                                [&](qvSQLQuery& q) { return q.getDouble(column); });
}
std::optional<int32_t> qvSQLComn::executeAndGetValue_Int(const Connection& connection,
                                                         const std::string& sql,
                                                         const std::string& column) {
    return readFirstRow<int32_t>(connection, sql, [&](qvSQLQuery& q) { return q.getInt(column); });
}
std::optional<int64_t> qvSQLComn::executeAndGetValue_Long(const Connection& connection,
                                                          const std::string& sql,
                                                          const std::string& column) {
    return readFirstRow<int64_t>(connection, sql, [&](qvSQLQuery& q) { return q.getLong(column); });
}
qvSQLComn::OptString qvSQLComn::executeAndGetValue_String(const Connection& connection,
                                                          const std::string& sql,
                                                          const std::string& column) {
    return readFirstRow<std::string>(connection, sql,
                                     [&](qvSQLQuery& q) { return q.getString(column); });
}

// The presence of the optional is the answer, not the bool inside it: the reader runs only when
// there is a first row, and no column is read.
bool qvSQLComn::execute_AreRecordsPresent(const Connection& connection, const std::string& sql) {
    return readFirstRow<bool>(connection, sql, [](qvSQLQuery&) { return true; }).has_value();
}

// Pieces are joined in the order the rows arrive, with no sorting here, so the statement must
// order by the part number. Rows "abc", "def", "g" give "abcdefg".
qvSQLComn::OptString qvSQLComn::getLongStringFromMultipleRows(const std::string& sql,
                                                              const std::string& column) {
    return readFirstRow<std::string>(Connection(), sql, [&](qvSQLQuery& q) {
        std::string joined;
        while (!q.isEOF()) {
            joined += q.getString(column);
            (void)q.next();
        }
        return joined;
    });
}

const cusTrilian& qvSQLComn::lockRecords(const Connection& connection, const std::string& sql) {
    return lockRecords(connection, sql, nullptr);
}

// The statement itself must ask for the locks, and for a refusal instead of a wait, since nothing
// here adds such a clause. Only a recognised lock conflict becomes trFalse; other database errors
// are passed on. The count is written only when the statement opens, so after trFalse it still
// holds its former value.
const cusTrilian& qvSQLComn::lockRecords(const Connection& connection, const std::string& sql,
                                         commons::ByRefInt* count) {
    qvSQLQuery query(connection);
    // The body returns a pointer because withQuery keeps the result in a local, and a reference
    // would be left pointing at that local. The trilian values are static objects, so the pointer
    // stays valid after the query is freed.
    return *withQuery(query, [&](qvSQLQuery& q) -> const cusTrilian* {
        const qvDatabaseType* kind = q.getDatabaseType();
        // A lock taken in auto-commit mode ends with its statement: success would be a lie.
        if (q.getDBConnection()->getAutoCommit())
            throw std::logic_error("lockRecords needs a connection in a transaction");
        // After a failed statement PostgreSQL refuses everything until the transaction ends:
        // each attempt gets a savepoint to go back to.
        const bool savepoint = kind == &qvDatabaseType::Postgres;
        if (savepoint)
            q.execSql("SAVEPOINT qv_lock_records");
        const cusTrilian* result = &cusTrilian::trFalse;
        try {
            q.open(sql, qvSQLQueryResultDynamics::Scrollable);
            result = q.isEOF() ? &cusTrilian::trOther : &cusTrilian::trTrue;
            const int32_t rows = q.getRecordCount();
            if (count)
                count->value = rows;
        } catch (const qvSQLException& e) {
            // An error that is not a lock conflict leaves without going back to the savepoint: on
            // PostgreSQL the transaction then stays failed and the caller must roll it back.
            if (!IsRecordOraLocked(kind, e.getMessage()))
                throw;
            result = &cusTrilian::trFalse;
            if (savepoint)
                q.execSql("ROLLBACK TO SAVEPOINT qv_lock_records");
        }
        // Needed on both outcomes, because PostgreSQL keeps a savepoint after rolling back to it.
        // Releasing it after a success keeps the row locks, which then last until the surrounding
        // transaction ends.
        if (savepoint)
            q.execSql("RELEASE SAVEPOINT qv_lock_records");
        return result;
    });
}

// Tries up to attempts times and pauses after each locked result, the last one included: 3
// attempts with waitMs 200 on rows that stay locked take at least 600 ms. With attempts of 0 or
// less the statement never runs and the answer is trFalse. The caller's transaction stays open
// during the pauses, along with any locks it already holds.
const cusTrilian& qvSQLComn::lockRecordsWithRetries(const Connection& connection,
                                                    const std::string& sql,
                                                    commons::ByRefInt* count, int32_t attempts,
                                                    int32_t waitMs) {
    for (int32_t i = 0; i < attempts; ++i) {
        const cusTrilian& result = lockRecords(connection, sql, count);
        // Compared by address, which works because lockRecords returns the static objects
        // themselves and not copies. Both trTrue and trOther end the loop, as waiting is of use
        // only for a locked record.
        if (&result != &cusTrilian::trFalse)
            return result;
        // A negative wait counts as none.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, waitMs)));
    }
    return cusTrilian::trFalse;
}

// A database error during the rollback is reported by the connection's own rollback and does not
// come out here. In auto-commit mode that call does nothing.
void qvSQLComn::rollbackSafe(qvSQLQuery* query) {
    if (!query)
        return;
    if (auto connection = query->getDBConnection())
        connection->rollback();
}

void qvSQLComn::safeFree(qvSQLQuery* query) {
    if (!query)
        return;
    try {
        query->free();
    } catch (...) {
        // The caller asked for a release that cannot fail.
    }
}

void qvSQLComn::safeFree(qvSQLInsert* insert) {
    if (!insert)
        return;
    try {
        insert->free();
    } catch (...) {
    }
}

// Moves forward from the current row and stops early at the end of the rows, so the caller must
// check isEOF before reading. With 5 rows left, skipping 2 leaves the query on the third, and
// skipping 9 leaves it at the end.
void qvSQLComn::skipRows(qvSQLQuery& query, int64_t rows) {
    if (rows <= 0 || query.isEOF())
        return;
    for (int64_t moved = 0; moved < rows && !query.isEOF(); ++moved)
        (void)query.next();
}

int64_t qvSQLComn::getNextValFromSequence(const Target& target, const std::string& sequence) {
    qvSQLQuery query(target);
    return withQuery(query, [&](qvSQLQuery& q) -> int64_t {
        // Built outside the inner try: a database kind without support raises std::logic_error to
        // the caller and is not turned into 0.
        SequenceSql text = getNextValSql(q.getDatabaseType(), sequence);
        try {
            q.open(text.sql, qvSQLQueryResultDynamics::Scrollable);
            return q.getLong(text.column);
        } catch (const qvSQLException& e) {
            qorvelComn::showInternalError("Error in getNextValfromSequence : " +
                                          qorvelComn::ss(e.getMessage()));
            // Callers must test for 0 before using the value as a key, since the failure is
            // reported but not thrown.
            return 0;
        }
    });
}

int64_t qvSQLComn::getNextValFromSequence(const std::string& sequence) {
    return getNextValFromSequence(Target(), sequence);
}

// An empty text inserts no row at all, so reading it back gives no value and not "". The pieces go
// in one by one with no transaction opened here; if a later insert fails, the earlier ones have
// already been executed, and undoing them is up to the caller's transaction.
void qvSQLComn::setLongStringIntoMultipleRows(qvSQLUpdate& update, const std::string& partColumn,
                                              const std::string& textColumn, int32_t pieceLength,
                                              std::string_view text) {
    if (pieceLength < 1)
        throw std::invalid_argument(
            "setLongStringIntoMultipleRows needs a piece length of 1 or more");
    size_t pos = 0;
    int32_t part = 0;
    while (pos < text.size()) {
        // Pieces are cut on code points, never inside a character.
        size_t end = pos;
        // The length counts code points while end counts bytes. With pieceLength 2, the text "aéb"
        // moves end from 0 to 1 to 3, so the first piece is the three bytes of "aé" and the second
        // is "b".
        for (int32_t i = 0; i < pieceLength && end < text.size(); ++i)
            (void)qorvelComn::utf8Next(text, end);
        insertPart(update, partColumn, textColumn, text.substr(pos, end - pos), ++part);
        pos = end;
    }
}

void qvSQLComn::insertPart(qvSQLUpdate& update, const std::string& partColumn,
                           const std::string& textColumn, std::string_view piece, int32_t part) {
    // Each piece gets its own clone, so the part number and text set below do not stay behind in
    // the caller's builder, and columns already set there are repeated in every row.
    std::unique_ptr<qvSQLUpdate> copy = update.doDeepClone();
    try {
        copy->setInt(partColumn, part);
        copy->setString(textColumn, std::string(piece));
        copy->doInsert();
    } catch (...) {
        copy->free();
        throw;
    }
    copy->free();
}

}  // namespace qorvel::sqllib
