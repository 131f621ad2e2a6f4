/*
 * Collects column values as ready SQL text, keyed by normalized column name, and turns them into
 * an UPDATE or INSERT on the connection that gLink holds. The typed setters convert a value and
 * pass it to setRaw, which checks it and stores it with a flag telling key columns from the rest.
 * The do methods have updateSql or insertSql build a statement from that map, then execSql runs it
 * and keeps the row count. The map survives execution, so doPut can use the same values for both
 * kinds of statement.
 */
#include "commons/sqllib/qvSQLUpdate.h"

#include "commons/ByRefDouble.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/sqllib/qvSQLComn.h"
#include "commons/sqllib/qvSQLSettings.h"
#include "commons/sqllib/qvSQLText.h"

#include <stdexcept>

namespace qorvel::sqllib {

namespace qorvelComn = commons::qorvelComn;

qvSQLUpdate::qvSQLUpdate(std::shared_ptr<qvSQLConnection> connection, std::string tableName,
                         KeyList& primaryKeys)
    : gTableName(std::move(tableName)) {
    construct(std::move(connection), primaryKeys);
}

qvSQLUpdate::qvSQLUpdate(std::shared_ptr<qvSQLConnectionTarget> target, std::string tableName,
                         KeyList& primaryKeys)
    : gTableName(std::move(tableName)), gTarget(std::move(target)) {
    construct(nullptr, primaryKeys);
}

qvSQLUpdate::qvSQLUpdate(std::string tableName, KeyList& primaryKeys)
    : gTableName(std::move(tableName)) {
    construct(nullptr, primaryKeys);
}

// Takes over a complete state, as doDeepClone needs. The key names are neither checked nor
// normalized here, so they must be non-null and already in the form sqlColumnName gives, because
// updateSql looks them up as they are. A null map becomes an empty one.
qvSQLUpdate::qvSQLUpdate(std::shared_ptr<qvSQLConnectionTarget> target,
                         std::shared_ptr<qvSQLConnection> connection, std::string tableName,
                         KeyList primaryKeys, EntryMap entries, bool strictMode,
                         bool allowFullTableUpdate, char16_t specifiedOperation,
                         bool allowRepeatableSetOfFields)
    : gTableName(std::move(tableName)),
      gPrimaryKeyList(std::move(primaryKeys)),
      gDataItemHolderMap(std::move(entries)),
      gTarget(std::move(target)),
      gStrictMode(strictMode),
      gAllowRepeatableSetOfFields(allowRepeatableSetOfFields),
      gAllowFullTableUpdate(allowFullTableUpdate),
      gSpecifiedOperation(specifiedOperation) {
    if (!gDataItemHolderMap)
        gDataItemHolderMap = std::make_shared<EntryMap::element_type>();
    gLink.acquire(this, std::move(connection), gTarget);
}

// Rewrites the key names in the caller's own list: " id" becomes "ID", the form under which setRaw
// stores columns. A null list means that no keys are declared; a null name in it throws.
void qvSQLUpdate::construct(std::shared_ptr<qvSQLConnection> connection, KeyList& primaryKeys) {
    gDataItemHolderMap = std::make_shared<EntryMap::element_type>();
    if (primaryKeys) {
        for (auto& name : *primaryKeys) {
            if (!name)
                throw std::logic_error("Null value in pklist");
            name = sqlColumnName(*name);
        }
    }
    gPrimaryKeyList = primaryKeys;
    // Taken last, so a null key name throws before there is a connection to give back; the
    // destructor does not run for an object whose constructor threw.
    gLink.acquire(this, std::move(connection), gTarget);
}

qvSQLUpdate::~qvSQLUpdate() {
    gLink.releaseOnDestruction();
}

void qvSQLUpdate::free() {
    gLink.release(true);
}

// Asks the connection rather than gTarget, which the constructor taking just a connection does not
// fill.
std::shared_ptr<qvSQLConnectionTarget> qvSQLUpdate::getTarget() const {
    return gLink.require().getTarget();
}

const qvDatabaseType* qvSQLUpdate::getDatabaseType() const {
    auto target = getTarget();
    return target ? target->getDatabaseType() : nullptr;
}

// ---- set operations ----

void qvSQLUpdate::setRaw(const std::string& column, OptString sql, bool primaryKey) {
    const std::string name = sqlColumnName(column);
    // With a declared key list, a setPK call must name one of its columns. Without a list, any
    // column may serve as a key.
    if (primaryKey && gPrimaryKeyList) {
        bool listed = false;
        for (const auto& key : *gPrimaryKeyList)
            listed = listed || (key && *key == name);
        if (!listed)
            throw std::logic_error("Field " + name + " is not defined as a" +
                                   " primary key at the constructor but uses a setPK call.");
    }
    // Entries are const and get replaced, not edited, which lets a clone's map share them.
    auto entry =
        std::make_shared<const qvSQLUpdateEntry>(qvSQLUpdateEntry{std::move(sql), primaryKey});
    // The latest value wins: setInt("id ", 1) and then setInt("ID", 2) leave one entry ID with
    // "2". The replacement comes before the duplicate check, so the new value is in the map even
    // when strict mode throws.
    auto [it, inserted] = gDataItemHolderMap->insert_or_assign(name, std::move(entry));
    (void)it;
    if (inserted || gAllowRepeatableSetOfFields)
        return;
    const std::string message = "Field " + column + " is being set more than once" +
                                " when updating fields of table " + gTableName;
    if (gStrictMode)
        throw std::logic_error(message);
    qorvelComn::iwarn(message);
}

// A missing value becomes the bare keyword null; an empty text still becomes a quoted literal.
std::string qvSQLUpdate::stringText(const OptString& value, bool national) const {
    if (!value)
        return "null";
    return quotedSqlLiteral(getDatabaseType(), *value, national);
}

std::string qvSQLUpdate::dateText(std::optional<int64_t> epochMs) const {
    // 0 is the no-date value, as in qvSQLQuery::getDate, so the first millisecond of the epoch
    // cannot be stored.
    if (!epochMs || *epochMs == 0)
        return "null";
    return qvSQLComn::GenerateSqlForOraDateTimeClause(getDatabaseType(), *epochMs);
}

void qvSQLUpdate::setString(const std::string& column, const OptString& value) {
    setRaw(column, stringText(value, false), false);
}
// The limit is applied before quoting, so it concerns the text itself, and the cut cannot fall
// inside an escape sequence.
void qvSQLUpdate::setString(const std::string& column, const OptString& value, int32_t maximum) {
    setString(column, qorvelComn::limitSize(maximum, value));
}
void qvSQLUpdate::setNString(const std::string& column, const OptString& value) {
    setRaw(column, stringText(value, true), false);
}
void qvSQLUpdate::setNString(const std::string& column, const OptString& value, int32_t maximum) {
    setNString(column, qorvelComn::limitSize(maximum, value));
}
// The code point is encoded as UTF-8 and then quoted like any string, so a quote character gets
// escaped too.
void qvSQLUpdate::setChar(const std::string& column, char32_t value) {
    std::string text;
    qorvelComn::appendUtf8(text, value);
    setRaw(column, stringText(text, false), false);
}
// Stored as the letters that qvSQLQuery::getBoolean reads back: "T" is true, "F" is not.
void qvSQLUpdate::setBoolean(const std::string& column, bool value) {
    setRaw(column, value ? "'T'" : "'F'", false);
}
void qvSQLUpdate::setInt(const std::string& column, int32_t value) {
    setRaw(column, std::to_string(value), false);
}
void qvSQLUpdate::setLong(const std::string& column, int64_t value) {
    setRaw(column, std::to_string(value), false);
}
void qvSQLUpdate::setFloat(const std::string& column, float value) {
    setRaw(column, commons::javaFloatText(value), false);
}
void qvSQLUpdate::setDouble(const std::string& column, double value) {
    setRaw(column, commons::javaDoubleText(value), false);
}
void qvSQLUpdate::setDate(const std::string& column, std::optional<int64_t> epochMs) {
    setRaw(column, dateText(epochMs), false);
}
void qvSQLUpdate::setNull(const std::string& column) {
    setRaw(column, "null", false);
}
// Written without quotes because the database must evaluate it as a function call, not store it as
// text.
void qvSQLUpdate::setEmptyBlob(const std::string& column) {
    setRaw(column, "EMPTY_BLOB()", false);
}
void qvSQLUpdate::setEmptyClob(const std::string& column) {
    setRaw(column, "EMPTY_CLOB()", false);
}
// The setPK family produces the same text as the plain setters; the flag alone moves the column
// from SET to the WHERE clause of an UPDATE. An INSERT treats both alike.
void qvSQLUpdate::setPKString(const std::string& column, const OptString& value) {
    setRaw(column, stringText(value, false), true);
}
void qvSQLUpdate::setPKString(const std::string& column, const OptString& value, int32_t maximum) {
    setPKString(column, qorvelComn::limitSize(maximum, value));
}
void qvSQLUpdate::setPKNString(const std::string& column, const OptString& value) {
    setRaw(column, stringText(value, true), true);
}
void qvSQLUpdate::setPKNString(const std::string& column, const OptString& value, int32_t maximum) {
    setPKNString(column, qorvelComn::limitSize(maximum, value));
}
void qvSQLUpdate::setPKChar(const std::string& column, char32_t value) {
    std::string text;
    qorvelComn::appendUtf8(text, value);
    setRaw(column, stringText(text, false), true);
}
void qvSQLUpdate::setPKInt(const std::string& column, int32_t value) {
    setRaw(column, std::to_string(value), true);
}
void qvSQLUpdate::setPKLong(const std::string& column, int64_t value) {
    setRaw(column, std::to_string(value), true);
}
void qvSQLUpdate::setPKDate(const std::string& column, std::optional<int64_t> epochMs) {
    setRaw(column, dateText(epochMs), true);
}

// ---- statements ----

std::string qvSQLUpdate::updateSql(const OptString& where, bool usePrimaryKeys) {
    // Key columns become conditions and the others assignments. With table T, setPKInt("id", 7),
    // setInt("qty", 5) and the extra condition "A>1", the result is UPDATE T SET QTY=5 WHERE ID=7
    // AND (A>1).
    if (gSpecifiedOperation == u'I')
        throw std::logic_error("Invalid operation - only insert is allowed");
    std::string sql = "UPDATE " + gTableName + " SET ";
    std::string conditions;
    bool anyAssignment = false;
    for (const auto& [name, entry] : *gDataItemHolderMap) {
        const std::string& value = entry->gValue ? *entry->gValue : std::string("null");
        if (entry->gIsPrimaryKey) {
            // Without key conditions a key column is left out altogether; it does not turn into an
            // assignment.
            if (!usePrimaryKeys)
                continue;
            if (!conditions.empty())
                conditions += " AND ";
            conditions += name + "=" + value;
        } else {
            if (anyAssignment)
                sql += ',';
            sql += name + "=" + value;
            anyAssignment = true;
        }
    }
    bool whereWritten = false;
    if (!conditions.empty()) {
        sql += " WHERE " + conditions;
        whereWritten = true;
    }
    if (where && !where->empty()) {
        sql += whereWritten ? " AND " : " WHERE ";
        // The parentheses keep an OR in the caller's condition from widening the match: ID=7 AND
        // (A=1 OR B=2) still touches only key 7.
        sql += "(" + *where + ")";
        whereWritten = true;
    }
    if (!anyAssignment)
        throw std::logic_error("Update does not set any non-primary-key fields.");
    // Stops an UPDATE that would change each row of the table, unless the object was told to allow
    // it.
    if (!whereWritten && !gAllowFullTableUpdate)
        throw std::logic_error("No primary keys or WHERE clause specified.");
    // Each declared key must have been given through setPK. With a two-column key and just one
    // column set, the UPDATE could hit several rows; this check throws instead.
    if (usePrimaryKeys && gPrimaryKeyList) {
        for (const auto& key : *gPrimaryKeyList) {
            auto it = gDataItemHolderMap->find(*key);
            if (it == gDataItemHolderMap->end())
                throw std::logic_error("Field " + *key + " of the primary key has not been set");
            if (!it->second->gIsPrimaryKey)
                throw std::logic_error("Field " + *key + " is a primary key but" +
                                       " regular set was called, not setPK.");
        }
    }
    return sql;
}

std::string qvSQLUpdate::insertSql() {
    if (gSpecifiedOperation == u'U')
        throw std::logic_error("Invalid operation - only update is allowed");
    std::string columns, values;
    // Names and values grow in the same pass, so their positions match whatever order the map
    // yields.
    for (const auto& [name, entry] : *gDataItemHolderMap) {
        if (!columns.empty()) {
            columns += ',';
            values += ',';
        }
        columns += name;
        values += entry->gValue ? *entry->gValue : std::string("null");
    }
    return "INSERT INTO " + gTableName + " (" + columns + ") VALUES (" + values + ")";
}

// Runs one statement and keeps its row count. After a failure the count of the previous successful
// statement remains, so read it only when no exception came.
void qvSQLUpdate::execSql(const std::string& sql) {
    if (qvSQLSettings::getObj()->gDebugDisplayAllSqls)
        qorvelComn::debugMessage("Sql stat in IQ is '" + sql + "'");
    qvSQLConnection& connection = gLink.require();
    auto statement =
        connection.getRawConnection().createStatement(TYPE_FORWARD_ONLY, CONCUR_READ_ONLY);
    try {
        gNoOfRecordsAffected = statement->executeUpdate(sql);
        connection.setLastUsed(true);
    } catch (...) {
        // An SQL error from closing is dropped here so that the caller sees the one that made the
        // statement fail.
        try {
            statement->close();
        } catch (const qvSQLException&) {
        }
        throw;
    }
    // The change has already been executed, so an SQL error from closing must not make it look
    // failed.
    try {
        statement->close();
    } catch (const qvSQLException&) {
    }
}

void qvSQLUpdate::doUpdate() {
    execSql(updateSql(std::nullopt, true));
}
void qvSQLUpdate::doUpdate(const OptString& where) {
    execSql(updateSql(where, true));
}
// The caller's condition alone selects the rows. If it is null or empty, updateSql throws unless
// full-table updates are allowed.
void qvSQLUpdate::doUpdate_DontUsePKListWhereClause(const OptString& where) {
    execSql(updateSql(where, false));
}
void qvSQLUpdate::doInsert() {
    execSql(insertSql());
}

void qvSQLUpdate::doInsertOrUpdate(const OptString& where) {
    switch (gSpecifiedOperation) {
        case u' ':
            throw std::logic_error("No operation was specified");
        case u'I':
            doInsert();
            return;
        case u'U':
            doUpdate(where);
            return;
        // The full constructor accepts any character as the operation, so an unknown one is caught
        // here.
        default:
            throw std::logic_error("Internal error - invalid operation value");
    }
}

void qvSQLUpdate::doPut() {
    doPut(std::nullopt);
}

void qvSQLUpdate::doPut(const OptString& where) {
    // Needs the operation left blank, because it may run both statements, and updateSql and
    // insertSql each refuse the opposite fixed operation.
    if (gSpecifiedOperation != u' ')
        throw std::logic_error("Operation was specified - cannot execute doPut");
    int32_t attempts = 0;
    // A concurrent insert of the same key may win the race between our UPDATE and INSERT.
    while (attempts < 3) {
        // With no matching row the UPDATE counts 0 and the INSERT follows. If another session
        // inserted the key meanwhile, the INSERT fails and the next round's UPDATE finds that row.
        // A where condition that excludes an existing row can bring the same key violation in each
        // round, ending in the exception below.
        doUpdate(where);
        if (gNoOfRecordsAffected > 0)
            return;
        try {
            doInsert();
            return;
        } catch (const qvSQLException& e) {
            // Just an error recognized as a key violation leads to another round; other SQL errors
            // go straight to the caller.
            if (!qvSQLComn::IsKeyViolation(&qvDatabaseType::Oracle, e.getMessage()))
                throw;
        }
        ++attempts;
    }
    qorvelComn::ierr("Error while executing doPut. Tried " + std::to_string(attempts) +
                     " then gave up");
    throw std::logic_error("Unable to doPut on record");
}

std::unique_ptr<qvSQLUpdate> qvSQLUpdate::doDeepClone() {
    // Copies the map but not the entries, so later set calls on either object leave the other's
    // values alone. The clone is given the same connection, so its statements run in the same
    // session.
    auto entries = std::make_shared<EntryMap::element_type>(*gDataItemHolderMap);
    return std::make_unique<qvSQLUpdate>(gTarget, gLink.connection(), gTableName, gPrimaryKeyList,
                                         std::move(entries), gStrictMode, gAllowFullTableUpdate,
                                         gSpecifiedOperation, gAllowRepeatableSetOfFields);
}

}  // namespace qorvel::sqllib
