/*
 * Wraps one SQLite connection with its statements and transactions, turning result codes into
 * SqliteError. openStore checks the library, opens the file and brings up the schema, and rewraps
 * a SqliteError from these steps as FatalError with the cause nested. Statement and Transaction
 * hold a reference to their SqliteDb, so they must be destroyed before it. The execute and query
 * helpers each prepare a Statement, step it and finalise it before returning.
 */
#include "ks/SqliteDb.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <exception>
#include <filesystem>
#include <system_error>

namespace norvane::ks {

namespace {

// Paths SQLite does not map to a file of that name.
bool namesAFile(const std::string& path) {
    // Creating a file for one of these names would leave a stray file that SQLite never uses.
    return !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0;
}

// Creates a missing database file with mode 0600 before SQLite opens it, so that neither the
// file nor its journal is ever readable by others. An existing file is left as it is.
void createPrivateFile(const std::string& path) {
    if (!namesAFile(path))
        return;
    // O_EXCL makes the call fail on an existing file, so its mode is not touched. The umask can
    // only take bits away from 0600.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    // Any failure (the file exists, the directory is missing) is left for SQLite to report.
}

}  // namespace

// Sets why only when it returns false. The initialise call is harmless when repeated.
bool SqliteDb::libraryUsable(std::string& why) {
    if (sqlite3_threadsafe() == 0) {
        why = "SQLite library built without thread support";
        return false;
    }
    int rc = sqlite3_initialize();
    if (rc != SQLITE_OK) {
        why = sqlite3_errstr(rc);
        return false;
    }
    return true;
}

std::unique_ptr<SqliteDb> SqliteDb::openStore(const std::string& path,
                                              std::span<const char* const> schema) {
    std::string why;
    if (!libraryUsable(why)) {
        try {
            // std::throw_with_nested captures the exception being handled, so the cause has to be
            // thrown and caught first; otherwise FatalError would carry no nested cause.
            throw SqliteError(SQLITE_ERROR, why);
        } catch (const SqliteError&) {
            std::throw_with_nested(FatalError("Internal erorr"));
        }
    }
    try {
        // If bringUpSchema throws, unwinding destroys db and so closes the connection before
        // FatalError leaves. Exceptions other than SqliteError pass through unchanged.
        auto db = std::make_unique<SqliteDb>(path);
        db->bringUpSchema(schema);
        return db;
    } catch (const SqliteError& e) {
        std::throw_with_nested(FatalError(e.what()));
    }
}

SqliteDb::SqliteDb(const std::string& path, int busyTimeoutMs) {
    createPrivateFile(path);
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message is copied before
        // the close because it belongs to the handle, and the close happens here because a
        // throwing constructor never runs its destructor.
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw SqliteError(rc, msg);
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    // The name SQLite resolved: its journal sits beside that file, not beside a link to it.
    const char* file = sqlite3_db_filename(db_, "main");
    // An in-memory or temporary database has an empty file name, which leaves directory_ empty and
    // turns syncDirectory into a no-op.
    if (file && *file)
        directory_ = std::filesystem::path(file).parent_path().string();
}

void SqliteDb::syncDirectory() const {
    if (directory_.empty())
        return;
    const int fd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    const int rc = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw SqliteError(SQLITE_IOERR_DIR_FSYNC,
                          "disk I/O error: directory sync failed: " +
                              std::error_code(err, std::generic_category()).message());
}

SqliteDb::~SqliteDb() {
    if (db_)
        sqlite3_close_v2(db_);
}

void SqliteDb::fail(int rc) const {
    // The message is the connection's latest error, so this must run before another call on the
    // same connection replaces it.
    throw SqliteError(rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
}

void SqliteDb::execute(std::string_view sql) {
    Statement(*this, sql).run();
}

int32_t SqliteDb::queryInt(std::string_view sql) {
    Statement st(*this, sql);
    if (!st.step())
        return 0;
    // Keeps only the low 32 bits of a wider value.
    return static_cast<int32_t>(st.columnInt64(0));
}

std::optional<std::vector<uint8_t>> SqliteDb::queryBlob(std::string_view sql) {
    Statement st(*this, sql);
    if (!st.step())
        return std::nullopt;
    return st.columnBlob(0);
}

void SqliteDb::bringUpSchema(std::span<const char* const> statements) {
    static constexpr const char* kVersion = "pragma user_version";
    // This first read spares an up-to-date database the write lock.
    if (queryInt(kVersion) != 0)
        return;
    Transaction tx(*this, Transaction::Kind::Immediate);
    // Another connection may have built the schema while this one waited for the lock. The
    // statements must set user_version themselves, as nothing here does; otherwise the next open
    // would run them again.
    if (queryInt(kVersion) == 0) {
        for (const char* sql : statements)
            execute(sql);
    }
    tx.commit();
}

// ---- Statement

SqliteDb::Statement::Statement(SqliteDb& db, std::string_view sql) : db_(db) {
    // The length is passed to SQLite as an int, so a longer text would be cut or turn negative.
    if (sql.size() > static_cast<size_t>(INT_MAX))
        throw SqliteError(SQLITE_TOOBIG, "statement too long");
    // The null tail argument means that text after the first statement is ignored. On failure
    // stmt_ stays null, so nothing needs finalising although the destructor will not run.
    int rc = sqlite3_prepare_v2(db.db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK)
        db.fail(rc);
    // Blank or comment-only text prepares without error but yields no statement.
    if (!stmt_)
        throw SqliteError(SQLITE_MISUSE, "empty statement");
}

SqliteDb::Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void SqliteDb::Statement::fail(int rc) const {
    db_.fail(rc);
}

void SqliteDb::Statement::check(int rc) const {
    if (rc != SQLITE_OK)
        fail(rc);
}

SqliteDb::Statement& SqliteDb::Statement::bind(int index, int64_t value) {
    // Parameter indexes start at 1, while the column readers below count from 0.
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

SqliteDb::Statement& SqliteDb::Statement::bind(int index, std::string_view value) {
    check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
    return *this;
}

SqliteDb::Statement& SqliteDb::Statement::bind(int index, std::span<const uint8_t> value) {
    // An empty span may have a null data pointer, which the blob call would bind as NULL.
    if (value.empty()) {
        check(sqlite3_bind_zeroblob(stmt_, index, 0));
    } else {
        check(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
    }
    return *this;
}

SqliteDb::Statement& SqliteDb::Statement::bindNull(int index) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
}

bool SqliteDb::Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(rc);
}

void SqliteDb::Statement::run() {
    while (step()) {
    }
}

int SqliteDb::Statement::columnIndex(std::string_view name) const {
    int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
        const char* c = sqlite3_column_name(stmt_, i);
        if (c && name == c)
            return i;
    }
    throw SqliteError(SQLITE_RANGE, "no such column: " + std::string(name));
}

bool SqliteDb::Statement::columnIsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t SqliteDb::Statement::columnInt64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::optional<std::string> SqliteDb::Statement::columnText(int column) const {
    // Tested before the value is fetched, since a fetch may convert the column and make its
    // reported type undefined.
    if (columnIsNull(column))
        return std::nullopt;
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    // Asked for after the text call, so that it counts the bytes of the converted UTF-8 text.
    int n = sqlite3_column_bytes(stmt_, column);
    if (!p)
        return std::string();
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

std::optional<std::vector<uint8_t>> SqliteDb::Statement::columnBlob(int column) const {
    if (columnIsNull(column))
        return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    // SQLite returns a null pointer for a zero-length blob; the empty vector keeps that apart from
    // NULL.
    if (!p || n <= 0)
        return std::vector<uint8_t>();
    return std::vector<uint8_t>(p, p + n);
}

// ---- Transaction

SqliteDb::Transaction::Transaction(SqliteDb& db, Kind kind) : db_(db) {
    // Immediate takes the write lock now, waiting up to the busy timeout; the plain form waits
    // until a statement needs a lock.
    db.execute(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "begin");
}

SqliteDb::Transaction::~Transaction() {
    // Some errors make SQLite roll back by itself. Autocommit is then on again and another
    // rollback would fail.
    if (open_ && sqlite3_get_autocommit(db_.db_) == 0) {
        // Nothing to report from here: the failure that ended the transaction is on its way.
        sqlite3_exec(db_.db_, "rollback", nullptr, nullptr, nullptr);
    }
}

void SqliteDb::Transaction::commit() {
    // If this throws, open_ stays true and the destructor rolls back.
    db_.execute("commit");
    open_ = false;
}

}  // namespace norvane::ks
