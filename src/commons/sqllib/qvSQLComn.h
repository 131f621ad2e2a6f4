// Class-wide SQL helpers: values as literals of each database kind's dialect (text, characters,
// dates), IN conditions, the next-sequence-value text, classification of database errors,
// one-shot statements on a pooled or given connection, record locks with retries, sequence
// values and long texts stored as numbered rows.
//
// Text is UTF-8; invalid UTF-8 is refused with std::invalid_argument. PostgreSQL and Firebird
// texts stay in the literal as they are, single quotes doubled (NUL alone becomes a character
// function): the library's drivers pin their sessions to UTF-8, and PostgreSQL's to
// standard_conforming_strings on, so a backslash is an ordinary character. Oracle's connection
// character set is not known here: every character outside the literal-safe set becomes a CHR
// call of its code. Unsupported kinds and functions raise std::logic_error with the dialect's
// fixed messages.
//
// Dates: Oracle and Firebird texts are in the process's time zone; PostgreSQL texts are in the
// session zone that the PostgreSQL driver pins (UTC), so an instant survives a write and a read
// in every process zone, the repeated autumn hour included.
//
// Threads: every operation may run on any thread; the one-shot operations borrow a pooled
// connection (or use the caller's) for the length of the call only.
#pragma once

#include "commons/ByRefInt.h"
#include "commons/ByRefString.h"
#include "commons/IntList.h"
#include "commons/StringList.h"
#include "commons/cusTrilian.h"
#include "commons/sqllib/qvDatabaseType.h"
#include "commons/sqllib/qvSQLClient.h"
#include "commons/sqllib/qvSQLConnection.h"
#include "commons/sqllib/qvSQLConnectionTarget.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qorvel::sqllib {

class qvSQLQuery;
class qvSQLInsert;
class qvSQLUpdate;

class qvSQLComn {
public:
    using OptString = std::optional<std::string>;
    using Kind = const qvDatabaseType*;
    using Connection = std::shared_ptr<qvSQLConnection>;
    using Target = std::shared_ptr<qvSQLConnectionTarget>;

    // ---- quoting ----
    // The body of a string literal standing for the text (the caller adds the quotes).
    [[nodiscard]] static std::string escapeForSql(Kind kind, std::string_view text);
    // Appends the escaped body to out (no reallocation beyond the growth of out).
    static void appendEscapedForSql(Kind kind, std::string_view text, std::string& out);
    [[nodiscard]] static std::string AddDuplicateQuotesForSql(Kind kind, std::string_view text);
    [[nodiscard]] static std::string quot(Kind kind, std::string_view text);
    // Cut to the first maximum code points (when maximum > 0), then escaped.
    [[nodiscard]] static std::string limitSizeAndAddDuplicateQuotesForString(Kind kind,
                                                                             int32_t maximum,
                                                                             std::string_view text);
    [[nodiscard]] static std::string quot(Kind kind, int32_t maximum, std::string_view text);
    // A whole SQL expression for one code point: "''''", a CHR call, or a safe character alone.
    [[nodiscard]] static std::string escapeForSqlForCharAndAddQuotes(Kind kind, char32_t c);
    // Every single quote doubled, nothing else changed; absent gives "".
    [[nodiscard]] static std::string OldStyle_AddDuplicateQuotesForSql(const OptString& text);
    [[nodiscard]] static std::string ss(const OptString& text) { return text ? *text : ""; }

    // ---- dates (milliseconds since the epoch) ----
    [[nodiscard]] static std::string GenerateSqlForOraDateClause(Kind kind, int64_t epochMs);
    [[nodiscard]] static std::string GenerateSqlForOraDateTimeClause(Kind kind, int64_t epochMs);

    // ---- IN conditions ----
    [[nodiscard]] static std::string generateOraINClause(const OptString& paFieldName,
                                                         const commons::IntList* paValues);
    [[nodiscard]] static std::string generateOraINClause(const OptString& paFieldName,
                                                         const commons::StringList* paValues);

    // ---- sequences: the text and the column it yields ----
    struct SequenceSql {
        std::string sql;
        std::string column;
    };
    [[nodiscard]] static SequenceSql getNextValSql(Kind kind, const std::string& sequence);

    // ---- error classification ----
    [[nodiscard]] static bool IsKeyViolation(Kind kind, const OptString& message);
    // Locked record: also PostgreSQL's row-lock message (SQLSTATE 55P03) and Firebird 3's
    // row-conflict codes.
    [[nodiscard]] static bool IsRecordOraLocked(Kind kind, const OptString& message);
    [[nodiscard]] static bool isSQLError_TableNotFound(Kind kind, const OptString& message);
    [[nodiscard]] static bool isSQLError_TableNotFound(Kind kind, const qvSQLException& error);

    // ---- one-shot statements (a null connection or target: a pooled one of the default) ----
    static void execSql(const Connection& connection, const std::string& sql);
    static void execSql(const Connection& connection, const std::string& sql,
                        commons::ByRefInt* count);
    static void execSql(const Target& target, const std::string& sql);
    static void execSql(const Target& target, const std::string& sql, commons::ByRefInt* count);
    static void execSql(const std::string& sql);
    static void execSql(const std::string& sql, commons::ByRefInt* count);
    [[nodiscard]] static bool safeExecSql(const Connection& connection, const std::string& sql,
                                          commons::ByRefString* error);
    [[nodiscard]] static bool safeExecSql(const std::string& sql, commons::ByRefString* error);

    [[nodiscard]] static std::optional<bool> executeAndGetValue_Boolean(
        const Connection& connection, const std::string& sql, const std::string& column);
    [[nodiscard]] static std::optional<double> executeAndGetValue_Double(
        const Connection& connection, const std::string& sql, const std::string& column);
    [[nodiscard]] static std::optional<int32_t> executeAndGetValue_Int(const Connection& connection,
                                                                       const std::string& sql,
                                                                       const std::string& column);
    [[nodiscard]] static std::optional<int64_t> executeAndGetValue_Long(
        const Connection& connection, const std::string& sql, const std::string& column);
    [[nodiscard]] static OptString executeAndGetValue_String(const Connection& connection,
                                                             const std::string& sql,
                                                             const std::string& column);
    [[nodiscard]] static bool execute_AreRecordsPresent(const Connection& connection,
                                                        const std::string& sql);
    // Joins the column over all rows (NULL adds nothing); none when there is no row.
    [[nodiscard]] static OptString getLongStringFromMultipleRows(const std::string& sql,
                                                                 const std::string& column);

    // trTrue: rows locked; trOther: no row; trFalse: locked by someone else. The connection
    // must be in a transaction (an auto-commit one is refused with std::logic_error); on
    // PostgreSQL the attempt runs under a savepoint so that a failure leaves the transaction
    // usable.
    static const commons::cusTrilian& lockRecords(const Connection& connection,
                                                  const std::string& sql);
    static const commons::cusTrilian& lockRecords(const Connection& connection,
                                                  const std::string& sql, commons::ByRefInt* count);
    static const commons::cusTrilian& lockRecordsWithRetries(const Connection& connection,
                                                             const std::string& sql,
                                                             commons::ByRefInt* count,
                                                             int32_t attempts, int32_t waitMs);

    static void rollbackSafe(qvSQLQuery* query);
    static void safeFree(qvSQLQuery* query);
    static void safeFree(qvSQLInsert* insert);
    static void skipRows(qvSQLQuery& query, int64_t rows);

    // ---- sequences and long texts ----
    // The next value, or 0 after a reported SQL error.
    [[nodiscard]] static int64_t getNextValFromSequence(const Target& target,
                                                        const std::string& sequence);
    [[nodiscard]] static int64_t getNextValFromSequence(const std::string& sequence);
    // One row per piece of pieceLength code points, numbered from 1, each inserted through a
    // copy of the template builder. pieceLength below 1 raises std::invalid_argument.
    static void setLongStringIntoMultipleRows(qvSQLUpdate& update, const std::string& partColumn,
                                              const std::string& textColumn, int32_t pieceLength,
                                              std::string_view text);

private:
    static void insertPart(qvSQLUpdate& update, const std::string& partColumn,
                           const std::string& textColumn, std::string_view piece, int32_t part);
};

}  // namespace qorvel::sqllib
