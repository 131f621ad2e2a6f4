/*
 * Keeps the rows of a query in memory as text and answers lookups from them, with a cursor class
 * on top. The rows come from running the SQL or are handed in ready-made; haveToReload only tells
 * that their lifetime has passed, and the lookups do not reload by themselves. Lookups scan from
 * the first row and give the first match, as a pointer into the cache or as a 0-based index.
 * CQuery holds a position and an end flag over such a cache, and its locate methods move the
 * position to an index that a lookup found.
 */
#include "commons/sqllib/CQueryCache.h"

#include "commons/ByRefFloat.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"
#include "commons/sqllib/qvSQLClient.h"
#include "commons/sqllib/qvSQLQuery.h"

#include <iostream>

namespace qorvel::sqllib {

namespace qorvelComn = commons::qorvelComn;

CQueryCache::CQueryCache(const std::string& sql, int32_t lifetimeSecs,
                         std::shared_ptr<commons::qvClock> clock)
    : gClock(std::move(clock)) {
    // The clock has to be in place before this call, because a successful load takes its time from
    // it.
    initialize(sql, lifetimeSecs);
}

CQueryCache::CQueryCache(std::vector<std::string> columnNames, std::vector<Row> rows,
                         int32_t lifetimeSecs, std::shared_ptr<commons::qvClock> clock)
    : gColumnNames(std::move(columnNames)),
      gDataHolderOL(std::move(rows)),
      gLifetimeSecs(lifetimeSecs),
      gClock(std::move(clock)) {
    // Rows handed in count as loaded now, so their lifetime starts here.
    gLoadTimeMS = gClock->currentTimeMillis();
}

void CQueryCache::initialize(const std::string& sql, int32_t lifetimeSecs) {
    gLifetimeSecs = lifetimeSecs;
    // Zero lies far before the present on a wall clock, so until a load succeeds haveToReload
    // answers true for any ordinary lifetime that is not negative.
    gLoadTimeMS = 0;
    gDataHolderOL = {};
    try {
        (void)loadDataFromDatabase(sql);
    } catch (const qvSQLException& e) {
        // A partial load must not pass for a complete one.
        gDataHolderOL = {};
        gLoadTimeMS = 0;
        qorvelComn::showInternalError("Exception while constructing CQueryCache:" +
                                      qorvelComn::ss(e.getMessage()));
    }
}

// Appends row by row to gDataHolderOL, so the caller has to empty it first. An open that gives
// false is reported and returned as false, while an exception frees the query and goes on to
// initialize, which drops the partial rows.
bool CQueryCache::loadDataFromDatabase(const std::string& sql) {
    qvSQLQuery query;
    bool opened = false;
    try {
        opened = query.open(sql, qvSQLQueryResultDynamics::Scrollable);
        if (opened) {
            const int32_t n = query.getColumnCount();
            std::vector<std::string> names;
            names.reserve(static_cast<size_t>(n));
            // The query numbers its columns from 1, while the name and row vectors count from 0.
            for (int32_t i = 1; i <= n; ++i)
                names.push_back(query.getColumnName(i));
            gColumnNames = std::move(names);
            while (!query.isEOF()) {
                Row row;
                row.reserve(static_cast<size_t>(n));
                // Cells are read in the order of the names, so a cell has the same index as its
                // column name. The lookups rely on this.
                for (const auto& name : gColumnNames)
                    row.push_back(query.getString(name));
                gDataHolderOL.push_back(std::move(row));
                (void)query.next();
            }
            // Stamped after the last row, so the lifetime runs from the end of the load and a load
            // that broke off leaves no time behind.
            gLoadTimeMS = gClock->currentTimeMillis();
        } else {
            qorvelComn::showInternalError("Q.open failed in CQueryCache.loadDataFromDatabase");
        }
    } catch (...) {
        // Any exception type is caught, as the query has to be freed in each case; the bare throw
        // passes the same exception on.
        query.free();
        throw;
    }
    query.close();
    query.free();
    return opened;
}

bool CQueryCache::haveToReload() const {
    // A negative lifetime never runs out, while a lifetime of 0 is over at once.
    if (gLifetimeSecs < 0)
        return false;
    // Widened before the multiplication: 2,147,484 seconds times 1000 would already exceed 32
    // bits.
    return gClock->currentTimeMillis() >= gLoadTimeMS + static_cast<int64_t>(gLifetimeSecs) * 1000;
}

// Takes a 1-based number, unlike the 0-based index from getColumnIndexForColumnName: column 1 here
// is index 0 there.
std::string CQueryCache::getColumnName(int32_t column) const {
    if (column < 1) {
        qorvelComn::showInternalError("ColumnIndex less than 1 in CQueryCache.getColumnName");
        return "";
    }
    if (column > static_cast<int32_t>(gColumnNames.size())) {
        qorvelComn::showInternalError("ColumnIndex out of range in CQueryCache.getColumnName");
        return "";
    }
    return gColumnNames[static_cast<size_t>(column - 1)];
}

// Compares without regard to case and gives the leftmost match. Null and blank names are reported,
// but an unknown name gives a silent -1, which getStringOfRow and getLookupString report
// themselves.
int32_t CQueryCache::getColumnIndexForColumnName(const OptString& name) const {
    if (!name) {
        qorvelComn::showInternalError(
            "CQueryCache.getColumnIndexForColumnName was called with a null column name");
        return -1;
    }
    if (name->empty()) {
        qorvelComn::showInternalError(
            "CQueryCache.getColumnIndexForColumnName was called with a blank column name");
        return -1;
    }
    for (size_t i = 0; i < gColumnNames.size(); ++i)
        if (qorvelComn::equalsIgnoreCase(gColumnNames[i], *name))
            return static_cast<int32_t>(i);
    return -1;
}

// A null or blank name stands for an unused condition and gives -1. A name that is not found
// throws, so a misspelt column cannot pass for an unused condition.
int32_t CQueryCache::getColumnIndexForColumnName_Strict(const OptString& name) const {
    if (!name || name->empty())
        return -1;
    for (size_t i = 0; i < gColumnNames.size(); ++i)
        if (qorvelComn::equalsIgnoreCase(gColumnNames[i], *name))
            return static_cast<int32_t>(i);
    throw qvSQLException("Column " + *name + " not found in CQueryCache");
}

// The row is 0-based. A bad column or row is reported and gives an empty string, so the returned
// text alone does not tell an error from an empty cell.
std::string CQueryCache::getStringOfRow(const OptString& column, int32_t row) const {
    const int32_t index = getColumnIndexForColumnName(column);
    if (index < 0) {
        qorvelComn::showInternalError(
            "CQueryCache.getString was called for an invalid column name");
        return "";
    }
    if (row < 0 || row >= getRecordCount()) {
        qorvelComn::showInternalError("CQueryCache.getString was called for an invalid cursor");
        return "";
    }
    const Row& r = gDataHolderOL[static_cast<size_t>(row)];
    // Rows handed to the constructor may be shorter than the column list; their missing cells read
    // as empty.
    return static_cast<size_t>(index) < r.size() ? r[static_cast<size_t>(index)] : std::string();
}

// Compares by position and with case: the first value against column 0, the second against column
// 1 and so on. A null value leaves its column unchecked, so A, null, C tests columns 0 and 2, and
// four nulls match any row. An empty string is a real value and matches only an empty cell.
bool CQueryCache::doesRowMatchSearched(const Row& row, const OptString* values) const {
    for (size_t k = 0; k < 4; ++k) {
        if (!values[k])
            continue;
        // A value for a column the result lacks matches no row.
        if (k >= row.size() || row[k] != *values[k])
            return false;
    }
    return true;
}

const CQueryCache::Row* CQueryCache::getLookupStringRecord(const OptString& v1, const OptString& v2,
                                                           const OptString& v3,
                                                           const OptString& v4) const {
    return getLookupStringRecord(v1, v2, v3, v4, nullptr);
}

// The pointer leads into gDataHolderOL and is valid only while those rows stay unchanged. The
// index holder gets -1 before the scan, which getLookupStringCursor returns when nothing matches.
const CQueryCache::Row* CQueryCache::getLookupStringRecord(const OptString& v1, const OptString& v2,
                                                           const OptString& v3, const OptString& v4,
                                                           commons::ByRefInt* index) const {
    if (index)
        index->value = -1;
    const OptString values[4] = {v1, v2, v3, v4};
    for (size_t i = 0; i < gDataHolderOL.size(); ++i) {
        if (doesRowMatchSearched(gDataHolderOL[i], values)) {
            if (index)
                index->value = static_cast<int32_t>(i);
            return &gDataHolderOL[i];
        }
    }
    return nullptr;
}

int32_t CQueryCache::getLookupStringCursor(const OptString& v1, const OptString& v2,
                                           const OptString& v3, const OptString& v4) const {
    commons::ByRefInt index;
    (void)getLookupStringRecord(v1, v2, v3, v4, &index);
    return index.value;
}

std::string CQueryCache::getLookupString(const OptString& returnColumn, const OptString& v1) const {
    // The values left out go on as null, which leaves their columns unchecked instead of asking
    // for empty cells.
    return getLookupString(returnColumn, v1, std::nullopt, std::nullopt, std::nullopt);
}
std::string CQueryCache::getLookupString(const OptString& returnColumn, const OptString& v1,
                                         const OptString& v2) const {
    return getLookupString(returnColumn, v1, v2, std::nullopt, std::nullopt);
}
std::string CQueryCache::getLookupString(const OptString& returnColumn, const OptString& v1,
                                         const OptString& v2, const OptString& v3) const {
    return getLookupString(returnColumn, v1, v2, v3, std::nullopt);
}

std::string CQueryCache::getLookupString(const OptString& returnColumn, const OptString& v1,
                                         const OptString& v2, const OptString& v3,
                                         const OptString& v4) const {
    // The row comes first: without a match the answer is empty and the return column is not looked
    // at.
    const Row* row = getLookupStringRecord(v1, v2, v3, v4, nullptr);
    if (!row)
        return "";
    const int32_t index = getColumnIndexForColumnName(returnColumn);
    if (index < 0) {
        qorvelComn::showInternalError("getColumnIndexForColumnName didnt find column " +
                                      (returnColumn ? *returnColumn : std::string("null")) +
                                      " in CQueryCache.getLookupString");
        return "";
    }
    return static_cast<size_t>(index) < row->size() ? (*row)[static_cast<size_t>(index)] : "";
}

// Each condition names its own column, unlike the positional lookup, and chooses whether case
// counts. A row has to meet all the conditions in use.
const CQueryCache::Row* CQueryCache::getLookupStringRecordAnyFields(
    const Condition& c1, const Condition& c2, const Condition& c3, const Condition& c4,
    commons::ByRefInt* index) const {
    if (index)
        index->value = -1;
    const Condition* conditions[4] = {&c1, &c2, &c3, &c4};
    int32_t columns[4];
    // Resolved once before the scan, so an unknown column throws even when the cache has no rows.
    for (size_t k = 0; k < 4; ++k)
        columns[k] = getColumnIndexForColumnName_Strict(conditions[k]->column);
    for (size_t i = 0; i < gDataHolderOL.size(); ++i) {
        const Row& row = gDataHolderOL[i];
        bool all = true;
        for (size_t k = 0; k < 4 && all; ++k) {
            const Condition& c = *conditions[k];
            // A condition without a column or without a value is passed over; if all four are, the
            // first row matches.
            if (columns[k] < 0 || !c.value)
                continue;
            const std::string& cell = row[static_cast<size_t>(columns[k])];
            all = c.caseSensitive ? cell == *c.value : qorvelComn::equalsIgnoreCase(cell, *c.value);
        }
        if (all) {
            if (index)
                index->value = static_cast<int32_t>(i);
            return &row;
        }
    }
    return nullptr;
}

void CQueryCache::debugDumpToStdOut() const {
    std::string out = "Column names:\n";
    for (const auto& name : gColumnNames)
        out += name + "\n";
    out += "Data:\n";
    for (const auto& row : gDataHolderOL) {
        // Cells are joined without a separator: A and BC print as ABC.
        for (const auto& cell : row)
            out += cell;
        out += "\n";
    }
    out += "End.\n";
    std::cout << out << std::flush;
}

// ---- cursor ----

void CQuery::init() {
    // The cursor stands on no row while setInitParams runs, and is put on the first row only
    // afterwards.
    gCursor = -1;
    setInitParams();
    gCursor = 0;
    // The cursor is 0 for an empty cache too, so this flag is what tells that there is no row.
    gIsEOF = gCache->getRecordCount() == 0;
}

void CQuery::first() {
    gCursor = 0;
    gIsEOF = gCache->getRecordCount() == 0;
}

// At the last row the cursor stays and only the flag changes. With 3 rows and the cursor at 0, two
// calls move it to 1 and 2; the third gives false and leaves it at 2, so getString still reads the
// last row.
bool CQuery::next() {
    if (gCursor < gCache->getRecordCount() - 1) {
        gIsEOF = false;
        ++gCursor;
    } else {
        gIsEOF = true;
    }
    return !gIsEOF;
}

std::string CQuery::getString(const std::string& column) {
    // With no records the cursor 0 is not below the count 0, so an empty cache falls through to
    // the report.
    if (gCursor < gCache->getRecordCount())
        return gCache->getStringOfRow(column, gCursor);
    qorvelComn::showInternalError("CQuery.getString was called when there were no records");
    return "";
}

// Empty text reads as 0, which includes the empty answer getString gives after reporting an error.
// Other text that is not an integer throws.
int32_t CQuery::getInt(const std::string& column) {
    const std::string text = getString(column);
    if (text.empty())
        return 0;
    commons::ByRefInt holder;
    if (!qorvelComn::tryStrToInt(text, holder))
        throw qvSQLException("Non-integer value in column " + column + " in CQuery.getInt");
    return holder.value;
}

// Follows the rule of getInt: empty text gives 0.0 and unreadable text throws.
float CQuery::getFloat(const std::string& column) {
    const std::string text = getString(column);
    if (text.empty())
        return 0.0f;
    commons::ByRefFloat holder;
    if (!qorvelComn::tryStrToFloat(text, holder))
        throw qvSQLException("Non-float value in column " + column + " in CQuery.getFloat");
    return holder.value;
}

bool CQuery::getBoolean(const std::string& column) {
    const std::string text = getString(column);
    // Only these four spellings count as true; 1, true and an empty cell give false.
    return text == "T" || text == "t" || text == "Y" || text == "y";
}

bool CQuery::locateRecord(const OptString& v1, const OptString& v2, const OptString& v3,
                          const OptString& v4) {
    const int32_t index = gCache->getLookupStringCursor(v1, v2, v3, v4);
    // A miss leaves the cursor on its former row.
    if (index < 0)
        return false;
    gCursor = index;
    return true;
}

bool CQuery::locateRecordAnyFields(const Condition& c1, const Condition& c2, const Condition& c3,
                                   const Condition& c4) {
    // An unknown column name throws out of the lookup, before the cursor is touched.
    commons::ByRefInt index;
    (void)gCache->getLookupStringRecordAnyFields(c1, c2, c3, c4, &index);
    if (index.value < 0)
        return false;
    gCursor = index.value;
    return true;
}

}  // namespace qorvel::sqllib
