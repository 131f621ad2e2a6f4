// Typed property store over a shared map, and setting definitions with their comparator.
#include "commons/qorvelSettings.h"
#include "commons/qvProperties.h"
#include "commons/serializeddatastorage/SerializedDataLoadException.h"
#include "commons/settingshandling/SettingDefnNotFoundError.h"
#include "commons/settingshandling/qvSettingDefn.h"
#include "commons/settingshandling/qvSettingDefnComparator.h"

#include "support/DiagnosticsCapture.h"
#include "support/Settings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace qorvel::commons;
using namespace qorvel::settingshandling;

namespace {

// Resets the settings in its constructor, so that a fixture can do so simply by holding one as a
// member.
struct SettingsRead {
    SettingsRead() { norvane::testsupport::freshSettings(); }
};

// Gives each test an empty map and a property store on top of it. Both share the map, so a test
// can write through the typed setters and look at the raw text, or plant raw text and read it
// through the typed getters.
class QvPropertiesTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared: the settings are fresh before the capture
    // starts, and the map exists before props takes it.
    SettingsRead settingsRead;
    norvane::testsupport::DiagnosticsCapture diag;
    std::shared_ptr<qvPropertyMap> map = std::make_shared<qvPropertyMap>();
    qvProperties props{map};
};

TEST_F(QvPropertiesTest, KeysAreThePathFollowedByTheName) {
    props.setValue(std::string("db"), std::string("/port"), int32_t{5432});
    EXPECT_EQ(map->get("db/port"), "5432");
    EXPECT_EQ(diag.text(), "");
    // The missing slash is added and reported, so this call still finds the entry stored under
    // "/port".
    EXPECT_EQ(props.getValueInt(std::string("db"), std::string("port")), 5432);
    EXPECT_EQ(diag.text(), norvane::testsupport::ierrLine(
                               "First character of name port under db was not a slash. Adding"));
    diag.clear();
    // An absent path adds nothing to the key; the report further down shows it as "null".
    props.setValue(std::nullopt, std::string("/x"), true);
    EXPECT_EQ(map->get("/x"), "true");
    props.setValue(std::nullopt, std::string("y"), true);
    EXPECT_EQ(diag.text(), norvane::testsupport::ierrLine(
                               "First character of name y under null was not a slash. Adding"));
    // Slashes are not merged: a path that ends in one gives a double slash in the key.
    props.setValue(std::string("db/"), std::string("/port"), int32_t{1});
    EXPECT_EQ(map->get("db//port"), "1");
}

TEST_F(QvPropertiesTest, AbsentOrBlankNamesFailEveryAccess) {
    // An entry under the bare path makes sure that the failure comes from the name check and not
    // from a missing key.
    map->put("db", "1");
    for (const auto& name : {std::optional<std::string>(), std::optional<std::string>("")}) {
        // The getters share these texts with the setters, so a failed read also speaks of saving.
        const char* msg = name ? "Tried to save to a blank name" : "Tried to save to a null name";
        try {
            props.getValueString(std::string("db"), name);
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), msg);
        }
        EXPECT_THROW(props.setValue(std::string("db"), name, int32_t{1}), std::invalid_argument);
        EXPECT_THROW(props.getValueBoolean(std::string("db"), name), std::invalid_argument);
    }
}

TEST_F(QvPropertiesTest, BooleanTexts) {
    // In the rows with a real value the default is the opposite of the expected result, so a
    // getter that wrongly fell back to it would fail. Blank text does fall back, which is why it
    // is listed with both defaults.
    struct Case {
        const char* stored;
        bool defaultValue;
        bool expected;
    } cases[] = {
        {"true", false, true}, {"Y", false, true},     {" yes ", false, true},
        {"T", false, true},    {"no", true, false},    {"F", true, false},
        {"n", true, false},    {"FALSE", true, false}, {"   ", true, true},
        {"   ", false, false},
    };
    for (const auto& c : cases) {
        map->put("/b", c.stored);
        EXPECT_EQ(props.getValueBoolean(std::nullopt, std::string("/b"), c.defaultValue),
                  c.expected)
            << c.stored;
    }
    map->put("/b", " maybe ");
    try {
        props.getValueBoolean(std::nullopt, std::string("/b"));
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        // The message quotes the text after trimming, without the blanks that were stored.
        EXPECT_STREQ(e.what(), "Invalid value for boolean :'maybe'");
    }
    EXPECT_TRUE(props.getValueBoolean(std::nullopt, std::string("/missing"), true));
    props.setValue(std::nullopt, std::string("/b"), false);
    EXPECT_EQ(map->get("/b"), "false");
}

TEST_F(QvPropertiesTest, IntegerTextsAndRanges) {
    props.setValue(std::nullopt, std::string("/v"), int8_t{-5});
    EXPECT_EQ(map->get("/v"), "-5");
    // This is -(2^53 + 1), which a double can't hold, so the value would change if it passed
    // through floating point on the way.
    props.setValue(std::nullopt, std::string("/l"), int64_t{-9007199254740993LL});
    EXPECT_EQ(props.getValueLong(std::nullopt, std::string("/l")), -9007199254740993LL);
    map->put("/v", " 42\t");
    EXPECT_EQ(props.getValueByte(std::nullopt, std::string("/v")), 42);
    EXPECT_EQ(props.getValueInt(std::nullopt, std::string("/v")), 42);
    EXPECT_EQ(props.getValueLong(std::nullopt, std::string("/v")), 42);
    map->put("/v", "+7");
    EXPECT_EQ(props.getValueInt(std::nullopt, std::string("/v")), 7);
    // 200 and -129 are valid numbers but lie outside -128 to 127; the other texts are malformed.
    // Both kinds raise the same error type.
    for (const char* bad : {"200", "-129", "x", "", "4 2", "+-1", "1.0"}) {
        map->put("/v", bad);
        EXPECT_THROW(props.getValueByte(std::nullopt, std::string("/v")), qvNumberFormatError)
            << bad;
    }
    // One more than the largest int32_t: the int getter refuses it instead of wrapping, and the
    // long getter reads it.
    map->put("/v", "2147483648");
    EXPECT_THROW(props.getValueInt(std::nullopt, std::string("/v")), qvNumberFormatError);
    EXPECT_EQ(props.getValueLong(std::nullopt, std::string("/v")), 2147483648LL);
}

TEST_F(QvPropertiesTest, FloatTextsBothWays) {
    // Values from 0.001 up to just below 10^7 are written in plain decimals, others with an
    // exponent: 9999999.0 stays plain, while 10^7 becomes 1.0E7.
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {1.0e10f, "1.0E10"}, {0.5f, "0.5"},
        {1.0f, "1.0"},       {0.25f, "0.25"},
        {1.0e7f, "1.0E7"},   {1.5e-4f, "1.5E-4"},
        {0.001f, "0.001"},   {123.456f, "123.456"},
        {-2.5f, "-2.5"},     {9999999.0f, "9999999.0"},
        {0.0f, "0.0"},       {-0.0f, "-0.0"},
        {0.1f, "0.1"},       {3.4028235e38f, "3.4028235E38"},
    };
    for (const auto& c : cases) {
        // The text is what tells -0.0 from 0.0, since the two compare equal as floats in the check
        // that follows.
        EXPECT_EQ(qvProperties::floatToText(c.value), c.text);
        EXPECT_EQ(qvProperties::textToFloat(c.text), c.value) << c.text;
    }
    EXPECT_EQ(qvProperties::floatToText(std::nanf("")), "NaN");
    EXPECT_EQ(qvProperties::floatToText(-INFINITY), "-Infinity");
    map->put("/f", " 2.5 ");
    EXPECT_EQ(props.getValueFloat(std::nullopt, std::string("/f")), 2.5f);
    // Numbers too large for a float become infinity and those too small become zero, without an
    // error. 0.00001e308 is 1e303, which a double could hold but a float can't, and -1e309 exceeds
    // both.
    struct Read {
        const char* text;
        float value;
    } reads[] = {
        {"-Infinity", -INFINITY}, {"+1e3", 1000.0f}, {".5", 0.5f},          {"5.", 5.0f},
        {"1e40", INFINITY},       {"1e-50", 0.0f},   {"-1e309", -INFINITY}, {"1e-400", 0.0f},
        {"0.00001e308", INFINITY}};
    for (const auto& r : reads)
        EXPECT_EQ(qvProperties::textToFloat(r.text), r.value) << r.text;
    // NaN isn't equal to itself, so it can't be a row of the table above.
    EXPECT_TRUE(std::isnan(qvProperties::textToFloat("-NaN")));
    // The type suffix, hex form and decimal comma are refused, as is an exponent without digits on
    // either side of it.
    for (const char* bad : {"", "e5", "1e", "abc", "1.0f", "0x10", "1,5"})
        EXPECT_THROW(qvProperties::textToFloat(bad), qvNumberFormatError) << bad;
}

TEST_F(QvPropertiesTest, MissingKeysAndNullMarkers) {
    const std::optional<std::string> k("/none");
    // Without a stored entry or a given default, the getters return false, zero or an absent
    // string; getValueStringSS returns an empty string instead.
    EXPECT_FALSE(props.getValueBoolean(std::nullopt, k));
    EXPECT_EQ(props.getValueByte(std::nullopt, k), 0);
    EXPECT_EQ(props.getValueInt(std::nullopt, k), 0);
    EXPECT_EQ(props.getValueLong(std::nullopt, k), 0);
    EXPECT_EQ(props.getValueFloat(std::nullopt, k), 0.0f);
    EXPECT_EQ(props.getValueString(std::nullopt, k), std::nullopt);
    EXPECT_EQ(props.getValueStringSS(std::nullopt, k), "");

    // An absent string is stored as the marker "_null_", which getValueString turns back into an
    // absent value. getValueStringSS knows a different marker, "<null>", and each getter returns
    // the other's marker as plain text.
    props.setValue(std::nullopt, std::string("/s"), std::optional<std::string>());
    EXPECT_EQ(map->get("/s"), "_null_");
    EXPECT_EQ(props.getValueString(std::nullopt, std::string("/s")), std::nullopt);
    EXPECT_EQ(props.getValueStringSS(std::nullopt, std::string("/s")), "_null_");
    map->put("/s", "<null>");
    EXPECT_EQ(props.getValueStringSS(std::nullopt, std::string("/s")), "");
    EXPECT_EQ(props.getValueString(std::nullopt, std::string("/s")), "<null>");
    // Strings keep their surrounding blanks, unlike numbers and booleans, which are trimmed on
    // reading.
    props.setValue(std::nullopt, std::string("/s"), " kept as is ");
    EXPECT_EQ(props.getValueString(std::nullopt, std::string("/s")), " kept as is ");
}

TEST_F(QvPropertiesTest, MapLoadsAndSavesThePropertiesFileSyntax) {
    norvane::testsupport::TempDir dir;
    const std::string path = dir.file("p.properties", "# c\ndb/port = 5432\n/name=caf\\u00e9\n");
    map->load(path);
    EXPECT_EQ(props.getValueInt(std::string("db"), std::string("/port")), 5432);
    EXPECT_EQ(props.getValueString(std::nullopt, std::string("/name")), "caf\xc3\xa9");
    props.setValue(std::string("db"), std::string("/host"), "h");
    const std::string out = (dir.path() / "q.properties").string();
    map->save(out);
    // A second, empty map shows that the values come from the saved file and not from memory.
    qvPropertyMap again;
    again.load(out);
    EXPECT_EQ(again.get("db/host"), "h");
    EXPECT_EQ(again.get("/name"), "caf\xc3\xa9");
}

// ---- setting definitions ----

TEST(SettingDefnTest, CreationRegistersAndReplacesByInternalName) {
    qvSettingDefnMap owner;
    // Creating a definition also enters it in the owner map under its internal name.
    auto port = qvSettingDefnInt::create("port", "Port", "TCP port", 80, &owner, 3);
    ASSERT_EQ(owner.size(), 1u);
    EXPECT_EQ(owner.at("port"), port);
    EXPECT_EQ(port->SortOrder, 3);
    EXPECT_EQ(port->gDefaultValue, 80);
    EXPECT_EQ(port->DisplayName, "Port");
    // The same internal name replaces the earlier entry, even though the definition has another
    // type; the local pointer keeps the old one alive.
    auto other = qvSettingDefnString::create("port", "P", "d", "x", &owner, 1);
    EXPECT_EQ(owner.at("port"), other);
    EXPECT_EQ(owner.size(), 1u);
    qvSettingDefnString::create("Port", "P", "d", "y", &owner, 1);
    EXPECT_EQ(owner.size(), 2u);  // exact names, case included
    // A null owner is allowed: the definition is created but registered nowhere.
    auto loose = qvSettingDefnBoolean::create("b", "B", "d", true, nullptr, 0);
    EXPECT_TRUE(loose->gDefaultValue);
    EXPECT_EQ(qvSettingDefnDouble::create("d", "", "", 2.5, nullptr, 0)->gDefaultValue, 2.5);
    EXPECT_EQ(qvSettingDefnLong::create("l", "", "", int64_t{1} << 40, nullptr, 0)->gDefaultValue,
              int64_t{1} << 40);
    EXPECT_EQ(qvSettingDefnFloat::create("f", "", "", 0.5f, nullptr, 0)->gDefaultValue, 0.5f);
    EXPECT_EQ(qvSettingDefn::create("plain", "", "", &owner, 9)->SortOrder, 9);
}

TEST(SettingDefnTest, ComparatorOrdersBySortOrderOnly) {
    std::vector<std::shared_ptr<qvSettingDefn>> defs = {
        qvSettingDefnInt::create("a", "", "", 0, nullptr, 5),
        qvSettingDefnInt::create("b", "", "", 0, nullptr, 1),
        qvSettingDefnString::create("c", "", "", "", nullptr, 3),
    };
    // The sort orders are 5, 1 and 3, so the result is b, c, a whatever the names or value types.
    std::sort(defs.begin(), defs.end(), qvSettingDefnComparator());
    EXPECT_EQ(defs[0]->InternalName, "b");
    EXPECT_EQ(defs[1]->InternalName, "c");
    EXPECT_EQ(defs[2]->InternalName, "a");
    qvSettingDefnComparator cmp;
    auto x = qvSettingDefnInt::create("x", "", "", 0, nullptr, 2);
    auto y = qvSettingDefnString::create("y", "", "", "", nullptr, 2);
    // Equal sort orders compare as 0. As std::sort is not stable, such definitions may end up in
    // any order among themselves.
    EXPECT_EQ(cmp.compare(x.get(), y.get()), 0);
    // After the sort, defs[0] is "b" with order 1, so 2 against 1 gives 1. One std::any holds a
    // pointer to the derived type and the other a pointer to the base, and the comparator takes
    // both.
    EXPECT_EQ(cmp.compare(std::any(x), std::any(defs[0])), 1);
}

TEST(SettingDefnTest, ComparatorFailures) {
    qvSettingDefnComparator cmp;
    auto d = qvSettingDefnInt::create("x", "", "", 0, nullptr, 2);
    // Returns the text of the failure. std::logic_error is the base of std::invalid_argument, so
    // either type is caught.
    auto message = [&](const std::any& a, const std::any& b) -> std::string {
        try {
            cmp.compare(a, b);
        } catch (const std::logic_error& e) {
            return e.what();
        }
        return "no failure";
    };
    // With both sides empty the message names o1, so the first argument is checked first.
    EXPECT_EQ(message(std::any(), std::any()),
              "o1 was null in comparison. There may be a null setting defn");
    EXPECT_EQ(message(std::any(d), std::any()),
              "o2 was null in comparison. There may be a null setting defn");
    // Only the start is compared, because the full type name of std::string differs between
    // standard libraries. A search limited to position 0 acts as a test for a prefix.
    EXPECT_EQ(message(std::any(std::string("t")), std::any(d))
                  .rfind("qvSettingDefnComparator received o1 of invalid type std::", 0),
              0u);
    EXPECT_EQ(message(std::any(d), std::any(7)),
              "qvSettingDefnComparator received o2 of invalid type int");
    EXPECT_THROW(cmp.compare(nullptr, d.get()), std::invalid_argument);
}

TEST(SettingDefnTest, ErrorKinds) {
    const SettingDefnNotFoundError e("missing");
    // Binding to the base class makes the inheritance part of the test: without it this line
    // wouldn't compile.
    const std::logic_error& asLogic = e;
    EXPECT_STREQ(asLogic.what(), "missing");
    EXPECT_FALSE(SettingDefnNotFoundError().hasMessage());
    const qorvel::serializeddatastorage::SerializedDataLoadException load("bad");
    const qorvelException& asLibrary = load;
    EXPECT_STREQ(asLibrary.what(), "bad");
}

}  // namespace
