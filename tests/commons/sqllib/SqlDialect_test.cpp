// Golden texts of the dialect helpers, the keyword search parser and the builders' statements
// for the four database kinds.
#include "commons/sqllib/qvSQLComn.h"
#include "commons/sqllib/qvSQLInsert.h"
#include "commons/sqllib/qvSQLKeywordSearchParser.h"
#include "commons/sqllib/qvSQLSettings.h"
#include "commons/sqllib/qvSQLText.h"
#include "commons/sqllib/qvSQLUpdate.h"

#include "FakeSqlDriver.h"
#include "support/DiagnosticsCapture.h"
#include "support/LocaleZone.h"
#include "support/ProcessLocale.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/timezone.h>

using namespace qorvel::sqllib;
using qorvel::commons::IntList;
using qorvel::commons::StringList;
using testing::HasSubstr;

namespace {

// Checks generated SQL character by character against literal texts, passing the four kinds below
// or null. The static helpers are called directly, while the builders get their kind from a
// connection over a fake driver, so no test needs a server. Refusals are compared as exception
// texts through logicErrorOf, and milder complaints are looked up in the captured diagnostics.
// Date texts depend on the process-wide default time zone, so a test that renders dates first
// creates a DiagnosticsCapture, which fixes the zone at UTC.
const qvDatabaseType* const kOracle = &qvDatabaseType::Oracle;
const qvDatabaseType* const kFirebird = &qvDatabaseType::Firebird;
const qvDatabaseType* const kSqlServer = &qvDatabaseType::MSSQLServer;
const qvDatabaseType* const kPostgres = &qvDatabaseType::Postgres;

// 2024-03-05 14:07:09 UTC
constexpr int64_t kMarch5 = 1709647629000LL;

// A call that does not throw yields "(no error)", so a missing refusal shows up as a text
// mismatch. Classes derived from std::logic_error, such as std::invalid_argument, are caught too;
// other exceptions pass through and fail the test.
std::string logicErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "(no error)";
}

// adoptDefault takes ownership of the zone that createTimeZone allocates, so nothing is deleted
// here. The change is process-wide and the caller has to undo it. ICU answers an unknown id with a
// zone that behaves like GMT rather than with null, so a mistyped id would not fail here.
void useZone(const char* id) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(id));
}

}  // namespace

// The helper returns the inside of a literal and the caller supplies the outer quotes. That is why
// a character function first closes the quote and then reopens it: a, newline, b for Oracle
// becomes 'a'||CHR(10)||'b' once wrapped. Two such characters in a row leave an empty literal
// between them, as in CHR(42)||''||CHR(37).
TEST(SqlDialect, EscapesByKind) {
    // Oracle writes U+00E9 as plain CHR(233), while U+00FF and U+20AC (8364) need USING NCHAR_CS.
    // The double space before USING belongs to the compared text. Texts holding a NUL are built
    // with an explicit length, because conversion from a plain literal would stop at the NUL.
    struct Case {
        const qvDatabaseType* kind;
        std::string text, expected;
    } cases[] = {
        {kOracle, "O'Brien", "O''Brien"},
        {kPostgres, "O'Brien", "O''Brien"},
        {kOracle, "a\nb", "a'||CHR(10)||'b"},
        // PostgreSQL and Firebird sessions are UTF-8 with backslashes ordinary: texts stay in
        // the literal as they are, quotes doubled, NUL alone as a character function.
        {kPostgres, "a\nb", "a\nb"},
        {kOracle, "\xC3\xA9", "'||CHR(233)||'"},
        {kOracle, "\xC3\xBF", "'||CHR(255  USING NCHAR_CS)||'"},
        {kOracle, "\xE2\x82\xAC", "'||CHR(8364  USING NCHAR_CS)||'"},
        {kPostgres, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {kPostgres, "*%_:;\\\"{}$$E'x'", "*%_:;\\\"{}$$E''x''"},
        {kPostgres, std::string("a\0b", 3), "a'||CHR(0 )||'b"},
        {kFirebird, "O'Brien \\ \xE2\x82\xAC\n", "O''Brien \\ \xE2\x82\xAC\n"},
        {kFirebird, std::string("\0", 1), "'||ASCII_CHAR(0)||'"},
        {kOracle, "*%_:;\\\"",
         "'||CHR(42)||''||CHR(37)||''||CHR(95)||''||CHR(58)||''||CHR(59)||''"
         "||CHR(92)||''||CHR(34)||'"},
        {kOracle, "Az09 $()+,-./=?", "Az09 $()+,-./=?"},
        {kFirebird, "Az09 $()+,-./=?", "Az09 $()+,-./=?"},
        {kSqlServer, "Az09 $()+,-./=?", "Az09 $()+,-./=?"},
        {nullptr, "plain", "plain"},
        {kPostgres, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qvSQLComn::escapeForSql(c.kind, c.text), c.expected) << c.text;
    EXPECT_EQ(qvSQLComn::AddDuplicateQuotesForSql(kOracle, "it's"), "it''s");
    EXPECT_EQ(qvSQLComn::quot(kPostgres, "it's"), "it''s");
}

// Refusal depends on the text as well as the kind: SQL Server and a null kind both let harmless
// text through in EscapesByKind and throw only once a character needs escaping. Malformed UTF-8
// throws std::invalid_argument on the three kinds that can escape. The last sample, F5 80 80 80,
// would encode a value above U+10FFFF.
TEST(SqlDialect, RefusesWhatItCannotQuote) {
    EXPECT_EQ(logicErrorOf([] { (void)qvSQLComn::escapeForSql(kSqlServer, "a\nb"); }),
              "fns not yet supported for sql server");
    EXPECT_EQ(logicErrorOf([] { (void)qvSQLComn::escapeForSql(nullptr, "a'b"); }),
              "Database not supported.");
    // Invalid UTF-8: a lone continuation byte, a cut sequence, an overlong form, a surrogate.
    for (std::string bad : {"a\x80z", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80"})
        for (auto* kind : {kPostgres, kFirebird, kOracle})
            EXPECT_THROW((void)qvSQLComn::escapeForSql(kind, bad), std::invalid_argument);
}

TEST(SqlDialect, CutsOnCodePoints) {
    EXPECT_EQ(qvSQLComn::quot(kOracle, 3, "abcdef"), "abc");
    // A limit of zero means no limit, not an empty result.
    EXPECT_EQ(qvSQLComn::quot(kOracle, 0, "abcdef"), "abcdef");
    EXPECT_EQ(qvSQLComn::quot(kOracle, 6, "abcdef"), "abcdef");
    // The limit counts code points of the source text, not bytes and not output characters: two
    // accented letters take four bytes and become two CHR calls, yet they count as two.
    EXPECT_EQ(qvSQLComn::limitSizeAndAddDuplicateQuotesForString(kOracle, 2, "\xC3\xA9\xC3\xA8x"),
              "'||CHR(233)||''||CHR(232)||'");
    // The cut comes before the doubling. Limit 2 keeps the accented letter and the quote, and the
    // quote is then doubled, giving three characters. Cutting the escaped text instead would leave
    // a single quote that ends the literal early.
    EXPECT_EQ(qvSQLComn::limitSizeAndAddDuplicateQuotesForString(kPostgres, 2, "\xC3\xA9'x"),
              "\xC3\xA9''");
}

TEST(SqlDialect, SmallTextHelpers) {
    // This helper takes no kind, so it doubles quotes and leaves the newline as it is. A missing
    // text becomes an empty one.
    EXPECT_EQ(qvSQLComn::OldStyle_AddDuplicateQuotesForSql(std::string("it's\n")), "it''s\n");
    EXPECT_EQ(qvSQLComn::OldStyle_AddDuplicateQuotesForSql(std::nullopt), "");
    EXPECT_EQ(qvSQLComn::ss(std::nullopt), "");
    // Unlike escapeForSql, the result here is a finished expression rather than the inside of a
    // literal. The four quotes are the opening one, the doubled character and the closing one,
    // while a character function stands without any quotes.
    EXPECT_EQ(qvSQLComn::escapeForSqlForCharAndAddQuotes(kOracle, U'\''), "''''");
    EXPECT_EQ(qvSQLComn::escapeForSqlForCharAndAddQuotes(kPostgres, U'\''), "''''");
    EXPECT_EQ(qvSQLComn::escapeForSqlForCharAndAddQuotes(kOracle, U'\n'), "CHR(10)");
    EXPECT_EQ(qvSQLComn::escapeForSqlForCharAndAddQuotes(kOracle, U'\u20AC'),
              "CHR(8364  USING NCHAR_CS)");
    // PostgreSQL gets a character function for a lone newline, although escapeForSql keeps a
    // newline inside the literal. The blank before the closing bracket is part of the expected
    // text.
    EXPECT_EQ(qvSQLComn::escapeForSqlForCharAndAddQuotes(kPostgres, U'\n'), "CHR(10 )");
    EXPECT_EQ(qvSQLComn::escapeForSqlForCharAndAddQuotes(kFirebird, U'A'), "A");
    EXPECT_EQ(qvSQLComn::escapeForSqlForCharAndAddQuotes(kFirebird, U'\''), "''''");
    EXPECT_EQ(qvSQLComn::escapeForSqlForCharAndAddQuotes(kFirebird, U'\u20AC'), "'\xE2\x82\xAC'");
    EXPECT_EQ(qvSQLComn::escapeForSqlForCharAndAddQuotes(kFirebird, U'\0'), "ASCII_CHAR(0)");
    EXPECT_EQ(
        logicErrorOf([] { (void)qvSQLComn::escapeForSqlForCharAndAddQuotes(kSqlServer, U'\''); }),
        "fns not yet supported for sql server");
}

TEST(SqlDialect, DateClauses) {
    norvane::testsupport::DiagnosticsCapture diag;  // fixes the process zone at UTC
    EXPECT_EQ(qvSQLComn::GenerateSqlForOraDateClause(kOracle, kMarch5),
              "TO_DATE('05-03-2024','dd-mm-yyyy')");
    // Firebird's text puts the month first, so 03-05-2024 is 5 March. The Oracle and PostgreSQL
    // texts put the day first and carry a mask that says so.
    EXPECT_EQ(qvSQLComn::GenerateSqlForOraDateClause(kFirebird, kMarch5),
              "CAST('03-05-2024' as date)");
    EXPECT_EQ(qvSQLComn::GenerateSqlForOraDateClause(kPostgres, kMarch5),
              "to_date('05-03-2024','DD-MM-YYYY')");
    EXPECT_EQ(qvSQLComn::GenerateSqlForOraDateTimeClause(kOracle, kMarch5),
              "TO_DATE('05-03-2024 14:07:09','dd-mm-yyyy hh24:mi:ss')");
    EXPECT_EQ(qvSQLComn::GenerateSqlForOraDateTimeClause(kFirebird, kMarch5),
              "CAST('03-05-2024 14:07:09' as timestamp)");
    EXPECT_EQ(qvSQLComn::GenerateSqlForOraDateTimeClause(kPostgres, kMarch5),
              "to_timestamp('05-03-2024 14:07:09','DD-MM-YYYY HH24:MI:SS')");
    // Both helpers have the same signature, which lets one loop run them through function
    // pointers. Their SQL Server message starts with "Date fns", unlike that of the escaping
    // helpers.
    for (auto* f :
         {&qvSQLComn::GenerateSqlForOraDateClause, &qvSQLComn::GenerateSqlForOraDateTimeClause}) {
        EXPECT_EQ(logicErrorOf([&] { (void)f(kSqlServer, kMarch5); }),
                  "Date fns not yet supported for sql server");
        EXPECT_EQ(logicErrorOf([&] { (void)f(nullptr, kMarch5); }), "Database not supported.");
    }

    // Oracle and Firebird write the process's local time; Postgres the session's UTC.
    useZone("Europe/Berlin");
    EXPECT_EQ(qvSQLComn::GenerateSqlForOraDateTimeClause(kOracle, kMarch5),
              "TO_DATE('05-03-2024 15:07:09','dd-mm-yyyy hh24:mi:ss')");
    EXPECT_EQ(qvSQLComn::GenerateSqlForOraDateTimeClause(kFirebird, kMarch5),
              "CAST('03-05-2024 15:07:09' as timestamp)");
    EXPECT_EQ(qvSQLComn::GenerateSqlForOraDateTimeClause(kPostgres, kMarch5),
              "to_timestamp('05-03-2024 14:07:09','DD-MM-YYYY HH24:MI:SS')");
    // The two instants of the repeated autumn hour (27 October 2024, 02:30 in Berlin).
    EXPECT_EQ(qvSQLComn::GenerateSqlForOraDateTimeClause(kPostgres, 1729989000000LL),
              "to_timestamp('27-10-2024 00:30:00','DD-MM-YYYY HH24:MI:SS')");
    // This instant is 3,600,000 ms after the one above. Both read 02:30 on a Berlin clock, so
    // local text would make them equal, while the UTC texts 00:30 and 01:30 keep them apart.
    EXPECT_EQ(qvSQLComn::GenerateSqlForOraDateTimeClause(kPostgres, 1729992600000LL),
              "to_timestamp('27-10-2024 01:30:00','DD-MM-YYYY HH24:MI:SS')");
    // The zone outlives this test unless it is put back. EXPECT_ macros carry on after a failure,
    // so this line is still reached; an ASSERT_ above it could return early and skip it.
    useZone("UTC");
}

TEST(SqlDialect, InClauses) {
    norvane::testsupport::DiagnosticsCapture diag;
    IntList ints;
    // An empty list gives a condition that is false for every row, since IN () with nothing inside
    // is not valid SQL in Oracle.
    EXPECT_EQ(qvSQLComn::generateOraINClause(std::string("ID"), &ints), " 1=0");
    for (int v : {1, 2, 3})
        ints.add(v);
    // Values are split into several IN groups joined by OR, with one outer bracket so the whole
    // can be combined with other conditions. These integer lists break after two values: five
    // values give groups of two, two and one.
    EXPECT_EQ(qvSQLComn::generateOraINClause(std::string("ID"), &ints),
              " ( (ID IN (1,2)) OR  (ID IN (3)))");
    ints.add(-4);
    ints.add(5);
    EXPECT_EQ(qvSQLComn::generateOraINClause(std::string("ID"), &ints),
              " ( (ID IN (1,2)) OR  (ID IN (3,-4)) OR  (ID IN (5)))");

    // The caller quotes the text values; the helper joins them exactly as they were added.
    StringList texts;
    EXPECT_EQ(qvSQLComn::generateOraINClause(std::string("C"), &texts), " 1=0");
    for (int i = 0; i < 999; ++i)
        texts.add("'" + std::to_string(i) + "'");
    // With 999 values, numbered from 0, the last one falls into a group of its own, which starts
    // at '998'. Oracle accepts at most 1000 expressions in one IN list. Only the two ends of this
    // long text are compared.
    const std::string in = qvSQLComn::generateOraINClause(std::string("C"), &texts);
    EXPECT_THAT(in, testing::StartsWith(" ( (C IN ('0','1',"));
    EXPECT_THAT(in, testing::EndsWith(",'997')) OR  (C IN ('998')))"));

    // A null field name or a null list gives an empty text and a diagnostic instead of an
    // exception. That differs from the empty list, whose result is the false condition. The cast
    // on the null list is needed to choose between the overloads for integers and texts.
    EXPECT_EQ(qvSQLComn::generateOraINClause(std::nullopt, &ints), "");
    EXPECT_EQ(qvSQLComn::generateOraINClause(std::string("ID"), static_cast<IntList*>(nullptr)),
              "");
    EXPECT_THAT(diag.text(),
                HasSubstr("INTERNALERROR:paFieldName was null in generateOraINClause"));
    EXPECT_THAT(diag.text(), HasSubstr("INTERNALERROR:paValues was null in generateOraINClause"));
}

TEST(SqlDialect, SequenceTexts) {
    // The helper returns the statement together with the column to read the number from, so the
    // name must match the alias inside the SQL: VALUE, NX or SEQVALUE. PostgreSQL receives the
    // sequence name as a quoted text, the other two as an identifier.
    auto oracle = qvSQLComn::getNextValSql(kOracle, "S1");
    EXPECT_EQ(oracle.sql, "SELECT S1.NEXTVAL VALUE FROM DUAL");
    EXPECT_EQ(oracle.column, "VALUE");
    auto server = qvSQLComn::getNextValSql(kSqlServer, "S1");
    EXPECT_EQ(server.sql, "SELECT NEXT VALUE FOR S1 AS NX");
    EXPECT_EQ(server.column, "NX");
    auto pg = qvSQLComn::getNextValSql(kPostgres, "s1");
    EXPECT_EQ(pg.sql, "SELECT NEXTVAL('s1') SEQVALUE;");
    EXPECT_EQ(pg.column, "SEQVALUE");
    EXPECT_EQ(logicErrorOf([] { (void)qvSQLComn::getNextValSql(kFirebird, "S"); }),
              "fns not yet supported for firebird");
    EXPECT_EQ(logicErrorOf([] { (void)qvSQLComn::getNextValSql(nullptr, "S"); }),
              "Database not supported.");
}

TEST(SqlDialect, ErrorClassification) {
    using M = std::optional<std::string>;
    // The three classifiers share one signature, so a function pointer selects which of them a row
    // tests. A missing message means false. Each kind looks for its own marks: an ORA code means
    // nothing to PostgreSQL, and Oracle ignores the words "ROW IS LOCKED", which SQL Server
    // matches in either case. For PostgreSQL a refused lock on a relation or a row counts as
    // locked, but a deadlock does not.
    struct Case {
        bool (*fn)(const qvDatabaseType*, const M&);
        const qvDatabaseType* kind;
        M message;
        bool expected;
    } cases[] = {
        {&qvSQLComn::IsKeyViolation, kOracle, "x ORA-00001: unique", true},
        {&qvSQLComn::IsKeyViolation, kOracle, std::nullopt, false},
        {&qvSQLComn::IsKeyViolation, kFirebird, "ISC ERROR CODE:335544665", true},
        {&qvSQLComn::IsKeyViolation, kPostgres,
         "ERROR: duplicate key value violates unique constraint \"t_pkey\"", true},
        {&qvSQLComn::IsKeyViolation, kPostgres, "ORA-00001", false},
        {&qvSQLComn::IsRecordOraLocked, kOracle, "ORA-00054: resource busy", true},
        {&qvSQLComn::IsRecordOraLocked, kOracle, "ROW IS LOCKED", false},
        {&qvSQLComn::IsRecordOraLocked, kSqlServer, "the ROW IS LOCKED now", true},
        {&qvSQLComn::IsRecordOraLocked, kSqlServer, "row is locked", true},
        {&qvSQLComn::IsRecordOraLocked, kSqlServer, std::nullopt, false},
        {&qvSQLComn::IsRecordOraLocked, kFirebird, "ISC ERROR CODE:335544345", true},
        {&qvSQLComn::IsRecordOraLocked, kFirebird, "ISC ERROR CODE:335544336", true},
        {&qvSQLComn::IsRecordOraLocked, kFirebird, "ISC ERROR CODE:335544451", true},
        {&qvSQLComn::IsRecordOraLocked, kFirebird, "ISC ERROR CODE:335544665", false},
        {&qvSQLComn::IsRecordOraLocked, kPostgres, "could not obtain lock on relation \"t\"", true},
        {&qvSQLComn::IsRecordOraLocked, kPostgres, "could not obtain lock on row in relation \"t\"",
         true},
        {&qvSQLComn::IsRecordOraLocked, kPostgres, "deadlock detected", false},
        {&qvSQLComn::isSQLError_TableNotFound, kOracle, "ORA-00942: table", true},
        {&qvSQLComn::isSQLError_TableNotFound, kOracle, "ORA-00001", false},
    };
    // The failure message dereferences the kind, so null kinds stay out of the table and are
    // checked separately below.
    for (const auto& c : cases)
        EXPECT_EQ(c.fn(c.kind, c.message), c.expected)
            << c.kind->getInternalName() << " " << c.message.value_or("null");
    EXPECT_EQ(logicErrorOf([] { (void)qvSQLComn::IsKeyViolation(kSqlServer, M("x")); }),
              "fns not yet supported for sql server");
    EXPECT_EQ(logicErrorOf([] { (void)qvSQLComn::IsRecordOraLocked(nullptr, M("x")); }),
              "Database not supported.");
    // Only Oracle has a test for a missing table; the other three kinds throw instead of answering
    // false.
    for (auto* kind : {kFirebird, kSqlServer, kPostgres})
        EXPECT_EQ(logicErrorOf([&] { (void)qvSQLComn::isSQLError_TableNotFound(kind, M("x")); }),
                  "isSQLError_TableNotFound not supportedfor this database");
    EXPECT_EQ(logicErrorOf([] { (void)qvSQLComn::isSQLError_TableNotFound(nullptr, M("x")); }),
              "Database not supported.");
    EXPECT_TRUE(qvSQLComn::isSQLError_TableNotFound(kOracle, qvSQLException("ORA-00942 x")));
}

// ---- keyword search parser ----

// Upper case and dates in SQL and in the database's messages once followed the process locale:
// Turkish and Azeri upper-case "i" to a dotted capital, Thai writes Buddhist years, Arabic and
// Persian their own digits. Each locale is set on purpose.
TEST(SqlDialect, TextsIgnoreTheProcessLocale) {
    norvane::testsupport::DiagnosticsCapture diag;  // UTC
    StringList two;
    two.add(std::string("NAME"));
    two.add(std::string("CITY"));
    // The samples are chosen to expose each locale: "row is locked" and "o'neil" contain an i,
    // which Turkish rules would turn into a dotted capital that no longer matches, and a Buddhist
    // calendar would write 2024 as 2567.
    for (const char* locale : {"tr_TR.UTF-8", "az_AZ.UTF-8", "lt_LT.UTF-8", "th_TH.UTF-8",
                               "ar_EG.UTF-8", "fa_IR.UTF-8", "de_DE.UTF-8"}) {
        norvane::testsupport::ProcessLocale process(locale);
        EXPECT_TRUE(qvSQLComn::IsRecordOraLocked(kSqlServer, std::string("row is locked")))
            << locale;
        qvSQLKeywordSearchParser parser;
        qorvel::commons::ByRefString result;
        ASSERT_TRUE(parser.CreateKeywordSearchSql(two, "o'neil", result)) << locale;
        EXPECT_EQ(result.value,
                  "(((UPPER(NAME) LIKE '%O''NEIL%') OR (UPPER(CITY) LIKE '%O''NEIL%')))")
            << locale;
        EXPECT_EQ(qvSQLComn::GenerateSqlForOraDateClause(kOracle, kMarch5),
                  "TO_DATE('05-03-2024','dd-mm-yyyy')")
            << locale;
        EXPECT_EQ(qvSQLComn::GenerateSqlForOraDateTimeClause(kFirebird, kMarch5),
                  "CAST('03-05-2024 14:07:09' as timestamp)")
            << locale;
    }
    // Greek upper case drops the accents (ICU's default locale alone, on purpose: no C
    // library locale is needed).
    norvane::testsupport::LocaleZone greek("UTC", "el_GR");
    // The helper trims the blanks and upper-cases one character at a time: the accented letters
    // keep their accents and the final sigma becomes an ordinary capital sigma.
    EXPECT_EQ(sqlColumnName(" \xCE\xAC\xCF\x81\xCE\xB9\xCE\xB8\xCE\xBC\xCF\x8C\xCF\x82 "),
              "\xCE\x86\xCE\xA1\xCE\x99\xCE\x98\xCE\x9C\xCE\x8C\xCE\xA3");
    qvSQLKeywordSearchParser parser;
    qorvel::commons::ByRefString result;
    ASSERT_TRUE(
        parser.CreateKeywordSearchSql(std::string("NAME"), "\xCE\xAC\xCE\xBB\xCF\x82", result));
    EXPECT_EQ(result.value, "(((UPPER(NAME) LIKE '%\xCE\x86\xCE\x9B\xCE\xA3%')))");
}

// Each word becomes a bracketed group of LIKE conditions, one per column, joined by OR. A blank
// between words means AND, a lone slash means OR, and one more bracket encloses the whole.
TEST(SqlKeywordSearch, Conditions) {
    norvane::testsupport::DiagnosticsCapture diag;
    StringList two;
    two.add(std::string("NAME"));
    two.add(std::string("CODE"));
    const std::string abc = "((UPPER(NAME) LIKE '%ABC%') OR (UPPER(CODE) LIKE '%ABC%'))";
    const std::string def = "((UPPER(NAME) LIKE '%DEF%') OR (UPPER(CODE) LIKE '%DEF%'))";
    const auto red = "((UPPER(NAME) LIKE '%RED%'))";
    const auto blue = "((UPPER(NAME) LIKE '%BLUE%'))";
    const auto green = "((UPPER(NAME) LIKE '%GREEN%'))";
    // Brackets and slashes count as operators only when blanks set them apart, so "(red" is
    // searched as a word with its bracket. "red / blue green" gets no extra brackets, which leaves
    // the binding to SQL, where AND goes before OR. On a malformed search the text built so far is
    // still handed back: "( red" is closed and "red ) blue" stops at the stray bracket, both with
    // a false result. ESCAPE is added only when a word contains a backslash, which is then
    // doubled.
    struct Case {
        bool twoColumns;
        std::string search, expected;
        bool ok;
    } cases[] = {
        {true, "abc", "(" + abc + ")", true},
        {true, "Abc  dEF", "(" + abc + " AND " + def + ")", true},
        {true, "o'neil", "(((UPPER(NAME) LIKE '%O''NEIL%') OR (UPPER(CODE) LIKE '%O''NEIL%')))",
         true},
        {false, "red / blue", std::string("(") + red + " OR " + blue + ")", true},
        // One character for one, as the databases' UPPER: a longer upper case is not taken.
        {false, "straße ﬁ ŉ café ǆ",
         "(((UPPER(NAME) LIKE '%STRAßE%')) AND ((UPPER(NAME) LIKE '%ﬁ%')) AND ((UPPER(NAME) LIKE "
         "'%ŉ%')) AND ((UPPER(NAME) LIKE '%CAFÉ%')) AND ((UPPER(NAME) LIKE '%Ǆ%')))",
         true},
        {false, "red / blue green", std::string("(") + red + " OR " + blue + " AND " + green + ")",
         true},
        {false, "( red / blue ) green",
         std::string("((") + red + " OR " + blue + ") AND " + green + ")", true},
        {false, "(red / blue) green",
         std::string("(((UPPER(NAME) LIKE '%(RED%')) OR ((UPPER(NAME) LIKE '%BLUE)%')) AND ") +
             green + ")",
         true},
        {false, "( red", std::string("((") + red + "))", false},
        {false, "red ) blue", std::string("(") + red + ")", false},
        {false, "/ red", std::string("( AND ") + red + ")", false},
        {false, "50%", "(((UPPER(NAME) LIKE '%50%%')))", true},
        // A backslash is an ordinary character on every kind, % and _ stay wildcards.
        {false, "back\\sl_sh", "(((UPPER(NAME) LIKE '%BACK\\\\SL_SH%' ESCAPE '\\')))", true},
        {false, "end\\", "(((UPPER(NAME) LIKE '%END\\\\%' ESCAPE '\\')))", true},
        {false, "", "()", true},

    };
    for (const auto& c : cases) {
        // A new parser for each row keeps one failed search from affecting the next.
        qvSQLKeywordSearchParser parser;
        qorvel::commons::ByRefString result;
        bool ok = c.twoColumns
                      ? parser.CreateKeywordSearchSql(two, c.search, result)
                      : parser.CreateKeywordSearchSql(std::string("NAME"), c.search, result);
        EXPECT_EQ(result.value, c.expected) << c.search;
        EXPECT_EQ(ok, c.ok) << c.search;
    }
    // The capture collects output over all rows, so these checks follow the loop. The three
    // messages belong to the three rows that expect false: an unclosed bracket, a stray closing
    // one and a leading slash.
    EXPECT_THAT(diag.text(), HasSubstr("INTERNALERROR:A ')' is missing"));
    EXPECT_THAT(diag.text(), HasSubstr("INTERNALERROR:An extra ) was found"));
    EXPECT_THAT(diag.text(),
                HasSubstr("INTERNALERROR:Error in keyword string: need another word or expr "
                          "before '/' \n"));

    // An empty column name adds no condition but is no error either, which leaves an empty group
    // inside the outer bracket.
    StringList empty;
    empty.add(std::string(""));
    qvSQLKeywordSearchParser parser;
    qorvel::commons::ByRefString result;
    EXPECT_TRUE(parser.CreateKeywordSearchSql(empty, "x", result));
    EXPECT_EQ(result.value, "(())");
}

TEST(SqlKeywordSearch, NestingIsBounded) {
    norvane::testsupport::DiagnosticsCapture diag;
    // The brackets are also never closed, so a false result alone would not prove that the limit
    // was hit. The check on the message does.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "( ";
    qvSQLKeywordSearchParser parser;
    qorvel::commons::ByRefString result;
    EXPECT_FALSE(parser.CreateKeywordSearchSql(std::string("NAME"), deep + "x", result));
    EXPECT_THAT(diag.text(), HasSubstr("Brackets are nested too deeply"));
    // Up to the limit it parses.
    std::string ok, close;
    // Counting starts at 1, so this writes one pair fewer than MAX_NESTING; a limit of 4 would
    // give three pairs. The blanks are needed for the brackets to be read as operators.
    for (int i = 1; i < qvSQLKeywordSearchParser::MAX_NESTING; ++i) {
        ok += "( ";
        close += " )";
    }
    EXPECT_TRUE(parser.CreateKeywordSearchSql(std::string("NAME"), ok + "x" + close, result));
}

// ---- builders' statement texts ----

class SqlBuilderText : public testing::Test {
protected:
    // GoogleTest runs this before each test body and after diag has been constructed, so the
    // settings and the driver are in place before the first builder is created.
    void SetUp() override {
        qvSQLSettings::initByApp(false, std::nullopt);
        norvane::testsupport::registerFakeDriver();
    }
    // A pooled connection of the kind over the fake driver, never run against a server.
    std::shared_ptr<qvSQLConnection> connectionOf(const qvDatabaseType* kind) {
        // Only the kind differs between these targets. The builders receive no kind of their own
        // and take their dialect from the connection.
        auto target = qvSQLConnectionTarget::create(kind->getInternalName(), "fake:k", std::nullopt,
                                                    std::nullopt, kind);
        auto session = std::make_shared<norvane::testsupport::FakeSession>();
        return std::make_shared<qvSQLConnection>(
            std::make_unique<norvane::testsupport::FakeConnection>(session), target);
    }
    // Fixes the zone at UTC for the date texts and collects the warnings that UpdateRules reads
    // back.
    norvane::testsupport::DiagnosticsCapture diag;
};

TEST_F(SqlBuilderText, UpdateAndInsertByKind) {
    for (auto* kind : {kOracle, kFirebird, kSqlServer, kPostgres}) {
        // The constructor normalises the caller's list in place, which is why it is a named
        // variable: " order_id " comes back as "ORDER_ID". Setters normalise names as well, so the
        // lower-case "order_id" below finds its key.
        qvSQLUpdate::KeyList keys = std::vector<std::optional<std::string>>{" order_id "};
        qvSQLUpdate u(connectionOf(kind), "ORDERS", keys);
        EXPECT_EQ(keys->at(0), "ORDER_ID");
        u.setPKLong("order_id", 42);
        u.setString("status", std::string("SHIPPED"));
        // The second argument decides whether the key condition is built from the setPK values.
        // With true, an extra clause is added in brackets behind AND, so an OR inside it cannot
        // widen the update beyond the key. With false, the given clause stands alone.
        EXPECT_EQ(u.updateSql(std::nullopt, true),
                  "UPDATE ORDERS SET STATUS='SHIPPED' WHERE ORDER_ID=42");
        EXPECT_EQ(u.updateSql(std::string("STATUS='NEW'"), true),
                  "UPDATE ORDERS SET STATUS='SHIPPED' WHERE ORDER_ID=42 AND (STATUS='NEW')");
        EXPECT_EQ(u.updateSql(std::string("ORDER_ID=42"), false),
                  "UPDATE ORDERS SET STATUS='SHIPPED' WHERE (ORDER_ID=42)");
        EXPECT_EQ(u.insertSql(), "INSERT INTO ORDERS (ORDER_ID,STATUS) VALUES (42,'SHIPPED')");
        u.free();

        qvSQLInsert ins(connectionOf(kind), "ORDERS");
        ins.setInt("ID", 42);
        ins.setString("Status", std::string("SHIPPED"));
        // Raw text goes into the statement unquoted, as an expression for the database to
        // evaluate.
        ins.setRaw("created", std::string("SYSDATE"));
        // Names that differ only in case are one column here. The later call wins with both its
        // value and its spelling, so Status=SHIPPED is replaced by status=NEW.
        ins.setString("status", std::string("NEW"));
        EXPECT_EQ(ins.insertSql(),
                  "INSERT INTO ORDERS (ID,created,status) VALUES (42,SYSDATE,'NEW')");
        ins.free();
    }
}

TEST_F(SqlBuilderText, ValueTexts) {
    qvSQLUpdate::KeyList none;
    qvSQLUpdate u(connectionOf(kPostgres), "T", none);
    // Every row below sets the same column A, and by default a second set of a field throws.
    u.allowRepeatableSetOfFields();
    // A length limit of 0 leaves the text whole. Date 0 is written as null just like a missing
    // date, so the first instant of 1970 cannot be stored this way. Doubles keep a decimal point
    // and take an exponent from 1e7 upwards, and 1e-4 has one too. The float 0.1f prints as 0.1,
    // without the extra digits that widening it to double would reveal.
    struct Case {
        std::function<void()> set;
        std::string expected;
    } cases[] = {
        {[&] { u.setString("A", std::nullopt); }, "null"},
        {[&] { u.setString("A", std::string("O'Brien")); }, "'O''Brien'"},
        // PostgreSQL's national literal is blank-padded: it would lose trailing blanks.
        {[&] { u.setNString("A", std::string("x ")); }, "'x '"},
        {[&] { u.setString("A", std::string("abcdef"), 3); }, "'abc'"},
        {[&] { u.setString("A", std::string("abcdef"), 0); }, "'abcdef'"},
        {[&] { u.setChar("A", U'\''); }, "''''"},
        {[&] { u.setBoolean("A", true); }, "'T'"},
        {[&] { u.setBoolean("A", false); }, "'F'"},
        {[&] { u.setInt("A", -7); }, "-7"},
        {[&] { u.setLong("A", INT64_MIN); }, "-9223372036854775808"},
        {[&] { u.setDouble("A", 1.0); }, "1.0"},
        {[&] { u.setDouble("A", 0.25); }, "0.25"},
        {[&] { u.setDouble("A", 9999999.0); }, "9999999.0"},
        {[&] { u.setDouble("A", 1e7); }, "1.0E7"},
        {[&] { u.setDouble("A", 1e-4); }, "1.0E-4"},
        {[&] { u.setFloat("A", 0.1f); }, "0.1"},
        {[&] { u.setDate("A", 0); }, "null"},
        {[&] { u.setDate("A", std::nullopt); }, "null"},
        {[&] { u.setDate("A", kMarch5); },
         "to_timestamp('05-03-2024 14:07:09','DD-MM-YYYY HH24:MI:SS')"},
        {[&] { u.setNull("A"); }, "null"},
        {[&] { u.setEmptyBlob("A"); }, "EMPTY_BLOB()"},
        {[&] { u.setEmptyClob("A"); }, "EMPTY_CLOB()"},
    };
    for (const auto& c : cases) {
        c.set();
        EXPECT_EQ(u.insertSql(), "INSERT INTO T (A) VALUES (" + c.expected + ")");
    }
    u.free();

    // This builder keeps the column names as they were given and writes NULL in capitals, whereas
    // qvSQLUpdate upper-cases names and writes null in small letters.
    qvSQLInsert ins(connectionOf(kPostgres), "T");
    ins.setString("a", std::nullopt);
    ins.setDate("b", 0);
    ins.setRaw("c", std::nullopt);
    ins.setBoolean("d", true);
    ins.setString("e", std::string("abcdef"), 3);
    EXPECT_EQ(ins.insertSql(), "INSERT INTO T (a,b,c,d,e) VALUES (NULL,NULL,NULL,'T','abc')");
    ins.free();
    // Oracle keeps the N prefix on national texts, which PostgreSQL does without.
    qvSQLInsert national(connectionOf(kOracle), "T");
    national.setNString("a", std::string("x"));
    EXPECT_EQ(national.insertSql(), "INSERT INTO T (a) VALUES (N'x')");
    national.free();
    // Without any field the builder still returns a text instead of throwing.
    qvSQLInsert empty(connectionOf(kOracle), "T");
    EXPECT_EQ(empty.insertSql(), "INSERT INTO T () VALUES ()");
    empty.free();
    // Calling free a second time must be accepted.
    empty.free();
}

TEST_F(SqlBuilderText, DatesAndQuotesByKind) {
    struct Case {
        const qvDatabaseType* kind;
        std::string date;
    } cases[] = {
        {kOracle, "TO_DATE('05-03-2024 14:07:09','dd-mm-yyyy hh24:mi:ss')"},
        {kPostgres, "to_timestamp('05-03-2024 14:07:09','DD-MM-YYYY HH24:MI:SS')"},
        {kFirebird, "CAST('03-05-2024 14:07:09' as timestamp)"},
    };
    for (const auto& c : cases) {
        qvSQLUpdate::KeyList none;
        qvSQLUpdate u(connectionOf(c.kind), "T", none);
        u.setDate("shipped_at", kMarch5);
        EXPECT_EQ(u.insertSql(), "INSERT INTO T (SHIPPED_AT) VALUES (" + c.date + ")");
        u.free();
    }
    qvSQLUpdate::KeyList none;
    qvSQLUpdate server(connectionOf(kSqlServer), "T", none);
    EXPECT_EQ(logicErrorOf([&] { server.setDate("D", kMarch5); }),
              "Date fns not yet supported for sql server");
    EXPECT_EQ(logicErrorOf([&] { server.setString("S", std::string("O'Brien")); }),
              "fns not yet supported for sql server");
    // The two refused calls left nothing behind: S can be set without the complaint about a
    // repeated field, and D does not appear in the statement.
    server.setString("S", std::string("SHIPPED"));
    EXPECT_EQ(server.insertSql(), "INSERT INTO T (S) VALUES ('SHIPPED')");
    server.free();
    qvSQLInsert fb(connectionOf(kFirebird), "T");
    fb.setString("S", std::string("O'Brien"));
    EXPECT_EQ(fb.insertSql(), "INSERT INTO T (S) VALUES ('O''Brien')");
    fb.free();
}

TEST_F(SqlBuilderText, UpdateRules) {
    auto conn = connectionOf(kOracle);
    qvSQLUpdate::KeyList keys = std::vector<std::optional<std::string>>{"ID"};
    {
        qvSQLUpdate u(conn, "T", keys);
        u.setPKInt("ID", 1);
        // A key value alone is not enough for an update, because it only feeds the WHERE clause
        // and leaves SET empty.
        EXPECT_EQ(logicErrorOf([&] { (void)u.updateSql(std::nullopt, true); }),
                  "Update does not set any non-primary-key fields.");
        EXPECT_EQ(logicErrorOf([&] { u.setPKInt("OTHER", 1); }),
                  "Field OTHER is not defined as a primary key at the constructor but uses a "
                  "setPK call.");
        u.setInt("A", 1);
        // "a " and "A" are the same field after normalising, while the message quotes the name as
        // it was passed.
        EXPECT_EQ(logicErrorOf([&] { u.setInt("a ", 2); }),
                  "Field a  is being set more than once when updating fields of table T");
        // The new value had already been stored when the repeated set threw, so the statement
        // carries 2 rather than 1.
        EXPECT_EQ(u.updateSql(std::nullopt, true), "UPDATE T SET A=2 WHERE ID=1");
        // Outside strict mode a repeated set only logs a warning. The capture is cleared first so
        // that the check sees the output of this one call. allowRepeatableSetOfFields then
        // silences the warning as well.
        u.setStrictMode(false);
        diag.clear();
        u.setInt("A", 3);
        EXPECT_THAT(diag.text(), HasSubstr("WARN:Field A is being set more than once"));
        u.allowRepeatableSetOfFields();
        diag.clear();
        u.setInt("A", 4);
        EXPECT_EQ(diag.text(), "");
        EXPECT_EQ(u.updateSql(std::string(" "), true), "UPDATE T SET A=4 WHERE ID=1 AND ( )");
        // doInsertOrUpdate needs allowOnlyUpdate or allowOnlyInsert beforehand, while doPut
        // refuses to run once one of them has been called.
        EXPECT_EQ(logicErrorOf([&] { u.doInsertOrUpdate(std::nullopt); }),
                  "No operation was specified");
        u.allowOnlyUpdate();
        EXPECT_EQ(logicErrorOf([&] { (void)u.insertSql(); }),
                  "Invalid operation - only update is allowed");
        EXPECT_EQ(logicErrorOf([&] { u.doPut(); }),
                  "Operation was specified - cannot execute doPut");
        // The later call replaces the earlier restriction instead of adding to it: updates are now
        // refused, although allowOnlyUpdate came first.
        u.allowOnlyInsert();
        EXPECT_EQ(logicErrorOf([&] { (void)u.updateSql(std::nullopt, true); }),
                  "Invalid operation - only insert is allowed");
        u.free();
    }
    {
        qvSQLUpdate u(conn, "T", keys);
        // Setting a key column through a plain setter is accepted at first and fails only when
        // updateSql has to build the key condition. With false, or for an insert, ID is an
        // ordinary column. The fields come out as A, ID although ID was set first.
        u.setInt("ID", 1);
        u.setInt("A", 1);
        EXPECT_EQ(logicErrorOf([&] { (void)u.updateSql(std::string("X=1"), true); }),
                  "Field ID is a primary key but regular set was called, not setPK.");
        EXPECT_EQ(u.updateSql(std::string("X=1"), false), "UPDATE T SET A=1,ID=1 WHERE (X=1)");
        EXPECT_EQ(u.insertSql(), "INSERT INTO T (A,ID) VALUES (1,1)");
        u.free();
    }
    {
        qvSQLUpdate u(conn, "T", keys);
        u.setInt("A", 1);
        // An extra clause does not stand in for a missing key value.
        EXPECT_EQ(logicErrorOf([&] { (void)u.updateSql(std::string("B=1"), true); }),
                  "Field ID of the primary key has not been set");
        // An update with neither keys nor a clause would touch every row, so it is refused until
        // allowFullTableUpdate permits it. An empty text counts as no clause here.
        EXPECT_EQ(logicErrorOf([&] { (void)u.updateSql(std::string(""), false); }),
                  "No primary keys or WHERE clause specified.");
        u.allowFullTableUpdate();
        EXPECT_EQ(u.updateSql(std::string(""), false), "UPDATE T SET A=1");
        u.free();
    }
    {
        // Without a key list there is nothing to check names against, so setPK accepts a name that
        // was never declared.
        qvSQLUpdate::KeyList noList;
        qvSQLUpdate u(conn, "T", noList);
        u.setPKInt("ANY", 5);
        u.setInt("A", 1);
        EXPECT_EQ(u.updateSql(std::nullopt, true), "UPDATE T SET A=1 WHERE ANY=5");
        u.free();
    }
    // The null entry is rejected in the constructor, before any field is set.
    qvSQLUpdate::KeyList withNull = std::vector<std::optional<std::string>>{"A", std::nullopt};
    EXPECT_EQ(logicErrorOf([&] { qvSQLUpdate u(conn, "T", withNull); }), "Null value in pklist");
    // All the builders in this test shared one connection. Each gave it up through free(), and the
    // constructor that threw must not have kept it either.
    EXPECT_TRUE(conn->isOwnerless());
}
