/*
 * Runs SQL over a connection held through gLink and gives access to the rows of the latest query.
 * open closes what was there, creates a statement, executes it and steps to the first row; next,
 * first and gotoRecordForRowNo then move the cursor and keep gIsEOF in step. The getters read the
 * current row and mostly answer a missing result set with a neutral value. The safe variants turn
 * SQL errors into a false or null result with an optional message. A registry at the end creates
 * query objects by class name.
 */
#include "commons/sqllib/qvSQLQuery.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qvLifetime.h"
#include "commons/qvThreadSafety.h"
#include "commons/sqllib/qvSQLComn.h"
#include "commons/sqllib/qvSQLSettings.h"

#include <map>
#include <stdexcept>

namespace qorvel::sqllib {

namespace qorvelComn = commons::qorvelComn;

qvSQLQuery::qvSQLQuery() {
    gLink.acquire(this, nullptr, nullptr);
}

qvSQLQuery::qvSQLQuery(std::shared_ptr<qvSQLConnection> connection) {
    gLink.acquire(this, std::move(connection), nullptr);
}

qvSQLQuery::qvSQLQuery(std::shared_ptr<qvSQLConnectionTarget> target) {
    gLink.acquire(this, nullptr, std::move(target));
}

qvSQLQuery::~qvSQLQuery() {
    try {
        // The result set and statement are closed before the connection goes back, since the pool
        // may then hand it to another owner.
        close();
    } catch (...) {
        // Closing on destruction: nothing is left to tell the caller.
    }
    gLink.releaseOnDestruction();
}

void qvSQLQuery::free() {
    // After this the link is empty, so open and execSql throw std::logic_error, and the destructor
    // has nothing left to return.
    close();
    gLink.release(true);
}

void qvSQLQuery::close() {
    // The result set depends on its statement, so it is closed first. Each pointer is reset even
    // when its close raises an SQL error, which makes a repeated call harmless.
    if (gResultSet) {
        try {
            gResultSet->close();
        } catch (const qvSQLException&) {
            // Errors of a close are of no use to the caller.
        }
        gResultSet.reset();
    }
    if (gStatement) {
        try {
            gStatement->close();
        } catch (const qvSQLException&) {
        }
        gStatement.reset();
    }
    gNoOfRecordsAffected = 0;
    gIsEOF = false;
}

bool qvSQLQuery::open(const std::string& sql) {
    return open(sql, false);
}

bool qvSQLQuery::open(const std::string& sql, bool driverDefault) {
    return open(sql, driverDefault ? qvSQLQueryResultDynamics::DriverDefault
                                   : qvSQLQueryResultDynamics::Scrollable);
}

bool qvSQLQuery::open(const std::string& sql, qvSQLQueryResultDynamics mode) {
    // One object has one result set at a time, so the previous one ends here, even if the new
    // query then fails.
    close();
    qvSQLConnection& connection = gLink.require();
    qvSQLRawConnection& raw = connection.getRawConnection();
    switch (mode) {
        case qvSQLQueryResultDynamics::DriverDefault:
            gStatement = raw.createStatement();
            break;
        case qvSQLQueryResultDynamics::Scrollable:
            // This mode asks for a cursor that can move both ways, which first, gotoRecordForRowNo
            // and getRecordCount rely on.
            gStatement = raw.createStatement(TYPE_SCROLL_INSENSITIVE, CONCUR_READ_ONLY);
            break;
        case qvSQLQueryResultDynamics::LargeResultset:
            gStatement = raw.createStatement(TYPE_FORWARD_ONLY, CONCUR_READ_ONLY);
            gStatement->setFetchDirection(FETCH_FORWARD);
            // Rows come from the server a hundred at a time instead of all at once.
            gStatement->setFetchSize(100);
            break;
    }
    if (qvSQLSettings::getObj()->gDebugDisplayAllSqls)
        qorvelComn::debugMessage("open:" + sql);
    try {
        gResultSet = gStatement->executeQuery(sql);
        connection.setLastUsed(true);
    } catch (const qvSQLException& e) {
        reportFailure(e, sql);
        throw;
    }
    // The cursor is already on the first row after open, so a loop reads while isEOF is false and
    // calls next at its end; calling next first would skip a row. With no rows, open still returns
    // true and isEOF is true at once.
    gIsEOF = !gResultSet->next();
    return true;
}

bool qvSQLQuery::execSql(const std::string& sql) {
    // This also sets the affected count back to 0, so a failed statement does not leave the count
    // of an earlier one. Rows of an earlier open are gone as well.
    close();
    qvSQLConnection& connection = gLink.require();
    gStatement = connection.getRawConnection().createStatement();
    if (qvSQLSettings::getObj()->gDebugDisplayAllSqls)
        qorvelComn::debugMessage("Exec:" + sql);
    try {
        gNoOfRecordsAffected = gStatement->executeUpdate(sql);
        connection.setLastUsed(true);
    } catch (const qvSQLException& e) {
        // The failed statement is released at once rather than left to the next close.
        gStatement.reset();
        reportFailure(e, sql);
        throw;
    }
    try {
        // The update has already run, so an error from closing its statement is dropped instead of
        // being reported as a failed execution.
        gStatement->close();
    } catch (const qvSQLException&) {
    }
    gStatement.reset();
    return true;
}

// A record lock conflict goes to the debug output, other errors to the internal-error output. This
// method just reports; its callers rethrow.
void qvSQLQuery::reportFailure(const qvSQLException& e, const std::string& sql) {
    const std::string message = qorvelComn::ss(e.getMessage());
    if (qvSQLComn::IsRecordOraLocked(getDatabaseType(), e.getMessage()))
        qorvelComn::deb("Exception occurred (record locking) (Reraised):\"" + message +
                        "\" while running Sql:" + sql);
    else
        qorvelComn::showInternalError(
            "Exception occurred (Reraised):\"" + message + "\" while running Sql:" + sql, e);
}

bool qvSQLQuery::next() {
    // A missing result set is reported and answered with false, so a loop on next ends instead of
    // throwing, unlike first and gotoRecordForRowNo.
    if (!gResultSet) {
        qorvelComn::showInternalError("qvSQLQuery.next was called when there was no resultset");
        qorvelComn::printCurrentStackTrace();
        return false;
    }
    bool moved = gResultSet->next();
    gIsEOF = !moved;
    return moved;
}

void qvSQLQuery::first() {
    if (!gResultSet) {
        gIsEOF = true;
        const char* text = "qvSQLQuery.first was called when ResultSet was null";
        qorvelComn::showInternalError(text);
        throw qvSQLException(text);
    }
    // When there is no first row the driver's false becomes gIsEOF = true, the same sign an empty
    // open gives.
    gIsEOF = !gResultSet->first();
}

void qvSQLQuery::gotoRecordForRowNo(int32_t row) {
    if (!gResultSet) {
        gIsEOF = true;
        const char* text = "qvSQLQuery.gotoRecord was called when ResultSet was null";
        qorvelComn::showInternalError(text);
        throw qvSQLException(text);
    }
    // A row that cannot be reached shows up through isEOF, so callers should test that after the
    // move.
    gIsEOF = !gResultSet->absolute(row);
}

bool qvSQLQuery::isEOF() {
    if (!gResultSet) {
        qorvelComn::showInternalError("qvSQLQuery.isEOF was called when there was no resultset");
        // Answering true lets a read loop end when no query is open.
        return true;
    }
    return gIsEOF;
}

// Counts by jumping to the last row and reading its number, then going back. With 5 rows and the
// cursor on row 2, current is 2, count becomes 5 and absolute(2) restores the position. It needs a
// result set that can scroll.
int32_t qvSQLQuery::getRecordCount() {
    if (!gResultSet)
        throw qvSQLException("qvSQLQuery.getRecordCount was called for a closed query.");
    const int32_t current = gResultSet->getRow();
    (void)gResultSet->last();
    const int32_t count = gResultSet->getRow();
    // Row numbers start at 1, so 0 means the cursor was on no row and there is none to go back to.
    if (current > 0)
        (void)gResultSet->absolute(current);
    return count;
}

int32_t qvSQLQuery::getColumnCount() {
    // The column information methods throw on a closed query instead of returning a neutral value.
    if (!gResultSet)
        throw qvSQLException("qvSQLQuery.getColumnCount was called for a closed query.");
    return gResultSet->getMetaData().getColumnCount();
}

std::string qvSQLQuery::getColumnName(int32_t column) {
    if (!gResultSet)
        throw qvSQLException("qvSQLQuery.getColumnName was called for a closed query.");
    return gResultSet->getMetaData().getColumnName(column);
}

int32_t qvSQLQuery::getColumnType(int32_t column) {
    if (!gResultSet)
        throw qvSQLException("qvSQLQuery.getColumnType was called for a closed query.");
    return static_cast<int32_t>(gResultSet->getMetaData().getColumnType(column));
}

// Common entry of the value getters: a missing result set is reported under the getter's name and
// comes back as null, and the getter then picks its own neutral value.
qvSQLResultSet* qvSQLQuery::resultFor(const char* operation) {
    if (!gResultSet)
        qorvelComn::showInternalError(std::string("qvSQLQuery.") + operation +
                                      " was called when ResultSet was null");
    return gResultSet.get();
}

std::string qvSQLQuery::getString(const std::string& column) {
    auto* rs = resultFor("getString");
    // NULL and a missing result set both read as empty text; use isNull to tell NULL from an empty
    // value.
    return rs ? rs->getString(column).value_or("") : std::string();
}

// Returns the first UTF-16 unit of the text, or a blank for NULL, empty text or no result set.
char16_t qvSQLQuery::getChar(const std::string& column) {
    auto* rs = resultFor("getString");
    if (!rs)
        return u' ';
    auto text = rs->getString(column);
    if (!text || text->empty())
        return u' ';
    size_t pos = 0;
    char32_t cp = qorvelComn::utf8Next(*text, pos);
    // A character above U+FFFF needs two units and just the high surrogate fits the result: for
    // U+1F600, 0xF600 >> 10 is 0x3D, which gives 0xD83D.
    if (cp >= 0x10000)
        return static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    return static_cast<char16_t>(cp);
}

bool qvSQLQuery::getBoolean(const std::string& column) {
    const std::string text = getString(column);
    // The whole text must be that one letter, so "Yes" is false, and so is NULL, which getString
    // turns into empty text.
    return text == "T" || text == "t" || text == "Y" || text == "y";
}

bool qvSQLQuery::isNull(const std::string& column) {
    // Raises std::logic_error rather than qvSQLException, so a handler for SQL errors does not
    // catch it.
    if (!gResultSet)
        throw std::logic_error("qvSQLQuery.isNull was called when ResultSet was null");
    return !gResultSet->getString(column).has_value();
}

int8_t qvSQLQuery::getByte(const std::string& column) {
    auto* rs = resultFor("getByte");
    // The 0 for a missing result set looks like a stored zero; the report from resultFor is the
    // sole difference. The other numeric getters behave the same way.
    return rs ? rs->getByte(column) : 0;
}

int32_t qvSQLQuery::getInt(const std::string& column) {
    auto* rs = resultFor("getInt");
    return rs ? rs->getInt(column) : 0;
}

int64_t qvSQLQuery::getLong(const std::string& column) {
    auto* rs = resultFor("getLong");
    return rs ? rs->getLong(column) : 0;
}

float qvSQLQuery::getFloat(const std::string& column) {
    auto* rs = resultFor("getFloat");
    return rs ? rs->getFloat(column) : 0.0f;
}

double qvSQLQuery::getDouble(const std::string& column) {
    auto* rs = resultFor("getDouble");
    return rs ? rs->getDouble(column) : 0.0;
}

std::optional<std::vector<uint8_t>> qvSQLQuery::getBytes(const std::string& column) {
    auto* rs = resultFor("getBytes");
    // No value can mean a missing result set as well as whatever the driver returns as absent;
    // getBlob and getClob share this.
    return rs ? rs->getBytes(column) : std::nullopt;
}

int64_t qvSQLQuery::getDate(const std::string& column) {
    auto* rs = resultFor("getDate");
    // NULL becomes 0, which qvSQLInsert::setDate writes back as NULL, so an absent date survives a
    // round trip.
    return rs ? rs->getTimestamp(column).value_or(0) : 0;
}

std::shared_ptr<qvSQLBlob> qvSQLQuery::getBlob(const std::string& column) {
    auto* rs = resultFor("getBlob");
    return rs ? rs->getBlob(column) : nullptr;
}

std::optional<std::string> qvSQLQuery::getClob(const std::string& column) {
    auto* rs = resultFor("getClob");
    return rs ? rs->getClob(column) : std::nullopt;
}

std::shared_ptr<qvSQLConnectionTarget> qvSQLQuery::getTarget() const {
    return gLink.require().getTarget();
}

const qvDatabaseType* qvSQLQuery::getDatabaseType() const {
    auto target = getTarget();
    // Null when the connection has no target, so callers must expect a missing type.
    return target ? target->getDatabaseType() : nullptr;
}

bool qvSQLQuery::safeExecSql(const std::string& sql, commons::ByRefString* holder) {
    try {
        // Just SQL errors are turned into false; the std::logic_error raised after free still
        // reaches the caller. The holder is written on failure alone, so an old message stays in
        // it after a success.
        return execSql(sql);
    } catch (const qvSQLException& e) {
        if (holder)
            holder->value = qorvelComn::ss(e.getMessage());
        return false;
    }
}

bool qvSQLQuery::safeNext(commons::ByRefString* holder) {
    try {
        // False means either the end of the rows or an error. Clear the holder before the call to
        // tell them apart, since it is written just for an error.
        return next();
    } catch (const qvSQLException& e) {
        if (holder)
            holder->value = qorvelComn::ss(e.getMessage());
        return false;
    }
}

bool qvSQLQuery::safeOpen(const std::string& sql, commons::ByRefString* holder) {
    try {
        // Uses the scrollable mode of the one-argument open. True means that the query ran, not
        // that it found rows.
        return open(sql);
    } catch (const qvSQLException& e) {
        if (holder)
            holder->value = qorvelComn::ss(e.getMessage());
        return false;
    }
}

namespace {

struct QueryClassRegistry {
    commons::qvMutex lock;
    std::map<std::string, qvSQLQuery::Factory> factories QV_GUARDED_BY(lock);
};

QueryClassRegistry& registry() {
    return commons::qvSingleton<QueryClassRegistry>();
}

}  // namespace

void qvSQLQuery::registerQueryClass(const std::string& className, Factory factory) {
    auto& r = registry();
    commons::qvLockGuard guard(r.lock);
    // Registering a name again replaces its earlier factory.
    r.factories[className] = std::move(factory);
}

std::unique_ptr<qvSQLQuery> qvSQLQuery::safeCreate(const std::string& className,
                                                   commons::ByRefString* holder) {
    // The factory is copied under the lock and called after it is released, so a factory may use
    // this registry itself and a slow one does not block other threads.
    Factory factory;
    {
        auto& r = registry();
        commons::qvLockGuard guard(r.lock);
        auto it = r.factories.find(className);
        if (it != r.factories.end())
            factory = it->second;
    }
    // This also covers a name that was registered with an empty factory.
    if (!factory) {
        std::string text = "Could not find class " + className +
                           " in qvSQLQuery safeCreate:" + className + " is not registered";
        qorvelComn::showInternalError(text);
        if (holder)
            holder->value = text;
        return nullptr;
    }
    std::unique_ptr<qvAbsQuery> made = factory();
    if (auto* query = dynamic_cast<qvSQLQuery*>(made.get())) {
        // Ownership moves over after the cast has succeeded; if it fails, made still owns the
        // object and destroys it on return.
        made.release();
        return std::unique_ptr<qvSQLQuery>(query);
    }
    qorvelComn::showInternalError("Object created in qvSQLQuery.safeCreate is not an qvSQLQuery");
    return nullptr;
}

std::unique_ptr<qvSQLQuery> qvSQLQuery::safeCreateThis(std::shared_ptr<qvSQLConnection> connection,
                                                       commons::ByRefString* holder) {
    try {
        // A null connection is not an error here: the link then takes one for the default target
        // from the pool, and an SQL error from that is what the handler below reports.
        return std::make_unique<qvSQLQuery>(std::move(connection));
    } catch (const qvSQLException& e) {
        std::string text = "Error creating qvSQLQuery in qvSQLQuery safeCreateThis:" +
                           qorvelComn::ss(e.getMessage());
        qorvelComn::showInternalError(text);
        if (holder)
            holder->value = text;
        return nullptr;
    }
}

}  // namespace qorvel::sqllib
