// Query columns into text boxes, request text boxes into update builders, and query rows into
// list options, against the fixture's real PostgreSQL.
#include "support/DiagnosticsCapture.h"
#include "support/FakeContainer.h"
#include "support/PgTestServer.h"

#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/fwSettings.h"
#include "commons/fw/vcomp/qvSQLWebForms.h"
#include "commons/qorvelComn_ErrorKinds.h"
#include "commons/qorvelSettings.h"
#include "commons/sqllib/pg/qvPgDriver.h"
#include "commons/sqllib/qvSQLSettings.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace qorvel::fw;
using namespace qorvel::fw::vcomp;
using namespace qorvel::sqllib;
namespace qc = qorvel::commons::qorvelComn;
using Params = std::vector<std::pair<std::string, std::string>>;

// Bundles a fake request, its response and the link that the components read and write. The link
// is given the addresses of the two fakes, so they are declared before it: members are destroyed
// in reverse order, and the link goes first. For the same reason an object of this type must stay
// where it was built while its link is in use.
struct Req {
    explicit Req(Params params = {}) : request(std::move(params)) {
        link = std::make_unique<fwBrowserLink>(&request, &response, false, "P");
    }
    norvane::testsupport::FakeRequest request;
    norvane::testsupport::FakeResponse response;
    std::unique_ptr<fwBrowserLink> link;
};

// Gives each test a table of its own and a connection to create and fill it. Driver and settings
// are set up once for the suite, because they are process-wide.
class SqlWebFormsTest : public testing::Test {
protected:
    // The order matters: the driver is registered before loadDriver asks for it by class name, and
    // the SQL settings are initialised before getObj() is used to name that driver.
    static void SetUpTestSuite() {
        qorvel::commons::qorvelSettings::initByApp(false, std::nullopt);
        fwSettings::initByApp(false, std::nullopt);
        pg::registerPostgresDriver();
        qvSQLDriverManager::loadDriver(pg::POSTGRES_DRIVER_CLASS);
        qvSQLSettings::initByApp(false, std::nullopt);
        qvSQLSettings::getObj()->gDriverClassName = pg::POSTGRES_DRIVER_CLASS;
        // The target is static, so a repeated run of the suite in one process keeps the first one.
        if (!target)
            target = norvane::testsupport::fixtureServer().target("web forms tests");
    }
    void SetUp() override {
        admin = norvane::testsupport::fixtureServer().open();
        // Tables of this process only: the fixture's server is shared by other tests.
        table = "wf" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name();
        // PostgreSQL folds unquoted names to lower case, so the lower-case form means the same
        // table whether or not a statement quotes it. It also cuts names after 63 bytes, which
        // leaves room for the present test names after the prefix but not for much longer ones.
        // The cast is needed because tolower is undefined for a negative char.
        for (auto& c : table)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Process numbers are reused, so an aborted earlier run may have left a table of this
        // name.
        run("DROP TABLE IF EXISTS " + table);
    }
    // Runs after a failed ASSERT too, so a test that stops early still removes its table.
    void TearDown() override { run("DROP TABLE IF EXISTS " + table); }
    void run(const std::string& sql) { (void)admin->createStatement()->executeUpdate(sql); }

    static inline std::shared_ptr<qvSQLConnectionTarget> target;
    std::unique_ptr<qvSQLRawConnection> admin;
    std::string table;
    norvane::testsupport::DiagnosticsCapture diag;
};

using Loader = void (*)(qvSQLQuery&, fwBrowserLink&, const std::string&, fwEdit&);

// Checks the text each loader makes from a column value. NULL becomes the empty text.
// Floating-point values always show a decimal part, as in 100 to "100.0", and use an exponent from
// ten million upwards or below a thousandth: 12345678.9 gives "1.23456789E7" and 0.0001 gives
// "1.0E-4".
TEST_F(SqlWebFormsTest, LoadersWriteColumnTextIntoTheEdit) {
    run("CREATE TABLE " + table + " (id int, i int, l bigint, f real, d double precision, t text)");
    // Rows 1 and 4 hold the limits of the integer types. '-0' is quoted because a bare -0 is an
    // integer expression that loses its sign before it reaches the double column; NaN and
    // -Infinity can only be written as quoted text.
    run("INSERT INTO " + table +
        " VALUES (1, 42, -9223372036854775808, 0.1, 100, ''),"
        " (2, -7, 0, NULL, 12345678.9, 'abc'),"
        " (3, NULL, NULL, 'NaN', 0.0001, NULL),"
        " (4, -2147483648, 9223372036854775807, '-Infinity', '-0', '5')");
    // One edit serves all cases, since the value belongs to the link and not to the component.
    fwEdit edit("P", "e", std::nullopt, 0);
    struct {
        int row;
        Loader load;
        const char* column;
        const char* want;
    } cases[] = {
        {1, qvSQLWebForms::loadInt, "i", "42"},
        {2, qvSQLWebForms::loadInt, "i", "-7"},
        {3, qvSQLWebForms::loadInt, "i", ""},
        {4, qvSQLWebForms::loadInt, "i", "-2147483648"},
        {1, qvSQLWebForms::loadInt, "t", ""},
        {4, qvSQLWebForms::loadInt, "t", "5"},
        {1, qvSQLWebForms::loadLong, "l", "-9223372036854775808"},
        {2, qvSQLWebForms::loadLong, "l", "0"},
        {3, qvSQLWebForms::loadLong, "l", ""},
        {4, qvSQLWebForms::loadLong, "l", "9223372036854775807"},
        {1, qvSQLWebForms::loadFloat, "f", "0.1"},
        {2, qvSQLWebForms::loadFloat, "f", ""},
        {3, qvSQLWebForms::loadFloat, "f", "NaN"},
        {4, qvSQLWebForms::loadFloat, "f", "-Infinity"},
        {1, qvSQLWebForms::loadDouble, "d", "100.0"},
        {2, qvSQLWebForms::loadDouble, "d", "1.23456789E7"},
        {3, qvSQLWebForms::loadDouble, "d", "1.0E-4"},
        {4, qvSQLWebForms::loadDouble, "d", "-0.0"},
    };
    for (const auto& c : cases) {
        qvSQLQuery q;
        // A successful open already stands on the first row, so the loaders read without a call to
        // next().
        ASSERT_TRUE(q.open("SELECT * FROM " + table + " WHERE id=" + std::to_string(c.row)));
        // An earlier value shows that the loader writes even the empty text.
        Req r(Params{{"KVEB_P_e", "old"}});
        c.load(q, *r.link, c.column, edit);
        EXPECT_EQ(edit.text(*r.link), c.want) << c.row << " " << c.column;
    }
}

// Separates two outcomes: without a result the loader logs and writes the empty text, while a
// value that can't be converted throws and leaves the edit alone.
TEST_F(SqlWebFormsTest, LoadersWithoutResultOrWithAConversionError) {
    run("CREATE TABLE " + table + " (t text)");
    run("INSERT INTO " + table + " VALUES ('abc')");
    fwEdit edit("P", "e", std::nullopt, 0);
    {
        // Never opened, so there is no result to read from.
        qvSQLQuery q;
        Req r(Params{{"KVEB_P_e", "old"}});
        qvSQLWebForms::loadInt(q, *r.link, "t", edit);
        EXPECT_EQ(edit.text(*r.link), "");
        // The message names getString, which shows that loadInt fetches the column as text before
        // it looks for a number.
        EXPECT_NE(diag.text().find("qvSQLQuery.getString was called when ResultSet was null"),
                  std::string::npos);
    }
    qvSQLQuery q;
    ASSERT_TRUE(q.open("SELECT t FROM " + table));
    for (Loader load : {qvSQLWebForms::loadInt, qvSQLWebForms::loadLong, qvSQLWebForms::loadFloat,
                        qvSQLWebForms::loadDouble}) {
        Req r(Params{{"KVEB_P_e", "old"}});
        EXPECT_THROW(load(q, *r.link, "t", edit), qvSQLException);
        // The posted "old" survives, so the conversion has to come before the write to the edit.
        EXPECT_EQ(edit.text(*r.link), "old");
    }
}

using Setter = void (*)(qvSQLUpdate&, fwBrowserLink&, const std::string&, fwEdit&);

// Each case puts one posted text through a setter and reads the outcome from the generated SQL.
// Surrounding blanks and a leading sign are accepted, blank or absent text becomes null, and
// trailing characters or values beyond the type are refused: 1e39 is too large for a float and
// 1e309 for a double.
TEST_F(SqlWebFormsTest, RequestFormsStoreParsedNumbersOrNull) {
    struct {
        Setter set;
        std::optional<std::string> text;
        const char* stored;  // nullptr: the number-format error
    } cases[] = {
        {qvSQLWebForms::setInt, "007", "7"},
        {qvSQLWebForms::setInt, "  -42 ", "-42"},
        {qvSQLWebForms::setInt, "+5", "5"},
        {qvSQLWebForms::setInt, "   ", "null"},
        {qvSQLWebForms::setInt, std::nullopt, "null"},
        {qvSQLWebForms::setInt, "-2147483648", "-2147483648"},
        {qvSQLWebForms::setInt, "2147483648", nullptr},
        {qvSQLWebForms::setInt, "12x", nullptr},
        {qvSQLWebForms::setInt, "1 OR 1=1", nullptr},
        {qvSQLWebForms::setInt, "1.0", nullptr},
        {qvSQLWebForms::setLong, "-9223372036854775808", "-9223372036854775808"},
        {qvSQLWebForms::setLong, "9223372036854775808", nullptr},
        {qvSQLWebForms::setLong, "1);DROP TABLE x;--", nullptr},
        {qvSQLWebForms::setFloat, "0.1", "0.1"},
        {qvSQLWebForms::setFloat, "1e3", "1000.0"},
        {qvSQLWebForms::setFloat, "2.5f", "2.5"},
        {qvSQLWebForms::setFloat, "1e39", nullptr},
        {qvSQLWebForms::setFloat, "NaN", nullptr},
        {qvSQLWebForms::setFloat, "inf", nullptr},
        {qvSQLWebForms::setDouble, "1e3", "1000.0"},
        {qvSQLWebForms::setDouble, "12345678.9", "1.23456789E7"},
        {qvSQLWebForms::setDouble, ".5", "0.5"},
        {qvSQLWebForms::setDouble, "-0.0001", "-1.0E-4"},
        {qvSQLWebForms::setDouble, "1e309", nullptr},
        {qvSQLWebForms::setDouble, "Infinity", nullptr},
        {qvSQLWebForms::setDouble, "+-1", nullptr},
        {qvSQLWebForms::setDouble, "1e", nullptr},
        {qvSQLWebForms::setDouble, "0x10", nullptr},
        {qvSQLWebForms::setPKLong, " 0042", "42"},
        {qvSQLWebForms::setPKLong, "", "null"},
        {qvSQLWebForms::setPKLong, "4x", nullptr},
    };
    fwEdit edit("P", "e", std::nullopt, 0);
    for (const auto& c : cases) {
        const std::string what = c.text.value_or("(absent)");
        qvSQLUpdate::KeyList keys = std::vector<qvSQLUpdate::OptString>{"k"};
        qvSQLUpdate u(target, "T", keys);
        // Both columns are set here and then one of them again by the setter under test, which the
        // builder must be told to accept.
        u.allowRepeatableSetOfFields();
        // The starting values 9 and 1 make an untouched column recognisable: "-42" sent to v must
        // give VALUES (9,-42), and " 0042" sent to k must give VALUES (42,1).
        u.setLong("k", 9);
        u.setInt("v", 1);
        Params p;
        if (c.text)
            p.push_back({"KVEB_P_e", *c.text});
        Req r(p);
        const bool key = c.set == qvSQLWebForms::setPKLong;
        const std::string column = key ? "k" : "v";
        if (!c.stored) {
            EXPECT_THROW(c.set(u, *r.link, column, edit), qc::NumberFormatError) << what;
            // A refused text must leave the builder as it was, so both starting values are still
            // there.
            EXPECT_EQ(u.insertSql(), "INSERT INTO T (K,V) VALUES (9,1)") << what;
            continue;
        }
        c.set(u, *r.link, column, edit);
        EXPECT_EQ(u.insertSql(),
                  key ? "INSERT INTO T (K,V) VALUES (" + std::string(c.stored) + ",1)"
                      : "INSERT INTO T (K,V) VALUES (9," + std::string(c.stored) + ")")
            << what;
        // A key value also ends up in the WHERE clause. For the blank key this reads K=null, which
        // SQL never finds true, so such an update would match no row.
        if (key) {
            EXPECT_EQ(u.updateSql(std::nullopt, true),
                      "UPDATE T SET V=1 WHERE K=" + std::string(c.stored))
                << what;
        }
        u.free();
    }
}

// Sends posted texts through an insert and back into edits. " 77 " returns without its blanks, and
// the empty float is stored as NULL and returns as the empty text.
TEST_F(SqlWebFormsTest, RequestFormsRoundTripThroughTheDatabase) {
    run("CREATE TABLE " + table + " (k bigint PRIMARY KEY, i int, f real, d double precision)");
    fwEdit key("P", "k", std::nullopt, 0), i("P", "i", std::nullopt, 0),
        f("P", "f", std::nullopt, 0), d("P", "d", std::nullopt, 0);
    Req in(
        Params{{"KVEB_P_k", " 77 "}, {"KVEB_P_i", "-3"}, {"KVEB_P_f", ""}, {"KVEB_P_d", "2.5E-5"}});
    {
        qvSQLUpdate::KeyList keys = std::vector<qvSQLUpdate::OptString>{"k"};
        qvSQLUpdate u(target, table, keys);
        qvSQLWebForms::setPKLong(u, *in.link, "k", key);
        qvSQLWebForms::setInt(u, *in.link, "i", i);
        qvSQLWebForms::setFloat(u, *in.link, "f", f);
        qvSQLWebForms::setDouble(u, *in.link, "d", d);
        u.doInsert();
        u.free();
    }
    qvSQLQuery q;
    ASSERT_TRUE(q.open("SELECT * FROM " + table));
    // A second request without parameters, so the texts compared below can only come from the
    // database.
    Req out;
    qvSQLWebForms::loadLong(q, *out.link, "k", key);
    qvSQLWebForms::loadInt(q, *out.link, "i", i);
    qvSQLWebForms::loadFloat(q, *out.link, "f", f);
    qvSQLWebForms::loadDouble(q, *out.link, "d", d);
    EXPECT_EQ(key.text(*out.link), "77");
    EXPECT_EQ(i.text(*out.link), "-3");
    EXPECT_EQ(f.text(*out.link), "");
    EXPECT_EQ(d.text(*out.link), "2.5E-5");
}

// Loading starts at the query's current row, runs to the end and replaces what the list held
// before.
TEST_F(SqlWebFormsTest, ListOptionsFromRows) {
    run("CREATE TABLE " + table + " (id int, name text)");
    run("INSERT INTO " + table + " VALUES (10, 'Ten <x>'), (20, NULL), (30, 'Thirty')");
    const std::string sql = "SELECT id, name FROM " + table + " ORDER BY id";
    // The "stale" entry would remain in the results below if loading appended.
    fwLCBX drop("P", "c", {"stale"}, false);
    fwListBox box("P", "b", {"stale"}, 3, false, false);
    {
        qvSQLQuery q;
        ASSERT_TRUE(q.open(sql));
        qvSQLWebForms::loadOptions(q, "id", "name", drop);
        EXPECT_TRUE(q.isEOF());
    }
    {
        qvSQLQuery q;
        ASSERT_TRUE(q.open(sql));
        ASSERT_TRUE(q.next());  // from the current row on
        qvSQLWebForms::loadOptions(q, "name", box);
    }
    // Captions are kept unescaped, as "Ten <x>" shows, and the NULL name becomes an empty caption,
    // so captions and ids keep the same positions.
    const OptionTexts captions{"Ten <x>", "", "Thirty"}, ids{"10", "20", "30"};
    EXPECT_EQ(drop.gOptions, captions);
    EXPECT_EQ(drop.gDBIDs, ids);
    EXPECT_EQ(box.gOptions, (OptionTexts{"", "Thirty"}));

    // The browser posts the position, not the id: "2" picks the third entry and so id "30".
    Req r(Params{{"KVLX_P_c", "2"}});
    EXPECT_EQ(drop.getSelectedItemID(*r.link), "30");
    EXPECT_EQ(drop.getSelectedItemText(*r.link), "Thirty");

    qvSQLQuery q;
    ASSERT_TRUE(q.open(sql));
    auto holder = qvSQLWebForms::loadOptionsHolder(q, "id", "name");
    ASSERT_EQ(holder->length(), 3);
    EXPECT_EQ(holder->getOptionTextForIndex(0), "Ten <x>");
    EXPECT_EQ(holder->getDBIDForIndex(2), "30");
    EXPECT_EQ(holder->getIndexForDBID("20"), 1);

    // An empty result gives empty lists.
    ASSERT_TRUE(q.open(sql + " LIMIT 0"));
    // The list still holds three entries from the first load. Afterwards the ids must be present
    // but empty, which differs from a list that never had ids.
    qvSQLWebForms::loadOptions(q, "id", "name", drop);
    EXPECT_TRUE(drop.gOptions.empty());
    EXPECT_TRUE(drop.gDBIDs && drop.gDBIDs->empty());
}

}  // namespace
