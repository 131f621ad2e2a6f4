/*
 * Checks how registered classes list and read their members, and how object graphs survive the
 * trip to bytes and back. Class descriptions are built once in function-local statics and stay in
 * a registry that the whole process shares, so a lookup by name works after the class's own
 * accessor has run. The reflection tests query those descriptions directly. The serialization
 * tests pass objects through a serialize and deserialize pair; when the stream is bad the result
 * is empty and the reason is read from the captured diagnostics, which some tests clear before the
 * next expected failure.
 */
#include "commons/qorvelComn_Reflection.h"

#include "ReflectionFixtures.h"
#include "commons/qorvelSettings.h"
#include "support/DiagnosticsCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qc = qorvel::commons::qorvelComn;
using namespace norvane::testsupport;
using qorvel::commons::qvField;
using qorvel::commons::qvMethod;
using qorvel::commons::qvText;

namespace {

// A declares public p and private q, public m and n; B extends A with private r, public s and
// its own m.
const qvClass& classA() {
    // Building the same name twice throws, so the description is kept in a static and further
    // calls return the same reference.
    static const qvClass& c =
        qvClass::Builder("test.A")
            .field("p", qvClass::intType(), mod::Public)
            .field("q", qvClass::intType(), mod::Private)
            .method("m", qvClass::voidType(), {}, mod::Public)
            .method("n", qvClass::intType(), {&qvClass::longType()}, mod::Public)
            .method("hidden", qvClass::voidType(), {}, mod::Private)
            .build();
    return c;
}

const qvClass& classB() {
    static const qvClass& c =
        qvClass::Builder("test.B")
            .extends(classA())
            .field("r", qvClass::intType(), mod::Private)
            .field("s", qvClass::textClass(), mod::Public)
            .method("m", qvClass::voidType(), {}, mod::Public)
            .method("own", qvClass::voidType(), {}, mod::Private | mod::Static)
            .build();
    return c;
}

// Fields read by name: ReadDerived extends ReadBase, hides its count with a long one and takes a
// public title from an interface that registers no member for it.
struct ReadBase : qvObject {
    int32_t count = 0;
    int32_t secret = 0;
    std::optional<std::string> label;
    static const qvClass& klass() {
        static const qvClass& c =
            qvClass::Builder("test.ReadBase")
                .field("count", qvClass::intType(), mod::Public, &ReadBase::count)
                .field("secret", qvClass::intType(), mod::Private, &ReadBase::secret)
                .field("label", qvClass::textClass(), mod::Public, &ReadBase::label)
                .build();
        return c;
    }
    const qvClass& getClass() const override { return klass(); }
};

const qvClass& namedInterface() {
    // Without a member pointer title can be looked up but not read: isReadable() is false and
    // get() throws.
    static const qvClass& c = qvClass::Builder("test.ReadNamed")
                                  .asInterface()
                                  .field("title", qvClass::textClass(), mod::Public)
                                  .build();
    return c;
}

struct ReadDerived : ReadBase {
    // Hides the base member but does not replace it, so an object carries both counts and the
    // declaring class of the qvField decides which is read.
    int64_t count = 0;
    static const qvClass& klass() {
        static const qvClass& c =
            qvClass::Builder("test.ReadDerived")
                .extends(ReadBase::klass())
                .implements(namedInterface())
                .field("count", qvClass::longType(), mod::Public, &ReadDerived::count)
                .build();
        return c;
    }
    const qvClass& getClass() const override { return klass(); }
};

// Prefixes the declaring class, which tells a redeclared member from the inherited one, and keeps
// the order of the list.
std::vector<std::string> names(const std::vector<const qvField*>& fields) {
    std::vector<std::string> out;
    for (const qvField* f : fields)
        out.push_back(f->declaringClass->getName() + "." + f->name);
    return out;
}

std::vector<std::string> names(const std::vector<const qvMethod*>& methods) {
    std::vector<std::string> out;
    for (const qvMethod* m : methods)
        out.push_back(m->declaringClass->getName() + "." + m->name);
    return out;
}

class Serialization : public ::testing::Test {
protected:
    void SetUp() override { qorvel::commons::qorvelSettings::initByApp(false, std::nullopt); }
    DiagnosticsCapture capture;
};

}  // namespace

TEST(Reflection, DeclaredMembersThenInheritedPublicOnes) {
    EXPECT_EQ(names(qc::getReflectionDeclaredAndPrivateFieldsOfClass(classB())),
              (std::vector<std::string>{"test.B.r", "test.B.s", "test.A.p"}));
    // A.m is missing because B redeclares it with the same parameters, and A.hidden because it is
    // private; the public methods of Object close the list.
    EXPECT_EQ(names(qc::getReflectionDeclaredAndPrivateMethodsOfClass(classB())),
              (std::vector<std::string>{"test.B.m", "test.B.own", "test.A.n", "Object.equals",
                                        "Object.hashCode", "Object.toString"}));
    EXPECT_EQ(names(qc::getReflectionDeclaredAndPrivateFieldsOfClass(classA())),
              (std::vector<std::string>{"test.A.p", "test.A.q"}));
    EXPECT_EQ(qvClass::forName("test.B"), &classB());
    EXPECT_EQ(qvClass::forName("test.NeverRegistered"), nullptr);
    EXPECT_THROW(qvClass::Builder("test.A").build(), std::logic_error);
}

TEST(Reflection, PublicFieldsReadByName) {
    ReadDerived d;
    d.count = 7;
    d.ReadBase::count = 3;
    const qvClass& derived = ReadDerived::klass();
    const qvField* own = derived.getField("count");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->declaringClass, &derived);
    EXPECT_EQ(std::get<int64_t>(own->get(d)), 7);
    EXPECT_EQ(std::get<int32_t>(ReadBase::klass().getField("count")->get(d)), 3);  // the hidden one
    const qvField* label = derived.getField("label");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(label->get(d)));
    d.label = "x";
    EXPECT_EQ(std::get<std::string>(label->get(d)), "x");
    const qvField* title = derived.getField("title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->declaringClass, &namedInterface());
    EXPECT_FALSE(title->isReadable());
    EXPECT_THROW(title->get(d), std::logic_error);
    // secret is private, so getField() does not find it even on the class that declares it.
    for (const char* absent : {"secret", "nosuch", ""}) {
        EXPECT_EQ(derived.getField(absent), nullptr) << absent;
        EXPECT_EQ(ReadBase::klass().getField(absent), nullptr) << absent;
    }
    // A GraphNode is not a ReadBase, so get() rejects the object instead of applying the member
    // pointer to it.
    EXPECT_THROW(label->get(GraphNode()), qorvel::commons::qvClassCastError);
}

TEST(Reflection, VersionIdentifiers) {
    EXPECT_EQ(qc::getUIDForClassObject(Holder::klass()), std::optional<int64_t>(42));
    EXPECT_EQ(qc::getUIDForSerializableObject(Holder()), std::optional<int64_t>(42));
    EXPECT_EQ(qc::getUIDForClassObject(Unwritable::klass()), std::nullopt);
    // GraphNode sets no identifier, so one is computed; the test compares the two lookups and
    // fixes no number.
    auto computed = qc::getUIDForClassObject(GraphNode::klass());
    ASSERT_TRUE(computed.has_value());
    EXPECT_EQ(qc::getUIDForSerializableObject(GraphNode()), computed);
}

TEST_F(Serialization, TextWithPrefixRoundTrips) {
    auto bytes = qc::serializeObjectIntoByteArray(std::make_shared<qvText>("hello"), 4);
    ASSERT_TRUE(bytes.has_value());
    // Ten bytes are the 4 zeros of the requested prefix plus the 6-byte stream header.
    EXPECT_EQ(std::vector<uint8_t>(bytes->begin(), bytes->begin() + 10),
              (std::vector<uint8_t>{0, 0, 0, 0, 'Q', 'V', 'O', 'S', 0, 1}));
    auto plain = qc::serializeObjectIntoByteArray(std::make_shared<qvText>("hello"), 0);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(std::vector<uint8_t>(bytes->begin() + 4, bytes->end()), *plain);
    auto back = std::dynamic_pointer_cast<qvText>(
        qc::deserializeObjectFromByteArray(*bytes, 4, static_cast<int32_t>(bytes->size()) - 4));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value(), "hello");
    EXPECT_EQ(capture.text(), "");
    // Reading from 0 meets the prefix zeros where the header should stand, which counts as a
    // corrupted stream: null plus a report, no exception to the caller.
    EXPECT_EQ(qc::deserializeObjectFromByteArray(*bytes, 0, static_cast<int32_t>(bytes->size())),
              nullptr);
    EXPECT_NE(capture.text().find(
                  "] INTERNALERROR:IO Exception\nqorvel::commons::StreamCorruptedException\n"),
              std::string::npos)
        << capture.text();
    capture.clear();
    // An offset at the end of the array leaves no bytes for the 10 asked for; this is an input
    // error that gets reported, while the negative offset below throws at the caller.
    EXPECT_EQ(qc::deserializeObjectFromByteArray(*bytes, static_cast<int32_t>(bytes->size()), 10),
              nullptr);
    EXPECT_NE(capture.text().find("INTERNALERROR:IO Exception"), std::string::npos);
    EXPECT_THROW(qc::deserializeObjectFromByteArray(*bytes, -1, 3), std::out_of_range);
}

TEST_F(Serialization, SharedAndCyclicReferencesComeBack) {
    auto a = std::make_shared<GraphNode>();
    auto b = std::make_shared<GraphNode>();
    auto c = std::make_shared<GraphNode>();
    a->number = 1, a->name = "a", b->number = 2, b->name = "b", c->number = -3,
    c->name = "\xc3\xa9";
    a->links = {b, c, b};  // b shared
    b->links = {a};        // cycle
    c->links = {c, nullptr};
    auto bytes = qc::serializeObjectIntoByteArray(a, 0);
    ASSERT_TRUE(bytes);
    auto back = std::dynamic_pointer_cast<GraphNode>(
        qc::deserializeObjectFromByteArray(*bytes, 0, static_cast<int32_t>(bytes->size())));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->links.size(), 3u);
    EXPECT_EQ(back->name, "a");
    // Pointer equality matters here: b was linked twice and must come back as one object, and its
    // link must lead to the returned root, not to a copy.
    EXPECT_EQ(back->links[0], back->links[2]);
    EXPECT_EQ(back->links[0]->links[0], back);
    EXPECT_EQ(back->links[1]->number, -3);
    EXPECT_EQ(back->links[1]->name, "\xc3\xa9");
    EXPECT_EQ(back->links[1]->links[0], back->links[1]);
    EXPECT_EQ(back->links[1]->links[1], nullptr);
    // Nodes own each other through shared_ptr, so the cycles a-b and c-c would keep both graphs
    // alive after the test unless their links are cleared.
    dropGraph(back);
    dropGraph(a);
    EXPECT_EQ(capture.text(), "");
}

TEST_F(Serialization, UnserializableMembersAndUnknownClasses) {
    auto h = std::make_shared<Holder>();
    h->held = std::make_shared<Unwritable>();
    EXPECT_EQ(qc::serializeObjectIntoByteArray(h, 2), std::nullopt);
    EXPECT_EQ(
        capture.text().rfind(std::string("[") + kFixedStamp +
                                 "] INTERNALERROR:IOException "
                                 "\nqorvel::commons::NotSerializableException\ntest.Unwritable\n",
                             0),
        0u)
        << capture.text();
    capture.clear();
    // A class name that is not registered is never built.
    h->held = std::make_shared<qvText>("x");
    auto bytes = *qc::serializeObjectIntoByteArray(h, 0);
    const std::string name = "test.Holder";
    // The class name stands in the stream as plain characters. Index 5 is the H after "test.", and
    // replacing one letter keeps the name's length, so the bytes after it keep their places.
    auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    *(at + 5) = 'X';  // "test.Xolder"
    EXPECT_EQ(qc::deserializeObjectFromByteArray(bytes, 0, static_cast<int32_t>(bytes.size())),
              nullptr);
    EXPECT_NE(
        capture.text().find("IO Exception\nqorvel::commons::ClassNotFoundException\ntest.Xolder"),
        std::string::npos)
        << capture.text();
}

TEST_F(Serialization, TruncatedAlteredAndDeepInputNeverCrashes) {
    auto root = std::make_shared<GraphNode>();
    root->name = "root";
    for (int i = 0; i < 5; ++i) {
        auto n = std::make_shared<GraphNode>();
        n->number = i;
        n->links = {root};
        root->links.push_back(n);
    }
    const auto bytes = *qc::serializeObjectIntoByteArray(root, 0);
    dropGraph(root);
    // Cuts run from the empty input to one byte short of the full stream, and none of them may
    // yield a partial graph.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        EXPECT_EQ(qc::deserializeObjectFromByteArray(bytes, 0, static_cast<int32_t>(cut)), nullptr)
            << cut;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        for (uint8_t v : {uint8_t{0x00}, uint8_t{0x71}, uint8_t{0xFF}}) {
            // An altered byte may still give a readable graph, for example when it already had the
            // value v, so no particular result is required; a graph that does come back has its
            // cycles cut.
            auto altered = bytes;
            altered[i] = v;
            auto o = std::dynamic_pointer_cast<GraphNode>(qc::deserializeObjectFromByteArray(
                altered, 0, static_cast<int32_t>(altered.size())));
            if (o)
                dropGraph(o);
        }
    }
    // Nesting beyond the cap is refused, not followed.
    std::vector<uint8_t> deep = {'Q', 'V', 'O', 'S', 0, 1};
    auto holder = *qc::serializeObjectIntoByteArray(std::make_shared<Holder>(), 0);
    // Skips the 6-byte header, which deep already has, and the last byte, the null for held, so
    // that another object can follow in that place.
    const std::vector<uint8_t> first(holder.begin() + 6,
                                     holder.end() - 1);  // object + class, no null
    deep.insert(deep.end(), first.begin(), first.end());
    // Each round adds 6 bytes that put one more holder inside the previous one: 5000 levels in
    // 30,000 bytes.
    for (int i = 0; i < 5000; ++i) {
        const uint8_t again[] = {0x73, 0x71, 0, 0, 0, 0};
        deep.insert(deep.end(), std::begin(again), std::end(again));
    }
    deep.push_back(0x70);
    // The altered streams above may have left reports of their own; without clearing, the search
    // below could match one of them.
    capture.clear();
    EXPECT_EQ(qc::deserializeObjectFromByteArray(deep, 0, static_cast<int32_t>(deep.size())),
              nullptr);
    // Null alone would also fit a corrupt stream; the text shows that the depth cap ended the
    // read.
    EXPECT_NE(capture.text().find("nested too deeply"), std::string::npos);
}
