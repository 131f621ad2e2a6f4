// Small text pieces shared by the builders: column names as the update builder keys them and
// complete quoted literals.
#pragma once

#include "commons/sqllib/qvDatabaseType.h"

#include <string>
#include <string_view>

namespace qorvel::sqllib {

// Trimmed of characters at or below the blank, in upper case.
[[nodiscard]] std::string sqlColumnName(std::string_view name);
// "'" + escaped + "'", with "N" before it for a national literal of a kind that has one
// (not PostgreSQL or Firebird, whose sessions are UTF-8).
[[nodiscard]] std::string quotedSqlLiteral(const qvDatabaseType* kind, std::string_view text,
                                           bool national);

// "%xx" sequences of a URL part decoded (a malformed one is kept as it is); "+" becomes a
// blank when plusIsBlank (query parts), never in user info.
[[nodiscard]] std::string percentDecode(std::string_view text, bool plusIsBlank = true);

}  // namespace qorvel::sqllib
