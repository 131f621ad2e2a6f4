/*
 * Moves whole BLOB values between a database row and a byte vector through two helpers, readBlob
 * and writeBlob. The overloads differ in how they reach the row: the current one, the first one of
 * SQL opened on a given query, or the same on a query made for the call, with the longer forms
 * passing on to the shorter ones. Reading turns database errors of the fetch and the stream into
 * trFalse and a message. Writing lets errors out of the helper, and the form that handles the
 * transaction catches them.
 */
#include "commons/sqllib/BlobHandler.h"

#include "commons/qorvelComn_Diagnostics.h"

#include <climits>
#include <optional>
#include <stdexcept>

namespace qorvel::sqllib {

using commons::ByRefObject;
using commons::ByRefString;
using commons::cusTrilian;
namespace qorvelComn = commons::qorvelComn;

namespace {

using Bytes = std::optional<std::vector<uint8_t>>;

// The message holder is optional, so texts for the caller go through this null check.
void say(ByRefString* message, const std::string& text) {
    if (message)
        message->value = text;
}

// An SQL exception may carry no message, which becomes an empty text here; other exceptions give
// their what().
std::string messageOf(const std::exception& e) {
    if (auto* sql = dynamic_cast<const qvSQLException*>(&e))
        return sql->getMessage().value_or(std::string());
    return e.what();
}

// Reads the BLOB that fetch gives into the array holder.
template <typename Fetch>
const cusTrilian& readBlob(Fetch&& fetch, ByRefObject* array, ByRefString* message) {
    // Checked outside the try, so a missing holder ends in an exception and not in trFalse.
    if (!array)
        throw std::invalid_argument("getBlobAsBytes needs an array holder");
    try {
        // The fetch runs inside the try, so an error of getBlob is answered with trFalse like an
        // error of the stream.
        std::shared_ptr<qvSQLBlob> blob = fetch();
        if (!blob) {
            say(message, "The blob was null");
            // An optional without a value stands for SQL NULL, while an empty BLOB gives an
            // optional with an empty vector. Both answer trOther, so the holder is what tells them
            // apart.
            array->value = Bytes();
            return cusTrilian::trOther;
        }
        int64_t length = blob->length();
        qorvelComn::debugMessage("Lengthofblob is " + std::to_string(length));
        // The array length is a signed 32-bit count: a longer BLOB is refused, not cut.
        if (length > INT32_MAX || length < 0) {
            say(message, "BLOB too large");
            return cusTrilian::trFalse;
        }
        // The range check above makes this cast lossless.
        size_t n = static_cast<size_t>(length);
        if (n == 0) {
            array->value = Bytes(std::vector<uint8_t>());
            say(message, "The blob is empty");
            return cusTrilian::trOther;
        }
        std::unique_ptr<qvSQLBinaryInput> in = blob->getBinaryStream();
        std::vector<uint8_t> bytes(n);
        size_t got = 0;
        // A stream may deliver in pieces: read until every byte has come or it ends.
        while (got < n) {
            // Each read continues behind the bytes already there: with 10 bytes wanted and 6
            // delivered, the next call asks for 4 at offset 6.
            size_t r = in->read(bytes.data() + got, n - got);
            if (r == 0)
                break;
            got += r;
        }
        if (got != n) {
            std::string text = "Size of blob read (" + std::to_string(got) +
                               ") was different from lengthofblob (" + std::to_string(n) +
                               ") in getBlobAsBytes";
            qorvelComn::showInternalError(text);
            say(message, text);
            return cusTrilian::trFalse;
        }
        // Set only after the length check, so a failed read leaves the holder's former value in
        // place.
        array->value = Bytes(std::move(bytes));
        qorvelComn::debugMessage("Loaded blob into array in BlobHandler");
        return cusTrilian::trTrue;
    } catch (const qvSQLException& e) {
        // Only database errors become an answer; other exception types pass on to the caller.
        qorvelComn::ierr(e);
        say(message, messageOf(e));
        return cusTrilian::trFalse;
    }
}

// Gives false only for a null BLOB. A BLOB that cannot be written and errors of the stream are
// thrown, which lets the transaction form roll back.
bool writeBlob(const std::shared_ptr<qvSQLBlob>& blob, const std::string& column,
               const std::vector<uint8_t>& bytes, ByRefString* message) {
    if (!blob) {
        say(message, "Null blob found");
        return false;
    }
    auto writable = std::dynamic_pointer_cast<qvSQLWritableBlob>(blob);
    if (!writable)
        throw qvSQLException("The BLOB of column " + column + " cannot be written");
    std::unique_ptr<qvSQLBinaryOutput> out = writable->getBinaryOutputStream();
    out->write(bytes.data(), bytes.size());
    // Closed before the answer is given, so the transaction form commits only after the stream has
    // been finished.
    out->close();
    return true;
}

}  // namespace

const cusTrilian& BlobHandler::getBlobAsBytes(qvSQLQuery& query, const std::string& column,
                                              ByRefObject* array, ByRefString* message) {
    return readBlob([&] { return query.getBlob(column); }, array, message);
}

const cusTrilian& BlobHandler::getBlobAsBytes(qvSQLResultSet& rs, const std::string& column,
                                              ByRefObject* array, ByRefString* message) {
    return readBlob([&] { return rs.getBlob(column); }, array, message);
}

const cusTrilian& BlobHandler::getBlobAsBytes(qvSQLQuery& query, const std::string& sql,
                                              const std::string& column, ByRefObject* array,
                                              ByRefString* message) {
    // Both early answers leave the array holder unchanged, and it is not checked for null on these
    // paths.
    if (!query.open(sql)) {
        say(message, "Error executing sql:");
        return cusTrilian::trFalse;
    }
    if (query.isEOF()) {
        say(message, "Record not found");
        return cusTrilian::trFalse;
    }
    return getBlobAsBytes(query, column, array, message);
}

const cusTrilian& BlobHandler::getBlobAsBytes(const std::string& sql,
                                              const std::shared_ptr<qvSQLConnection>& connection,
                                              const std::string& column, ByRefObject* array,
                                              ByRefString* message) {
    // An error that escapes leaves the query to its destruction, which gives the connection back.
    qvSQLQuery query(connection);
    // The answer refers to one of cusTrilian's own values, not to anything in the query, so it can
    // be returned after the free.
    const cusTrilian& result = getBlobAsBytes(query, sql, column, array, message);
    query.free();
    return result;
}

const cusTrilian& BlobHandler::getBlobAsBytes(const std::string& sql, const std::string& column,
                                              ByRefObject* array, ByRefString* message) {
    return getBlobAsBytes(sql, nullptr, column, array, message);
}

bool BlobHandler::setBlobFromBytes(qvSQLQuery& query, const std::string& column,
                                   const std::vector<uint8_t>& bytes, ByRefString* message) {
    return writeBlob(query.getBlob(column), column, bytes, message);
}

bool BlobHandler::setBlobFromBytes(qvSQLResultSet& rs, const std::string& column,
                                   const std::vector<uint8_t>& bytes, ByRefString* message) {
    return writeBlob(rs.getBlob(column), column, bytes, message);
}

bool BlobHandler::setBlobFromBytes(qvSQLQuery& query, const std::string& sql,
                                   const std::string& column, const std::vector<uint8_t>& bytes,
                                   ByRefString* message) {
    std::shared_ptr<qvSQLConnection> connection = query.getDBConnection();
    // Thrown before the try, so a freed query reaches the caller as an exception and not as false.
    if (!connection)
        throw std::logic_error("The object was freed and holds no connection");
    bool started = false;
    // A transaction the caller has already begun is joined and left open. Commit and rollback
    // below run only for one started here, so otherwise the caller decides what becomes of the
    // write, also after an error.
    if (!connection->isInTransaction()) {
        connection->startTransaction();
        started = true;
    }
    bool result = false;
    try {
        if (query.open(sql + " FOR UPDATE")) {
            if (query.isEOF())
                say(message, "Did not find record");
            else
                result = setBlobFromBytes(query, column, bytes, message);
        }
        // Also an unchanged row is committed, which releases its lock.
        if (started)
            connection->commit(std::nullopt);
    } catch (const std::exception& e) {
        if (started)
            connection->rollback();
        say(message, messageOf(e));
        // The write may already have given true when the commit threw, so the answer is set back.
        result = false;
    }
    return result;
}

bool BlobHandler::setBlobFromBytes(const std::string& sql,
                                   const std::shared_ptr<qvSQLConnection>& connection,
                                   const std::string& column, const std::vector<uint8_t>& bytes,
                                   ByRefString* message) {
    qvSQLQuery query(connection);
    // Errors of the open and the write come back as false, so the query is freed on those paths
    // too.
    const bool result = setBlobFromBytes(query, sql, column, bytes, message);
    query.free();
    return result;
}

bool BlobHandler::setBlobFromBytes(const std::string& sql, const std::string& column,
                                   const std::vector<uint8_t>& bytes, ByRefString* message) {
    return setBlobFromBytes(sql, nullptr, column, bytes, message);
}

}  // namespace qorvel::sqllib
