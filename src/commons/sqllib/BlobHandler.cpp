#include "commons/sqllib/BlobHandler.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/sqllib/qvSQLConnectionGetter.h"

#include <climits>
#include <optional>

namespace qorvel::sqllib {

using commons::ByRefObject;
using commons::ByRefString;
using commons::cusTrilian;
namespace qorvelComn = commons::qorvelComn;

namespace {

using Bytes = std::optional<std::vector<uint8_t>>;

void say(ByRefString* message, const std::string& text) {
    if (message)
        message->value = text;
}

std::string messageOf(const std::exception& e) {
    if (auto* sql = dynamic_cast<const qvSQLException*>(&e))
        return sql->getMessage().value_or(std::string());
    return e.what();
}

// Runs f with the given connection, or with a pooled one of the default target.
template <typename F>
auto withConnection(const std::shared_ptr<qvSQLConnection>& connection, F&& f) {
    if (connection)
        return f(*connection);
    qvSQLConnectionGetter getter;
    std::shared_ptr<qvSQLConnection> pooled = getter.getDBConnection();
    if (!pooled)
        throw qvSQLException("Unable to get a database connection");
    auto result = f(*pooled);
    getter.free();
    return result;
}

}  // namespace

const cusTrilian& BlobHandler::getBlobAsBytes(qvSQLResultSet& rs, const std::string& column,
                                              ByRefObject* array, ByRefString* message) {
    if (!array)
        throw std::invalid_argument("getBlobAsBytes needs an array holder");
    try {
        std::shared_ptr<qvSQLBlob> blob = rs.getBlob(column);
        if (!blob) {
            say(message, "The blob was null");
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
        array->value = Bytes(std::move(bytes));
        qorvelComn::debugMessage("Loaded blob into array in BlobHandler");
        return cusTrilian::trTrue;
    } catch (const qvSQLException& e) {
        qorvelComn::ierr(e);
        say(message, messageOf(e));
        return cusTrilian::trFalse;
    }
}

const cusTrilian& BlobHandler::getBlobAsBytes(const std::string& sql,
                                              const std::shared_ptr<qvSQLConnection>& connection,
                                              const std::string& column, ByRefObject* array,
                                              ByRefString* message) {
    return *withConnection(connection, [&](qvSQLConnection& c) -> const cusTrilian* {
        std::unique_ptr<qvSQLStatement> st;
        std::unique_ptr<qvSQLResultSet> rs;
        try {
            st = c.getRawConnection().createStatement(TYPE_SCROLL_INSENSITIVE, CONCUR_READ_ONLY);
            rs = st->executeQuery(sql);
        } catch (const qvSQLException& e) {
            qorvelComn::showInternalError("Error executing sql:" + sql, e);
            say(message, "Error executing sql:");
            return &cusTrilian::trFalse;
        }
        if (!rs->next()) {
            say(message, "Record not found");
            return &cusTrilian::trFalse;
        }
        const cusTrilian& r = getBlobAsBytes(*rs, column, array, message);
        rs->close();
        st->close();
        return &r;
    });
}

const cusTrilian& BlobHandler::getBlobAsBytes(const std::string& sql, const std::string& column,
                                              ByRefObject* array, ByRefString* message) {
    return getBlobAsBytes(sql, nullptr, column, array, message);
}

bool BlobHandler::setBlobFromBytes(qvSQLResultSet& rs, const std::string& column,
                                   const std::vector<uint8_t>& bytes, ByRefString* message) {
    std::shared_ptr<qvSQLBlob> blob = rs.getBlob(column);
    if (!blob) {
        say(message, "Null blob found");
        return false;
    }
    auto writable = std::dynamic_pointer_cast<qvSQLWritableBlob>(blob);
    if (!writable)
        throw qvSQLException("The BLOB of column " + column + " cannot be written");
    std::unique_ptr<qvSQLBinaryOutput> out = writable->getBinaryOutputStream();
    out->write(bytes.data(), bytes.size());
    out->close();
    return true;
}

bool BlobHandler::setBlobFromBytes(qvSQLConnection& connection, const std::string& sql,
                                   const std::string& column, const std::vector<uint8_t>& bytes,
                                   ByRefString* message) {
    bool started = false;
    if (!connection.isInTransaction()) {
        connection.startTransaction();
        started = true;
    }
    bool result = false;
    try {
        auto st = connection.getRawConnection().createStatement(TYPE_SCROLL_INSENSITIVE,
                                                                CONCUR_READ_ONLY);
        auto rs = st->executeQuery(sql + " FOR UPDATE");
        if (!rs->next())
            say(message, "Did not find record");
        else
            result = setBlobFromBytes(*rs, column, bytes, message);
        rs->close();
        st->close();
        if (started)
            connection.commit(std::nullopt);
    } catch (const std::exception& e) {
        if (started)
            connection.rollback();
        say(message, messageOf(e));
        result = false;
    }
    return result;
}

bool BlobHandler::setBlobFromBytes(const std::string& sql,
                                   const std::shared_ptr<qvSQLConnection>& connection,
                                   const std::string& column, const std::vector<uint8_t>& bytes,
                                   ByRefString* message) {
    return withConnection(connection, [&](qvSQLConnection& c) {
        return setBlobFromBytes(c, sql, column, bytes, message);
    });
}

bool BlobHandler::setBlobFromBytes(const std::string& sql, const std::string& column,
                                   const std::vector<uint8_t>& bytes, ByRefString* message) {
    return setBlobFromBytes(sql, nullptr, column, bytes, message);
}

}  // namespace qorvel::sqllib
