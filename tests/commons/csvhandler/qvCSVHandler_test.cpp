/*
 * Checks the CSV reader and the table and row objects it fills. Text passes through line-end
 * conversion, trimming and splitting into a qvCSVDataHolder, whose rows are shared objects: a
 * change made through a row is seen through the table. The accessors differ in how they treat a
 * bad position, by null, empty text, a diagnostic line or an exception, and the tests fix which
 * does what. Those that count diagnostic lines use a fixture that turns debug lines on and
 * captures them.
 */
#include "commons/csvhandler/qvCSVHandler.h"
#include "commons/qorvelSettings.h"

#include "support/DebugLinesOn.h"
#include "support/DiagnosticsCapture.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <climits>
#include <string>
#include <vector>

using namespace qorvel::csvhandler;
using qorvel::commons::StringList;
using Table = std::vector<std::vector<std::string>>;

namespace {

// Asks each row for its own column count, so rows of unequal length keep their shape in the
// comparison.
Table cellsOf(const qvCSVDataHolder& t) {
    Table out;
    for (int32_t r = 0; r < t.noOfRows(); ++r) {
        std::vector<std::string> row;
        for (int32_t c = 0; c < t.noOfColumns(r); ++c)
            row.push_back(t.getCellSafe(r, c));
        out.push_back(row);
    }
    return out;
}

// Members are built in the order declared, so debug lines are on before the capture starts and
// stay on until it has ended.
class CsvDiagnostics : public ::testing::Test {
protected:
    norvane::testsupport::DebugLinesOn debugLines;
    norvane::testsupport::DiagnosticsCapture capture;
};

}  // namespace

// Every place where the reader's dialect differs from RFC 4180, and the ordinary cases beside.
TEST(CSVParse, DialectTable) {
    struct Case {
        const char* what;
        std::string text;
        Table rows;
    };
    // Quotes depart furthest from the RFC, which reads four quotes as one quote character and
    // three quotes, x, three quotes as x between two quotes; here they give an empty field and x
    // with one quote after it. Text with nothing in it still gives one row with one empty cell,
    // not an empty table.
    const Case cases[] = {
        {"plain", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"empty text", "", {{""}}},
        {"blanks and line ends only", " \r\n\t\n ", {{""}}},
        {"whole text trimmed, inner blanks kept",
         "  a\n a , b \nc  ",
         {{"a"}, {" a ", " b "}, {"c"}}},
        {"CR LF and lone CR become LF", "a\r\nb\rc\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
        {"CR inside quotes becomes LF", "\"x\ry\"", {{"x\ny"}}},
        {"quoted comma and line end", "\"a,b\nc\",d", {{"a,b\nc", "d"}}},
        {"two quotes: empty field", "\"\",x", {{"", "x"}}},
        {"four quotes: empty field", "\"\"\"\"", {{""}}},
        {"three quotes x three quotes", "\"\"\"x\"\"\"", {{"x\""}}},
        {"doubled quote after text", "ab\"\"cd", {{"ab\"cd"}}},
        {"quote opens mid-field", "ab\"c,d\"e,f", {{"abc,de", "f"}}},
        {"text after closing quote stays", "\"a\"b,c", {{"ab", "c"}}},
        {"unclosed quote runs to the end", "a,\"b,c\nd", {{"a", "b,c\nd"}}},
        {"empty middle line", "a\n\nb", {{"a"}, {""}, {"b"}}},
        {"trailing comma", "a,", {{"a", ""}}},
        {"two commas", "a,,b", {{"a", "", "b"}}},
        {"trailing empty lines give no row", "a\n\n\n", {{"a"}}},
    };
    for (const auto& c : cases) {
        auto t = qvCSVHandler::ParseCSV(c.text);
        EXPECT_EQ(cellsOf(*t), c.rows) << c.what;
    }
}

TEST(CSVParse, Remove13AndSingleLine) {
    // A CR LF pair counts as one line end and any other CR as one of its own, so the "\r\r\n"
    // after c becomes two line feeds.
    EXPECT_EQ(qvCSVHandler::remove13("a\r\nb\rc\r\r\nd"), "a\nb\nc\n\nd");
    std::vector<std::string> fields{"kept"};
    // The fields are appended to what the list already holds. This call neither trims nor splits
    // at line ends: the leading blank, the inner line feed and the final "\r\n" all stay in their
    // fields.
    qvCSVHandler::parseCSVSingleLine(fields, " a\nb,\"c,d\",\r\n");
    EXPECT_EQ(fields, (std::vector<std::string>{"kept", " a\nb", "c,d", "\r\n"}));
    std::vector<std::string> one;
    qvCSVHandler::parseCSVSingleLine(one, "");
    EXPECT_EQ(one, std::vector<std::string>{""});
}

TEST_F(CsvDiagnostics, RowAndColumnAccessorsOutOfRange) {
    auto t = qvCSVHandler::ParseCSV("a,b\nc");
    auto row = t->getRow(0);
    ASSERT_TRUE(row);
    capture.clear();
    EXPECT_EQ(row->getRowCellRaw(2), std::nullopt);
    EXPECT_EQ(row->getRowCellSafe(2), "");
    EXPECT_EQ(capture.text(), "") << "raw and safe past the end write nothing";
    // The "valid" accessor returns the same empty text as the "safe" one, but also writes a debug
    // line.
    EXPECT_EQ(row->getRowValidCell(2), "");
    EXPECT_NE(capture.text().find(" DEBUG:Index out of bounds exception:"), std::string::npos);
    capture.clear();
    // A negative index is treated more strictly than one past the end: here the raw and safe
    // accessors write a line each.
    EXPECT_EQ(row->getRowCellRaw(-1), std::nullopt);
    EXPECT_EQ(row->getRowCellSafe(-1), "");
    EXPECT_EQ(capture.lines().size(), 2u);
    EXPECT_THROW((void)row->getItemRaw(2), std::out_of_range);

    capture.clear();
    // Each of the next five calls meets one bad row or column and writes exactly one line, which
    // the count after them relies on.
    EXPECT_FALSE(t->checkValidRow(2));
    EXPECT_EQ(t->getRow(2), nullptr);
    EXPECT_EQ(t->getCellRaw(-1, 0), std::nullopt);
    EXPECT_EQ(t->getCellSafe(2, 0), "");
    EXPECT_EQ(t->getValidCell(1, 1), "");
    EXPECT_EQ(capture.lines().size(), 5u);
    EXPECT_EQ(t->getValidCell(1, 0), "c");
    // The column count has no neutral answer for a missing row and throws.
    EXPECT_THROW((void)t->noOfColumns(2), std::out_of_range);

    qvCSVDataHolder empty;
    EXPECT_EQ(empty.getMaxNoOfColumns(), 0);
    EXPECT_FALSE(empty.checkValidRow(0));
    EXPECT_EQ(empty.getCellSafe(0, 0), "");
}

TEST(CSVParse, ParsedRowsBecomeOneObjectEach) {
    auto t = qvCSVHandler::ParseCSV("k,a\nk,b\nx");
    // The column comes first, then the value. Rows 0 and 1 both start with "k", and the first
    // match wins.
    EXPECT_EQ(t->findRowIndexForData(0, "k"), 0);
    EXPECT_EQ(t->findRowIndexForData(1, "b"), 1);
    EXPECT_EQ(t->getMaxNoOfColumns(), 2);
    auto row = t->getRow(1);
    EXPECT_EQ(t->getRow(1), row) << "the same object on every call";
    EXPECT_EQ(t->findIndexOfRow(row.get()), 1);
    row->addCell("c");  // seen through the table from now on
    EXPECT_EQ(t->getCellSafe(1, 2), "c");
    EXPECT_EQ(t->noOfColumns(1), 3);
    EXPECT_EQ(t->getMaxNoOfColumns(), 3);
    EXPECT_EQ(t->findRowIndexForData(2, "c"), 1);
    // Later rows move up by one: the row object held since before is now at index 0, and "x" at
    // index 1.
    t->deleteRow(0);
    EXPECT_EQ(t->getRow(0), row);
    EXPECT_EQ(t->getCellSafe(1, 0), "x");
    EXPECT_EQ(t->getCellRaw(1, 1), std::nullopt);
}

TEST_F(CsvDiagnostics, DeleteFindAndSharedRows) {
    qvCSVDataHolder t;
    auto shared = std::make_shared<StringList>();
    shared->add("k");
    t.add(shared);
    auto own = std::make_shared<qvCSVDataRowHolder>();
    own->addCell("k");
    own->addCell("v");
    t.addRow(own);
    // The table keeps the caller's own list, so a cell added after the hand-over appears in row 0.
    shared->add("later");  // adopted, not copied
    EXPECT_EQ(t.getCellSafe(0, 1), "later");
    EXPECT_EQ(t.findRowIndexForData(0, "k"), 0);
    EXPECT_EQ(t.findRowIndexForData(1, "v"), 1);
    // A null value or null row matches nothing and gives -1.
    EXPECT_EQ(t.findRowIndexForData(0, std::nullopt), -1);
    EXPECT_EQ(t.findIndexOfRow(own.get()), 1);
    EXPECT_EQ(t.findIndexOfRow(nullptr), -1);
    EXPECT_EQ(t.getMaxNoOfColumns(), 2);

    // A fixed clock keeps the time stamp constant, so the report can be compared as a whole.
    qorvel::commons::qorvelComn::setDiagnosticsClock(
        std::make_shared<qorvel::commons::qvManualClock>(norvane::testsupport::kFixedMs));
    capture.clear();
    t.deleteRow(1);
    EXPECT_EQ(t.noOfRows(), 1);
    // Index 1 was the last row a moment ago and is now past the end: the call reports it and
    // leaves the remaining row alone.
    t.deleteRow(1);
    EXPECT_EQ(t.noOfRows(), 1);
    EXPECT_EQ(capture.text(),
              norvane::testsupport::ierrLine("Invalid row index 1 in qvCSVDataHolder for size 1"));
}

TEST(CSVCells, AddCellFormatsNumbers) {
    norvane::testsupport::DiagnosticsCapture capture;  // US locale
    qvCSVDataRowHolder row;
    // Numbers get at most six decimals, with trailing zeros and a bare decimal point removed. 0.1f
    // is slightly more than 0.1 as a double, which six digits hide; 2.5e-7 rounds to 0; 0.0000125
    // is 12.5 millionths, and the tie goes to the even 12. Integers are written in full without
    // grouping, and an absent string becomes an empty cell.
    row.addCell(2.0);
    row.addCell(1.25);
    row.addCell(1.0 / 3.0);
    row.addCell(0.1f);
    row.addCell(int32_t{-7});
    row.addCell(int64_t{LLONG_MIN});
    row.addCell(std::optional<std::string>());
    row.addCell(2.5e-7);
    row.addCell(0.0000125);  // half-even at the sixth digit
    std::vector<std::string> got;
    for (int32_t i = 0; i < row.noOfColumns(); ++i)
        got.push_back(row.getItemRaw(i));
    EXPECT_EQ(got, (std::vector<std::string>{"2", "1.25", "0.333333", "0.1", "-7",
                                             "-9223372036854775808", "", "0", "0.000012"}));
}
