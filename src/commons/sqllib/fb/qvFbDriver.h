// The Firebird driver of the SQL client interface, on the Firebird client library (fbclient).
// A library target of its own: programs that want Firebird link it and call
// registerFirebirdDriver once; nothing else in the library pulls in fbclient.
//
// URLs (the forms of the Java driver):
//   "jdbc:firebirdsql:embedded:/path/db.fdb"      the embedded engine, in this process
//   "jdbc:firebirdsql://host[:port]/path/db.fdb"  a server (port 3050 when none is given)
//   "jdbc:firebirdsql:host[/port]:/path/db.fdb"   the same, in the native form
// ("jdbc:firebird:" is taken as well). Sessions use the UTF8 character set (quoted texts rely
// on it). A statement text containing NUL is refused before anything is sent.
//
// Statements run one per call. Auto-commit runs each statement in a transaction of its own,
// committed when an update ends or when a query's result set is closed (or the next statement
// starts); auto-commit off starts one transaction that lasts until commit or rollback.
// A forward-only result reads its rows from the server as they are asked for; a
// scroll-insensitive one reads them all at execution and moves freely. BLOB columns are read
// whole into memory (Firebird BLOBs are replaced, never written in place: they are read-only
// here). Errors carry the whole status vector: the interpreted lines and every code.
//
// Threads: a connection and everything made from it belong to one thread at a time.
#pragma once

#include "commons/sqllib/qvSQLClient.h"

#include <string>
#include <vector>

namespace qorvel::sqllib::fb {

// The class name the driver registers under.
inline constexpr const char* FIREBIRD_DRIVER_CLASS = "org.firebirdsql.jdbc.FBDriver";

// Makes "org.firebirdsql.jdbc.FBDriver" known to qvSQLDriverManager. Idempotent, thread-safe.
void registerFirebirdDriver();

// The database name fbclient attaches for a URL ("/path" for embedded, "host/port:/path" for
// a server); raises qvSQLException for a URL the driver does not take.
[[nodiscard]] std::string attachNameOfUrl(const std::string& url);

// An error of the Firebird client with the codes of its status vector (GDS codes, in order).
class qvFbSQLException : public qvSQLException {
public:
    qvFbSQLException(std::string message, std::string sqlState, std::vector<int64_t> codes)
        : qvSQLException(std::move(message), std::move(sqlState),
                         codes.empty() ? 0 : static_cast<int32_t>(codes.front())),
          gCodes(std::move(codes)) {}
    [[nodiscard]] const std::vector<int64_t>& getStatusCodes() const { return gCodes; }

private:
    std::vector<int64_t> gCodes;
};

}  // namespace qorvel::sqllib::fb
