/*
 * Checks the document text format in both directions, from object trees to exact text and from
 * text back to trees or to exact failure messages. A single worked document ties the two together:
 * it is built by hand, written, split into tokens, read and written again. Other cases cover
 * malformed input, null and empty values, the nesting limit on both sides and trees the writer
 * must refuse. Some go through the whole-tree functions, while the cycle case drives the writer
 * helper itself in order to see the text produced before the failure.
 */
#include "commons/vuvi/VuviComn.h"
#include "commons/vuvi/VuviDeserializationException.h"
#include "commons/vuvi/VuviDeserializerHelper.h"
#include "commons/vuvi/VuviObject.h"
#include "commons/vuvi/VuviSerializable.h"
#include "commons/vuvi/VuviSerializerHelper.h"

#include "support/LocaleZone.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qorvel::vuvi;

// Every member is preceded by |, and braces enclose an object. In the texts ~0 stands for ~, ~1
// for | and ~3 for }, so "a~1b~0c" is "a|b~c". A bare ~4 is null, X introduces hex bytes, and the
// | just before the last brace introduces an empty string.
const std::string kWorked = "VUVI1|{|a~1b~0c|-42|~4|X00ab|{|T|~3|1.5000000000}|}";

// Returns the reader's failure message, or "(read)" when the text was accepted, so an unexpected
// success shows up as a mismatch. Exceptions of other types pass through and fail the test.
std::string readFailure(const std::string& text) {
    try {
        (void)VuviComn::deserializeObjectTree(text);
    } catch (const VuviDeserializationException& e) {
        return e.what();
    }
    return "(read)";
}

// Builds a document of empty objects within each other: nested(3) is "VUVI1|{|{|{}}}". The first
// brace takes no | of its own because the header already ends in one, and closing braces need no
// separator.
std::string nested(int levels) {
    std::string s = "VUVI1|";
    for (int i = 0; i < levels; ++i)
        s += i == 0 ? "{" : "|{";
    return s + std::string(static_cast<size_t>(levels), '}');
}

TEST(VuviDocument, WorkedExampleRoundTrips) {
    norvane::testsupport::LocaleZone english("UTC", "en_US");
    auto root = std::make_shared<VuviObject>();
    root->addString("a|b~c");
    root->addInt(-42);
    // The null takes up index 2 and is written as ~4, unlike the empty string added last, which is
    // written as nothing after its |.
    root->addVuvi(nullptr);
    root->addByteArray(std::vector<uint8_t>{0, 171});
    auto child = std::make_shared<VuviObject>();
    root->addVuvi(child);
    child->addBoolean(true);  // filled after adding: the tree holds the child itself
    child->addChar(u'}');
    child->addDouble(1.5);
    root->addString("");
    EXPECT_EQ(VuviComn::serializeObjectTree_Native(root), kWorked);

    // Delimiters come out as tokens of their own, and an empty field gives no token at all: the
    // final "|" is followed directly by "}". An escape such as ~1 stays undecoded at this stage.
    VuviDeserializerHelper tokens(kWorked);
    std::vector<std::string> seen;
    while (auto t = tokens.getNextToken())
        seen.emplace_back(*t);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "VUVI1", "|", "{", "|", "a~1b~0c", "|", "-42", "|", "~4",           "|",
                        "X00ab", "|", "{", "|", "T",       "|", "~3",  "|", "1.5000000000", "}",
                        "|",     "}"}));

    // The document does not record types: each getter converts the stored text to the type it is
    // asked for, so the caller must know what stands at each index. Writing the tree again must
    // reproduce the text exactly.
    const auto read = VuviComn::deserializeObjectTree(kWorked);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->size(), 6);
    EXPECT_EQ(*read->getString(0), "a|b~c");
    EXPECT_EQ(read->getInt(1), -42);
    EXPECT_FALSE(read->getString(2));
    EXPECT_EQ(*read->getByteArray(3), (std::vector<uint8_t>{0, 171}));
    const auto c = read->getVuviObject(4);
    EXPECT_TRUE(c->getBoolean(0));
    EXPECT_EQ(c->getChar(1), u'}');
    EXPECT_EQ(c->getDouble(2), 1.5);
    EXPECT_EQ(*read->getString(5), "");
    EXPECT_EQ(VuviComn::serializeObjectTree_Native(read), kWorked);
}

TEST(VuviDocument, ReaderFailures) {
    // The messages tell text that ends too early ("VUVI1") from a wrong character in the same
    // place ("VUVI1{}"). After the header's |, another delimiter counts as an empty value, so
    // "VUVI1||" and "VUVI1|}" fail as value roots. Once a member or a nested object has ended,
    // only | or } may follow.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Null string - not an argo data"},
        {"VUVI2|{}", "Invalid Vuvi version number"},
        {"VUVI1", "Did not find | at beginning of field; data ended abruptly"},
        {"VUVI1{}", "Did not find | at field"},
        {"VUVI1|", "Did not find data after |"},
        {"VUVI1|{", "Did not find data after {"},
        {"VUVI1|{|a", "Did not find data after {"},
        {"VUVI1|{|", "Did not find data after |"},
        {"VUVI1|x", "Root object was a value; not supported"},
        {"VUVI1||", "Root object was a value; not supported"},
        {"VUVI1|}", "Root object was a value; not supported"},
        {"VUVI1|{x}", "Found invalid character x after {"},
        {"VUVI1|{|a|{}b}", "Found invalid character b after {"},
        {"VUVI1|{{}}", "Found invalid character { after {"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(readFailure(text), message) << text;
}

TEST(VuviDocument, ReaderShapes) {
    // A null is the one root that is not an object and is still accepted; both writers turn a null
    // root into the same text.
    EXPECT_EQ(VuviComn::deserializeObjectTree("VUVI1|~4"), nullptr);
    EXPECT_EQ(VuviComn::serializeObjectTree_Native(nullptr), "VUVI1|~4");
    EXPECT_EQ(VuviComn::serializeObjectTree_Foreign(nullptr), "VUVI1|~4");
    // The header is read in either case but written in capitals.
    for (const char* text : {"VUVI1|{}", "vuvi1|{}"}) {
        const auto o = VuviComn::deserializeObjectTree(text);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->size(), 0);
        EXPECT_EQ(VuviComn::serializeObjectTree_Native(o), "VUVI1|{}");
    }
    struct Shape {
        const char* text;
        std::vector<std::optional<std::string>> values;
    };
    // Text after the root's closing brace is ignored. A | with nothing behind it is an empty
    // string, so "{|}" holds one entry where "{}" holds none. Blanks, tabs and line ends belong to
    // the value.
    const Shape shapes[] = {
        {"VUVI1|{|a}rest", {"a"}},       {"VUVI1|{||a}", {"", "a"}},
        {"VUVI1|{|a|}", {"a", ""}},      {"VUVI1|{|}", {""}},
        {"VUVI1|{|~4}", {std::nullopt}}, {"VUVI1|{| a\tb\r\n}", {" a\tb\r\n"}},
    };
    for (const auto& s : shapes) {
        const auto o = VuviComn::deserializeObjectTree(s.text);
        // The size is asserted first, so that the loop below does not ask for an index the object
        // lacks.
        ASSERT_EQ(o->size(), static_cast<int32_t>(s.values.size())) << s.text;
        for (size_t i = 0; i < s.values.size(); ++i)
            EXPECT_EQ(o->getString(static_cast<int32_t>(i)), s.values[i]) << s.text;
    }
}

// A VuviValue added directly is written as it stands, without escaping. Its "|" therefore becomes
// a separator, and the two entries written read back as three: "a", "b" and null. Callers must
// encode such text themselves.
TEST(VuviDocument, ValueTextsAreWrittenUnchanged) {
    auto root = std::make_shared<VuviObject>();
    root->addVuvi(std::make_shared<VuviValue>(std::string("a|b")));
    root->addVuvi(std::make_shared<VuviValue>());
    const std::string doc = VuviComn::serializeObjectTree_Native(root);
    EXPECT_EQ(doc, "VUVI1|{|a|b|~4}");
    EXPECT_EQ(VuviComn::deserializeObjectTree(doc)->size(), 3);
}

TEST(VuviDocument, NestingIsBounded) {
    // The limit is inclusive: a document with exactly this many objects inside each other is read,
    // and one more fails.
    const int limit = VuviComn::MAX_NESTING_DEPTH;
    EXPECT_NE(VuviComn::deserializeObjectTree(nested(limit)), nullptr);
    EXPECT_EQ(readFailure(nested(limit + 1)), "Objects nested deeper than 1000 levels");
    // Far deeper than any stack would take by recursion.
    EXPECT_EQ(readFailure(nested(200000)), "Objects nested deeper than 1000 levels");

    auto root = std::make_shared<VuviObject>();
    auto at = root;
    // Counting starts at 1 because the root is itself a level. When the loop ends, at is the
    // innermost object, so adding one child to it exceeds the limit.
    for (int i = 1; i < limit; ++i) {
        auto next = std::make_shared<VuviObject>();
        at->addVuvi(next);
        at = next;
    }
    EXPECT_EQ(VuviComn::serializeObjectTree_Native(root), nested(limit));
    at->addVuvi(std::make_shared<VuviObject>());
    EXPECT_THROW((void)VuviComn::serializeObjectTree_Native(root), std::runtime_error);
}

TEST(VuviDocument, ObjectWithinItselfFailsInTheWriter) {
#if defined(__SANITIZE_ADDRESS__)
    // The cycle keeps its shared pointers alive for ever; the leak is the point of the case.
    __lsan_disable();
#endif
    auto root = std::make_shared<VuviObject>();
    auto child = std::make_shared<VuviObject>();
    root->addVuvi(child);
    child->addInt(1);
    // Closes the cycle: root holds child, and child holds root as its second entry.
    child->addVuvi(root);
#if defined(__SANITIZE_ADDRESS__)
    // Leak checking is switched on again before the writer runs, so only what was allocated for
    // the cycle is exempt.
    __lsan_enable();
#endif
    // The helper is driven by hand, header first, because its partial text has to be readable
    // after the exception.
    VuviSerializerHelper writer;
    writer.addHeader();
    try {
        root->doVuviSerialize(writer);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Found an argo object within itself during serialization.");
    }
    // The separator for the child's second entry is already written when root is met again, hence
    // the trailing |.
    EXPECT_EQ(writer.getString(), "VUVI1|{|{|1|");
}

TEST(VuviDocument, ForeignEntriesAndSerializables) {
    // An entry type that is neither an object nor a value. addVuvi takes it, and the refusal comes
    // only when the tree is written.
    struct Foreign : VuviAnyData {};
    auto root = std::make_shared<VuviObject>();
    root->addInt(3);
    root->addVuvi(std::make_shared<Foreign>());
    try {
        (void)VuviComn::serializeObjectTree_Native(root);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Found a non-argo object within an argo object during serialization.");
    }

    // Writes itself through the helper instead of building a tree. The add calls bring their own
    // separators, while a nested object has to be enclosed in memberStart and memberEnd. Null
    // arguments become ~4, and text and characters are escaped: "{x}" becomes "~2x~3".
    struct Point : VuviSerializable {
        void doVuviSerialize(VuviSerializerHelper& w) override {
            w.objectStart();
            w.addShort(-3);
            w.addString(std::nullopt);
            w.addString("{x}");
            w.addByteArray(std::vector<uint8_t>{1});
            w.addChar(u'|');
            w.addLong(5);
            w.addByte(-1);
            w.addBoolean(false);
            w.addVuviValue(nullptr);
            w.memberStart();
            w.objectStart();
            w.objectEnd();
            w.memberEnd();
            w.objectEnd();
        }
    } point;
    EXPECT_EQ(VuviComn::serializeObjectTree_Foreign(&point),
              "VUVI1|{|-3|~4|~2x~3|X01|~1|5|-1|F|~4|{}}");
}

}  // namespace
