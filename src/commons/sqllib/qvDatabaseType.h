// The database kinds of the SQL layer. The four constants are the only
// instances; compare them by address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qorvel::sqllib {

class qvDatabaseType {
public:
    static const qvDatabaseType Oracle;
    static const qvDatabaseType Firebird;
    static const qvDatabaseType MSSQLServer;
    static const qvDatabaseType Postgres;

    std::string getInternalName() const { return gInternalName; }

    // The kind whose name equals the whole text ignoring case; none (nullptr) otherwise.
    static const qvDatabaseType* getDatabaseTypeFromString(const std::optional<std::string>& text);
    // The first kind whose probe ("oracle", "firebirdsql", "SQLServerDriver",
    // "postgresql") occurs in the class name ignoring case; none otherwise.
    static const qvDatabaseType* getDatabaseTypeFromDriverClassName(
        const std::optional<std::string>& className);

    // The four kinds in declaration order.
    static const qvDatabaseType* const* values();

    qvDatabaseType(const qvDatabaseType&) = delete;
    qvDatabaseType& operator=(const qvDatabaseType&) = delete;

    const char* const gInternalName;

private:
    constexpr explicit qvDatabaseType(const char* name) : gInternalName(name) {}
};

inline constexpr qvDatabaseType qvDatabaseType::Oracle{"Oracle"};
inline constexpr qvDatabaseType qvDatabaseType::Firebird{"Firebird"};
inline constexpr qvDatabaseType qvDatabaseType::MSSQLServer{"MSSQLServer"};
inline constexpr qvDatabaseType qvDatabaseType::Postgres{"Postgres"};

}  // namespace qorvel::sqllib
