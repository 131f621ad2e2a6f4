// Whole BLOB column values moved between the database and byte arrays in memory.
//
// Readers put the bytes into the array holder as std::optional<std::vector<uint8_t>> (none for
// SQL NULL) and give trTrue (read), trOther (NULL or empty) or trFalse (failed; the message
// holder says why). A BLOB is read until all of its bytes have come: a stream that ends early,
// or a BLOB longer than INT32_MAX bytes ("BLOB too large"), fails instead of giving a cut or
// zero-filled array. Writers need the row's BLOB to exist and to be writable (a driver's
// qvSQLWritableBlob, such as a PostgreSQL large object); writing replaces the whole value.
//
// The SQL text is a SELECT whose first row carries the BLOB under the column name; readers open
// it on the query (scrollable) and errors of that open reach the caller. Writers append
// " FOR UPDATE" to it and lock the row inside a transaction (their own when the connection is
// in auto-commit: committed at the end, rolled back on an error). The forms with a connection
// create their own query on it (none: a pooled connection of the default target) and free it
// before they return; a query passed in stays open, owned by the caller.
//
// Stateless; a query, connection or result set passed in is used by the calling thread only.
#pragma once

#include "commons/ByRefObject.h"
#include "commons/ByRefString.h"
#include "commons/cusTrilian.h"
#include "commons/sqllib/qvSQLClient.h"
#include "commons/sqllib/qvSQLConnection.h"
#include "commons/sqllib/qvSQLQuery.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qorvel::sqllib {

class BlobHandler {
public:
    BlobHandler() = default;

    // The current row of an open query or result set. The array holder is required.
    [[nodiscard]] static const commons::cusTrilian& getBlobAsBytes(qvSQLQuery& query,
                                                                   const std::string& column,
                                                                   commons::ByRefObject* array,
                                                                   commons::ByRefString* message);
    [[nodiscard]] static const commons::cusTrilian& getBlobAsBytes(qvSQLResultSet& rs,
                                                                   const std::string& column,
                                                                   commons::ByRefObject* array,
                                                                   commons::ByRefString* message);
    // Opens the SQL text on the query and reads its first row.
    [[nodiscard]] static const commons::cusTrilian& getBlobAsBytes(qvSQLQuery& query,
                                                                   const std::string& sql,
                                                                   const std::string& column,
                                                                   commons::ByRefObject* array,
                                                                   commons::ByRefString* message);
    // A new query on the connection (none: a pooled one of the default target).
    [[nodiscard]] static const commons::cusTrilian& getBlobAsBytes(
        const std::string& sql, const std::shared_ptr<qvSQLConnection>& connection,
        const std::string& column, commons::ByRefObject* array, commons::ByRefString* message);
    [[nodiscard]] static const commons::cusTrilian& getBlobAsBytes(const std::string& sql,
                                                                   const std::string& column,
                                                                   commons::ByRefObject* array,
                                                                   commons::ByRefString* message);

    // The current row; no transaction handling, errors pass to the caller.
    [[nodiscard]] static bool setBlobFromBytes(qvSQLQuery& query, const std::string& column,
                                               const std::vector<uint8_t>& bytes,
                                               commons::ByRefString* message);
    [[nodiscard]] static bool setBlobFromBytes(qvSQLResultSet& rs, const std::string& column,
                                               const std::vector<uint8_t>& bytes,
                                               commons::ByRefString* message);
    // Locks the row with sql + " FOR UPDATE" through the query, then writes it.
    [[nodiscard]] static bool setBlobFromBytes(qvSQLQuery& query, const std::string& sql,
                                               const std::string& column,
                                               const std::vector<uint8_t>& bytes,
                                               commons::ByRefString* message);
    // As above on the connection (none: a pooled one of the default target).
    [[nodiscard]] static bool setBlobFromBytes(const std::string& sql,
                                               const std::shared_ptr<qvSQLConnection>& connection,
                                               const std::string& column,
                                               const std::vector<uint8_t>& bytes,
                                               commons::ByRefString* message);
    [[nodiscard]] static bool setBlobFromBytes(const std::string& sql, const std::string& column,
                                               const std::vector<uint8_t>& bytes,
                                               commons::ByRefString* message);
};

}  // namespace qorvel::sqllib
