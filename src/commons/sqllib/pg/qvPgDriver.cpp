/*
 * Talks to PostgreSQL through libpq and turns its text results into the client interface's typed
 * values. Connecting builds a keyword list from the URL, the caller's credentials and the options,
 * then opens one link held in a Session that the connection, its statements, results and large
 * objects share. A statement opens a transaction first when auto-commit is off, then sends its
 * text; the answer is either kept whole in memory or read row by row. libpq runs one command at a
 * time on a link, so a row-by-row result still open is closed before another statement goes out.
 * Errors pass through one function that also marks the session broken when the link is lost.
 */
#include "commons/sqllib/pg/qvPgDriver.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qvClock.h"
#include "commons/sqllib/qvSQLText.h"

#include <libpq-fe.h>
#include <poll.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace qorvel::sqllib::pg {

namespace {

// libpq ends its messages with a newline, which would otherwise end up inside the exception text.
std::string trimEnd(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Lets unique_ptr release results with PQclear, as libpq requires. A result does not depend on the
// link it came from, so a buffered one stays readable after the connection is closed.
struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

class StreamingResult;

// The libpq session shared by a connection, its statements and result sets.
struct Session {
    PGconn* gConn = nullptr;
    // Set when the link is lost or given up; isBroken reports it even though the link itself may
    // already be gone.
    bool gBroken = false;
    bool gAutoCommit = true;
    // True from a successful BEGIN until commit or rollback is asked for. It follows only what
    // this driver sends: with auto-commit on it stays false.
    bool gInTransaction = false;
    // A streaming result still reading rows; it is drained before the next statement.
    StreamingResult* gStreaming = nullptr;

    ~Session() { finish(); }
    // May be called repeatedly: the connection's close, its destructor, abandon and this
    // destructor all end here, and clearing gConn keeps PQfinish from running twice on one link.
    void finish() {
        if (gConn)
            PQfinish(gConn);
        gConn = nullptr;
    }
    void checkOpen() const {
        if (!gConn)
            throw qvSQLException("This connection has been closed.", "08003");
    }
};

// Builds the exception but leaves throwing it to the caller. The text is the server's primary
// message, then the result's whole message, then the link's, then the fallback. As a side effect
// the session is marked broken when the SQLSTATE or the link's status says the connection is gone.
qvSQLException errorOf(Session& s, const PGresult* r, const char* fallback) {
    std::string state;
    std::string message;
    if (r) {
        const char* st = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        if (st)
            state = st;
        const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        message = primary ? primary : trimEnd(PQresultErrorMessage(r));
    }
    if (message.empty() && s.gConn)
        message = trimEnd(PQerrorMessage(s.gConn));
    if (message.empty())
        message = fallback;
    // A lost link often yields no result and so no SQLSTATE; 08006 (connection failure) is filled
    // in so that callers can still recognise the case by its code.
    if (state.empty() && (!s.gConn || PQstatus(s.gConn) == CONNECTION_BAD))
        state = "08006";
    if (qvSQLException::isConnectionLostState(state) ||
        (s.gConn && PQstatus(s.gConn) == CONNECTION_BAD))
        s.gBroken = true;
    return qvSQLException(message, state);
}

// Gives up on the session: the link is closed and the connection counts as broken.
[[noreturn]] void abandon(Session& s, const std::string& why, const char* state) {
    s.gBroken = true;
    // A command may still be running on the link, so it cannot take another one. After this gConn
    // is null, and later sends fail in checkOpen with 08003.
    s.finish();
    throw qvSQLException(why, state);
}

// Waits for the next result of the running command; none when the command is complete.
// The deadline is in the system clock's steady milliseconds.
ResultPtr nextResult(Session& s, int64_t deadline, bool limited) {
    // PQgetResult would block without any time limit, so it is called only once PQisBusy says that
    // it can answer at once. Until then each turn waits for the socket and lets libpq take in what
    // arrived.
    while (PQisBusy(s.gConn)) {
        int waitMs = -1;
        if (limited) {
            // The time left is worked out anew on each turn, so data that trickles in, or a signal
            // that interrupts the wait, does not extend the limit. Without a limit, -1 makes poll
            // wait indefinitely.
            const int64_t left = deadline - commons::qvClock::system()->steadyMillis();
            if (left <= 0)
                abandon(s, "The statement ran longer than its time limit", "57014");
            waitMs = static_cast<int>(left);  // at most the statement time limit, an int
        }
        pollfd pfd{PQsocket(s.gConn), POLLIN, 0};
        int n = ::poll(&pfd, 1, waitMs);
        // EINTR is no failure: the loop goes on and waits again. A poll that timed out returns 0
        // and also passes here; the next turn then finds no time left.
        if (n < 0 && errno != EINTR)
            abandon(s, std::string("Waiting for the server failed: ") + std::strerror(errno),
                    "08006");
        if (!PQconsumeInput(s.gConn)) {
            s.gBroken = true;
            throw errorOf(s, nullptr, "The connection to the server was lost");
        }
    }
    return ResultPtr(PQgetResult(s.gConn));
}

class StreamingResult;
void drainStreaming(Session& s);

// libpq sends a statement's text only up to a NUL: such a text is refused whole.
void refuseNul(const std::string& sql) {
    if (sql.find('\0') != std::string::npos)
        throw qvSQLException("The statement contains a NUL character and cannot be sent", "22021");
}

// Texts are quoted for UTF-8 with standard_conforming_strings on (qvSQLComn): a session that
// was switched away from either (a SET) would read them differently, so it sends nothing more.
void checkQuotingSettings(Session& s) {
    // Both values are what the server last reported to libpq, so the check costs no round trip and
    // can run before every statement. A setting that was not reported counts as a wrong one.
    const char* strings = PQparameterStatus(s.gConn, "standard_conforming_strings");
    const char* encoding = PQparameterStatus(s.gConn, "client_encoding");
    if (strings && encoding && std::strcmp(strings, "on") == 0 &&
        std::strcmp(encoding, "UTF8") == 0)
        return;
    abandon(s,
            "The session is not in UTF8 with standard_conforming_strings on, on which quoted "
            "texts depend",
            "08006");
}

// Sends one statement. With singleRow, rows come one result at a time.
void send(Session& s, const std::string& sql, bool singleRow) {
    refuseNul(sql);
    s.checkOpen();
    checkQuotingSettings(s);
    // Closing an open streaming result can run into its time limit, which closes the link; hence
    // the second check before libpq is used.
    drainStreaming(s);
    s.checkOpen();  // draining may have given up on the session
    // Values are already part of the text, so no parameters are passed, and the final 0 asks for
    // text results, which all the getters parse. This libpq call takes only one command per text:
    // two commands joined by a semicolon are refused by the server.
    if (!PQsendQueryParams(s.gConn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
        s.gBroken = PQstatus(s.gConn) == CONNECTION_BAD;
        throw errorOf(s, nullptr, "Could not send the statement");
    }
    // Has to follow the send directly, before any result is fetched; libpq does not accept the
    // mode later.
    if (singleRow)
        PQsetSingleRowMode(s.gConn);
}

// Runs one statement to completion; returns its (last) result, raising its error.
ResultPtr runWhole(Session& s, const std::string& sql, int32_t timeLimitMs) {
    send(s, sql, false);
    bool limited = timeLimitMs > 0;
    const int64_t deadline = commons::qvClock::system()->steadyMillis() + timeLimitMs;
    ResultPtr last;
    // The null result is libpq's sign that the command is complete. Stopping earlier would make
    // the next send fail because a command is still in progress.
    while (ResultPtr r = nextResult(s, deadline, limited))
        last = std::move(r);
    if (!last)
        throw errorOf(s, nullptr, "No result from the server");
    ExecStatusType st = PQresultStatus(last.get());
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR)
        throw errorOf(s, last.get(), "The statement failed");
    return last;
}

// Opens the transaction that auto-commit off asked for, before the statement that needs it.
void beginIfNeeded(Session& s, int32_t timeLimitMs) {
    // The flag is set only once BEGIN has succeeded; after a failure the next statement tries
    // again. BEGIN goes through send as well, so it already closes a streaming result that is
    // still open.
    if (!s.gAutoCommit && !s.gInTransaction) {
        runWhole(s, "BEGIN", timeLimitMs);
        s.gInTransaction = true;
    }
}

// Maps the server's type numbers to the interface's types. A number not listed is reported as
// Other, but its values can still be read, because the getters work on the text and not on this
// type.
qvSQLColumnType typeOfOid(Oid oid) {
    switch (oid) {
        case 16:
            return qvSQLColumnType::Bit;
        case 20:
            return qvSQLColumnType::BigInt;
        case 21:
            return qvSQLColumnType::SmallInt;
        case 23:
            return qvSQLColumnType::Integer;
        // Reported as a plain number, although getBlob treats the same type as a reference to a
        // large object.
        case 26:
            return qvSQLColumnType::BigInt;
        case 700:
            return qvSQLColumnType::Real;
        case 701:
            return qvSQLColumnType::Double;
        case 1700:
            return qvSQLColumnType::Numeric;
        case 18:
        case 1042:
            return qvSQLColumnType::Char;
        case 25:
        case 1043:
            return qvSQLColumnType::VarChar;
        case 1082:
            return qvSQLColumnType::Date;
        case 1083:
            return qvSQLColumnType::Time;
        case 1114:
        case 1184:
            return qvSQLColumnType::Timestamp;
        case 17:
            return qvSQLColumnType::Binary;
        default:
            return qvSQLColumnType::Other;
    }
}

// Accepts only text that is a number from end to end: blanks, a leading plus and values beyond 64
// bits give false. On "12.5" it returns false but has already stored 12 in out, so callers must
// not use out after a failure.
bool parseInt(std::string_view t, int64_t& out) {
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && p == t.data() + t.size();
}

// Reads exactly count digits and moves pos past them, so the caller continues at the separator.
// Text that ends early or holds another character there raises 22007; this is also where words
// such as "infinity" are refused.
int parseDigits(std::string_view t, size_t& pos, size_t count) {
    int v = 0;
    for (size_t i = 0; i < count; ++i, ++pos) {
        if (pos >= t.size() || t[pos] < '0' || t[pos] > '9')
            throw qvSQLException("Bad value for type timestamp : " + std::string(t), "22007");
        v = v * 10 + (t[pos] - '0');
    }
    return v;
}

// ISO date, time stamp or time stamp with offset, as the session's DateStyle ISO writes them.
int64_t parseTimestampMs(std::string_view t) {
    size_t pos = 0;
    std::tm tm{};
    tm.tm_year = parseDigits(t, pos, 4) - 1900;
    // A year of five or more digits is refused here; otherwise its fifth digit would be skipped as
    // if it were the separator.
    if (pos < t.size() && t[pos] >= '0' && t[pos] <= '9')
        throw qvSQLException("Bad value for type timestamp : " + std::string(t), "22007");
    ++pos;
    tm.tm_mon = parseDigits(t, pos, 2) - 1;
    ++pos;
    tm.tm_mday = parseDigits(t, pos, 2);
    int64_t millis = 0;
    bool hasOffset = false;
    int offsetSeconds = 0;
    if (pos < t.size() && (t[pos] == ' ' || t[pos] == 'T')) {
        ++pos;
        tm.tm_hour = parseDigits(t, pos, 2);
        ++pos;
        tm.tm_min = parseDigits(t, pos, 2);
        ++pos;
        tm.tm_sec = parseDigits(t, pos, 2);
        if (pos < t.size() && t[pos] == '.') {
            ++pos;
            // The first digit counts hundreds of milliseconds: ".25" gives 200 + 50 = 250. After
            // the third digit the scale is 0, so the rest of a microsecond value is read but cut
            // off, not rounded.
            int scale = 100;
            while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
                millis += (t[pos] - '0') * scale;
                scale /= 10;
                ++pos;
            }
        }
        if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
            // The sign covers the whole offset, minutes included: "-03:30" gives -(10800 + 1800) =
            // -12600. The offset is subtracted later, which moves the instant 12600 seconds
            // forward to UTC.
            int sign = t[pos] == '-' ? -1 : 1;
            ++pos;
            int h = parseDigits(t, pos, 2), m = 0, sec = 0;
            if (pos < t.size() && t[pos] == ':') {
                ++pos;
                m = parseDigits(t, pos, 2);
                if (pos < t.size() && t[pos] == ':') {
                    ++pos;
                    sec = parseDigits(t, pos, 2);
                }
            }
            hasOffset = true;
            offsetSeconds = sign * (h * 3600 + m * 60 + sec);
        }
    }
    // Anything left over, such as the " BC" after an early date, makes the value an error instead
    // of being read as a wrong year.
    if (pos != t.size())
        throw qvSQLException("Bad value for type timestamp : " + std::string(t), "22007");
    int64_t seconds;
    if (hasOffset) {
        seconds = static_cast<int64_t>(timegm(&tm)) - offsetSeconds;
    } else {
        // timegm reads the fields as UTC whatever the process's zone is; this matches the
        // TimeZone=UTC that connect asks for. mktime would shift values by the local zone.
        seconds = static_cast<int64_t>(timegm(&tm));  // the session zone, UTC
    }
    // The fraction is added for instants before 1970 too: 1969-12-31 23:59:59.5 is -1 s plus 500
    // ms, which gives -500.
    return seconds * 1000 + millis;
}

// Writes two digits per byte, high half first: 0xAF becomes "af". This is the form the server
// expects after \x in a bytea literal.
std::string hexOf(const uint8_t* data, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Names and type numbers are copied out of the result, so they stay available after its rows have
// been freed or replaced.
class PgMetaData : public qvSQLResultSetMetaData {
public:
    // Each result calls this once, from its constructor, before any name is looked up.
    void set(const PGresult* r) {
        gNames.clear();
        gTypes.clear();
        for (int i = 0; i < PQnfields(r); ++i) {
            gNames.emplace_back(PQfname(r, i));
            gTypes.push_back(PQftype(r, i));
        }
    }
    int32_t getColumnCount() override { return static_cast<int32_t>(gNames.size()); }
    std::string getColumnName(int32_t column) override { return gNames.at(check(column)); }
    qvSQLColumnType getColumnType(int32_t column) override {
        return typeOfOid(gTypes.at(check(column)));
    }
    Oid oidAt(int index) const { return gTypes.at(index); }
    // 0-based index of the first column with the name (case ignored), -1 when none.
    int find(const std::string& name) {
        // The map is built at the first lookup, so results that are never read by name do not pay
        // for it. emplace keeps an existing entry: with two columns named id, the left one is
        // found.
        if (gIndex.empty())
            for (size_t i = 0; i < gNames.size(); ++i)
                gIndex.emplace(commons::qorvelComn::lowerAscii(gNames[i]), static_cast<int>(i));
        auto it = gIndex.find(commons::qorvelComn::lowerAscii(name));
        return it == gIndex.end() ? -1 : it->second;
    }

private:
    // The interface counts columns from 1, the vectors from 0: column 1 becomes index 0, while 0
    // or a number beyond the last column raises 22023.
    size_t check(int32_t column) const {
        if (column < 1 || static_cast<size_t>(column) > gNames.size())
            throw qvSQLException("The column index is out of range: " + std::to_string(column) +
                                     ", number of columns: " + std::to_string(gNames.size()),
                                 "22023");
        return static_cast<size_t>(column - 1);
    }
    std::vector<std::string> gNames;
    std::vector<Oid> gTypes;
    std::map<std::string, int> gIndex;
};

// Typed getters over "the current row" of a PGresult; subclasses say which one it is.
class PgResultBase : public qvSQLResultSet {
public:
    explicit PgResultBase(std::shared_ptr<Session> session) : gSession(std::move(session)) {}
    qvSQLResultSetMetaData& getMetaData() override { return gMeta; }

    std::optional<std::string> getString(const std::string& column) override {
        auto v = value(column);
        if (!v)
            return std::nullopt;
        // Copied, so the caller's string outlives the row.
        return std::string(*v);
    }
    int8_t getByte(const std::string& column) override {
        return static_cast<int8_t>(integer(column, "byte", -128, 127));
    }
    int32_t getInt(const std::string& column) override {
        return static_cast<int32_t>(integer(column, "int", INT32_MIN, INT32_MAX));
    }
    int64_t getLong(const std::string& column) override {
        return integer(column, "long", INT64_MIN, INT64_MAX);
    }
    float getFloat(const std::string& column) override {
        return static_cast<float>(floating(column, "float"));
    }
    double getDouble(const std::string& column) override { return floating(column, "double"); }
    // A binary column arrives as escaped text and is decoded; a column of another type yields the
    // bytes of its text unchanged, so the integer 12 gives the two characters "1" and "2".
    std::optional<std::vector<uint8_t>> getBytes(const std::string& column) override {
        int index = columnIndex(column);
        auto v = valueAt(index);
        if (!v)
            return std::nullopt;
        if (gMeta.oidAt(index) == 17) {
            size_t length = 0;
            // PQunescapeBytea takes no input length and reads up to the terminating NUL, which
            // libpq puts after every value. It allocates the output, which must be released with
            // PQfreemem.
            unsigned char* raw =
                PQunescapeBytea(reinterpret_cast<const unsigned char*>(v->data()), &length);
            if (!raw)
                throw qvSQLException("Bad value for type bytes", "22P03");
            std::vector<uint8_t> out(raw, raw + length);
            PQfreemem(raw);
            return out;
        }
        return std::vector<uint8_t>(v->begin(), v->end());
    }
    std::optional<int64_t> getTimestamp(const std::string& column) override {
        auto v = value(column);
        if (!v)
            return std::nullopt;
        return parseTimestampMs(*v);
    }
    // A large object reference yields a handle that queries the server when it is used, so it
    // needs the connection to stay open. Any other column is copied into memory and is independent
    // of it.
    std::shared_ptr<qvSQLBlob> getBlob(const std::string& column) override {
        int index = columnIndex(column);
        if (gMeta.oidAt(index) == 26) {
            auto v = valueAt(index);
            if (!v)
                return nullptr;
            int64_t oid = 0;
            if (!parseInt(*v, oid))
                throw qvSQLException("Bad value for type oid : " + std::string(*v), "22003");
            return largeObject(oid);
        }
        auto bytes = getBytes(column);
        if (!bytes)
            return nullptr;
        return std::make_shared<qvSQLMemoryBlob>(std::move(*bytes));
    }
    std::optional<std::string> getClob(const std::string& column) override {
        return getString(column);
    }

protected:
    // The current row's text of the 0-based column, none for NULL.
    virtual std::optional<std::string_view> valueAt(int index) = 0;

    int columnIndex(const std::string& column) {
        int index = gMeta.find(column);
        if (index < 0)
            throw qvSQLException("The column name " + column + " was not found in this ResultSet.",
                                 "42703");
        return index;
    }
    std::optional<std::string_view> value(const std::string& column) {
        return valueAt(columnIndex(column));
    }
    // NULL becomes 0, so callers that must tell NULL from 0 need getString. A value outside the
    // target's range raises 22003 and is not wrapped: getByte on "200" fails because 200 is above
    // 127.
    int64_t integer(const std::string& column, const char* kind, int64_t low, int64_t high) {
        auto v = value(column);
        if (!v)
            return 0;
        // Booleans arrive as "t" and "f", and the numeric getters read them as 1 and 0.
        if (*v == "t")
            return 1;
        if (*v == "f")
            return 0;
        int64_t out = 0;
        if (!parseInt(*v, out)) {
            // Decimal text (numeric, float) is cut toward zero, as the interface does.
            char* end = nullptr;
            std::string text(*v);
            // Reached for text such as "12.7", which gives 12, or "-12.7", which gives -12. The
            // range is tested before the cast, because converting a double that does not fit an
            // integer is undefined. NaN and infinity are refused by isfinite.
            double d = std::strtod(text.c_str(), &end);
            if (end != text.c_str() + text.size() || !std::isfinite(d) ||
                d < static_cast<double>(low) || d > static_cast<double>(high))
                throw qvSQLException(std::string("Bad value for type ") + kind + " : " + text,
                                     "22003");
            out = static_cast<int64_t>(d);
        }
        if (out < low || out > high)
            throw qvSQLException(
                std::string("Bad value for type ") + kind + " : " + std::string(*v), "22003");
        return out;
    }
    // NULL becomes 0 here too. strtod also understands "NaN" and "Infinity" as the server writes
    // them, so these come through as such values; any trailing text raises 22003.
    double floating(const std::string& column, const char* kind) {
        auto v = value(column);
        if (!v)
            return 0;
        std::string text(*v);
        char* end = nullptr;
        double d = std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size())
            throw qvSQLException(std::string("Bad value for type ") + kind + " : " + text, "22003");
        return d;
    }
    // Defined further down, because PgLargeObject is declared only after this class.
    std::shared_ptr<qvSQLBlob> largeObject(int64_t oid);

    std::shared_ptr<Session> gSession;
    PgMetaData gMeta;
};

// The whole result in memory; scrollable when the statement asked for it.
class BufferedResult : public PgResultBase {
public:
    BufferedResult(std::shared_ptr<Session> session, ResultPtr result, bool scrollable)
        : PgResultBase(std::move(session)), gResult(std::move(result)), gScrollable(scrollable) {
        gMeta.set(gResult.get());
        gRows = PQntuples(gResult.get());
    }
    bool next() override {
        checkOpen();
        // Stops at gRows + 1, so calling next again after the end keeps returning false and the
        // position does not run away.
        if (gPos <= gRows)
            ++gPos;
        return gPos >= 1 && gPos <= gRows;
    }
    bool first() override { return absolute(1); }
    bool last() override { return absolute(-1); }
    // Positive rows count from the start, negative ones from the end, and 0 is before the first.
    // With 5 rows, -1 goes to 5, -5 to 1, -6 to 0 and 7 to 6; the last two return false. first and
    // last are 1 and -1, so they share the scrollable check and return false on an empty result.
    bool absolute(int32_t row) override {
        checkOpen();
        if (!gScrollable)
            throw qvSQLException(
                "Operation requires a scrollable ResultSet, but this ResultSet "
                "is FORWARD_ONLY.",
                "24000");
        if (row > 0)
            gPos = row > gRows ? gRows + 1 : row;
        else if (row < 0)
            gPos = -row > gRows ? 0 : gRows + 1 + row;
        else
            gPos = 0;
        return gPos >= 1 && gPos <= gRows;
    }
    int32_t getRow() override { return gPos >= 1 && gPos <= gRows ? gPos : 0; }
    // Frees the rows; an empty gResult is also what checkOpen recognises as closed.
    void close() override { gResult.reset(); }

protected:
    std::optional<std::string_view> valueAt(int index) override {
        checkOpen();
        if (gPos < 1 || gPos > gRows)
            throw qvSQLException(
                "ResultSet not positioned properly, perhaps you need to call "
                "next.",
                "24000");
        if (PQgetisnull(gResult.get(), gPos - 1, index))
            return std::nullopt;
        return std::string_view(PQgetvalue(gResult.get(), gPos - 1, index),
                                PQgetlength(gResult.get(), gPos - 1, index));
    }

private:
    void checkOpen() const {
        if (!gResult)
            throw qvSQLException("This ResultSet is closed.", "24000");
    }
    ResultPtr gResult;
    bool gScrollable;
    int gRows = 0;
    int gPos = 0;
};

// Rows read one at a time (single-row mode), for large results.
class StreamingResult : public PgResultBase {
public:
    StreamingResult(std::shared_ptr<Session> session, int32_t timeLimitMs)
        : PgResultBase(std::move(session)), gTimeLimitMs(timeLimitMs) {
        // Has to come before fetch, which refuses to read for a result that the session does not
        // point at.
        gSession->gStreaming = this;
        try {
            // The first row is read during construction, so a failing query raises its error from
            // executeQuery and the column data is known before next is called.
            fetch();
        } catch (...) {
            // No destructor runs for this object: the session must not point at it.
            if (gSession->gStreaming == this)
                gSession->gStreaming = nullptr;
            throw;
        }
        if (gCurrent)
            gMeta.set(gCurrent.get());
        // Marks a row that is loaded but not yet handed out: the first next only uncovers it, and
        // until then the getters report a wrong position.
        gPending = gCurrent && PQntuples(gCurrent.get()) == 1;
    }
    ~StreamingResult() override {
        // Closing can throw, for instance when the time limit runs out while draining, and an
        // exception must not leave a destructor.
        try {
            close();
        } catch (...) {
            // Draining a lost session fails; the session is marked broken already.
        }
    }
    bool next() override {
        if (gPending) {
            gPending = false;
            gRow = 1;
            return true;
        }
        if (gDone) {
            gCurrent.reset();
            gRow = 0;
            return false;
        }
        // Replaces gCurrent, so views into the previous row become invalid. At the end of the rows
        // the server sends a result without any row, and next returns false.
        fetch();
        if (gCurrent && PQntuples(gCurrent.get()) == 1) {
            ++gRow;
            return true;
        }
        gRow = 0;
        return false;
    }
    bool first() override { return forwardOnly(); }
    bool last() override { return forwardOnly(); }
    bool absolute(int32_t) override { return forwardOnly(); }
    int32_t getRow() override { return gCurrent && !gPending && !gDone ? gRow : 0; }
    void close() override {
        // Nothing to do when the rows were read to the end or the result was closed before: in
        // both cases the pointer has been cleared or belongs to a newer result.
        if (gSession->gStreaming != this)
            return;
        // Cleared before anything that can throw, so the session is not left pointing at a result
        // that may be about to be destroyed.
        gSession->gStreaming = nullptr;
        if (gDone || !gSession->gConn)
            return;
        // Rows not read are not wanted: ask the server to stop, then drain what is under way.
        if (PGcancel* cancel = PQgetCancel(gSession->gConn)) {
            char buffer[256];
            PQcancel(cancel, buffer, sizeof buffer);
            PQfreeCancel(cancel);
        }
        // The cancel is only a request, so rows already sent and the final status still arrive.
        // They are discarded, the error of a cancelled query included, until libpq reports the
        // command complete.
        const int64_t deadline = commons::qvClock::system()->steadyMillis() + gTimeLimitMs;
        while (ResultPtr r = nextResult(*gSession, deadline, gTimeLimitMs > 0)) {
        }
        gDone = true;
    }

protected:
    std::optional<std::string_view> valueAt(int index) override {
        if (!gCurrent || gPending || PQntuples(gCurrent.get()) != 1)
            throw qvSQLException(
                "ResultSet not positioned properly, perhaps you need to call "
                "next.",
                "24000");
        if (PQgetisnull(gCurrent.get(), 0, index))
            return std::nullopt;
        return std::string_view(PQgetvalue(gCurrent.get(), 0, index),
                                PQgetlength(gCurrent.get(), 0, index));
    }

private:
    bool forwardOnly() {
        throw qvSQLException(
            "Operation requires a scrollable ResultSet, but this ResultSet is FORWARD_ONLY.",
            "24000");
    }
    // Leaves gCurrent holding one row, or a result without rows at the end. Every other outcome
    // first reads the command to completion, so the link is free before an error is raised.
    void fetch() {
        if (gSession->gStreaming != this)
            throw qvSQLException("This ResultSet is closed.", "24000");
        // Each fetch gets a new deadline: the limit covers the wait for one row, not the whole
        // reading, and time the caller spends between rows does not count.
        const int64_t deadline = commons::qvClock::system()->steadyMillis() + gTimeLimitMs;
        gCurrent = nextResult(*gSession, deadline, gTimeLimitMs > 0);
        if (!gCurrent) {
            finishStream();
            return;
        }
        ExecStatusType st = PQresultStatus(gCurrent.get());
        if (st == PGRES_SINGLE_TUPLE)
            return;
        // Moved away so that no row is current if the error below is thrown. It is put back for a
        // normal end, where even a result without rows carries the column names.
        ResultPtr last = std::move(gCurrent);
        while (ResultPtr r = nextResult(*gSession, deadline, gTimeLimitMs > 0)) {
        }
        finishStream();
        // A command that returns no rows, such as an INSERT, also ends up here, because its status
        // is not PGRES_TUPLES_OK.
        if (st != PGRES_TUPLES_OK)
            throw errorOf(*gSession, last.get(), "The query failed");
        gCurrent = std::move(last);
    }
    void finishStream() {
        // Both are needed: gDone tells next that the rows have ended, and the cleared pointer
        // frees the session for its next statement.
        gDone = true;
        gSession->gStreaming = nullptr;
    }

    int32_t gTimeLimitMs;
    ResultPtr gCurrent;
    bool gPending = false;
    bool gDone = false;
    int32_t gRow = 0;
};

// Defined only here because it needs the complete StreamingResult. close clears gStreaming itself,
// so a second call does nothing.
void drainStreaming(Session& s) {
    if (s.gStreaming)
        s.gStreaming->close();
}

class PgStatement : public qvSQLStatement {
public:
    PgStatement(std::shared_ptr<Session> session, int32_t type)
        : gSession(std::move(session)), gType(type) {}

    std::unique_ptr<qvSQLResultSet> executeQuery(const std::string& sql) override {
        checkOpen();
        // send makes the same check, but doing it first means that a refused text does not open a
        // transaction.
        refuseNul(sql);
        beginIfNeeded(*gSession, gTimeLimitMs);
        // The fetch size only decides whether rows are streamed; its value is not passed on, and
        // rows come one at a time for 1 as for 1000. Scrollable results are always read whole,
        // since a stream cannot go back.
        if (gType == TYPE_FORWARD_ONLY && gFetchSize > 0) {
            send(*gSession, sql, true);
            return std::make_unique<StreamingResult>(gSession, gTimeLimitMs);
        }
        ResultPtr r = runWhole(*gSession, sql, gTimeLimitMs);
        // The statement has already run by this point: the error says that it gave no rows, not
        // that it had no effect.
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
            throw qvSQLException("No results were returned by the query.", "02000");
        return std::make_unique<BufferedResult>(gSession, std::move(r),
                                                gType == TYPE_SCROLL_INSENSITIVE);
    }
    int32_t executeUpdate(const std::string& sql) override {
        checkOpen();
        refuseNul(sql);
        beginIfNeeded(*gSession, gTimeLimitMs);
        ResultPtr r = runWhole(*gSession, sql, gTimeLimitMs);
        int64_t count = 0;
        const char* tuples = PQcmdTuples(r.get());
        // PQcmdTuples gives an empty text for commands that count no rows, such as CREATE TABLE;
        // the result is then 0.
        if (tuples && *tuples && !parseInt(tuples, count))
            count = 0;
        return static_cast<int32_t>(count);
    }
    // Only validates the request; the direction is not stored and does not change how rows are
    // read.
    void setFetchDirection(int32_t direction) override {
        if (direction != FETCH_FORWARD && gType == TYPE_FORWARD_ONLY)
            throw qvSQLException("Invalid fetch direction for a forward-only result", "24000");
    }
    void setFetchSize(int32_t rows) override {
        if (rows < 0)
            throw qvSQLException("Fetch size must be a value greater to or equal to 0.", "22023");
        gFetchSize = rows;
    }
    void setTimeLimitMs(int32_t ms) override { gTimeLimitMs = ms; }
    // Only marks the statement. Results it handed out hold the session themselves and can be read
    // further.
    void close() override { gClosed = true; }

private:
    void checkOpen() const {
        if (gClosed)
            throw qvSQLException("This statement has been closed.", "24000");
    }
    std::shared_ptr<Session> gSession;
    int32_t gType;
    int32_t gFetchSize = 0;
    int32_t gTimeLimitMs = 0;
    bool gClosed = false;
};

// Overwrites a large object from its beginning. Bytes are collected and sent in slices, and those
// still in the buffer reach the server only through close, so the value is complete only after
// close has returned.
class PgLargeObjectOutput : public qvSQLBinaryOutput {
public:
    PgLargeObjectOutput(std::shared_ptr<Session> session, int64_t oid)
        : gSession(std::move(session)), gOid(oid) {}
    void write(const uint8_t* data, size_t size) override {
        gBuffer.insert(gBuffer.end(), data, data + size);
        // Flushed in slices so that one statement stays a sensible size.
        if (gBuffer.size() >= 256 * 1024)
            flush();
    }
    // The value ends where the written bytes end: a shorter value truncates the old one.
    void close() override {
        // Has to come first: afterwards gOffset is the total number of bytes written, which is the
        // length to cut to. With nothing written it is 0 and the object is emptied.
        flush();
        // lo_open's descriptor lasts until the end of the transaction (131072 is INV_WRITE).
        runWhole(*gSession,
                 "SELECT lo_truncate64(lo_open(" + std::to_string(gOid) + ", 131072), " +
                     std::to_string(gOffset) + ")",
                 0);
    }

private:
    void flush() {
        if (gBuffer.empty())
            return;
        // The literal holds hex digits only.
        runWhole(*gSession,
                 "SELECT lo_put(" + std::to_string(gOid) + ", " + std::to_string(gOffset) +
                     ", '\\x" + hexOf(gBuffer.data(), gBuffer.size()) + "'::bytea)",
                 0);
        // Moved on only after the server accepted the slice; when the statement fails, both offset
        // and buffer are unchanged.
        gOffset += static_cast<int64_t>(gBuffer.size());
        gBuffer.clear();
    }
    std::shared_ptr<Session> gSession;
    int64_t gOid;
    int64_t gOffset = 0;
    std::vector<uint8_t> gBuffer;
};

// A handle made of the session and the object's number; each call is a statement of its own, sent
// without a time limit. It does not open a transaction itself, but relies on the query or
// createWritableBlob before it having done so.
class PgLargeObject : public qvSQLWritableBlob {
public:
    PgLargeObject(std::shared_ptr<Session> session, int64_t oid)
        : gSession(std::move(session)), gOid(oid) {}
    int64_t length() override {
        // The server loads the object to measure it, but only the number is sent over the link.
        ResultPtr r = runWhole(*gSession, "SELECT length(lo_get(" + std::to_string(gOid) + "))", 0);
        int64_t n = 0;
        if (!PQgetisnull(r.get(), 0, 0) && !parseInt(PQgetvalue(r.get(), 0, 0), n))
            n = 0;
        return n;
    }
    std::unique_ptr<qvSQLBinaryInput> getBinaryStream() override {
        // Fetches the whole object into memory at once, so its size is limited by what one field
        // of a result can hold.
        ResultPtr r = runWhole(*gSession, "SELECT lo_get(" + std::to_string(gOid) + ")", 0);
        size_t length = 0;
        unsigned char* raw = PQunescapeBytea(
            reinterpret_cast<const unsigned char*>(PQgetvalue(r.get(), 0, 0)), &length);
        if (!raw)
            throw qvSQLException("Bad value for type bytes", "22P03");
        // Kept as a member, so the bytes stay in memory as long as this object does or until
        // another call replaces them.
        gRead = std::make_shared<qvSQLMemoryBlob>(std::vector<uint8_t>(raw, raw + length));
        PQfreemem(raw);
        return gRead->getBinaryStream();
    }
    std::unique_ptr<qvSQLBinaryOutput> getBinaryOutputStream() override {
        return std::make_unique<PgLargeObjectOutput>(gSession, gOid);
    }

private:
    std::shared_ptr<Session> gSession;
    int64_t gOid;
    std::shared_ptr<qvSQLMemoryBlob> gRead;
};

// An oid column refers to a large object: it is read and written through lo_* functions.
std::shared_ptr<qvSQLBlob> PgResultBase::largeObject(int64_t oid) {
    return std::make_shared<PgLargeObject>(gSession, oid);
}

class PgConnection : public qvSQLRawConnection {
public:
    explicit PgConnection(std::shared_ptr<Session> session) : gSession(std::move(session)) {}
    // Ends the link even while statements or results still share the session. They keep a valid
    // Session whose gConn is null, and their next statement fails with 08003 instead of touching a
    // freed link.
    ~PgConnection() override { gSession->finish(); }

    std::unique_ptr<qvSQLStatement> createStatement() override {
        return createStatement(TYPE_FORWARD_ONLY, CONCUR_READ_ONLY);
    }
    std::unique_ptr<qvSQLStatement> createStatement(int32_t type, int32_t concurrency) override {
        gSession->checkOpen();
        // Refused here with 0A000 (feature not supported), so PgStatement has only the two
        // supported types to deal with.
        if (type != TYPE_FORWARD_ONLY && type != TYPE_SCROLL_INSENSITIVE)
            throw qvSQLException("Unsupported result set type: " + std::to_string(type), "0A000");
        if (concurrency != CONCUR_READ_ONLY)
            throw qvSQLException("Unsupported concurrency: " + std::to_string(concurrency),
                                 "0A000");
        return std::make_unique<PgStatement>(gSession, type);
    }
    bool getAutoCommit() override {
        gSession->checkOpen();
        return gSession->gAutoCommit;
    }
    // Turning it off sends nothing; the BEGIN goes out with the next statement. Turning it on
    // commits the open transaction.
    void setAutoCommit(bool on) override {
        gSession->checkOpen();
        if (on == gSession->gAutoCommit)
            return;
        // Has to run before the flag changes, because commit refuses to work with auto-commit on.
        // If it throws, auto-commit stays off.
        if (on && gSession->gInTransaction)
            commit();
        gSession->gAutoCommit = on;
    }
    void commit() override {
        gSession->checkOpen();
        if (gSession->gAutoCommit)
            throw qvSQLException("Cannot commit when autoCommit is enabled.", "25000");
        // No statement has run since the last commit or rollback, so there is nothing to end and
        // nothing is sent.
        if (!gSession->gInTransaction)
            return;
        // Cleared before sending, so that even after a failed COMMIT the next statement begins a
        // new transaction and does not count on the old one.
        gSession->gInTransaction = false;
        ResultPtr r = runWhole(*gSession, "COMMIT", gTimeLimitMs);
        // The server ends a failed transaction with a rollback and says so only in the tag.
        if (std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0)
            throw qvSQLException(
                "The transaction was aborted and has been rolled back; "
                "nothing was committed",
                "25P02");
    }
    void rollback() override {
        gSession->checkOpen();
        if (gSession->gAutoCommit)
            throw qvSQLException("Cannot rollback when autoCommit is enabled.", "25000");
        if (!gSession->gInTransaction)
            return;
        gSession->gInTransaction = false;
        runWhole(*gSession, "ROLLBACK", gTimeLimitMs);
    }
    void close() override { gSession->finish(); }
    // Covers commit, rollback and the creation of large objects. It is not handed to statements,
    // which start without a limit and have a setter of their own.
    void setTimeLimitMs(int32_t ms) override { gTimeLimitMs = ms; }
    bool isBroken() override {
        // Also true after an ordinary close, because gConn is null then. No query is sent:
        // PQstatus gives only what libpq already knows, so a link that died unnoticed still looks
        // good.
        return gSession->gBroken || !gSession->gConn || PQstatus(gSession->gConn) == CONNECTION_BAD;
    }
    std::shared_ptr<qvSQLWritableBlob> createWritableBlob(std::string& idText) override {
        gSession->checkOpen();
        beginIfNeeded(*gSession, gTimeLimitMs);
        // The argument 0 lets the server pick an unused number. That number goes back to the
        // caller as decimal text in idText, next to the handle for writing.
        ResultPtr r = runWhole(*gSession, "SELECT lo_create(0)", gTimeLimitMs);
        int64_t oid = 0;
        if (!parseInt(PQgetvalue(r.get(), 0, 0), oid))
            throw qvSQLException("Bad large object id", "22003");
        idText = std::to_string(oid);
        return std::make_shared<PgLargeObject>(gSession, oid);
    }

private:
    std::shared_ptr<Session> gSession;
    int32_t gTimeLimitMs = 0;
};

// No entry is the beginning of another, as the colon is part of each, so their order does not
// matter.
const char* const kUrlPrefixes[] = {"jdbc:postgresql:", "postgresql:", "postgres:"};

class PgDriver : public qvSQLDriver {
public:
    bool acceptsURL(const std::string& url) override { return acceptsPostgresUrl(url); }

    std::unique_ptr<qvSQLRawConnection> connect(const std::string& url,
                                                const std::optional<std::string>& user,
                                                const std::optional<std::string>& password,
                                                const qvSQLConnectOptions& o) override {
        auto keywords = connectKeywordsOfUrl(url);
        // Adds a keyword only when it is not there yet, so what the URL says wins over the
        // arguments and options: a connect_timeout in the URL replaces the one from the options.
        auto put = [&](const char* key, std::string value) {
            for (auto& [k, v] : keywords)
                if (k == key)
                    return;
            keywords.emplace_back(key, std::move(value));
        };
        // The URL's user info, when it has one, comes first.
        if (user)
            put("user", *user);
        if (password)
            put("password", *password);
        put("connect_timeout", std::to_string(o.connectTimeoutSeconds));
        put("keepalives", "1");
        put("keepalives_idle", std::to_string(o.keepaliveIdleSeconds));
        put("keepalives_interval", std::to_string(o.keepaliveIntervalSeconds));
        put("keepalives_count", std::to_string(o.keepaliveCount));
        put("tcp_user_timeout", std::to_string(o.tcpUserTimeoutMs));
        put("client_encoding", "UTF8");
        put("application_name", "qorvel");
        // TimeZone UTC: zone-less time stamps are written and read in one zone without DST, so an
        // instant survives a round trip whatever the process's zone (the autumn hour included).
        keywords.emplace_back("options",
                              "-c standard_conforming_strings=on -c DateStyle=ISO -c TimeZone=UTC");
        // These arrays point into the strings of keywords, which must therefore stay unchanged
        // until the connect call returns. libpq finds the end of both by the closing null
        // pointers.
        std::vector<const char*> keys, values;
        for (const auto& [k, v] : keywords) {
            keys.push_back(k.c_str());
            values.push_back(v.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);

        auto session = std::make_shared<Session>();
        // Blocks until the link is up or has failed. The last argument 0 keeps libpq from
        // expanding a database name that looks like a connection string. The session owns the link
        // from here on, so the throws below release it.
        session->gConn = PQconnectdbParams(keys.data(), values.data(), 0);
        if (!session->gConn)
            throw qvSQLException("Out of memory while connecting", "08001");
        if (PQstatus(session->gConn) != CONNECTION_OK) {
            // Copied into a string, because libpq's text goes away with the link when the
            // exception leaves this function.
            std::string message = trimEnd(PQerrorMessage(session->gConn));
            throw qvSQLException(message.empty() ? "Connection failed" : message, "08001");
        }
        // Confirms that the server really took the settings; otherwise the link is closed and no
        // connection is handed out.
        checkQuotingSettings(*session);
        return std::make_unique<PgConnection>(std::move(session));
    }
};

}  // namespace

// Looks at the prefix only, with case mattering. A URL accepted here can still be refused when it
// is taken apart.
bool acceptsPostgresUrl(const std::string& url) {
    for (const char* p : kUrlPrefixes)
        if (url.rfind(p, 0) == 0)
            return true;
    return false;
}

// Turns the URL into libpq keywords in the order found; parts that are missing or empty are mostly
// left out, so libpq's defaults apply. After the prefix, "//app@db:5433/shop?sslmode=require"
// gives user=app, host=db, port=5433, dbname=shop and sslmode=require.
std::vector<std::pair<std::string, std::string>> connectKeywordsOfUrl(const std::string& url) {
    std::string_view rest;
    for (const char* p : kUrlPrefixes) {
        if (url.rfind(p, 0) == 0) {
            rest = std::string_view(url).substr(std::strlen(p));
            break;
        }
    }
    // A null pointer means that no prefix matched. A URL of just a prefix leaves an empty view
    // whose pointer is not null, so it passes and yields no keywords.
    if (rest.data() == nullptr)
        throw qvSQLException("Not a PostgreSQL URL", "08001");
    std::vector<std::pair<std::string, std::string>> out;
    std::string_view query;
    // Cut off before the rest is examined, so a question mark in a password or database name has
    // to be percent-encoded.
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    if (rest.rfind("//", 0) == 0) {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        std::string_view database =
            slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        // "user[:password]@": decoded, and never part of the host.
        if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view info = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            const size_t colon = info.find(':');
            // In ":pw@host" the name is missing; no user keyword is added and connect can still
            // fill in the caller's.
            if (colon != 0)
                out.emplace_back("user", percentDecode(info.substr(0, colon), false));
            if (colon != std::string_view::npos)
                out.emplace_back("password", percentDecode(info.substr(colon + 1), false));
        }
        std::string_view host = authority, port;
        // Brackets enclose an IPv6 host, whose own colons would otherwise be taken for the one
        // before the port. They are not passed on to libpq.
        if (!authority.empty() && authority.front() == '[') {
            size_t close = authority.find(']');
            if (close == std::string_view::npos)
                throw qvSQLException("Bad host in the PostgreSQL URL", "08001");
            host = authority.substr(1, close - 1);
            if (close + 1 < authority.size() && authority[close + 1] == ':')
                port = authority.substr(close + 2);
        } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        if (!host.empty())
            out.emplace_back("host", percentDecode(host));
        if (!port.empty()) {
            int64_t p = 0;
            // The whole text must be one number from 1 to 65535, so "54x2", 0 and 70000 are
            // refused here and not later by libpq.
            if (!parseInt(port, p) || p < 1 || p > 65535)
                throw qvSQLException("Bad port in the PostgreSQL URL", "08001");
            out.emplace_back("port", std::string(port));
        }
        // A path: "+" is a plus there, only a query takes it for a blank.
        if (!database.empty())
            out.emplace_back("dbname", percentDecode(database, false));
    } else if (!rest.empty()) {
        // The short form without "//" names only a database, as in "jdbc:postgresql:shop"; host
        // and port are left to libpq's defaults.
        out.emplace_back("dbname", percentDecode(rest, false));
    }
    // Keys outside this list raise an error. As client_encoding and options are not in it, a URL
    // cannot replace the values that connect sets for them.
    static const char* const allowed[] = {"sslmode", "sslrootcert", "application_name",
                                          "connect_timeout", "target_session_attrs"};
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Skips empty pieces, as in "a=1&&b=2" or after a trailing "&".
        if (pair.empty())
            continue;
        size_t eq = pair.find('=');
        std::string key = percentDecode(pair.substr(0, eq));
        // A key without "=" gets an empty value. Only the first "=" separates, so the value itself
        // may contain more of them.
        std::string value =
            eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
        bool ok = false;
        for (const char* a : allowed)
            ok = ok || key == a;
        if (!ok)
            throw qvSQLException("Unsupported key in the PostgreSQL URL: " + key, "08001");
        out.emplace_back(key, value);
    }
    return out;
}

void registerPostgresDriver() {
    qvSQLDriverManager::registerDriverClassOnce<PgDriver>(POSTGRES_DRIVER_CLASS);
}

}  // namespace qorvel::sqllib::pg
