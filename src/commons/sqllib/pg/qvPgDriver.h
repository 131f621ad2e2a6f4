// The PostgreSQL driver of the SQL client interface, on libpq. A library target of its own:
// programs that want PostgreSQL link it and call registerPostgresDriver once; nothing else
// in the library pulls in libpq.
//
// URLs: "jdbc:postgresql://[user[:password]@]host[:port]/database[?key=value&...]" (also
// "postgresql://..." and "postgres://..."; a "+" in the database name is a plus). Accepted
// keys: sslmode, sslrootcert, application_name, connect_timeout (seconds),
// target_session_attrs. The user name and password travel as separate connect
// keywords; those of the URL's user info (percent-decoded) come before the ones given apart.
//
// Sessions are pinned at connect: standard_conforming_strings on, DateStyle ISO, UTF-8, and
// TimeZone UTC; a session that does not report UTF8 and standard_conforming_strings on (at
// connect, or after a SET) sends no further statement, since quoted texts depend on both.
// A statement text containing NUL is refused before anything is sent. Statements run one per
// call (stacked statements are refused by the server); auto-commit off starts a transaction
// lazily with the next statement. A forward-only statement with a fetch size streams its rows one
// at a time; otherwise the whole result is buffered (and scrollable when asked).
//
// Threads: a connection and everything made from it belong to one thread at a time.
#pragma once

#include "commons/sqllib/qvSQLClient.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qorvel::sqllib::pg {

// The class name the driver registers under.
inline constexpr const char* POSTGRES_DRIVER_CLASS = "org.postgresql.Driver";

// Makes "org.postgresql.Driver" known to qvSQLDriverManager. Idempotent, thread-safe.
void registerPostgresDriver();

// Whether the driver takes the URL: it begins with "jdbc:postgresql:", "postgresql:" or
// "postgres:".
[[nodiscard]] bool acceptsPostgresUrl(const std::string& url);

// The libpq connect keywords of a URL (user and password only from its user info); raises
// qvSQLException for a URL the driver does not take or a key it does not accept.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> connectKeywordsOfUrl(
    const std::string& url);

}  // namespace qorvel::sqllib::pg
