// Builder of one INSERT: column values in the order of their last setting (a column set again,
// case ignored, moves to the end under its new spelling), names sent as written, values as
// literal SQL text of the connection's dialect. A failed INSERT is reported on the internal-
// error output and raised.
//
// The builder is a registered owner of one pooled connection from construction to free (or
// destruction). Threads: one thread at a time; destruction may run on another thread.
#pragma once

#include "commons/sqllib/qvSQLConnection.h"
#include "commons/sqllib/qvSQLOwnerLink.h"
#include "commons/sqllib/qvSQLTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::sqllib {

struct qvSQLInsertDataItem {
    std::string gFieldName;
    std::optional<std::string> gData;
};

class qvSQLInsert : public qvAbsQuery {
public:
    using OptString = std::optional<std::string>;

    qvSQLInsert(std::shared_ptr<qvSQLConnection> connection, std::string tableName);
    qvSQLInsert(std::shared_ptr<qvSQLConnectionTarget> target, std::string tableName);
    explicit qvSQLInsert(std::string tableName);
    ~qvSQLInsert() override;
    qvSQLInsert(const qvSQLInsert&) = delete;
    qvSQLInsert& operator=(const qvSQLInsert&) = delete;

    void free() override;
    // Runs the INSERT; true, or the SQL error raised.
    bool doInsert();
    [[nodiscard]] std::string insertSql() const;
    [[nodiscard]] std::shared_ptr<qvSQLConnectionTarget> getTarget() const;
    [[nodiscard]] const qvDatabaseType* getDatabaseType() const;
    [[nodiscard]] bool initialize() { return true; }

    // An absent text is written NULL.
    virtual void setRaw(const std::string& column, OptString sql);
    void setBoolean(const std::string& column, bool value);
    void setDate(const std::string& column, std::optional<int64_t> epochMs);
    void setDouble(const std::string& column, double value);
    void setEmptyBlob(const std::string& column);
    void setEmptyClob(const std::string& column);
    void setFloat(const std::string& column, float value);
    void setInt(const std::string& column, int32_t value);
    void setLong(const std::string& column, int64_t value);
    void setNString(const std::string& column, const OptString& value);
    void setNString(const std::string& column, const OptString& value, int32_t maximum);
    void setString(const std::string& column, const OptString& value);
    void setString(const std::string& column, const OptString& value, int32_t maximum);

private:
    void execSql(const std::string& sql);

    std::string gTableName;
    std::vector<qvSQLInsertDataItem> gDataItemHolder;
    qvSQLOwnerLink gLink;
    int32_t gNoOfRecordsAffected = 0;
};

}  // namespace qorvel::sqllib
