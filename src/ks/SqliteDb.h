#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ks/SqliteError.h"

struct sqlite3;
struct sqlite3_stmt;

namespace norvane::ks {

// One SQLite connection in serialized threading mode, closed on destruction. Every failure
// is raised as SqliteError.
class SqliteDb {
public:
    static constexpr int kBusyTimeoutMs = 10000;

    // Opens the database file, creating a missing one with mode 0600 (journal files take the
    // same mode). Fails with SqliteError.
    explicit SqliteDb(const std::string& path, int busyTimeoutMs = kBusyTimeoutMs);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Opens a store's file and brings its schema up (bringUpSchema). Fails with FatalError,
    // the SqliteError nested: "Internal erorr" when the library is unusable, else the database
    // error's text; the connection is closed then.
    static std::unique_ptr<SqliteDb> openStore(const std::string& path,
                                               std::span<const char* const> schema);

    // Makes sure the library is initialised and built thread-safe; false otherwise.
    static bool libraryUsable(std::string& why);

    sqlite3* handle() const noexcept { return db_; }

    // Syncs the directory that holds the database file, so that the removal of a rollback
    // journal (the commit of a transaction) is on disk. Any thread may call it; it does not use
    // the connection. A directory that cannot be opened is left alone, as SQLite does; a failed
    // sync is raised as SqliteError. Nothing to do for a database without a file.
    void syncDirectory() const;

    // Runs one statement text to its end, ignoring rows.
    void execute(std::string_view sql);
    // First column of the first row as a 32-bit integer (0 without a row).
    int32_t queryInt(std::string_view sql);
    // First column of the first row as bytes; std::nullopt without a row or for NULL.
    std::optional<std::vector<uint8_t>> queryBlob(std::string_view sql);
    // When "pragma user_version" is 0, runs the statements in one immediate transaction, in
    // which the version is read again: of two connections opening a new file at once only the
    // first creates the schema. A failure rolls the transaction back.
    void bringUpSchema(std::span<const char* const> statements);

    // A prepared statement, finalised on destruction. Bound values are copied.
    class Statement {
    public:
        Statement(SqliteDb& db, std::string_view sql);
        ~Statement();
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        Statement& bind(int index, int64_t value);
        Statement& bind(int index, std::string_view value);
        // An empty span binds an empty blob, not NULL.
        Statement& bind(int index, std::span<const uint8_t> value);
        Statement& bindNull(int index);

        // Advances to the next row; false when the statement is done.
        bool step();
        // Runs the statement to its end.
        void run();

        // Index of the result column with that name; fails when there is none.
        int columnIndex(std::string_view name) const;
        bool columnIsNull(int column) const;
        int64_t columnInt64(int column) const;
        std::optional<std::string> columnText(int column) const;
        std::optional<std::vector<uint8_t>> columnBlob(int column) const;

    private:
        [[noreturn]] void fail(int rc) const;
        void check(int rc) const;

        SqliteDb& db_;
        sqlite3_stmt* stmt_ = nullptr;
    };

    // A transaction that rolls back on destruction unless committed.
    class Transaction {
    public:
        enum class Kind { Deferred, Immediate };
        explicit Transaction(SqliteDb& db, Kind kind = Kind::Immediate);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        SqliteDb& db_;
        bool open_ = true;
    };

    [[noreturn]] void fail(int rc) const;

private:
    sqlite3* db_ = nullptr;
    std::string directory_;  // of the file SQLite opened; empty without one
};

}  // namespace norvane::ks
