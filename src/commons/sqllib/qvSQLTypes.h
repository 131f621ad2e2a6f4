// Small shared types of the SQL layer: commit modes, result-set modes, the
// marker classes and the abstract bases of connection owners and row readers.
#pragma once

#include <cstdint>
#include <string>

namespace qorvel::sqllib {

enum class qvSQLCommitType { HardestCommit, SoftCommit, SoftestCommit };

// How a query creates its statement: forward-only; scroll-insensitive;
// forward-only fetching 100 rows at a time.
enum class qvSQLQueryResultDynamics { DriverDefault, Scrollable, LargeResultset };

const char* toString(qvSQLCommitType v);
const char* toString(qvSQLQueryResultDynamics v);

class qvs {};
class qvSqlLibComn {};

// Anything that can own a pooled connection.
class qvAbsQuery {
public:
    virtual ~qvAbsQuery() = default;
    // Releases everything the object holds, its pooled connection included.
    virtual void free() = 0;
};

// An owner that reads rows.
class qvAbsSelectQuery : public qvAbsQuery {
public:
    virtual std::string getColumnName(int32_t column) = 0;
    virtual int32_t getRecordCount() = 0;
    virtual std::string getString(const std::string& columnName) = 0;
    virtual bool isEOF() = 0;
    virtual bool next() = 0;
};

}  // namespace qorvel::sqllib
