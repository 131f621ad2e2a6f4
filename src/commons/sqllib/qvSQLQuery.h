// The statement object: runs one SQL text at a time on a pooled connection, either a query
// whose rows it walks (forward, or by position on a scrollable result) and whose columns it
// reads by name, or a data-changing statement whose row count it keeps. From construction to
// free (or destruction) it is a registered owner of its connection; several queries may share
// one connection, which goes back to the pool when the last of them lets go.
//
// Ownership: the query owns its statement and result set; getRawResultSet lends the result set
// until the next open, execSql, close or free. Threads: one thread at a time; destruction may
// run on another thread.
#pragma once

#include "commons/ByRefString.h"
#include "commons/sqllib/qvSQLClient.h"
#include "commons/sqllib/qvSQLConnection.h"
#include "commons/sqllib/qvSQLOwnerLink.h"
#include "commons/sqllib/qvSQLTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::sqllib {

class qvSQLQuery : public qvAbsSelectQuery {
public:
    // A connection of the default target.
    qvSQLQuery();
    // One more owner of the connection; null: a connection of the default target.
    explicit qvSQLQuery(std::shared_ptr<qvSQLConnection> connection);
    // A connection of the target from the pool; null: the default target.
    explicit qvSQLQuery(std::shared_ptr<qvSQLConnectionTarget> target);
    ~qvSQLQuery() override;
    qvSQLQuery(const qvSQLQuery&) = delete;
    qvSQLQuery& operator=(const qvSQLQuery&) = delete;

    void free() override;

    // ---- statements (SQL errors are raised) ----
    // Scroll-insensitive.
    bool open(const std::string& sql);
    // true: the interface's defaults (forward-only); false: scroll-insensitive.
    bool open(const std::string& sql, bool driverDefault);
    virtual bool open(const std::string& sql, qvSQLQueryResultDynamics mode);
    virtual bool execSql(const std::string& sql);
    virtual void close();

    // ---- navigation and metadata ----
    bool next() override;
    virtual void first();
    virtual void gotoRecordForRowNo(int32_t row);
    bool isEOF() override;
    int32_t getRecordCount() override;
    virtual int32_t getColumnCount();
    std::string getColumnName(int32_t column) override;
    virtual int32_t getColumnType(int32_t column);

    // ---- typed column access by name ----
    std::string getString(const std::string& column) override;
    // The first UTF-16 unit of the text; a blank for NULL or an empty text.
    virtual char16_t getChar(const std::string& column);
    // True only for "T" or "Y", case ignored.
    virtual bool getBoolean(const std::string& column);
    // std::logic_error without a result set.
    virtual bool isNull(const std::string& column);
    virtual int8_t getByte(const std::string& column);
    virtual int32_t getInt(const std::string& column);
    virtual int64_t getLong(const std::string& column);
    virtual float getFloat(const std::string& column);
    virtual double getDouble(const std::string& column);
    virtual std::optional<std::vector<uint8_t>> getBytes(const std::string& column);
    // Milliseconds since the epoch; 0 (the no-date value) for NULL or without a result set.
    virtual int64_t getDate(const std::string& column);
    virtual std::shared_ptr<qvSQLBlob> getBlob(const std::string& column);
    virtual std::optional<std::string> getClob(const std::string& column);

    // ---- accessors ----
    [[nodiscard]] virtual std::shared_ptr<qvSQLConnection> getDBConnection() const {
        return gLink.connection();
    }
    [[nodiscard]] virtual std::shared_ptr<qvSQLConnectionTarget> getTarget() const;
    [[nodiscard]] virtual const qvDatabaseType* getDatabaseType() const;
    [[nodiscard]] virtual int32_t getNoOfRecordsAffected() const { return gNoOfRecordsAffected; }
    [[nodiscard]] virtual qvSQLResultSet* getRawResultSet() const { return gResultSet.get(); }
    [[nodiscard]] virtual bool initialize() { return true; }

    // ---- safe forms: an SQL error gives false and its message in the holder ----
    [[nodiscard]] virtual bool safeExecSql(const std::string& sql, commons::ByRefString* holder);
    [[nodiscard]] virtual bool safeNext(commons::ByRefString* holder);
    [[nodiscard]] virtual bool safeOpen(const std::string& sql, commons::ByRefString* holder);

    // Query classes creatable by name (registered by the classes themselves).
    using Factory = std::function<std::unique_ptr<qvAbsQuery>()>;
    static void registerQueryClass(const std::string& className, Factory factory);
    [[nodiscard]] static std::unique_ptr<qvSQLQuery> safeCreate(const std::string& className,
                                                                commons::ByRefString* holder);
    [[nodiscard]] static std::unique_ptr<qvSQLQuery> safeCreateThis(
        std::shared_ptr<qvSQLConnection> connection, commons::ByRefString* holder);

private:
    void reportFailure(const qvSQLException& e, const std::string& sql);
    qvSQLResultSet* resultFor(const char* operation);

    qvSQLOwnerLink gLink;
    std::unique_ptr<qvSQLStatement> gStatement;
    std::unique_ptr<qvSQLResultSet> gResultSet;
    bool gIsEOF = false;
    int32_t gNoOfRecordsAffected = 0;
};

}  // namespace qorvel::sqllib
