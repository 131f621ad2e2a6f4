#include "commons/sqllib/qvSQLComn.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qvTimeZones.h"
#include "commons/qvUtf8.h"
#include "commons/qvWords.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace qorvel::sqllib {

namespace {

using Kind = const qvDatabaseType*;

[[noreturn]] void notSupported() {
    throw std::logic_error("Database not supported.");
}
[[noreturn]] void firebirdNotSupported() {
    throw std::logic_error("fns not yet supported for firebird");
}
[[noreturn]] void sqlServerNotSupported() {
    throw std::logic_error("fns not yet supported for sql server");
}

// Letters, digits, blank and $ ( ) + , - . / = ?
constexpr std::array<bool, 256> makeSafeTable() {
    std::array<bool, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = true;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = true;
    for (char c : std::string_view(" $()+,-./=?"))
        t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr std::array<bool, 256> kSafe = makeSafeTable();

// The code point at pos (advanced past it); std::invalid_argument for invalid UTF-8.
char32_t decodeStrict(std::string_view s, size_t& pos) {
    char32_t cp;
    const size_t len = commons::utf8Decode(s, pos, cp);
    if (len == 0)
        throw std::invalid_argument("Invalid UTF-8 in text for SQL");
    pos += len;
    return cp;
}

void appendNumber(std::string& out, uint32_t n) {
    char buf[12];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// CHR call of one special code point for Oracle or Postgres (without the literal breaks).
void appendChr(Kind kind, char32_t c, std::string& out) {
    out += "CHR(";
    appendNumber(out, static_cast<uint32_t>(c));
    if (kind == &qvDatabaseType::Postgres)
        out += " )";
    else if (c >= 255)  // Oracle: 255 and above go through the national character set
        out += "  USING NCHAR_CS)";
    else
        out += ')';
}

void refuseSpecial(Kind kind) {
    if (kind == &qvDatabaseType::Firebird)
        firebirdNotSupported();
    if (kind == &qvDatabaseType::MSSQLServer)
        sqlServerNotSupported();
    notSupported();
}

bool contains(const std::optional<std::string>& message, std::string_view what) {
    return message && message->find(what) != std::string::npos;
}

// The PostgreSQL driver pins its sessions to UTC: texts for Postgres are written in it.
std::string formatUtc(int64_t epochMs, bool withTime, bool monthFirst) {
    int64_t secs = epochMs / 1000;
    if (epochMs % 1000 < 0)
        --secs;
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    const int d = tm.tm_mday, m = tm.tm_mon + 1, y = tm.tm_year + 1900;
    int n = monthFirst ? std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", m, d, y)
                       : std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", d, m, y);
    if (withTime)
        n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " %02d:%02d:%02d",
                           tm.tm_hour, tm.tm_min, tm.tm_sec);
    return std::string(buf, static_cast<size_t>(n));
}

// The process's default zone, the Gregorian calendar and ASCII digits whatever the locale.
std::string formatLocal(int64_t epochMs, const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::string out = commons::qvTimeZones::format(epochMs, icu::UnicodeString(pattern),
                                                   icu::Locale::getRoot(), status);
    if (U_FAILURE(status))
        throw std::logic_error("Date format not available");
    return out;
}

// Oracle's "'||CHR(" n ")||'" or "'||CHR(" n "  USING NCHAR_CS)||'": at most 34 characters.
char* writeOracleChrForm(char32_t c, char* p) {
    std::memcpy(p, "'||CHR(", 7);
    p += 7;
    p = std::to_chars(p, p + 10, static_cast<uint32_t>(c)).ptr;
    if (c >= 255) {  // 255 and above go through the national character set
        std::memcpy(p, "  USING NCHAR_CS)", 17);
        p += 17;
    } else {
        *p++ = ')';
    }
    std::memcpy(p, "||'", 3);
    return p + 3;
}

// The text each ASCII character becomes, padded to a fixed size so it is copied whole.
struct Replacements {
    char text[128][16];
    uint8_t len[128];
};

Replacements makeOracleReplacements() {
    Replacements r{};
    for (unsigned c = 0; c < 128; ++c) {
        char* p = r.text[c];
        if (kSafe[c])
            *p++ = static_cast<char>(c);
        else if (c == '\'')
            p = std::copy_n("''", 2, p);
        else
            p = writeOracleChrForm(c, p);
        r.len[c] = static_cast<uint8_t>(p - r.text[c]);
    }
    return r;
}

const Replacements kOracleReplacements = makeOracleReplacements();

using commons::firstMarkedByte;
using commons::kWordHighBits;
using commons::loadPartialWord;
using commons::loadWord;
using commons::lowBytesHighBits;
using commons::storeWord;
using commons::zeroBytesOfWord;
constexpr uint64_t kQuoteWord = 0x2727272727272727ULL;

// ---- UTF-8 checked in place ----
// A byte automaton whose states are bit offsets into each byte's row of next states: the state
// after byte b is (row[b] >> state) & 63. It accepts what utf8Decode takes as well-formed (no
// overlong forms, surrogates or code points past U+10FFFF); the error state 0 is never left.
enum Utf8State : uint8_t {
    kUtf8Error = 0,
    kUtf8Accept = 6,
    kUtf8Tail1 = 12,  // one continuation byte to come
    kUtf8Tail2 = 18,
    kUtf8Tail3 = 24,
    kUtf8AfterE0 = 30,  // A0..BF next
    kUtf8AfterED = 36,  // 80..9F next
    kUtf8AfterF0 = 42,  // 90..BF next
    kUtf8AfterF4 = 48,  // 80..8F next
};

constexpr std::array<uint64_t, 256> makeUtf8Rows() {
    std::array<uint64_t, 256> rows{};
    const auto edge = [&rows](unsigned first, unsigned last, Utf8State from, Utf8State to) {
        for (unsigned b = first; b <= last; ++b)
            rows[b] |= uint64_t{to} << from;
    };
    edge(0x00, 0x7F, kUtf8Accept, kUtf8Accept);
    edge(0xC2, 0xDF, kUtf8Accept, kUtf8Tail1);
    edge(0xE0, 0xE0, kUtf8Accept, kUtf8AfterE0);
    edge(0xE1, 0xEC, kUtf8Accept, kUtf8Tail2);
    edge(0xED, 0xED, kUtf8Accept, kUtf8AfterED);
    edge(0xEE, 0xEF, kUtf8Accept, kUtf8Tail2);
    edge(0xF0, 0xF0, kUtf8Accept, kUtf8AfterF0);
    edge(0xF1, 0xF3, kUtf8Accept, kUtf8Tail3);
    edge(0xF4, 0xF4, kUtf8Accept, kUtf8AfterF4);
    edge(0x80, 0xBF, kUtf8Tail1, kUtf8Accept);
    edge(0x80, 0xBF, kUtf8Tail2, kUtf8Tail1);
    edge(0x80, 0xBF, kUtf8Tail3, kUtf8Tail2);
    edge(0xA0, 0xBF, kUtf8AfterE0, kUtf8Tail1);
    edge(0x80, 0x9F, kUtf8AfterED, kUtf8Tail1);
    edge(0x90, 0xBF, kUtf8AfterF0, kUtf8Tail2);
    edge(0x80, 0x8F, kUtf8AfterF4, kUtf8Tail2);
    return rows;
}
constexpr std::array<uint64_t, 256> kUtf8Rows = makeUtf8Rows();

// The state after the low count bytes of w.
inline uint64_t utf8Step(uint64_t state, uint64_t w, size_t count) {
    for (size_t k = 0; k < count; ++k, w >>= 8)
        state = (kUtf8Rows[w & 0xFF] >> state) & 63;
    return state;
}

// Whether any of the low count bytes of w is a quote or a NUL.
inline bool hasQuoteOrNul(uint64_t w, size_t count) {
    return ((zeroBytesOfWord(w ^ kQuoteWord) | zeroBytesOfWord(w)) & lowBytesHighBits(count)) != 0;
}

// The last bytes of text, from pos (fewer than 8 remain), as one word.
inline uint64_t tailWord(std::string_view text, size_t pos) {
    return loadPartialWord(text.data() + pos, text.size() - pos);
}

// Checks the text's UTF-8 (state carries the automaton) up to the first word that holds a quote
// or a NUL; returns where that word starts, or the text's size when there is none.
size_t plainPrefix(std::string_view text, uint64_t& state) {
    size_t pos = 0;
    for (; pos + 8 <= text.size(); pos += 8) {
        const uint64_t w = loadWord(text.data() + pos);
        if (hasQuoteOrNul(w, 8))
            return pos;
        // A word of ASCII between whole characters leaves the state as it is.
        if ((w & kWordHighBits) != 0 || state != kUtf8Accept)
            state = utf8Step(state, w, 8);
    }
    if (pos < text.size()) {
        const uint64_t w = tailWord(text, pos);
        if (hasQuoteOrNul(w, text.size() - pos))
            return pos;
        state = utf8Step(state, w, text.size() - pos);
    }
    return text.size();
}

// Writes the count (up to 8) bytes of w, which has no NUL among them, to d with quotes doubled;
// returns the end. Stores up to 23 bytes past the end of its output.
constexpr size_t kWordOverStore = 24;
inline char* writeDoubledWord(uint64_t w, size_t count, char* d) {
    const uint64_t quotes = zeroBytesOfWord(w ^ kQuoteWord) & lowBytesHighBits(count);
    storeWord(d, w);
    if (quotes == 0)
        return d + count;
    if (w == kQuoteWord) {
        storeWord(d + 8, w);
        return d + 16;
    }
    // For each quote the rest of the word from that quote, stored one byte further on, which
    // doubles it.
    size_t extra = 0;
    for (uint64_t m = quotes; m != 0; m &= m - 1, ++extra) {
        const unsigned k = firstMarkedByte(m);
        storeWord(d + k + extra + 1, w >> (8 * k));
    }
    return d + count + extra;
}

// Writes the count (up to 8) bytes at src, read as w, to d with quotes doubled and NULs as
// nulForm; returns the end. Stores up to 23 bytes past the end of its output.
inline char* writeDoubledStep(const char* src, uint64_t w, size_t count, std::string_view nulForm,
                              char* d) {
    if ((zeroBytesOfWord(w) & lowBytesHighBits(count)) == 0)
        return writeDoubledWord(w, count, d);
    for (size_t k = 0; k < count; ++k) {
        const char c = src[k];
        if (c == 0) {
            std::memcpy(d, nulForm.data(), nulForm.size());
            d += nulForm.size();
        } else {
            *d++ = c;
            if (c == '\'')
                *d++ = '\'';
        }
    }
    return d;
}

// Appends text from pos (a word boundary) with quotes doubled and NULs as nulForm, checking
// its UTF-8 on (state carries the automaton): one pass through a stack block appended to out
// when it fills; the bytes before pos go first, as they are (a short start is written again
// from the first byte). Returns the final state; out is cut back to base where it is not the
// accepting one.
uint64_t appendDoubledFrom(std::string_view text, size_t pos, std::string_view nulForm,
                           uint64_t state, size_t base, std::string& out) {
    constexpr size_t kBlock = 4096;
    // A word of NULs, or a word of quotes with its stores past the end.
    constexpr size_t kStepRoom = 8 * 19 + kWordOverStore;
    char block[kBlock + kStepRoom];
    char* d = block;
    if (pos <= kBlock) {
        // A short plain start is written again with the rest: cheaper than a copy of its own.
        pos = 0;
        state = kUtf8Accept;
    } else {
        out.reserve(base + text.size() + text.size() / 32);
        out.append(text.data(), pos);
    }
    for (; pos + 8 <= text.size(); pos += 8) {
        if (d >= block + kBlock) {
            if (state == kUtf8Error)
                break;
            out.append(block, static_cast<size_t>(d - block));
            d = block;
        }
        const uint64_t w = loadWord(text.data() + pos);
        if ((w & kWordHighBits) != 0 || state != kUtf8Accept)
            state = utf8Step(state, w, 8);
        d = writeDoubledStep(text.data() + pos, w, 8, nulForm, d);
    }
    if (pos < text.size() && state != kUtf8Error) {
        // The block has room for one more step past kBlock.
        const uint64_t w = tailWord(text, pos);
        state = utf8Step(state, w, text.size() - pos);
        d = writeDoubledStep(text.data() + pos, w, text.size() - pos, nulForm, d);
    }
    if (state == kUtf8Accept)
        out.append(block, static_cast<size_t>(d - block));
    else
        out.resize(base);
    return state;
}

// The literal body for a session that reads statements as UTF-8 and takes a backslash as an
// ordinary character (PostgreSQL with standard_conforming_strings on, Firebird): the text as
// it is, single quotes doubled. NUL, which no statement can carry, goes as the kind's
// character function: one call per NUL, so no ordinary text makes a statement nest deeply.
// UTF-8 is checked a word at a time, in place; invalid UTF-8 is refused with out as it was. Up
// to the first quote or NUL the text is only checked: a text without either is appended whole.
void appendUtf8Literal(bool postgres, std::string_view text, std::string& out) {
    constexpr std::string_view kPostgresNul = "'||CHR(0 )||'";
    constexpr std::string_view kFirebirdNul = "'||ASCII_CHAR(0)||'";
    const std::string_view nulForm = postgres ? kPostgresNul : kFirebirdNul;
    uint64_t state = kUtf8Accept;
    const size_t plain = plainPrefix(text, state);
    if (plain == text.size() && state == kUtf8Accept) {
        out.append(text);
        return;
    }
    if (plain == text.size() ||
        appendDoubledFrom(text, plain, nulForm, state, out.size(), out) != kUtf8Accept)
        throw std::invalid_argument("Invalid UTF-8 in text for SQL");
}

}  // namespace

void qvSQLComn::appendEscapedForSql(Kind kind, std::string_view text, std::string& out) {
    const size_t n = text.size();
    if (kind == &qvDatabaseType::Postgres || kind == &qvDatabaseType::Firebird) {
        appendUtf8Literal(kind == &qvDatabaseType::Postgres, text, out);
        return;
    }
    if (kind != &qvDatabaseType::Oracle) {
        for (char c : text)
            if (!kSafe[static_cast<unsigned char>(c)])
                refuseSpecial(kind);
        out.append(text);
        return;
    }
    const Replacements& table = kOracleReplacements;
    // One pass writing through a pointer; the buffer grows geometrically when the next piece
    // would pass the limit, so p never passes it.
    constexpr size_t kSlack = 64;
    constexpr size_t kMaxChrForm = 34;
    const size_t base = out.size();
    out.resize(base + n + n / 8 + kSlack);
    char* p = out.data() + base;
    char* limit = out.data() + out.size() - kSlack;
    auto ensure = [&](size_t more) {
        if (limit - p >= static_cast<std::ptrdiff_t>(more))
            return;
        const size_t used = static_cast<size_t>(p - out.data());
        out.resize(std::max(out.size() * 2, used + more + kSlack));
        p = out.data() + used;
        limit = out.data() + out.size() - kSlack;
    };
    try {
        for (size_t pos = 0; pos < n;) {
            const auto b = static_cast<unsigned char>(text[pos]);
            if (kSafe[b]) {
                size_t end = pos + 1;
                while (end < n && kSafe[static_cast<unsigned char>(text[end])])
                    ++end;
                ensure(end - pos);
                std::memcpy(p, text.data() + pos, end - pos);
                p += end - pos;
                pos = end;
            } else if (b < 0x80) {
                // A run of special ASCII characters: room for a batch is checked once.
                constexpr size_t kBatch = 64;
                const size_t stop = std::min(n, pos + kBatch);
                ensure((stop - pos) * sizeof table.text[0]);
                do {
                    const auto c = static_cast<unsigned char>(text[pos]);
                    std::memcpy(p, table.text[c], sizeof table.text[c]);
                    p += table.len[c];
                    ++pos;
                } while (pos < stop && static_cast<unsigned char>(text[pos]) < 0x80 &&
                         !kSafe[static_cast<unsigned char>(text[pos])]);
            } else {
                const char32_t c = decodeStrict(text, pos);
                ensure(kMaxChrForm);
                p = writeOracleChrForm(c, p);
            }
        }
    } catch (...) {
        out.resize(base);  // invalid UTF-8: out is left as it was
        throw;
    }
    out.resize(static_cast<size_t>(p - out.data()));
}

std::string qvSQLComn::escapeForSql(Kind kind, std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    appendEscapedForSql(kind, text, out);
    return out;
}

std::string qvSQLComn::AddDuplicateQuotesForSql(Kind kind, std::string_view text) {
    return escapeForSql(kind, text);
}

std::string qvSQLComn::quot(Kind kind, std::string_view text) {
    return escapeForSql(kind, text);
}

std::string qvSQLComn::limitSizeAndAddDuplicateQuotesForString(Kind kind, int32_t maximum,
                                                               std::string_view text) {
    auto cut = commons::qorvelComn::limitSize(maximum, std::string(text));
    return escapeForSql(kind, *cut);
}

std::string qvSQLComn::quot(Kind kind, int32_t maximum, std::string_view text) {
    return limitSizeAndAddDuplicateQuotesForString(kind, maximum, text);
}

std::string qvSQLComn::escapeForSqlForCharAndAddQuotes(Kind kind, char32_t c) {
    std::string out;
    if (c < 256 && kSafe[c]) {
        out += static_cast<char>(c);
        return out;
    }
    if (kind == &qvDatabaseType::Firebird) {
        if (c == 0)
            return "ASCII_CHAR(0)";
        std::string character;
        commons::qorvelComn::appendUtf8(character, c);
        out += '\'';
        appendEscapedForSql(kind, character, out);
        out += '\'';
        return out;
    }
    if (kind != &qvDatabaseType::Oracle && kind != &qvDatabaseType::Postgres)
        refuseSpecial(kind);
    if (c == '\'')
        return "''''";
    appendChr(kind, c, out);
    return out;
}

std::string qvSQLComn::OldStyle_AddDuplicateQuotesForSql(const OptString& text) {
    std::string out;
    if (!text)
        return out;
    out.reserve(text->size());
    for (char c : *text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

std::string qvSQLComn::GenerateSqlForOraDateClause(Kind kind, int64_t epochMs) {
    if (kind == &qvDatabaseType::Oracle)
        return "TO_DATE('" + formatLocal(epochMs, "dd-MM-yyyy") + "','dd-mm-yyyy')";
    if (kind == &qvDatabaseType::Firebird)
        return "CAST('" + formatLocal(epochMs, "MM-dd-yyyy") + "' as date)";
    if (kind == &qvDatabaseType::MSSQLServer)
        throw std::logic_error("Date fns not yet supported for sql server");
    if (kind == &qvDatabaseType::Postgres)
        return "to_date('" + formatUtc(epochMs, false, false) + "','DD-MM-YYYY')";
    notSupported();
}

std::string qvSQLComn::GenerateSqlForOraDateTimeClause(Kind kind, int64_t epochMs) {
    if (kind == &qvDatabaseType::Oracle)
        return "TO_DATE('" + formatLocal(epochMs, "dd-MM-yyyy HH:mm:ss") +
               "','dd-mm-yyyy hh24:mi:ss')";
    if (kind == &qvDatabaseType::Firebird)
        return "CAST('" + formatLocal(epochMs, "MM-dd-yyyy HH:mm:ss") + "' as timestamp)";
    if (kind == &qvDatabaseType::MSSQLServer)
        throw std::logic_error("Date fns not yet supported for sql server");
    if (kind == &qvDatabaseType::Postgres)
        return "to_timestamp('" + formatUtc(epochMs, true, false) + "','DD-MM-YYYY HH24:MI:SS')";
    notSupported();
}

namespace {

template <typename Append>
std::string inClause(const std::string& field, int32_t count, int32_t groupSize, Append append) {
    if (count == 0)
        return " 1=0";
    std::string out;
    out.reserve(static_cast<size_t>(count) * 8 + field.size() * (count / groupSize + 1) * 2);
    out += " (";
    for (int32_t start = 0; start < count; start += groupSize) {
        if (start > 0)
            out += " OR ";
        out += " (";
        out += field;
        out += " IN (";
        const int32_t end = std::min(count, start + groupSize);
        for (int32_t i = start; i < end; ++i) {
            if (i > start)
                out += ',';
            append(out, i);
        }
        out += "))";
    }
    out += ')';
    return out;
}

}  // namespace

std::string qvSQLComn::generateOraINClause(const OptString& paFieldName,
                                           const commons::IntList* paValues) {
    if (!paFieldName) {
        commons::qorvelComn::showInternalError("paFieldName was null in generateOraINClause");
        return "";
    }
    if (!paValues) {
        commons::qorvelComn::showInternalError("paValues was null in generateOraINClause");
        return "";
    }
    // Two integers to a group, as the dialect has always written them. The list is read
    // under one lock, not one per entry.
    const auto values = paValues->asArrayList();
    return inClause(*paFieldName, static_cast<int32_t>(values.size()), 2,
                    [&](std::string& out, int32_t i) {
                        const auto& v = values[static_cast<size_t>(i)];
                        if (!v)
                            throw std::logic_error("IntList slot holds no value");
                        char buf[12];
                        auto r = std::to_chars(buf, buf + sizeof buf, *v);
                        out.append(buf, static_cast<size_t>(r.ptr - buf));
                    });
}

std::string qvSQLComn::generateOraINClause(const OptString& paFieldName,
                                           const commons::StringList* paValues) {
    if (!paFieldName) {
        commons::qorvelComn::showInternalError("paFieldName was null in generateOraINClause");
        return "";
    }
    if (!paValues) {
        commons::qorvelComn::showInternalError("paValues was null in generateOraINClause");
        return "";
    }
    // Oracle takes at most 1000 entries in one IN list.
    const auto values = paValues->asArrayList();
    return inClause(*paFieldName, static_cast<int32_t>(values.size()), 998,
                    [&](std::string& out, int32_t i) {
                        if (const auto& v = values[static_cast<size_t>(i)])
                            out += *v;
                    });
}

qvSQLComn::SequenceSql qvSQLComn::getNextValSql(Kind kind, const std::string& sequence) {
    if (kind == &qvDatabaseType::Oracle)
        return {"SELECT " + sequence + ".NEXTVAL VALUE FROM DUAL", "VALUE"};
    if (kind == &qvDatabaseType::Firebird)
        firebirdNotSupported();
    if (kind == &qvDatabaseType::MSSQLServer)
        return {"SELECT NEXT VALUE FOR " + sequence + " AS NX", "NX"};
    if (kind == &qvDatabaseType::Postgres)
        return {"SELECT NEXTVAL('" + sequence + "') SEQVALUE;", "SEQVALUE"};
    notSupported();
}

bool qvSQLComn::IsKeyViolation(Kind kind, const OptString& message) {
    if (kind == &qvDatabaseType::Oracle)
        return contains(message, "ORA-00001");
    if (kind == &qvDatabaseType::Firebird)
        return contains(message, "ISC ERROR CODE:335544665");
    if (kind == &qvDatabaseType::MSSQLServer)
        sqlServerNotSupported();
    if (kind == &qvDatabaseType::Postgres)
        return contains(message, "duplicate key value violates unique constraint");
    notSupported();
}

bool qvSQLComn::IsRecordOraLocked(Kind kind, const OptString& message) {
    if (kind == &qvDatabaseType::Oracle)
        return contains(message, "ORA-00054");
    if (kind == &qvDatabaseType::Firebird)
        return contains(message, "ISC ERROR CODE:335544345") ||
               contains(message, "ISC ERROR CODE:335544336") ||
               contains(message, "ISC ERROR CODE:335544451");
    if (kind == &qvDatabaseType::MSSQLServer) {
        if (!message)
            return false;
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(*message);
        u.toUpper(icu::Locale::getRoot());
        std::string upper;
        u.toUTF8String(upper);
        return upper.find("IS LOCKED") != std::string::npos;
    }
    if (kind == &qvDatabaseType::Postgres)
        return contains(message, "could not obtain lock on relation") ||
               contains(message, "could not obtain lock on row");
    notSupported();
}

bool qvSQLComn::isSQLError_TableNotFound(Kind kind, const OptString& message) {
    if (kind == &qvDatabaseType::Oracle)
        return contains(message, "ORA-00942");
    if (kind != &qvDatabaseType::Firebird && kind != &qvDatabaseType::MSSQLServer &&
        kind != &qvDatabaseType::Postgres)
        notSupported();
    throw std::logic_error("isSQLError_TableNotFound not supportedfor this database");
}

bool qvSQLComn::isSQLError_TableNotFound(Kind kind, const qvSQLException& error) {
    return isSQLError_TableNotFound(kind, error.getMessage());
}

}  // namespace qorvel::sqllib
