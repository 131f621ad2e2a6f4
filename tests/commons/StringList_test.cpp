/*
 * Checks an ordered list of text entries: how it is filled, split, joined, searched, edited and
 * stored as lines in a file. Most tests build a list with of(), apply one operation and compare
 * the whole content through entries(). Entries may be absent, yet item() shows them as empty text,
 * so only asArrayList() tells the two apart. Several operations add to what is already there
 * instead of replacing it, which is why some lists start with a marker entry.
 */
#include "support/TempDir.h"

#include "commons/StringList.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace qorvel::commons;

namespace {

StringList of(std::initializer_list<const char*> entries) {
    StringList l;
    for (const char* e : entries)
        l.add(std::string(e));
    return l;
}

// Reads through item(), so an absent entry arrives here as "" and a comparison cannot tell it from
// an empty one.
std::vector<std::string> entries(const StringList& l) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < l.count(); ++i)
        out.push_back(l.item(i));
    return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(StringList, AbsentEntriesReadAsEmpty) {
    StringList l;
    // add() turns an absent value into empty text, while setSize() pads with entries that are
    // really absent. Hence slot 0 has a value below and slot 1 has none.
    l.add(std::nullopt);
    l.setSize(3);
    EXPECT_EQ(entries(l), V({"", "", ""}));
    EXPECT_FALSE(l.asArrayList()[1].has_value());
    EXPECT_TRUE(l.asArrayList()[0].has_value());
    // Joining treats absent entries as empty text: three entries give two separators and nothing
    // else.
    l.setAt(std::nullopt, 0);
    EXPECT_EQ(l.asStringWithSeparator(","), ",,");
    l.setSize(1);
    EXPECT_EQ(l.count(), 1);
}

TEST(StringList, Tokenizing) {
    struct Case {
        std::string text;
        std::string delimiters;
        bool returnDelimiters;
        V expected;
    };
    // Neighbouring delimiters produce no empty tokens, so ";;;" yields nothing. When delimiters
    // are returned, each is a token of its own: "x;;y;" gives five entries.
    const Case cases[] = {
        {"  a\tb\r\n c  ", " \t\n\r\f", false, {"a", "b", "c"}},
        {"x;;y;", ";", true, {"x", ";", ";", "y", ";"}},
        {"a,,b", ",", true, {"a", ",", ",", "b"}},
        {";;;", ";", false, {}},
        {"", ";", false, {}},
        {"k\xc3\xa9v\xc3\xa9w", "\xc3\xa9", false, {"k", "v", "w"}},
    };
    for (const auto& c : cases) {
        StringList l;
        l.addAfterTokenizing(c.text, c.delimiters, c.returnDelimiters);
        EXPECT_EQ(entries(l), c.expected) << c.text;
    }
    // Without a delimiter argument, space, tab, CR, LF and form feed all split. With delimiters
    // given but no flag, they are dropped from the result.
    StringList d;
    d.addAfterTokenizing("  a\tb\r\n c\f d ");
    EXPECT_EQ(entries(d), V({"a", "b", "c", "d"}));
    StringList e;
    e.addAfterTokenizing("a b,c", ",");
    EXPECT_EQ(entries(e), V({"a b", "c"}));
}

TEST(StringList, SplittingAndJoining) {
    struct Case {
        std::string text;
        V expected;
    };
    // Only the pair CR LF separates here; a lone CR or LF stays inside the entry. Empty pieces at
    // the end are dropped but those at the start or in the middle are kept. Empty text still gives
    // one empty entry, whereas a lone separator gives none.
    const Case cases[] = {
        {"", {""}},           {"a\r\n\r\nb\r\n\r\n", {"a", "", "b"}},
        {"\r\na", {"", "a"}}, {"a\nb\rc", {"a\nb\rc"}},
        {"\r\n", {}},
    };
    for (const auto& c : cases) {
        // The marker entry shows that setText() appends and does not clear the list.
        StringList l = of({"pre"});
        l.setText(c.text);
        V expected = {"pre"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(entries(l), expected);
    }
    EXPECT_EQ(StringList().asString(), "");
    EXPECT_EQ(of({"x", "y"}).asString(), "x\r\ny");
    // One indent level is three spaces, so level 2 puts six before each line. A negative level
    // adds none.
    EXPECT_EQ(of({"x", "y"}).asStringWithIndent(2), "      x\r\n      y");
    EXPECT_EQ(of({"x"}).asStringWithIndent(-1), "x");
    EXPECT_EQ(of({"a", "b", "c"}).asStringWithSeparator(", "), "a, b, c");
}

TEST(StringList, EditingAndSearching) {
    StringList l;
    // With no last line to extend, the text becomes the first entry.
    l.addToLastLine(std::string("x"));
    EXPECT_EQ(entries(l), V({"x"}));
    StringList ab = of({"a", "b"});
    ab.addToLastLine(std::string("x"));
    EXPECT_EQ(entries(ab), V({"a", "bx"}));

    // Adding a list to itself must stop at the entries it had at the start: two become four, with
    // no endless growth. A null list adds nothing.
    ab.addStrings(&ab);
    EXPECT_EQ(entries(ab), V({"a", "bx", "a", "bx"}));
    ab.addStrings(nullptr);
    EXPECT_EQ(ab.count(), 4);

    StringList d = of({"a", "b", "a", "a", "B"});
    // The first occurrence stays in its place and case counts, so "B" survives next to "b".
    d.removeDuplicates();
    EXPECT_EQ(entries(d), V({"a", "b", "B"}));

    // "portal=1" comes first to catch a match on a mere prefix of the name. The value starts after
    // the first "=", so "port=80=x" yields "80=x". The index is an output too, and becomes -1 when
    // the name is missing.
    StringList n = of({"portal=1", "port=80=x"});
    ByRefInt idx;
    EXPECT_EQ(n.getValueForName("port", idx), "80=x");
    EXPECT_EQ(idx.value, 1);
    EXPECT_EQ(of({"a"}).getValueForName("port", idx), "");
    EXPECT_EQ(idx.value, -1);
    StringList v = of({"a=1", "b=3"});
    // A known name is changed in place; an unknown one is appended as a new name=value entry.
    v.setValueForName("a", "2");
    EXPECT_EQ(entries(v), V({"a=2", "b=3"}));
    StringList w = of({"b=3"});
    w.setValueForName("a", "2");
    EXPECT_EQ(entries(w), V({"b=3", "a=2"}));

    StringList f = of({"Alpha", "beta", "\xc3\x89t\xc3\xa9"});
    EXPECT_EQ(f.findCaseSensitive(std::string("beta")), 1);
    EXPECT_EQ(f.findCaseSensitive(std::string("Beta")), -1);
    EXPECT_EQ(f.findCaseSensitive(std::nullopt), -1);
    // Folding covers non-ASCII letters as well, but the whole entry must match: neither "alph" nor
    // "alpha!" finds "Alpha".
    EXPECT_EQ(f.findIgnoreCase(std::string("BETA")), 1);
    EXPECT_EQ(f.findIgnoreCase(std::string("\xc3\xa9T\xc3\x89")), 2);
    EXPECT_EQ(f.findIgnoreCase(std::string("alph")), -1);
    EXPECT_EQ(f.findIgnoreCase(std::string("alpha!")), -1);
    EXPECT_EQ(f.findIgnoreCase(std::nullopt), -1);
    // An ASCII letter against a non-ASCII one of the same case class (KELVIN SIGN, "k").
    EXPECT_EQ(of({"kelvin"})
                  .findIgnoreCase(std::string("\xe2\x84\xaa"
                                              "ELVIN")),
              0);

    // Both ends are inclusive, so 1 to 2 returns two entries. A start after the end gives an empty
    // list, while an end beyond the last entry throws.
    EXPECT_EQ(entries(f.getLines(1, 2)), V({"beta", "\xc3\x89t\xc3\xa9"}));
    EXPECT_EQ(f.getLines(2, 1).count(), 0);
    EXPECT_THROW(f.getLines(1, 3), std::out_of_range);
    EXPECT_THROW(f.item(3), std::out_of_range);
    EXPECT_THROW(f.item(-1), std::out_of_range);
    // setAt() replaces only; an index equal to the count throws and does not append. The count
    // checked below shows that the failed calls changed no size.
    EXPECT_THROW(f.setAt(std::string("x"), 3), std::out_of_range);
    EXPECT_THROW(f.remove(3), std::out_of_range);
    EXPECT_THROW(f.setSize(-1), std::out_of_range);
    EXPECT_EQ(f.count(), 3);
    f.remove(0);
    EXPECT_EQ(entries(f), V({"beta", "\xc3\x89t\xc3\xa9"}));

    // The clone has its own storage, so growing it leaves the source at two entries. assign(),
    // unlike addStrings(), discards the old content.
    StringList c = f.doClone();
    c.add(std::string("more"));
    EXPECT_EQ(f.count(), 2);
    StringList as;
    as.add(std::string("old"));
    as.assign(&f);
    EXPECT_EQ(entries(as), entries(f));
    as.clear();
    EXPECT_EQ(as.count(), 0);
}

TEST(StringList, FilesRoundTrip) {
    norvane::testsupport::TempDir dir;
    std::string path = (dir.path() / "list.txt").string();
    // A line break inside an entry does not survive the file: the four entries saved here come
    // back as five.
    StringList l = of({"one", "", "tw\xc3\xb6", "multi\nline"});
    ByRefString err;
    ASSERT_TRUE(l.saveToFile(path, &err));
    StringList back;
    ASSERT_TRUE(back.loadFromFile(path, &err));
    EXPECT_EQ(entries(back), V({"one", "", "tw\xc3\xb6", "multi", "line"}));
    // The true flag appends to the file. The new entry is the sixth only because the earlier save
    // ended its last line; otherwise "x" would run on from "line".
    ASSERT_TRUE(of({"x"}).saveToFile(path, true, nullptr));
    StringList appended;
    appended.loadFromFile(path, nullptr);
    EXPECT_EQ(appended.count(), 6);
    EXPECT_EQ(appended.item(5), "x");

    // Saving an empty list replaces the old content with a file that has no lines, and loading
    // that adds no entry.
    ASSERT_TRUE(StringList().saveToFile(path, nullptr));
    StringList none;
    ASSERT_TRUE(none.loadFromFile(path, nullptr));
    EXPECT_EQ(none.count(), 0);

    // Unlike setText(), loading splits at a lone CR, a lone LF and CR LF alike. It also appends to
    // the entries already present.
    std::string ends = dir.file("ends.txt", "a\rb\nc\r\n");
    StringList e = of({"kept"});
    ASSERT_TRUE(e.loadFromFile(ends, nullptr));
    EXPECT_EQ(entries(e), V({"kept", "a", "b", "c"}));
    // The byte FF cannot occur in UTF-8; loading replaces it with U+FFFD and does not fail.
    std::string bad = dir.file("bad.txt", "ok\xff\n");
    StringList b;
    ASSERT_TRUE(b.loadFromFile(bad, nullptr));
    EXPECT_EQ(entries(b), V({"ok\xef\xbf\xbd"}));

    std::string missing = (dir.path() / "missing.txt").string();
    StringList m = of({"unchanged"});
    // A failed load returns false and leaves the list alone. The message is the path followed by
    // the system's reason in brackets, and callers may pass null if they do not want it.
    EXPECT_FALSE(m.loadFromFile(missing, &err));
    EXPECT_EQ(entries(m), V({"unchanged"}));
    EXPECT_EQ(*err.value, missing + " (No such file or directory)");
    EXPECT_FALSE(m.loadFromFile(dir.path().string(), nullptr));
    EXPECT_FALSE(m.saveToFile((dir.path() / "no" / "dir.txt").string(), &err));
    EXPECT_NE(err.value->find("dir.txt"), std::string::npos);
}
