// The SQL client interface: drivers registered by class name, raw connections, statements,
// result sets with typed getters, BLOBs and the SQL error. Every database access of the SQL
// layer goes through these classes; each driver (a library target of its own) implements them.
//
// Ownership: openConnection hands the caller the raw connection; statements and result sets
// are owned by whoever asked for them and keep what they need of their connection alive, but
// may only be used while the connection is open. One raw connection, with its statements and
// result sets, is used by one thread at a time; the driver registry may be used by any thread.
#pragma once

#include "commons/qorvelException.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::sqllib {

// Constants of the interface.
inline constexpr int32_t TYPE_FORWARD_ONLY = 1003;
inline constexpr int32_t TYPE_SCROLL_INSENSITIVE = 1004;
inline constexpr int32_t CONCUR_READ_ONLY = 1007;
inline constexpr int32_t FETCH_FORWARD = 1000;

// Column type codes of the metadata.
enum class qvSQLColumnType : int32_t {
    Bit = -7,
    TinyInt = -6,
    SmallInt = 5,
    Integer = 4,
    BigInt = -5,
    Real = 7,
    Double = 8,
    Numeric = 2,
    Char = 1,
    VarChar = 12,
    Date = 91,
    Time = 92,
    Timestamp = 93,
    Binary = -2,
    Blob = 2004,
    Clob = 2005,
    Boolean = 16,
    Other = 1111,
};

// A database failure, or one of the layer's own conditions. The message may be absent.
class qvSQLException : public commons::qorvelException {
public:
    explicit qvSQLException(std::optional<std::string> message, std::string sqlState = {},
                            int32_t vendorCode = 0);

    const std::optional<std::string>& getMessage() const { return gMessage; }
    // Five-character SQLSTATE, empty when unknown.
    const std::string& getSQLState() const { return gSQLState; }
    int32_t getErrorCode() const { return gVendorCode; }
    // True for the states that mean the session is gone: class 08 and 57P01 to 57P03.
    [[nodiscard]] bool isConnectionLost() const { return isConnectionLostState(gSQLState); }
    [[nodiscard]] static bool isConnectionLostState(const std::string& sqlState);

private:
    std::optional<std::string> gMessage;
    std::string gSQLState;
    int32_t gVendorCode;
};

// Sequential reader of BLOB bytes.
class qvSQLBinaryInput {
public:
    virtual ~qvSQLBinaryInput() = default;
    // Up to size bytes into data; 0 at the end.
    [[nodiscard]] virtual size_t read(uint8_t* data, size_t size) = 0;
};

// Sequential writer of BLOB bytes; close makes the bytes part of the BLOB.
class qvSQLBinaryOutput {
public:
    virtual ~qvSQLBinaryOutput() = default;
    virtual void write(const uint8_t* data, size_t size) = 0;
    virtual void close() = 0;
};

class qvSQLBlob {
public:
    virtual ~qvSQLBlob() = default;
    [[nodiscard]] virtual int64_t length() = 0;
    [[nodiscard]] virtual std::unique_ptr<qvSQLBinaryInput> getBinaryStream() = 0;
};

// A BLOB that can be written to (a driver's own type).
class qvSQLWritableBlob : public qvSQLBlob {
public:
    [[nodiscard]] virtual std::unique_ptr<qvSQLBinaryOutput> getBinaryOutputStream() = 0;
};

// A BLOB held in memory (what a driver returns for a binary column).
class qvSQLMemoryBlob : public qvSQLBlob {
public:
    explicit qvSQLMemoryBlob(std::vector<uint8_t> bytes) : gBytes(std::move(bytes)) {}
    int64_t length() override { return static_cast<int64_t>(gBytes.size()); }
    std::unique_ptr<qvSQLBinaryInput> getBinaryStream() override;
    const std::vector<uint8_t>& bytes() const { return gBytes; }

private:
    std::vector<uint8_t> gBytes;
};

class qvSQLResultSetMetaData {
public:
    virtual ~qvSQLResultSetMetaData() = default;
    [[nodiscard]] virtual int32_t getColumnCount() = 0;
    // 1-based index.
    [[nodiscard]] virtual std::string getColumnName(int32_t column) = 0;
    [[nodiscard]] virtual qvSQLColumnType getColumnType(int32_t column) = 0;
};

// Rows of a query. Getters take a column name (case ignored); for SQL NULL the optional
// getters give none and the numeric ones 0. Moving on a forward-only set with first, last or
// absolute raises qvSQLException.
class qvSQLResultSet {
public:
    virtual ~qvSQLResultSet() = default;

    [[nodiscard]] virtual bool next() = 0;
    [[nodiscard]] virtual bool first() = 0;
    [[nodiscard]] virtual bool last() = 0;
    // Row 1 is the first; a negative row counts from the end.
    [[nodiscard]] virtual bool absolute(int32_t row) = 0;
    // 1-based number of the current row; 0 without one.
    [[nodiscard]] virtual int32_t getRow() = 0;
    virtual qvSQLResultSetMetaData& getMetaData() = 0;

    [[nodiscard]] virtual std::optional<std::string> getString(const std::string& column) = 0;
    [[nodiscard]] virtual int8_t getByte(const std::string& column) = 0;
    [[nodiscard]] virtual int32_t getInt(const std::string& column) = 0;
    [[nodiscard]] virtual int64_t getLong(const std::string& column) = 0;
    [[nodiscard]] virtual float getFloat(const std::string& column) = 0;
    [[nodiscard]] virtual double getDouble(const std::string& column) = 0;
    [[nodiscard]] virtual std::optional<std::vector<uint8_t>> getBytes(
        const std::string& column) = 0;
    // Milliseconds since the epoch.
    [[nodiscard]] virtual std::optional<int64_t> getTimestamp(const std::string& column) = 0;
    [[nodiscard]] virtual std::shared_ptr<qvSQLBlob> getBlob(const std::string& column) = 0;
    [[nodiscard]] virtual std::optional<std::string> getClob(const std::string& column) = 0;

    virtual void close() = 0;
};

class qvSQLStatement {
public:
    virtual ~qvSQLStatement() = default;
    // One statement per call; the result is positioned before its first row.
    [[nodiscard]] virtual std::unique_ptr<qvSQLResultSet> executeQuery(const std::string& sql) = 0;
    // Rows affected (0 for statements that report none).
    virtual int32_t executeUpdate(const std::string& sql) = 0;
    virtual void setFetchDirection(int32_t direction) = 0;
    // Above 0 on a forward-only statement: rows are fetched as they come instead of all at once.
    virtual void setFetchSize(int32_t rows) = 0;
    // Above 0: a statement still running after that long fails and the connection is lost.
    virtual void setTimeLimitMs(int32_t ms) = 0;
    virtual void close() = 0;
};

class qvSQLRawConnection {
public:
    virtual ~qvSQLRawConnection() = default;
    // Forward-only, read-only.
    [[nodiscard]] virtual std::unique_ptr<qvSQLStatement> createStatement() = 0;
    [[nodiscard]] virtual std::unique_ptr<qvSQLStatement> createStatement(int32_t resultSetType,
                                                                          int32_t concurrency) = 0;
    [[nodiscard]] virtual bool getAutoCommit() = 0;
    // false opens a transaction that lasts until commit or rollback; true commits an open one.
    virtual void setAutoCommit(bool on) = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    virtual void close() = 0;
    // Above 0: commit, rollback and the transaction start fail after that long, and the
    // connection is lost (a stalled server cannot hold the caller).
    virtual void setTimeLimitMs(int32_t ms) = 0;
    // The session is gone (lost link, terminated backend): the connection is of no further use.
    [[nodiscard]] virtual bool isBroken() = 0;
    // A new BLOB stored by the database, to be written and then referred to by its id text.
    [[nodiscard]] virtual std::shared_ptr<qvSQLWritableBlob> createWritableBlob(
        std::string& idText) = 0;
};

// Connect settings every driver applies.
struct qvSQLConnectOptions {
    int32_t connectTimeoutSeconds = 10;
    // Unacknowledged data older than this ends the link (TCP_USER_TIMEOUT).
    int32_t tcpUserTimeoutMs = 30000;
    int32_t keepaliveIdleSeconds = 30;
    int32_t keepaliveIntervalSeconds = 10;
    int32_t keepaliveCount = 3;
};

class qvSQLDriver {
public:
    virtual ~qvSQLDriver() = default;
    [[nodiscard]] virtual bool acceptsURL(const std::string& url) = 0;
    // Opens a connection; raises qvSQLException on failure.
    [[nodiscard]] virtual std::unique_ptr<qvSQLRawConnection> connect(
        const std::string& url, const std::optional<std::string>& user,
        const std::optional<std::string>& password, const qvSQLConnectOptions& options) = 0;
};

// Drivers by class name. Classes are made known with registerDriverClass (the driver
// libraries do it in their own register function, which programs call); loadDriver then makes
// one instance and lists it for openConnection. Thread-safe.
class qvSQLDriverManager {
public:
    using Factory = std::function<std::shared_ptr<qvSQLDriver>()>;

    static void registerDriverClass(const std::string& className, Factory factory);
    // Registers driver D under className, once per process whoever calls first.
    template <class D>
    static void registerDriverClassOnce(const std::string& className) {
        static std::once_flag once;
        std::call_once(
            once, [&] { registerDriverClass(className, [] { return std::make_shared<D>(); }); });
    }
    // Instantiates and lists the driver once; raises qvSQLException "Driver class not found: "
    // + name for an unknown class.
    static void loadDriver(const std::string& className);
    // Removes a listed driver (tests).
    static void unloadDriver(const std::string& className);
    // The first listed driver that accepts the URL opens it; none raises qvSQLException
    // "No suitable driver found for " + url.
    [[nodiscard]] static std::unique_ptr<qvSQLRawConnection> openConnection(
        const std::string& url, const std::optional<std::string>& user,
        const std::optional<std::string>& password, const qvSQLConnectOptions& options = {});
};

}  // namespace qorvel::sqllib
