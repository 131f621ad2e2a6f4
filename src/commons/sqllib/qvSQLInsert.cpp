/*
 * Collects column values as ready SQL text and sends them as one INSERT over a connection held
 * through gLink. The typed setters turn their value into text and end in setRaw, which keeps one
 * item per column; doInsert joins the items with insertSql and runs the result through execSql.
 * Setters that quote text or format a date need the connection's database type, so they must run
 * before free.
 */
#include "commons/sqllib/qvSQLInsert.h"

#include "commons/ByRefDouble.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/sqllib/qvSQLComn.h"
#include "commons/sqllib/qvSQLSettings.h"
#include "commons/sqllib/qvSQLText.h"

namespace qorvel::sqllib {

namespace qorvelComn = commons::qorvelComn;

qvSQLInsert::qvSQLInsert(std::shared_ptr<qvSQLConnection> connection, std::string tableName)
    : gTableName(std::move(tableName)) {
    // The link records this object as an owner. If acquire throws, the destructor does not run,
    // and the link holds no connection that would need returning.
    gLink.acquire(this, std::move(connection), nullptr);
}

qvSQLInsert::qvSQLInsert(std::shared_ptr<qvSQLConnectionTarget> target, std::string tableName)
    : gTableName(std::move(tableName)) {
    gLink.acquire(this, nullptr, std::move(target));
}

qvSQLInsert::qvSQLInsert(std::string tableName) : gTableName(std::move(tableName)) {
    gLink.acquire(this, nullptr, nullptr);
}

qvSQLInsert::~qvSQLInsert() {
    gLink.releaseOnDestruction();
}

void qvSQLInsert::free() {
    gLink.release(true);
}

std::shared_ptr<qvSQLConnectionTarget> qvSQLInsert::getTarget() const {
    // Throws std::logic_error after free, and so does getDatabaseType, which calls this.
    return gLink.require().getTarget();
}

const qvDatabaseType* qvSQLInsert::getDatabaseType() const {
    auto target = getTarget();
    return target ? target->getDatabaseType() : nullptr;
}

// The text goes into the statement unchanged, so a direct caller must quote it. At most one stored
// item can match, since earlier calls removed their own duplicates.
void qvSQLInsert::setRaw(const std::string& column, OptString sql) {
    for (auto it = gDataItemHolder.begin(); it != gDataItemHolder.end(); ++it) {
        if (qorvelComn::equalsIgnoreCase(it->gFieldName, column)) {
            gDataItemHolder.erase(it);
            // The erase invalidates the iterator, so the loop must stop here.
            break;
        }
    }
    gDataItemHolder.push_back({column, std::move(sql)});
}

void qvSQLInsert::setString(const std::string& column, const OptString& value) {
    // The database type is looked up just for a present value; an absent one becomes NULL without
    // touching the connection.
    setRaw(column,
           value ? OptString(quotedSqlLiteral(getDatabaseType(), *value, false)) : std::nullopt);
}
void qvSQLInsert::setString(const std::string& column, const OptString& value, int32_t maximum) {
    // The limit is applied before quoting, so quote characters added to the literal do not count
    // against it.
    setString(column, qorvelComn::limitSize(maximum, value));
}
void qvSQLInsert::setNString(const std::string& column, const OptString& value) {
    setRaw(column,
           value ? OptString(quotedSqlLiteral(getDatabaseType(), *value, true)) : std::nullopt);
}
void qvSQLInsert::setNString(const std::string& column, const OptString& value, int32_t maximum) {
    setNString(column, qorvelComn::limitSize(maximum, value));
}
void qvSQLInsert::setBoolean(const std::string& column, bool value) {
    // Stored as the letter T or F, which qvSQLQuery::getBoolean reads back.
    setString(column, std::string(value ? "T" : "F"));
}
void qvSQLInsert::setDate(const std::string& column, std::optional<int64_t> epochMs) {
    // Zero counts as no date and is written NULL, matching qvSQLQuery::getDate, which returns 0
    // for NULL.
    if (!epochMs || *epochMs == 0)
        setRaw(column, std::nullopt);
    else
        setRaw(column, qvSQLComn::GenerateSqlForOraDateTimeClause(getDatabaseType(), *epochMs));
}
void qvSQLInsert::setDouble(const std::string& column, double value) {
    setRaw(column, commons::javaDoubleText(value));
}
void qvSQLInsert::setFloat(const std::string& column, float value) {
    // The float has its own conversion: widened to double first, 0.1f would read
    // 0.10000000149011612.
    setRaw(column, commons::javaFloatText(value));
}
void qvSQLInsert::setInt(const std::string& column, int32_t value) {
    setRaw(column, std::to_string(value));
}
void qvSQLInsert::setLong(const std::string& column, int64_t value) {
    setRaw(column, std::to_string(value));
}
void qvSQLInsert::setEmptyBlob(const std::string& column) {
    // Passed as raw text because it is a function call; quoted, it would be stored as a string.
    setRaw(column, "EMPTY_BLOB()");
}
void qvSQLInsert::setEmptyClob(const std::string& column) {
    setRaw(column, "EMPTY_CLOB()");
}

std::string qvSQLInsert::insertSql() const {
    std::string columns, values;
    for (size_t i = 0; i < gDataItemHolder.size(); ++i) {
        if (i > 0) {
            columns += ',';
            values += ',';
        }
        columns += gDataItemHolder[i].gFieldName;
        // With id set to 7 and name absent on table T, the result is INSERT INTO T (id,name)
        // VALUES (7,NULL).
        values += gDataItemHolder[i].gData ? *gDataItemHolder[i].gData : std::string("NULL");
    }
    return "INSERT INTO " + gTableName + " (" + columns + ") VALUES (" + values + ")";
}

bool qvSQLInsert::doInsert() {
    const std::string sql = insertSql();
    if (qvSQLSettings::getObj()->gDebugDisplayAllSqls)
        qorvelComn::debugMessage("Sql stat in IQ is '" + sql + "'");
    // The items are kept afterwards, so a second call inserts the same values again unless setters
    // changed them.
    execSql(sql);
    return true;
}

void qvSQLInsert::execSql(const std::string& sql) {
    qvSQLConnection& connection = gLink.require();
    std::unique_ptr<qvSQLStatement> statement;
    try {
        statement =
            connection.getRawConnection().createStatement(TYPE_FORWARD_ONLY, CONCUR_READ_ONLY);
    } catch (const qvSQLException& e) {
        qorvelComn::showInternalError("Error creating statement in qvSQLInsert.open:" +
                                      qorvelComn::ss(e.getMessage()));
        throw;
    }
    try {
        gNoOfRecordsAffected = statement->executeUpdate(sql);
        connection.setLastUsed(true);
    } catch (const qvSQLException& e) {
        qorvelComn::showInternalError("Exception occurred:\"" + qorvelComn::ss(e.getMessage()) +
                                          "\" while running Sql:" + sql,
                                      e);
        // The statement is released on this path too.
        try {
            // The close has its own try block so that a second failure cannot replace the first;
            // the throw below still raises the original error.
            statement->close();
        } catch (const qvSQLException&) {
        }
        throw;
    }
    try {
        // The row count is already known here, so a failing close does not turn a successful
        // INSERT into an error.
        statement->close();
    } catch (const qvSQLException&) {
    }
}

}  // namespace qorvel::sqllib
