/*
 * Connects the SQL library to Firebird through the fbclient C API. The driver turns a JDBC-style
 * URL into an attach name and opens a Session, which holds the attachment and transaction handles
 * that the connection, its statements and their results share. A statement starts or joins the
 * session's transaction, prepares and runs the text, and either returns an update count or hands
 * the prepared statement to a result object that fetches and converts rows. In auto-commit mode a
 * forward-only result keeps its transaction open while it is read, so starting another statement
 * on that session first ends the earlier result. Failures reported by the client library pass
 * through one place, which marks the session broken when the link is lost and raises the
 * exception.
 */
#include "commons/sqllib/fb/qvFbDriver.h"

#include <ibase.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// fbclient keeps its character-set converters and big-number state until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook by its fixed name and takes one suppression per line; a leak
    // is ignored when a frame of its stack matches the given library name.
    return "leak:libfbclient.so\nleak:libtommath.so\n";
}
#endif

namespace qorvel::sqllib::fb {

namespace {

// The client library writes status vectors of up to 20 entries through a bare pointer, so a
// smaller array would be overrun.
constexpr int kStatusSize = 20;
using Status = ISC_STATUS[kStatusSize];

// An error vector starts with the argument kind 1 (isc_arg_gds) followed by a nonzero code.
// Success leaves 0 in the second slot, also when warnings follow it, so warnings do not count as
// failures.
bool failed(const Status& st) {
    return st[0] == 1 && st[1] != 0;
}

// The whole status vector: each interpreted line, then every code it carries.
qvFbSQLException errorOf(const Status& st) {
    std::vector<int64_t> codes;
    // For example, a vector of gds, code, cstring, length, pointer, end is walked at positions 0,
    // 2 and 5, and yields one code. The size check stops the walk when no end marker is found.
    for (int i = 0; i < kStatusSize && st[i] != isc_arg_end;) {
        ISC_STATUS kind = st[i];
        if (kind == isc_arg_gds && i + 1 < kStatusSize)
            codes.push_back(st[i + 1]);
        // Every argument but the interpreted-text form takes one slot after its kind.
        i += kind == isc_arg_cstring ? 3 : 2;
    }
    std::string message;
    char line[1024];
    const ISC_STATUS* p = st;
    // fb_interpret moves p on to the next message with each call and returns 0 when none is left;
    // p is a separate pointer so that st itself can still be given to fb_sqlstate below.
    while (fb_interpret(line, sizeof line, &p) > 0) {
        if (!message.empty())
            message += "\n";
        message += line;
    }
    if (!codes.empty()) {
        // The codes go into the text too, as in "[codes: 11 22]", so a log line that shows just
        // the message still carries them.
        message += "\n[codes:";
        for (int64_t c : codes)
            message += " " + std::to_string(c);
        message += "]";
    }
    // An SQLSTATE has five characters; the sixth byte is the terminating NUL.
    char state[6] = {};
    fb_sqlstate(state, st);
    return qvFbSQLException(message, state, std::move(codes));
}

// A string shorter than the prefix compares unequal, so no length check is needed.
bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::string> urlRest(const std::string& url) {
    for (const char* prefix : {"jdbc:firebirdsql:", "jdbc:firebird:"})
        if (startsWith(url, prefix))
            return url.substr(std::strlen(prefix));
    return std::nullopt;
}

struct Session;

// An open transaction, shared by the connection and the cursors that read inside it.
struct Session {
    // 0 means closed: checkOpen() refuses work and finish() returns at once. gTr is 0 likewise
    // while no transaction runs, and begin(), commit() and rollback() decide by it whether there
    // is anything to do.
    isc_db_handle gDb = 0;
    isc_tr_handle gTr = 0;
    bool gAutoCommit = true;
    // Set by noteFailure() when the link is lost and not cleared again, so the connection's owner
    // can still see it after the exception has been handled.
    bool gBroken = false;
    // The open forward-only cursor of an auto-commit statement; its transaction ends with it.
    class FbResult* gOpenCursor = nullptr;

    ~Session() { finish(); }
    void checkOpen() const {
        if (!gDb)
            throw qvSQLException("This connection has been closed.", "08003");
    }
    // Joins the running transaction if there is one. A new one reads the latest committed version
    // of a row instead of stopping at another transaction's uncommitted change, and waits on a
    // lock conflict rather than failing at once. Statements of one transaction can therefore see
    // commits that others made in between.
    void begin() {
        if (gTr)
            return;
        Status st;
        static char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                             isc_tpb_rec_version, isc_tpb_wait};
        isc_start_transaction(st, &gTr, 1, &gDb, static_cast<unsigned short>(sizeof tpb), tpb);
        noteFailure(st);
    }
    void commit() {
        if (!gTr)
            return;
        Status st;
        isc_commit_transaction(st, &gTr);
        noteFailure(st);
    }
    void rollback() {
        if (!gTr)
            return;
        Status st;
        isc_rollback_transaction(st, &gTr);
        // A failed rollback can leave the handle set. It is cleared before the exception goes out,
        // since begin() would otherwise take the dead transaction for a running one.
        if (failed(st))
            gTr = 0;
        noteFailure(st);
    }
    // Returns on success and throws on failure, so the code after a call to it may rely on the API
    // call having worked.
    void noteFailure(const Status& st) {
        if (!failed(st))
            return;
        qvFbSQLException e = errorOf(st);
        // Besides the exception's own judgement, the first code of the vector is compared with the
        // codes for a network error, a shutdown and a lost attachment.
        if (e.isConnectionLost() || st[1] == isc_network_error || st[1] == isc_shutdown ||
            st[1] == isc_att_shutdown || st[1] == isc_lost_db_connection)
            gBroken = true;
        throw e;
    }
    // This and closeCursor() are defined after FbResult, because closing a cursor needs that class
    // to be complete.
    void finish();
    void closeCursor();
};

// One column value, converted when the row is read.
struct Value {
    // A new value is NULL until valueOf() has found data for it; the getters test this flag before
    // they look at the kind.
    bool null = true;
    enum class Kind { Text, Int, Double, Bytes, Timestamp, Bool } kind = Kind::Text;
    std::string text;  // Text and Bytes
    // Int keeps the unscaled number, Bool keeps 0 or 1, and Timestamp keeps milliseconds since
    // 1970 with its printable form in text.
    int64_t integer = 0;
    int scale = 0;  // Int: value is integer * 10^scale
    double real = 0;
    bool blob = false;
};
using Row = std::vector<Value>;

// Prints integer * 10^scale exactly, without going through a double. With scale -2, 12345 gives
// "123.45"; with scale 2, 12 gives "1200", while 0 stays "0" rather than "000".
std::string decimalText(int64_t v, int scale) {
    if (scale >= 0) {
        std::string s = std::to_string(v);
        s.append(static_cast<size_t>(scale), '0');
        return scale > 0 && v == 0 ? "0" : s;
    }
    bool negative = v < 0;
    // Magnitude as unsigned so that INT64_MIN stays exact.
    uint64_t m = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    std::string digits = std::to_string(m);
    size_t places = static_cast<size_t>(-scale);
    // Pads so that one digit remains before the point: -5 with scale -2 has the digits "5", which
    // become "005", then "0.05", and with the sign "-0.05".
    if (digits.size() <= places)
        digits.insert(0, places - digits.size() + 1, '0');
    digits.insert(digits.size() - places, ".");
    return negative ? "-" + digits : digits;
}

// Without a format argument, to_chars writes the shortest text that reads back as the same double,
// and it ignores the locale, so the decimal separator is a point on every system.
std::string doubleText(double d) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, ec == std::errc() ? p : buf);
    return s;
}

std::string twoDigits(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// Column names and types of one result, filled by Prepared::describe(). The two vectors run in
// parallel, and columns are counted from 1 as in JDBC. FbResult also searches gNames directly to
// resolve a column name.
class FbMetaData : public qvSQLResultSetMetaData {
public:
    std::vector<std::string> gNames;
    std::vector<qvSQLColumnType> gTypes;
    int32_t getColumnCount() override { return static_cast<int32_t>(gNames.size()); }
    std::string getColumnName(int32_t column) override { return gNames.at(index(column)); }
    qvSQLColumnType getColumnType(int32_t column) override { return gTypes.at(index(column)); }

private:
    size_t index(int32_t column) const {
        if (column < 1 || static_cast<size_t>(column) > gNames.size())
            throw qvSQLException("The column index is out of range: " + std::to_string(column),
                                 "22023");
        return static_cast<size_t>(column - 1);
    }
};

// A prepared statement with its output descriptor and buffers.
class Prepared {
public:
    // A destructor does not run for an object whose constructor threw, so the handle and the
    // descriptor are released here before the error goes on. The session's transaction must have
    // been started, because preparing needs its handle.
    Prepared(std::shared_ptr<Session> s, const std::string& sql) : gSession(std::move(s)) {
        try {
            prepare(sql);
        } catch (...) {
            release();
            throw;
        }
    }
    ~Prepared() { release(); }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    void prepare(const std::string& sql) {
        // fbclient reads the text up to a NUL: such a text is refused whole.
        if (sql.find('\0') != std::string::npos)
            throw qvSQLException("The statement contains a NUL character and cannot be sent",
                                 "22021");
        Status st;
        isc_dsql_allocate_statement(st, &gSession->gDb, &gStmt);
        gSession->noteFailure(st);
        // The first attempt has room for a single column, since the number of columns is known
        // only after preparing.
        gOut = allocate(1);
        // Dialect 3; the text goes as it is (the attachment's character set is UTF8).
        isc_dsql_prepare(st, &gSession->gTr, &gStmt, 0, sql.c_str(), 3, gOut);
        gSession->noteFailure(st);
        // sqld is the number of columns the statement has and sqln the number the descriptor has
        // room for. A query with 5 columns comes back with sqld 5 and sqln 1, so a descriptor for
        // 5 is allocated and filled by a second describe.
        if (gOut->sqld > gOut->sqln) {
            int n = gOut->sqld;
            std::free(gOut);
            gOut = allocate(n);
            isc_dsql_describe(st, &gStmt, 1, gOut);
            gSession->noteFailure(st);
        }
        for (int i = 0; i < gOut->sqld; ++i) {
            XSQLVAR& v = gOut->sqlvar[i];
            // The lowest bit of sqltype says that the column may be NULL, so it is masked off
            // before the type is compared. A VARCHAR is preceded by its 2-byte length: sqllen 40
            // needs 42 bytes.
            size_t size = static_cast<size_t>(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
            // The outer vector may move its elements as it grows, but a moved vector keeps its
            // heap block, so the sqldata pointers stored earlier stay valid.
            gBuffers.emplace_back(std::max<size_t>(size, 8));
            v.sqldata = gBuffers.back().data();
            v.sqlind = &gNulls.emplace_back(0);
        }
        // The null indicators moved while the vector grew: point at their final places.
        for (int i = 0; i < gOut->sqld; ++i)
            gOut->sqlvar[i].sqlind = &gNulls[static_cast<size_t>(i)];
        gType = statementType();
    }
    // Serves the destructor and the failed constructor, so it must not throw: the status of the
    // drop is ignored. Either member may still be unset, because preparing can fail at any step.
    void release() {
        if (gStmt) {
            Status st;
            isc_dsql_free_statement(st, &gStmt, DSQL_drop);
        }
        std::free(gOut);
        gOut = nullptr;
    }

    // A plain SELECT and one with FOR UPDATE both open a cursor; other kinds, including an unknown
    // type 0, count as not returning rows.
    bool isSelect() const {
        return gType == isc_info_sql_stmt_select || gType == isc_info_sql_stmt_select_for_upd;
    }
    // Runs the statement, or opens its cursor when it is a select. The null descriptor means that
    // no parameters are bound, so the SQL text has to carry its values itself.
    void execute() {
        Status st;
        isc_dsql_execute(st, &gSession->gTr, &gStmt, 1, nullptr);
        gSession->noteFailure(st);
    }
    // Statements with output but no cursor (EXECUTE PROCEDURE) return their one row here.
    void execute2() {
        Status st;
        isc_dsql_execute2(st, &gSession->gTr, &gStmt, 1, nullptr, gOut);
        gSession->noteFailure(st);
    }
    // Loads the next row into gBuffers, overwriting the one before, so readRow() has to copy a row
    // out before the next fetch. The return code 100 marks the end of the cursor and is not an
    // error.
    bool fetch() {
        Status st;
        ISC_STATUS r = isc_dsql_fetch(st, &gStmt, 1, gOut);
        if (r == 100)
            return false;
        gSession->noteFailure(st);
        return true;
    }
    // Closes the cursor but keeps the statement prepared; dropping it is left to release(). The
    // status is ignored, so the call also does no harm when the cursor is no longer open.
    void closeCursor() {
        Status st;
        isc_dsql_free_statement(st, &gStmt, DSQL_close);
    }
    // Adds up the rows inserted, updated and deleted. Must be called while the statement still
    // exists, after it has run. If the server's answer cannot be read, the count is 0 and no
    // exception is raised, since the statement itself has succeeded.
    int32_t affectedRows() {
        Status st;
        char items[] = {isc_info_sql_records};
        char buf[128];
        isc_dsql_sql_info(st, &gStmt, sizeof items, items, sizeof buf, buf);
        if (failed(st) || buf[0] != isc_info_sql_records)
            return 0;
        int64_t total = 0;
        // The reply starts with one item byte and a 2-byte length; the nested counters begin after
        // these three bytes.
        char* p = buf + 3;
        char* end = buf + sizeof buf;
        while (p < end && *p != isc_info_end) {
            char item = *p++;
            if (p + 2 > end)
                break;
            // Each counter is an item byte, a 2-byte length and a number of that length, both
            // stored low byte first whatever the machine. The checks around the reads stop the
            // loop before it would pass the end of the buffer.
            short len = static_cast<short>(isc_vax_integer(p, 2));
            p += 2;
            if (p + len > end)
                break;
            int64_t n = isc_vax_integer(p, len);
            p += len;
            // The reply also holds a count of rows selected, which is left out: an update that
            // reads 10 rows and changes 3 gives 3.
            if (item == isc_info_req_update_count || item == isc_info_req_delete_count ||
                item == isc_info_req_insert_count)
                total += n;
        }
        return static_cast<int32_t>(total);
    }
    int outputCount() const { return gOut->sqld; }
    bool hasOutput() const { return gOut->sqld > 0; }

    void describe(FbMetaData& meta) const {
        for (int i = 0; i < gOut->sqld; ++i) {
            const XSQLVAR& v = gOut->sqlvar[i];
            // The alias is the AS name, or the column's own name without one. It is an array with
            // a separate length and need not end in NUL, so the length is passed along.
            meta.gNames.emplace_back(v.aliasname, static_cast<size_t>(v.aliasname_length));
            meta.gTypes.push_back(columnType(v));
        }
    }

    // Converts the row now in the buffers. BLOB columns are read from the server at this point, so
    // the transaction must still be open.
    Row readRow() {
        Row row(static_cast<size_t>(gOut->sqld));
        for (int i = 0; i < gOut->sqld; ++i)
            row[static_cast<size_t>(i)] = valueOf(gOut->sqlvar[i]);
        return row;
    }

private:
    // Gives a zeroed descriptor with room for n columns. It comes from calloc because XSQLDA ends
    // in an array of variable length, and so it must be freed with std::free.
    static XSQLDA* allocate(int n) {
        auto* d = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
        if (!d)
            throw std::bad_alloc();
        d->version = SQLDA_VERSION1;
        d->sqln = static_cast<ISC_SHORT>(n);
        return d;
    }
    // Asks the server what kind of statement was prepared. The reply has an item byte, a 2-byte
    // length and then the number; a reply of another form gives 0.
    int statementType() {
        Status st;
        char items[] = {isc_info_sql_stmt_type};
        char buf[16];
        isc_dsql_sql_info(st, &gStmt, sizeof items, items, sizeof buf, buf);
        gSession->noteFailure(st);
        if (buf[0] != isc_info_sql_stmt_type)
            return 0;
        short len = static_cast<short>(isc_vax_integer(buf + 1, 2));
        return static_cast<int>(isc_vax_integer(buf + 3, len));
    }
    // NUMERIC and DECIMAL columns arrive as integers with a negative scale, so the scale decides
    // between Numeric and the plain integer type. An unknown type is reported as Other here,
    // whereas valueOf() raises an error when a non-NULL value of it is read.
    static qvSQLColumnType columnType(const XSQLVAR& v) {
        switch (v.sqltype & ~1) {
            case SQL_TEXT:
                return qvSQLColumnType::Char;
            case SQL_VARYING:
                return qvSQLColumnType::VarChar;
            case SQL_SHORT:
                return v.sqlscale < 0 ? qvSQLColumnType::Numeric : qvSQLColumnType::SmallInt;
            case SQL_LONG:
                return v.sqlscale < 0 ? qvSQLColumnType::Numeric : qvSQLColumnType::Integer;
            case SQL_INT64:
                return v.sqlscale < 0 ? qvSQLColumnType::Numeric : qvSQLColumnType::BigInt;
            case SQL_FLOAT:
                return qvSQLColumnType::Real;
            case SQL_DOUBLE:
            case SQL_D_FLOAT:
                return qvSQLColumnType::Double;
            case SQL_TIMESTAMP:
                return qvSQLColumnType::Timestamp;
            case SQL_TYPE_DATE:
                return qvSQLColumnType::Date;
            case SQL_TYPE_TIME:
                return qvSQLColumnType::Time;
            case SQL_BLOB:
                return v.sqlsubtype == 1 ? qvSQLColumnType::Clob : qvSQLColumnType::Blob;
            case SQL_BOOLEAN:
                return qvSQLColumnType::Boolean;
            default:
                return qvSQLColumnType::Other;
        }
    }
    Value valueOf(const XSQLVAR& v) {
        Value out;
        // The indicator has a meaning only if the type's lowest bit is set; a negative indicator
        // is NULL. The data buffer is not looked at in that case.
        if ((v.sqltype & 1) && *v.sqlind < 0)
            return out;
        out.null = false;
        const char* d = v.sqldata;
        switch (v.sqltype & ~1) {
            case SQL_TEXT:
                out.text.assign(d, static_cast<size_t>(v.sqllen));
                // For character columns the low byte of the subtype is the character set number.
                if ((v.sqlsubtype & 0xff) == 1)  // OCTETS: binary
                    out.kind = Value::Kind::Bytes;
                else if ((v.sqlsubtype & 0xff) == 4)  // UTF8: padded to 4 bytes a character
                    padToCharacters(out.text, static_cast<size_t>(v.sqllen) / 4);
                break;
            case SQL_VARYING: {
                // The 2-byte length in front of the data gives the bytes in use, which may be
                // fewer than sqllen. The copies with memcpy here and below avoid reading a number
                // through a char buffer's pointer.
                short len = 0;
                std::memcpy(&len, d, 2);
                out.text.assign(d + 2, static_cast<size_t>(std::max<short>(len, 0)));
                if ((v.sqlsubtype & 0xff) == 1)
                    out.kind = Value::Kind::Bytes;
                break;
            }
            case SQL_SHORT: {
                int16_t x;
                std::memcpy(&x, d, 2);
                out.kind = Value::Kind::Int, out.integer = x, out.scale = v.sqlscale;
                break;
            }
            case SQL_LONG: {
                int32_t x;
                std::memcpy(&x, d, 4);
                out.kind = Value::Kind::Int, out.integer = x, out.scale = v.sqlscale;
                break;
            }
            case SQL_INT64: {
                int64_t x;
                std::memcpy(&x, d, 8);
                out.kind = Value::Kind::Int, out.integer = x, out.scale = v.sqlscale;
                break;
            }
            case SQL_FLOAT: {
                float x;
                std::memcpy(&x, d, 4);
                out.kind = Value::Kind::Double, out.real = x;
                break;
            }
            case SQL_DOUBLE:
            case SQL_D_FLOAT: {
                double x;
                std::memcpy(&x, d, 8);
                out.kind = Value::Kind::Double, out.real = x;
                break;
            }
            case SQL_BOOLEAN:
                out.kind = Value::Kind::Bool, out.integer = *d ? 1 : 0;
                break;
            case SQL_TIMESTAMP: {
                ISC_TIMESTAMP ts;
                std::memcpy(&ts, d, sizeof ts);
                setTime(out, ts.timestamp_date, ts.timestamp_time, true, true);
                break;
            }
            case SQL_TYPE_DATE: {
                ISC_DATE date;
                std::memcpy(&date, d, sizeof date);
                setTime(out, date, 0, true, false);
                break;
            }
            case SQL_TYPE_TIME: {
                ISC_TIME time;
                std::memcpy(&time, d, sizeof time);
                // The epoch day (17 November 1858 is day 0; 1 January 1970 is day 40587).
                setTime(out, 40587, time, false, true);
                break;
            }
            case SQL_BLOB: {
                ISC_QUAD id;
                std::memcpy(&id, d, sizeof id);
                // The buffer holds just the BLOB's id, and the id is of use only inside the
                // transaction. The content is therefore fetched whole with the row, which also
                // lets a scrollable result outlive its transaction.
                out.text = readBlob(id);
                out.blob = true;
                out.kind = v.sqlsubtype == 1 ? Value::Kind::Text : Value::Kind::Bytes;
                break;
            }
            default:
                throw qvSQLException("Unsupported column type " + std::to_string(v.sqltype & ~1),
                                     "0A000");
        }
        return out;
    }
    // A CHAR(n) value in UTF8 comes padded to 4n bytes; it is n characters.
    static void padToCharacters(std::string& text, size_t characters) {
        // Example: "né" in a CHAR(5) arrives as 20 bytes. Without trailing blanks 3 bytes remain,
        // which are 2 characters, so 3 blanks are added. A value of blanks alone is cut to nothing
        // and filled up to n blanks again.
        size_t end = text.find_last_not_of(' ');
        text.resize(end == std::string::npos ? 0 : end + 1);
        size_t count = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character; counting the others counts the
        // characters.
        for (unsigned char c : text)
            count += (c & 0xc0) != 0x80;
        if (count < characters)
            text.append(characters - count, ' ');
    }
    // Fills both forms of a date or time: milliseconds since 1970, taking the value as local time,
    // and the text. DATE gives "2024-01-02", TIME "10:20:30" and TIMESTAMP "2024-01-02
    // 10:20:30.5".
    static void setTime(Value& out, ISC_DATE date, ISC_TIME time, bool withDate, bool withTime) {
        ISC_TIMESTAMP ts{date, time};
        std::tm tm{};
        isc_decode_timestamp(&ts, &tm);
        // -1 lets mktime work out by itself whether daylight saving time applies on that day.
        tm.tm_isdst = -1;
        int fraction = static_cast<int>(time % 10000);  // units of 100 microseconds
        // mktime may normalise the fields it is given, for instance for an hour skipped by the
        // clock change. It works on a copy so that the text shows the fields as stored.
        std::tm copy = tm;
        out.kind = Value::Kind::Timestamp;
        out.integer = static_cast<int64_t>(std::mktime(&copy)) * 1000 + fraction / 10;
        std::string text;
        if (withDate)
            text = std::to_string(tm.tm_year + 1900) + "-" + twoDigits(tm.tm_mon + 1) + "-" +
                   twoDigits(tm.tm_mday);
        if (withTime) {
            if (!text.empty())
                text += " ";
            text += twoDigits(tm.tm_hour) + ":" + twoDigits(tm.tm_min) + ":" + twoDigits(tm.tm_sec);
            if (withDate) {
                std::string f = std::to_string(fraction);
                // A fraction of 50 becomes "0050" and then "005", so the text ends in ".005" and
                // the milliseconds are 5. One digit is kept, so a whole second ends in ".0".
                f.insert(0, 4 - f.size(), '0');
                while (f.size() > 1 && f.back() == '0')
                    f.pop_back();
                text += "." + f;
            }
        }
        out.text = text;
    }
    // Reads a BLOB to its end, segment by segment. A failure raises an exception, so a partly read
    // value is not returned.
    std::string readBlob(ISC_QUAD id) {
        Status st;
        isc_blob_handle blob = 0;
        isc_open_blob2(st, &gSession->gDb, &gSession->gTr, &blob, &id, 0, nullptr);
        gSession->noteFailure(st);
        std::string bytes;
        char segment[32768];
        for (;;) {
            unsigned short got = 0;
            ISC_STATUS r = isc_get_segment(st, &blob, &got, sizeof segment, segment);
            if (r == isc_segstr_eof)
                break;
            // isc_segment means that the segment is longer than the buffer and its rest comes with
            // the next call, so the bytes are kept and the loop goes on.
            if (r != 0 && r != isc_segment) {
                // The close gets a status vector of its own, because writing into st would lose
                // the read error that is raised next.
                Status ignored;
                isc_close_blob(ignored, &blob);
                gSession->noteFailure(st);
            }
            bytes.append(segment, got);
        }
        isc_close_blob(st, &blob);
        return bytes;
    }

    std::shared_ptr<Session> gSession;
    isc_stmt_handle gStmt = 0;
    XSQLDA* gOut = nullptr;
    std::vector<std::vector<char>> gBuffers;
    std::vector<short> gNulls;
    int gType = 0;
};

// Rows of one query. It shares the session and owns the prepared statement; if it also owns the
// transaction, release() commits it. A forward-only result holds one converted row at a time, a
// scrollable one holds them all and needs neither statement nor transaction once constructed.
class FbResult : public qvSQLResultSet {
public:
    // Forward-only: rows are fetched from the cursor one by one. Scrollable: all at once.
    FbResult(std::shared_ptr<Session> s, std::unique_ptr<Prepared> p, bool scrollable,
             bool ownsTransaction)
        : gSession(std::move(s)),
          gPrepared(std::move(p)),
          gScrollable(scrollable),
          gOwnsTransaction(ownsTransaction) {
        gPrepared->describe(gMeta);
        if (gScrollable) {
            while (gPrepared->fetch())
                gRows.push_back(gPrepared->readRow());
            // All rows are in memory, so statement and transaction end here. Such a result is not
            // registered as the open cursor, and later statements leave its rows alone.
            release();
        } else if (gOwnsTransaction) {
            gSession->gOpenCursor = this;
        }
    }
    ~FbResult() override {
        try {
            release();
        } catch (const std::exception&) {
            // Ending the statement's own transaction fails only with a lost link.
        }
    }

    bool next() override {
        checkOpen();
        if (gScrollable) {
            // The position stops at one past the last row, so further calls keep returning false.
            if (gPos <= static_cast<int64_t>(gRows.size()))
                ++gPos;
            return current();
        }
        if (gDone)
            return false;
        // The prepared statement is gone if another statement has ended this cursor; the result
        // then looks finished instead of raising an error. The row read last stays readable until
        // this call, because it was already converted.
        if (!gPrepared || !gPrepared->fetch()) {
            gDone = true;
            gHasRow = false;
            release();
            return false;
        }
        gRow = gPrepared->readRow();
        gHasRow = true;
        ++gPos;
        return true;
    }
    bool first() override { return absolute(1); }
    bool last() override { return absolute(-1); }
    // Counts from 1, or from the end when negative, and clamps to the places before the first and
    // after the last row. With 3 rows, -1 gives 3, -9 gives 0 and 9 gives 4; the last two return
    // false. An empty result returns false for every argument.
    bool absolute(int32_t row) override {
        checkOpen();
        if (!gScrollable)
            throw qvSQLException("Operation not supported on a forward-only result set", "24000");
        int64_t n = static_cast<int64_t>(gRows.size());
        if (row > 0)
            gPos = std::min<int64_t>(row, n + 1);
        else if (row < 0)
            gPos = std::max<int64_t>(n + 1 + row, 0);
        else
            gPos = 0;
        return current();
    }
    int32_t getRow() override {
        if (gScrollable)
            return current() ? static_cast<int32_t>(gPos) : 0;
        return gHasRow ? static_cast<int32_t>(gPos) : 0;
    }
    qvSQLResultSetMetaData& getMetaData() override { return gMeta; }

    // NULL gives nullopt, unlike the numeric getters, which give 0. Text, binary, BLOB and date
    // values come back from the stored text.
    std::optional<std::string> getString(const std::string& column) override {
        const Value& v = value(column);
        if (v.null)
            return std::nullopt;
        switch (v.kind) {
            case Value::Kind::Int:
                return decimalText(v.integer, v.scale);
            case Value::Kind::Double:
                return doubleText(v.real);
            case Value::Kind::Bool:
                return std::string(v.integer ? "true" : "false");
            default:
                return v.text;
        }
    }
    int8_t getByte(const std::string& column) override {
        return static_cast<int8_t>(getLong(column));
    }
    int32_t getInt(const std::string& column) override {
        return static_cast<int32_t>(getLong(column));
    }
    // A timestamp gives its milliseconds, a scaled number is cut towards zero (12345 with scale -2
    // gives 123), and text must be a whole number apart from blanks around it.
    int64_t getLong(const std::string& column) override {
        const Value& v = value(column);
        if (v.null)
            return 0;
        switch (v.kind) {
            case Value::Kind::Int:
            case Value::Kind::Bool:
            case Value::Kind::Timestamp:
                if (v.kind == Value::Kind::Int && v.scale != 0)
                    return static_cast<int64_t>(scaled(v));
                return v.integer;
            case Value::Kind::Double:
                return static_cast<int64_t>(v.real);
            default:
                return parseLong(v.text);
        }
    }
    float getFloat(const std::string& column) override {
        return static_cast<float>(getDouble(column));
    }
    double getDouble(const std::string& column) override {
        const Value& v = value(column);
        if (v.null)
            return 0;
        switch (v.kind) {
            case Value::Kind::Int:
                return scaled(v);
            case Value::Kind::Double:
                return v.real;
            case Value::Kind::Bool:
                return static_cast<double>(v.integer);
            default: {
                double d = 0;
                std::string t = trimmed(v.text);
                auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
                // The whole text has to be consumed: "1.5x" or an empty text raises the error
                // instead of giving a partial number.
                if (ec != std::errc() || p != t.data() + t.size())
                    throw qvSQLException("Bad value for type double : " + v.text, "22018");
                return d;
            }
        }
    }
    // Goes through getString(), so binary columns give their raw bytes and a number gives the
    // characters of its decimal text.
    std::optional<std::vector<uint8_t>> getBytes(const std::string& column) override {
        const Value& v = value(column);
        if (v.null)
            return std::nullopt;
        std::optional<std::string> s = getString(column);
        return std::vector<uint8_t>(s->begin(), s->end());
    }
    std::optional<int64_t> getTimestamp(const std::string& column) override {
        const Value& v = value(column);
        if (v.null)
            return std::nullopt;
        if (v.kind != Value::Kind::Timestamp)
            throw qvSQLException("Bad value for type timestamp : " + v.text, "22007");
        return v.integer;
    }
    std::shared_ptr<qvSQLBlob> getBlob(const std::string& column) override {
        std::optional<std::vector<uint8_t>> bytes = getBytes(column);
        if (!bytes)
            return nullptr;
        return std::make_shared<qvSQLMemoryBlob>(std::move(*bytes));
    }
    std::optional<std::string> getClob(const std::string& column) override {
        return getString(column);
    }
    void close() override {
        gClosed = true;
        release();
        gRows.clear();
    }

    // The cursor's transaction ends: the rows not yet read are gone.
    void release() {
        // The pointer is cleared first so that the session does not reach this object again,
        // whatever fails below.
        if (gSession->gOpenCursor == this)
            gSession->gOpenCursor = nullptr;
        if (gPrepared) {
            // The statement is closed and dropped before the commit, while the transaction it ran
            // in still exists.
            gPrepared->closeCursor();
            gPrepared.reset();
        }
        if (gOwnsTransaction) {
            // Cleared before the commit: if that throws, the destructor's later call does not try
            // to commit again.
            gOwnsTransaction = false;
            gSession->commit();
        }
    }

private:
    static std::string trimmed(const std::string& s) {
        size_t b = s.find_first_not_of(' ');
        size_t e = s.find_last_not_of(' ');
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    }
    static int64_t parseLong(const std::string& text) {
        std::string t = trimmed(text);
        int64_t n = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        if (ec != std::errc() || p != t.data() + t.size())
            throw qvSQLException("Bad value for type long : " + text, "22018");
        return n;
    }
    static double scaled(const Value& v) {
        return static_cast<double>(v.integer) * std::pow(10.0, v.scale);
    }
    bool current() const { return gPos >= 1 && gPos <= static_cast<int64_t>(gRows.size()); }
    void checkOpen() const {
        if (gClosed)
            throw qvSQLException("This result set is closed.", "24000");
    }
    // Finds the column first and then checks for a current row, so an unknown name is reported
    // even before the first next(). The reference points into the row storage and is valid until
    // the result moves on or is closed.
    const Value& value(const std::string& column) {
        checkOpen();
        size_t index = columnIndex(column);
        if (gScrollable) {
            if (!current())
                throw qvSQLException("No current row", "24000");
            return gRows[static_cast<size_t>(gPos - 1)][index];
        }
        if (!gHasRow)
            throw qvSQLException("No current row", "24000");
        return gRow[index];
    }
    // Compares names without regard to ASCII case; if two columns share a name, the first one is
    // taken. tolower is undefined for negative values, hence the casts to unsigned char.
    size_t columnIndex(const std::string& column) const {
        for (size_t i = 0; i < gMeta.gNames.size(); ++i) {
            const std::string& n = gMeta.gNames[i];
            if (n.size() == column.size() &&
                std::equal(n.begin(), n.end(), column.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                return i;
        }
        throw qvSQLException("The column name " + column + " was not found in this ResultSet.",
                             "42703");
    }

    std::shared_ptr<Session> gSession;
    // Null once release() has run, which next() takes as the end of the rows.
    std::unique_ptr<Prepared> gPrepared;
    FbMetaData gMeta;
    bool gScrollable;
    bool gOwnsTransaction;
    std::vector<Row> gRows;
    Row gRow;
    bool gHasRow = false;
    bool gDone = false;
    bool gClosed = false;
    // 0 before the first row. In a scrollable result it runs to the number of rows plus 1; in a
    // forward-only one it counts the rows fetched so far.
    int64_t gPos = 0;
};

void Session::closeCursor() {
    if (gOpenCursor)
        gOpenCursor->release();
}

// Called by close(), by the connection's destructor and by the session's own, so it must allow
// repeated calls and must not throw. Uncommitted work is rolled back. The transaction ends before
// the detach, because Firebird refuses to detach while one is active.
void Session::finish() {
    if (!gDb)
        return;
    try {
        closeCursor();
    } catch (const std::exception&) {
        // The link is going away.
    }
    Status st;
    if (gTr)
        isc_rollback_transaction(st, &gTr);
    gTr = 0;
    isc_detach_database(st, &gDb);
    gDb = 0;
}

// Runs SQL text on the shared session. The type given at creation decides whether executeQuery()
// reads all rows at once or leaves them to be fetched one by one.
class FbStatement : public qvSQLStatement {
public:
    FbStatement(std::shared_ptr<Session> s, int32_t type) : gSession(std::move(s)), gType(type) {}

    std::unique_ptr<qvSQLResultSet> executeQuery(const std::string& sql) override {
        bool own = startStatement();
        try {
            auto p = std::make_unique<Prepared>(gSession, sql);
            if (!p->isSelect() || !p->hasOutput())
                throw qvSQLException("No results were returned by the query.", "02000");
            p->execute();
            // From here the result has the duty to end the transaction. If its constructor throws,
            // as when a scrollable result fails while fetching, the handler below still rolls
            // back.
            return std::make_unique<FbResult>(gSession, std::move(p),
                                              gType == TYPE_SCROLL_INSENSITIVE, own);
        } catch (...) {
            endOwn(own, false);
            throw;
        }
    }
    int32_t executeUpdate(const std::string& sql) override {
        bool own = startStatement();
        int32_t count = 0;
        try {
            Prepared p(gSession, sql);
            if (p.isSelect())
                throw qvSQLException("A result was returned when none was expected.", "0100E");
            // Statements such as INSERT ... RETURNING have output columns too. Their row needs the
            // buffers of execute2() but is not passed on; the caller gets the count.
            if (p.hasOutput())
                p.execute2();
            else
                p.execute();
            count = p.affectedRows();
        } catch (...) {
            endOwn(own, false);
            throw;
        }
        // The prepared statement has gone out of scope by now, so its handle is dropped before the
        // commit. The count was taken earlier for the same reason.
        endOwn(own, true);
        return count;
    }
    void setFetchDirection(int32_t direction) override {
        // The direction is checked but not stored, as is the fetch size below; neither changes how
        // rows are read.
        if (direction != FETCH_FORWARD && gType == TYPE_FORWARD_ONLY)
            throw qvSQLException("Invalid fetch direction for a forward-only result", "24000");
    }
    void setFetchSize(int32_t rows) override {
        if (rows < 0)
            throw qvSQLException("Fetch size must be a value greater to or equal to 0.", "22023");
    }
    void setTimeLimitMs(int32_t) override {
        // The Firebird client has no per-statement time limit; the server's StatementTimeout
        // (Firebird 4) does not exist in Firebird 3.
    }
    void close() override { gClosed = true; }

private:
    // Starts the statement's transaction; true when it is the statement's own (auto-commit).
    bool startStatement() {
        if (gClosed)
            throw qvSQLException("This statement has been closed.", "24000");
        gSession->checkOpen();
        // The order matters. Closing the open cursor commits its transaction and clears gTr, and
        // only then does the test below see that this statement needs its own. The test in turn
        // has to come before begin(), which sets gTr.
        gSession->closeCursor();
        bool own = gSession->gAutoCommit && !gSession->gTr;
        gSession->begin();
        return own;
    }
    // Ends a transaction that belongs to the statement, and leaves one opened under manual commit
    // to the caller, even after an error.
    void endOwn(bool own, bool ok) {
        if (!own)
            return;
        if (ok) {
            gSession->commit();
        } else {
            try {
                gSession->rollback();
            } catch (const std::exception&) {
                // The statement's own error is the one the caller gets.
            }
        }
    }
    std::shared_ptr<Session> gSession;
    int32_t gType;
    bool gClosed = false;
};

class FbConnection : public qvSQLRawConnection {
public:
    explicit FbConnection(std::shared_ptr<Session> s) : gSession(std::move(s)) {}
    // Statements and results may still hold the session, so it is closed here explicitly instead
    // of waiting for the last reference. Their later use of the connection meets the closed check.
    ~FbConnection() override { gSession->finish(); }

    std::unique_ptr<qvSQLStatement> createStatement() override {
        return createStatement(TYPE_FORWARD_ONLY, CONCUR_READ_ONLY);
    }
    // The second argument, the concurrency mode, is ignored.
    std::unique_ptr<qvSQLStatement> createStatement(int32_t type, int32_t) override {
        gSession->checkOpen();
        return std::make_unique<FbStatement>(gSession, type);
    }
    bool getAutoCommit() override { return gSession->gAutoCommit; }
    void setAutoCommit(bool on) override {
        gSession->checkOpen();
        // Setting the mode it already has does nothing, so an open cursor survives it. A real
        // change ends the cursor first, and switching auto-commit on commits the work still
        // pending.
        if (on == gSession->gAutoCommit)
            return;
        gSession->closeCursor();
        if (on)
            gSession->commit();
        gSession->gAutoCommit = on;
    }
    void commit() override {
        gSession->checkOpen();
        // In auto-commit mode this already ends the cursor's transaction, and the commit that
        // follows finds nothing to do.
        gSession->closeCursor();
        gSession->commit();
    }
    void rollback() override {
        gSession->checkOpen();
        gSession->closeCursor();
        gSession->rollback();
    }
    void close() override { gSession->finish(); }
    void setTimeLimitMs(int32_t) override {}
    bool isBroken() override { return gSession->gBroken; }
    std::shared_ptr<qvSQLWritableBlob> createWritableBlob(std::string&) override {
        throw qvSQLException("Firebird BLOBs are written as new values, not through a stream",
                             "0A000");
    }

private:
    std::shared_ptr<Session> gSession;
};

void addDpb(std::vector<char>& dpb, char item, const std::string& value) {
    // A DPB item holds at most 255 bytes.
    if (value.size() > 255)
        throw qvSQLException("Connection parameter too long", "08001");
    // An item is its tag, one length byte and the bytes of the value, which is where the limit of
    // 255 comes from.
    dpb.push_back(item);
    dpb.push_back(static_cast<char>(value.size()));
    dpb.insert(dpb.end(), value.begin(), value.end());
}

class FbDriver : public qvSQLDriver {
public:
    bool acceptsURL(const std::string& url) override { return urlRest(url).has_value(); }
    std::unique_ptr<qvSQLRawConnection> connect(const std::string& url,
                                                const std::optional<std::string>& user,
                                                const std::optional<std::string>& password,
                                                const qvSQLConnectOptions& options) override {
        // The URL is checked first, so a bad one raises its error before any attempt to connect.
        std::string name = attachNameOfUrl(url);
        std::vector<char> dpb{isc_dpb_version1};
        if (user)
            addDpb(dpb, isc_dpb_user_name, *user);
        if (password)
            addDpb(dpb, isc_dpb_password, *password);
        addDpb(dpb, isc_dpb_lc_ctype, "UTF8");
        dpb.push_back(isc_dpb_connect_timeout);
        dpb.push_back(4);
        int32_t timeout = options.connectTimeoutSeconds;
        // The number is stored low byte first: a timeout of 300 seconds becomes the bytes 44, 1,
        // 0, 0.
        for (int i = 0; i < 4; ++i)
            dpb.push_back(static_cast<char>((timeout >> (8 * i)) & 0xff));
        auto session = std::make_shared<Session>();
        Status st;
        isc_attach_database(st, static_cast<short>(name.size()), name.c_str(), &session->gDb,
                            static_cast<short>(dpb.size()), dpb.data());
        if (failed(st)) {
            // With the handle at 0 the session's destructor does not try to detach from a database
            // that was not attached.
            session->gDb = 0;
            qvFbSQLException e = errorOf(st);
            // Raised anew so that a failed connect has an SQLSTATE in any case: 08001 stands in
            // when the client library gave none.
            throw qvFbSQLException(*e.getMessage(),
                                   e.getSQLState().empty() ? "08001" : e.getSQLState(),
                                   e.getStatusCodes());
        }
        return std::make_unique<FbConnection>(std::move(session));
    }
};

}  // namespace

std::string attachNameOfUrl(const std::string& url) {
    std::optional<std::string> rest = urlRest(url);
    if (!rest)
        throw qvSQLException("Not a Firebird URL: " + url, "08001");
    std::string r = *rest;
    if (startsWith(r, "embedded:")) {
        r = r.substr(9);
        if (r.empty())
            throw qvSQLException("No database path in " + url, "08001");
        return r;
    }
    if (startsWith(r, "//")) {
        // //host[:port]/path: the path starts at the first slash after the host.
        size_t slash = r.find('/', 2);
        if (slash == std::string::npos || slash + 1 >= r.size())
            throw qvSQLException("No database path in " + url, "08001");
        std::string hostPort = r.substr(2, slash - 2);
        // The slash that ends the host is not part of the path. An absolute Unix path therefore
        // takes two: "//db1//data/x.fdb" gives the path "/data/x.fdb".
        std::string path = r.substr(slash + 1);
        std::string host = hostPort;
        std::string port = "3050";
        size_t colon = hostPort.rfind(':');
        if (colon != std::string::npos) {
            host = hostPort.substr(0, colon);
            port = hostPort.substr(colon + 1);
        }
        // The port test catches "db1:" and "db1:abc"; a URL without a colon keeps the default
        // port.
        if (host.empty() || port.empty() ||
            !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
            throw qvSQLException("Bad host or port in " + url, "08001");
        return host + "/" + port + ":" + path;
    }
    if (r.empty())
        throw qvSQLException("No database in " + url, "08001");
    return r;
}

// Makes the driver known to the driver manager under its class name; FbDriver itself is local to
// this namespace, so this function is the way to reach it from outside.
void registerFirebirdDriver() {
    qvSQLDriverManager::registerDriverClassOnce<FbDriver>(FIREBIRD_DRIVER_CLASS);
}

}  // namespace qorvel::sqllib::fb
