// One database the SQL layer can connect to, and the pool's key (by identity).
// The first target created in the process becomes the default target.
#pragma once

#include "commons/sqllib/qvDatabaseType.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace qorvel::sqllib {

class qvSQLConnectionTarget {
public:
    using OptString = std::optional<std::string>;

    static std::shared_ptr<qvSQLConnectionTarget> create(OptString name, OptString connectionStr,
                                                         OptString userName, OptString password,
                                                         const qvDatabaseType* kind);
    // The kind by name, ignoring case; throws std::invalid_argument "The value '"
    // + text + "' is not a valid database type" when it names none.
    static std::shared_ptr<qvSQLConnectionTarget> create(
        OptString name, OptString connectionStr, OptString userName, OptString password,
        const std::optional<std::string>& kindName);

    // The process-wide default target: none until the first target is created.
    static std::shared_ptr<qvSQLConnectionTarget> getDefaultConnection();

    virtual ~qvSQLConnectionTarget() = default;
    qvSQLConnectionTarget(const qvSQLConnectionTarget&) = delete;
    qvSQLConnectionTarget& operator=(const qvSQLConnectionTarget&) = delete;

    virtual OptString getConnectionStr() const { return gConnectionStr; }
    virtual const qvDatabaseType* getDatabaseType() const { return gDatabaseType; }
    virtual OptString getName() const { return gName; }
    virtual OptString getPassword() const { return gPassword; }
    virtual OptString getUserName() const { return gUserName; }
    virtual void setConnectionStr(OptString v) { gConnectionStr = std::move(v); }
    virtual void setDatabaseType(const qvDatabaseType* v) { gDatabaseType = v; }
    virtual void setName(OptString v) { gName = std::move(v); }
    virtual void setPassword(OptString v) { gPassword = std::move(v); }
    virtual void setUserName(OptString v) { gUserName = std::move(v); }

    // Identifying text without the password.
    std::string toString() const;

    OptString gName;
    OptString gConnectionStr;
    OptString gUserName;
    OptString gPassword;
    const qvDatabaseType* gDatabaseType = nullptr;

private:
    qvSQLConnectionTarget() = default;
    static std::shared_ptr<qvSQLConnectionTarget> realConstructor(OptString name,
                                                                  OptString connectionStr,
                                                                  OptString userName,
                                                                  OptString password,
                                                                  const qvDatabaseType* kind);
};

// Out-parameter holder of a target.
class ByRefQvSQLConnectionTarget {
public:
    std::shared_ptr<qvSQLConnectionTarget> value;
    std::string toString() const { return value ? value->toString() : std::string("null"); }
};

}  // namespace qorvel::sqllib
