// Sliced lists, the reflection sorter, the value toggler and the keyed scrambler.
#include "commons/ArrayListWithRemoveRange.h"
#include "commons/SlicedList.h"
#include "commons/TimeSlicedList.h"
#include "commons/qorvelError.h"
#include "commons/qorvelSettings.h"
#include "commons/qorvelXEc.h"
#include "commons/qvReflectionSorter.h"

#include "support/DiagnosticsCapture.h"
#include "support/Settings.h"
#include "support/WaitHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

using namespace qorvel::commons;

namespace {

// Registered while static objects are initialized, so it is in place before main runs the tests.
// GoogleTest owns the environment and deletes it; the constant exists only to make the call
// happen.
const auto* const kScratch =
    ::testing::AddGlobalTestEnvironment(new norvane::testsupport::ScratchWorkingDirectory);

// ---- sliced lists ----

TEST(SlicedListTest, SlicesByIndex) {
    SlicedList<std::string> l(3);
    l.add(0, "a");
    l.add(2, "b");
    l.add(2, "c");
    EXPECT_EQ(l.getWholeSlice(2), (std::vector<std::string>{"b", "c"}));
    // getWholeSlice returns a reference, so the element lands in the list itself, and the next
    // call finds one entry in a slice that was empty.
    l.getWholeSlice(1).push_back("direct");  // the slice itself
    EXPECT_EQ(l.getWholeSlice(1).size(), 1u);
    // Slices are reserved for at least 1000 entries, however few they hold.
    EXPECT_GE(l.getWholeSlice(0).capacity(), 1000u);
    // Valid indexes for three slices are 0 to 2. A bad index is out_of_range, while a negative
    // slice count already fails in the constructor with length_error.
    EXPECT_THROW(l.add(3, "x"), std::out_of_range);
    EXPECT_THROW(l.getWholeSlice(-1), std::out_of_range);
    EXPECT_THROW(SlicedList<int>(-1), std::length_error);
}

// The span is the smaller of the longest duration and the age of the oldest entry, but at least
// 10000 ms. With 3600000 and an age of 20000 it is 20000; with 5000 the minimum applies, as it
// does for an oldest entry in the future, whose age is negative.
TEST(TimeSlicedListTest, EffectiveSpan) {
    auto clock = std::make_shared<qvManualClock>(1000000000);
    const int64_t now = clock->currentTimeMillis();
    struct Case {
        int64_t longest, oldest, effective;
    } cases[] = {
        {5000, now - 100000, 10000},
        {3600000, now - 20000, 20000},
        {60000, now - 100000, 60000},
        {60000, now + 5000, 10000},  // oldest in the future
    };
    for (const auto& c : cases) {
        TimeSlicedList<int> l(4, c.longest, c.oldest, clock);
        EXPECT_EQ(l.getEffectiveDurationMS(), c.effective);
        EXPECT_EQ(l.getCleanStartTime(), now);
        EXPECT_EQ(l.size(), 4);
    }
}

// A slice is the span divided by the slice count, here 10000 / 4 = 2500 ms and 60000 / 10 = 6000
// ms. An age of 2499 falls in slice 0 and 2500 in slice 1. Ages beyond the span go to the last
// slice, times in the future to the first.
TEST(TimeSlicedListTest, SliceByAge) {
    auto clock = std::make_shared<qvManualClock>(1000000000);
    const int64_t now = clock->currentTimeMillis();
    TimeSlicedList<int> four(4, 10000, now - 10000, clock);
    TimeSlicedList<int> ten(10, 60000, now - 60000, clock);
    struct Case {
        TimeSlicedList<int>* list;
        int64_t age;
        int32_t slice;
    } cases[] = {
        {&four, 2499, 0},    {&four, 2500, 1},  {&four, 9999, 3},
        {&four, 1000000, 3}, {&four, -5000, 0}, {&ten, 5999, 0},
        {&ten, 6000, 1},     {&ten, 59999, 9},  {&ten, 60000, 9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.list->calculateFactor(now - c.age), c.slice) << c.age;
    // An age of 2600 ms is just past the first 2500 ms, hence slice 1.
    four.addAsPerAge(7, now - 2600);
    EXPECT_EQ(four.getWholeSlice(1), std::vector<int>{7});
    // A list without slices can be built, but there is no slice to add to.
    TimeSlicedList<int> none(0, 10000, now, clock);
    EXPECT_THROW(none.addAsPerAge(1, now), std::out_of_range);
}

// The range includes its start and excludes its end: (2, 2) removes nothing, (1, 3) removes "b"
// and "c". The clone copies the pointers, so it keeps its four entries while sharing the strings
// with the original.
TEST(ArrayListWithRemoveRangeTest, RemoveRangeAndShallowClone) {
    ArrayListWithRemoveRange<std::shared_ptr<std::string>> l;
    for (const char* s : {"a", "b", "c", "d"})
        l.push_back(std::make_shared<std::string>(s));
    auto copy = l.clone();
    l.doRemoveRange(2, 2);
    EXPECT_EQ(l.size(), 4u);
    l.doRemoveRange(1, 3);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(*l[0], "a");
    EXPECT_EQ(*l[1], "d");
    EXPECT_EQ(copy.size(), 4u);
    EXPECT_EQ(copy[3], l[1]);  // same element objects
    // A negative start, a start after the end, and an end past the size of 2. Each must be refused
    // before anything is removed.
    for (auto [from, to] : {std::pair{-1, 1}, std::pair{2, 1}, std::pair{0, 3}})
        EXPECT_THROW(l.doRemoveRange(from, to), std::out_of_range);
    EXPECT_EQ(l.size(), 2u);
}

// ---- reflection sorter ----

struct Item : qvObject {
    int32_t count = 0;
    std::optional<std::string> label;
    float ratio = 0;
    // Registered as a field but of a type that the comparator cannot order, for the failure test.
    std::vector<int> list;
    // Not registered with the class description, so the sorter cannot see it; the tests use it to
    // read the resulting order.
    std::string tag;
    static const qvClass& cls() {
        // Built on the first call and then shared, so each call returns the same class object.
        static const qvClass& c =
            qvClass::Builder("test.Item")
                .field("count", qvClass::intType(), qvModifier::Public, &Item::count)
                .field("label", qvClass::textClass(), qvModifier::Public, &Item::label)
                .field("ratio", qvClass::floatType(), qvModifier::Public, &Item::ratio)
                .field("list", qvClass::objectClass(), qvModifier::Public, &Item::list)
                .build();
        return c;
    }
    const qvClass& getClass() const override { return cls(); }
};

// Registers no fields of its own; "count" can only be found through the superclass.
struct SubItem : Item {
    static const qvClass& cls() {
        static const qvClass& c = qvClass::Builder("test.SubItem").extends(Item::cls()).build();
        return c;
    }
    const qvClass& getClass() const override { return cls(); }
};

// Has a "count" field like Item but no relation to it, to show that a matching field name is not
// enough.
struct Other : qvObject {
    int32_t count = 0;
    static const qvClass& cls() {
        static const qvClass& c =
            qvClass::Builder("test.Other")
                .field("count", qvClass::intType(), qvModifier::Public, &Other::count)
                .build();
        return c;
    }
    const qvClass& getClass() const override { return cls(); }
};

qvObjectPtr item(int32_t count, std::optional<std::string> label = std::nullopt, float ratio = 0,
                 std::string tag = "") {
    auto i = std::make_shared<Item>();
    i->count = count;
    i->label = std::move(label);
    i->ratio = ratio;
    i->tag = std::move(tag);
    return i;
}

// The cast is unchecked, so each element must be a non-null Item or a type derived from it.
std::string tags(const std::vector<qvObjectPtr>& v) {
    std::string out;
    for (const auto& o : v)
        out += static_cast<const Item&>(*o).tag;
    return out;
}

// The counts 3, 1, 2, 2, 0 must come out as 0, 1, 2, 2, 3. The two entries with count 2 keep their
// order, b1 before b2.
TEST(ReflectionSorterTest, SortsByARegisteredFieldStably) {
    std::vector<qvObjectPtr> v = {item(3, {}, 0, "c"), item(1, {}, 0, "a"), item(2, {}, 0, "b1"),
                                  item(2, {}, 0, "b2")};
    auto sub = std::make_shared<SubItem>();
    sub->count = 0;
    sub->tag = "s";
    v.push_back(sub);  // a subclass instance, field found through the superclass
    qvReflectionSorter::sort(v, Item::cls(), "count");
    EXPECT_EQ(tags(v), "sab1b2c");
}

// An absent text sorts before the others, and "ab" stands between "a" and "b". Among the floats,
// negative zero comes before zero and NaN comes last.
TEST(ReflectionSorterTest, TextsAbsentValuesAndFloats) {
    std::vector<qvObjectPtr> texts = {item(0, "b", 0, "b"), item(0, "a", 0, "a"),
                                      item(0, "ab", 0, "ab"), item(0, {}, 0, "-")};
    qvReflectionSorter::sort(texts, Item::cls(), "label");
    EXPECT_EQ(tags(texts), "-aabb");
    std::vector<qvObjectPtr> floats = {item(0, {}, std::nanf(""), "N"), item(0, {}, 1.0f, "1"),
                                       item(0, {}, -0.0f, "-"), item(0, {}, 0.0f, "+")};
    qvReflectionSorter::sort(floats, Item::cls(), "ratio");
    EXPECT_EQ(tags(floats), "-+1N");
}

// Only some types give the difference itself: bytes -3 - 4 = -7, shorts 300 + 300 = 600,
// characters 'a' - 'd' = -3. Texts give the difference of the first unequal characters or, when
// one is the start of the other, of the lengths: 2 - 4 = -2. Integers, dates and booleans give
// just the sign, so -7 against 100 is -1. An absent value is less than a present one.
TEST(ReflectionSorterTest, ValueComparisonTable) {
    qvReflectionSorterComparator c(Item::cls(), "count");
    struct Case {
        qvFieldValue a, b;
        int32_t expected;
    } cases[] = {
        {std::monostate{}, std::monostate{}, 0},
        {std::monostate{}, int32_t{1}, -1},
        {int32_t{1}, std::monostate{}, 1},
        {int32_t{-7}, int32_t{100}, -1},
        {std::string("abc"), std::string("abd"), -1},
        {std::string("b"), std::string("a"), 1},
        {std::string("ab"), std::string("abcd"), -2},
        {int64_t{5}, int64_t{5}, 0},
        {char16_t{u'a'}, char16_t{u'd'}, -3},
        {std::nan(""), std::nan(""), 0},
        {int8_t{-3}, int8_t{4}, -7},
        {int16_t{300}, int16_t{-300}, 600},
        {false, true, -1},
        {qvDateValue{10}, qvDateValue{5}, 1},
    };
    for (const auto& k : cases)
        EXPECT_EQ(c.compareWithTypecast(k.a, k.b), k.expected) << k.a.index();
    // Values of different types are refused, even when the numbers are equal.
    EXPECT_THROW(c.compareWithTypecast(int32_t{1}, int64_t{1}), qorvelError);
}

TEST(ReflectionSorterTest, Failures) {
    // Takes the list by value, so a failed sort touches only the copy and the message is all that
    // is returned.
    auto message = [](std::vector<qvObjectPtr> v, const char* field) -> std::string {
        try {
            qvReflectionSorter::sort(v, Item::cls(), field);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    };
    EXPECT_EQ(message({item(1), std::make_shared<Other>()}, "count"),
              "One of the test.Item objects was not a test.Item object");
    EXPECT_EQ(message({item(1), nullptr}, "count"),
              "One of the test.Item objects was null in qvReflectionSorterComparator, class "
              "test.Item, field count");
    // Two elements are needed here, because the unsupported type is noticed only when values are
    // compared.
    EXPECT_EQ(message({item(1), item(2)}, "list"),
              "The class types either dont match, or is unsupported  when comparing for  class "
              "test.Item, field list");
    // One element needs no comparison, yet the unknown field is reported: the field is looked up
    // first. The message is just its name.
    EXPECT_EQ(message({item(1)}, "nosuch"), "nosuch");
    // The first two entries are out of order, so a sort that had moved elements before meeting the
    // null would show.
    std::vector<qvObjectPtr> kept = {item(2, {}, 0, "x"), item(1, {}, 0, "y"), nullptr};
    EXPECT_THROW(qvReflectionSorter::sort(kept, Item::cls(), "count"), qvClassCastError);
    EXPECT_EQ(static_cast<const Item&>(*kept[0]).tag, "x");  // left as it was
    EXPECT_EQ(kept[2], nullptr);
    EXPECT_THROW(qvReflectionSorterComparator(Other::cls(), "label"), qvNoSuchFieldError);
    qvReflectionSorterComparator a(Item::cls(), "count"), b(Item::cls(), "count"),
        d(Item::cls(), "label");
    // Equality depends on class and field, not on the comparator object.
    EXPECT_TRUE(a.equals(b));
    EXPECT_FALSE(a.equals(d));
    EXPECT_EQ(a.getToSortClassName(), "test.Item");
    EXPECT_EQ(d.getToSortFieldName(), "label");
}

// getEarlierValue returns the value handed out last and does not advance the toggle. After a reset
// the sequence starts again with the first value, but the earlier value is kept.
TEST(ValueTogglerTest, AlternatesAndResets) {
    qvValueToggler t("odd", "even");
    EXPECT_EQ(t.getEarlierValue(), "");
    EXPECT_EQ(t.getValue(), "odd");
    EXPECT_EQ(t.getValue(), "even");
    EXPECT_EQ(t.getValue(), "odd");
    EXPECT_EQ(t.getEarlierValue(), "odd");
    t.reset();
    EXPECT_EQ(t.getEarlierValue(), "odd");
    EXPECT_EQ(t.getValue(), "odd");
}

// ---- scrambler ----

qvBString bytesOf(std::initializer_list<uint8_t> b) {
    qvBString s;
    for (uint8_t x : b)
        s.addByte(x);
    return s;
}

// Each byte is combined by XOR with the key byte at its position, the key repeating, and written
// as two lower-case hex digits. With key 0f10 the third byte 00 meets 0f again and gives 0f, then
// 01 with 10 gives 11 and ff with 0f gives f0.
TEST(QorvelXEcTest, ScramblesWithTheRepeatingKey) {
    const qorvelXEcUsage one("5a");
    const qorvelXEcUsage two("0f10");
    struct Case {
        const qorvelXEcUsage* key;
        qvBString data;
        const char* text;
    } cases[] = {
        {&one, bytesOf({0x5a, 0x00, 0xff}), "005aa5"},
        {&two, bytesOf({0x0f, 0x10, 0x00, 0x01, 0xff}), "00000f11f0"},
        {&two, bytesOf({}), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qorvelXEc::incToString(*c.key, c.data), c.text);
        EXPECT_TRUE(qorvelXEc::decToqvBString(*c.key, c.text).equals(c.data)) << c.text;
    }
    qorvelXEc x(two);
    // Upper-case hex digits are accepted on the way back.
    EXPECT_TRUE(x.decToqvBString("00000F11F0").equals(bytesOf({0x0f, 0x10, 0x00, 0x01, 0xff})));
}

TEST(QorvelXEcTest, RoundTripsEveryByteAndText) {
    const qorvelXEcUsage key("a1b2c3d4");
    qorvelXEc x(key);
    qvBString all;
    for (int b = 0; b < 256; ++b)
        all.addByte(static_cast<uint8_t>(b));
    const std::string text = x.incToString(all);
    // Two digits for each of the 256 byte values.
    EXPECT_EQ(text.size(), 512u);
    EXPECT_TRUE(x.decToqvBString(text).equals(all));
    EXPECT_EQ(x.decToString(x.incToString(std::string_view("Card 4111-1111"))), "Card 4111-1111");
    // Text is turned into Latin-1 bytes first. The three UTF-8 bytes are one character that
    // Latin-1 lacks, so a single question mark is stored and the original cannot be recovered.
    EXPECT_EQ(x.decToString(x.incToString(std::string_view("\xe2\x82\xac"))),
              "?");  // outside Latin-1
}

// An odd number of digits has its own report; a character that is no hex digit has another. In
// "005a0g" the two good bytes before the bad one are dropped as well, and "g0zz" gives one report
// although two of its pairs are bad.
TEST(QorvelXEcTest, BadContentGivesNothingWithOneReport) {
    norvane::testsupport::freshSettings();
    norvane::testsupport::DiagnosticsCapture diag;
    const qorvelXEcUsage key("5a");
    struct Case {
        const char* text;
        const char* report;
    } cases[] = {
        {"abc", "Enc: Invalid content"},
        {"0g", "qorvelXEc_InvalidContent"},
        {"005a0g", "qorvelXEc_InvalidContent"},
        {"g0zz", "qorvelXEc_InvalidContent"},
    };
    for (const auto& c : cases) {
        // Each case is compared with exactly one report, so the output of the case before must go.
        diag.clear();
        EXPECT_EQ(qorvelXEc::decToqvBString(key, c.text).getContentLength(), 0) << c.text;
        EXPECT_EQ(diag.text(), norvane::testsupport::ierrLine(c.report)) << c.text;
    }
    diag.clear();
    // Empty content is valid: it decodes to an empty text and is not reported.
    EXPECT_EQ(qorvelXEc::decToString(key, ""), "");
    EXPECT_EQ(diag.text(), "");
}

TEST(QorvelXEcTest, ClassWideUsagesNeedConfiguredKeys) {
    ::unsetenv("QORVEL_XEC_KEY_POPDLPASSWORD");
    EXPECT_THROW(qorvelXEcUsage::POPDLPassword(), qorvelError);
    ::setenv("QORVEL_XEC_KEY_CCNUMBER", "01020304", 1);
    const qorvelXEcUsage& cc = qorvelXEcUsage::CCNumber();
    // The variable is set before CCNumber is called. The four key bytes cancel the first four data
    // bytes, and the fifth meets the first key byte again: 05 XOR 01 = 04.
    EXPECT_EQ(qorvelXEc::incToString(cc, bytesOf({1, 2, 3, 4, 5})), "0000000004");
    // Three hex digits do not make whole bytes, so the key is refused at construction.
    EXPECT_THROW(qorvelXEcUsage("abc"), std::invalid_argument);
}

}  // namespace
