// Builder of the write statements for one row of one table: column values are turned at once
// into literal SQL text of the connection's dialect, key columns are set through the setPK
// forms, and the builder runs an UPDATE, an INSERT, a fixed insert-or-update, or a put (update,
// insert when nothing matched, again when a concurrent insert won).
//
// Column names are trimmed and upper-cased; the statements list the columns in the entry map's
// order. The builder is a registered owner of one pooled connection from construction to free
// (or destruction). Threads: one thread at a time; destruction may run on another thread.
#pragma once

#include "commons/sqllib/qvSQLConnection.h"
#include "commons/sqllib/qvSQLOwnerLink.h"
#include "commons/sqllib/qvSQLTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::sqllib {

struct qvSQLUpdateEntry {
    std::optional<std::string> gValue;
    bool gIsPrimaryKey = false;
};

class qvSQLUpdate : public qvAbsQuery {
public:
    using OptString = std::optional<std::string>;
    using KeyList = std::optional<std::vector<OptString>>;
    using EntryMap =
        std::shared_ptr<std::map<std::string, std::shared_ptr<const qvSQLUpdateEntry>>>;

    // The key list is normalised in place (trimmed, upper case); an absent name raises
    // std::logic_error "Null value in pklist" before any connection is taken.
    qvSQLUpdate(std::shared_ptr<qvSQLConnection> connection, std::string tableName,
                KeyList& primaryKeys);
    qvSQLUpdate(std::shared_ptr<qvSQLConnectionTarget> target, std::string tableName,
                KeyList& primaryKeys);
    qvSQLUpdate(std::string tableName, KeyList& primaryKeys);
    // The full form (used by doDeepClone): every value stored as given.
    qvSQLUpdate(std::shared_ptr<qvSQLConnectionTarget> target,
                std::shared_ptr<qvSQLConnection> connection, std::string tableName,
                KeyList primaryKeys, EntryMap entries, bool strictMode, bool allowFullTableUpdate,
                char16_t specifiedOperation, bool allowRepeatableSetOfFields);
    ~qvSQLUpdate() override;
    qvSQLUpdate(const qvSQLUpdate&) = delete;
    qvSQLUpdate& operator=(const qvSQLUpdate&) = delete;

    void free() override;

    void allowFullTableUpdate() { gAllowFullTableUpdate = true; }
    void allowOnlyInsert() { gSpecifiedOperation = u'I'; }
    void allowOnlyUpdate() { gSpecifiedOperation = u'U'; }
    void allowRepeatableSetOfFields() { gAllowRepeatableSetOfFields = true; }
    void setStrictMode(bool strict) { gStrictMode = strict; }
    [[nodiscard]] char16_t getSpecifiedOperation() const { return gSpecifiedOperation; }
    [[nodiscard]] int32_t getNoOfRecordsAffected() const { return gNoOfRecordsAffected; }
    [[nodiscard]] std::shared_ptr<qvSQLConnectionTarget> getTarget() const;
    [[nodiscard]] const qvDatabaseType* getDatabaseType() const;

    // ---- statements ----
    [[nodiscard]] std::unique_ptr<qvSQLUpdate> doDeepClone();
    void doInsert();
    void doInsertOrUpdate(const OptString& where);
    void doPut();
    void doPut(const OptString& where);
    void doUpdate();
    void doUpdate(const OptString& where);
    void doUpdate_DontUsePKListWhereClause(const OptString& where);
    // The texts the statements would run (for inspection; they check as the statements do).
    [[nodiscard]] std::string updateSql(const OptString& where, bool usePrimaryKeys);
    [[nodiscard]] std::string insertSql();

    // ---- set operations ----
    virtual void setRaw(const std::string& column, OptString sql, bool primaryKey);
    void setBoolean(const std::string& column, bool value);
    void setChar(const std::string& column, char32_t value);
    void setDate(const std::string& column, std::optional<int64_t> epochMs);
    void setDouble(const std::string& column, double value);
    void setEmptyBlob(const std::string& column);
    void setEmptyClob(const std::string& column);
    void setFloat(const std::string& column, float value);
    void setInt(const std::string& column, int32_t value);
    void setLong(const std::string& column, int64_t value);
    void setNString(const std::string& column, const OptString& value);
    void setNString(const std::string& column, const OptString& value, int32_t maximum);
    void setNull(const std::string& column);
    void setString(const std::string& column, const OptString& value);
    void setString(const std::string& column, const OptString& value, int32_t maximum);
    void setPKChar(const std::string& column, char32_t value);
    void setPKDate(const std::string& column, std::optional<int64_t> epochMs);
    void setPKInt(const std::string& column, int32_t value);
    void setPKLong(const std::string& column, int64_t value);
    void setPKNString(const std::string& column, const OptString& value);
    void setPKNString(const std::string& column, const OptString& value, int32_t maximum);
    void setPKString(const std::string& column, const OptString& value);
    void setPKString(const std::string& column, const OptString& value, int32_t maximum);

private:
    void construct(std::shared_ptr<qvSQLConnection> connection, KeyList& primaryKeys);
    void execSql(const std::string& sql);
    std::string dateText(std::optional<int64_t> epochMs) const;
    std::string stringText(const OptString& value, bool national) const;

    std::string gTableName;
    KeyList gPrimaryKeyList;
    EntryMap gDataItemHolderMap;
    qvSQLOwnerLink gLink;
    std::shared_ptr<qvSQLConnectionTarget> gTarget;
    int32_t gNoOfRecordsAffected = 0;
    bool gStrictMode = true;
    bool gAllowRepeatableSetOfFields = false;
    bool gAllowFullTableUpdate = false;
    char16_t gSpecifiedOperation = u' ';
};

}  // namespace qorvel::sqllib
