/*
 * Pins the node wire format byte for byte: sample nodes are filled, encoded and compared with
 * literal hex, and hex is decoded into nodes whose fields are then read. An element is a tag
 * varint, a kind code and a payload; a whole node is such an element too, with code 24 and a
 * length. contentOf strips that outer header after encoding, while frame and decodeContent add it
 * before decoding, so the field tables hold bare elements. Refused input has to surface as
 * DecodeException. The corpus test needs NV_SOURCE_DIR in the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "SampleNodes.h"
#include "commons/qvLifetime.h"
#include "ostrel/DecodeException.h"
#include "ostrel/FieldNotPresentError.h"
#include "ostrel/OstrelDecoder.h"
#include "ostrel/OstrelEncoder.h"
#include "ostrel/ValueOutOfBoundsError.h"
#include "support/HexBytes.h"
#include "utils/BYTES.h"

using namespace norvane::ostrel;
using norvane::testsupport::AllKinds;
using norvane::testsupport::hexOf;
using norvane::testsupport::hx;
using norvane::testsupport::InnerNode;

namespace {

// id 61 with a text at tag 1.
class Hello : public Node {
public:
    // A definition registers itself with the prototype passed as *this while the prototype is
    // being constructed, so member order is definition order.
    struct Prototype : Node::Prototype {
        FieldDef::String text{*this, 1};
        Prototype() { setTag(61); }
    };
    // One prototype serves all Hello nodes. Fields refer to their definitions by address, so it
    // has to outlive every node made from it.
    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }
    Hello() : text(bind()) {}
    Field::String& text;

private:
    // Runs inside the member initializer because text is a reference and has to be bound there;
    // the constructor body would be too late.
    Field::String& bind() {
        ostrelSetPrototype(staticPrototype());
        return staticPrototype().text.instance(*this);
    }
};

// id 5, no fields.
class Empty : public Node {
public:
    struct Prototype : Node::Prototype {
        Prototype() { setTag(5); }
    };
    Empty() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        ostrelSetPrototype(*p);
    }
};

// Fields declared in the order 3, 1, 2.
class Shuffled : public Node {
public:
    struct Prototype : Node::Prototype {
        FieldDef::Int32 c{*this, 3};
        FieldDef::Int32 a{*this, 1};
        // Names its type explicitly. Type::Int has the same value as Type::Int32, so b is written
        // with code 0c like its neighbours.
        FieldDef::Int32 b{*this, Type::Int, 2};
        Prototype() { setTag(9); }
    };
    static const Prototype& P() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }
    // Initializers run in member order c, a, b, which matches the definitions, so tags 3, 1, 2 are
    // also the order on the wire.
    Shuffled() : c(P().c.instance(*this)), a(P().a.instance(*this)), b(P().b.instance(*this)) {
        ostrelSetPrototype(P());
    }
    Field::Int32& c;
    Field::Int32& a;
    Field::Int32& b;
};

// A node 61 frame around the given content.
std::vector<uint8_t> frame(const std::vector<uint8_t>& content) {
    OstrelEncoder e;
    // 61 and 24 become the header bytes 3d 18. The content goes in raw, so it may be malformed
    // while the frame around it stays correct.
    OstrelEncoder::LengthWrappedTag t(&e, 61, 24);
    e.writeRawBytes(content);
    // The length is known only now, so the tag must be closed before the bytes are taken. The
    // single content byte 06 gives 3d 18 01 06.
    t.close();
    return e.toBytes();
}

// Content bytes of an AllKinds node after filling it.
std::string contentOf(const std::function<void(AllKinds&)>& fill) {
    AllKinds n;
    fill(n);
    auto bytes = n.toBytes();
    norvane::utils::ByteArrayDataReader r(bytes);
    // These are EXPECT checks because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns a string.
    EXPECT_EQ(r.readVarLongLE(), 61);
    EXPECT_EQ(r.readVarIntLE(), 24);
    int32_t length = r.readVarIntLE();
    EXPECT_EQ(length, r.size() - r.getPos());
    return hexOf(r.readBytes(r.size() - r.getPos()));
}

// Since the frame is correct, a DecodeException from here is due to the content; it passes through
// to the caller.
std::shared_ptr<AllKinds> decodeContent(const char* content) {
    return Node::fromBytes_Node<AllKinds>(frame(hx(content)));
}

// The message of the DecodeException that decoding raises, or "<ok>".
std::string decodeError(const char* content) {
    // Only DecodeException is turned into text; another exception type escapes and fails the test.
    // The "<ok>" marker keeps success apart from the refusals whose message is empty.
    try {
        decodeContent(content);
    } catch (const DecodeException& e) {
        return e.what();
    }
    return "<ok>";
}

}  // namespace

// The signed 16, 32 and 64 bit kinds are zigzag varints: -64 becomes 127, one byte 7f, while 64
// becomes 128 and needs 80 01. INT64_MIN becomes UINT64_MAX, so its row has the same payload as
// the u64 row and differs only in tag and code. Unsigned kinds and times are plain varints, 300
// being ac 02; 8 bit kinds are one raw byte, and floats are little-endian.
TEST(OstrelFieldEncoding, ElementPerKind) {
    struct Case {
        std::function<void(AllKinds&)> fill;
        const char* element;
    } cases[] = {
        {[](AllKinds& n) { n.flag.set(true); }, "01 01 01"},
        {[](AllKinds& n) { n.flag.set(false); }, "01 01 00"},
        {[](AllKinds& n) { n.i8.set(-1); }, "02 08 ff"},
        {[](AllKinds& n) { n.u8.set(255); }, "03 09 ff"},
        {[](AllKinds& n) { n.i16.set(-2); }, "04 0a 03"},
        {[](AllKinds& n) { n.u16.set(300); }, "05 0b ac 02"},
        {[](AllKinds& n) { n.i32.set(-64); }, "06 0c 7f"},
        {[](AllKinds& n) { n.i32.set(64); }, "06 0c 80 01"},
        {[](AllKinds& n) { n.u32.set(4294967295LL); }, "07 0d ff ff ff ff 0f"},
        {[](AllKinds& n) { n.i64.set(INT64_MIN); }, "08 0e ff ff ff ff ff ff ff ff ff 01"},
        {[](AllKinds& n) { n.u64.set(UINT64_MAX); }, "09 0f ff ff ff ff ff ff ff ff ff 01"},
        {[](AllKinds& n) { n.f32.set(1.0f); }, "0a 10 00 00 80 3f"},
        {[](AllKinds& n) { n.f64.set(1.0); }, "0b 11 00 00 00 00 00 00 f0 3f"},
        {[](AllKinds& n) { n.text.set("hi"); }, "0c 14 02 68 69"},
        {[](AllKinds& n) {
             // The literal is split before "e" because a hex escape takes every hex digit that
             // follows, so \x9f and e would merge into one escape. The length 07 counts UTF-8
             // bytes, not the five characters.
             n.text.set(
                 "Gr\xc3\xbc\xc3\x9f"
                 "e");
         },
         "0c 14 07 47 72 c3 bc c3 9f 65"},
        {[](AllKinds& n) { n.bytes.set(std::vector<uint8_t>{}); }, "0d 15 00"},
        {[](AllKinds& n) { n.bytes.set(hx("01 02")); }, "0d 15 02 01 02"},
        {[](AllKinds& n) { n.when.set(1000); }, "0e 16 e8 07"},
        {[](AllKinds& n) {
             // As a field, the inner node goes under the field's tag 0f in place of its own tag 7.
             // Its length 04 covers the one text element 01 14 01 78.
             auto in = std::make_shared<InnerNode>();
             in->text.set("x");
             n.inner.set(in);
         },
         "0f 18 04 01 14 01 78"},
        // Nulls: tag, 0, the field's own code.
        {[](AllKinds& n) { n.flag.set(std::nullopt); }, "01 00 01"},
        {[](AllKinds& n) { n.i32.set(std::nullopt); }, "06 00 0c"},
        {[](AllKinds& n) { n.u32.set(std::nullopt); }, "07 00 0d"},
        {[](AllKinds& n) { n.u64.set(std::nullopt); }, "09 00 0f"},
        {[](AllKinds& n) { n.text.set(std::nullopt); }, "0c 00 14"},
        {[](AllKinds& n) { n.bytes.set(std::nullopt); }, "0d 00 15"},
        {[](AllKinds& n) { n.when.set(std::nullopt); }, "0e 00 16"},
        {[](AllKinds& n) { n.inner.set(nullptr); }, "0f 00 18"},
        // Absent fields write nothing; present ones go in declaration order.
        {[](AllKinds&) {}, ""},
        {[](AllKinds& n) {
             // The later field is set first, so the order of the set calls cannot be what puts
             // flag in front.
             n.when.set(1);
             n.flag.set(true);
         },
         "01 01 01 0e 16 01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(contentOf(c.fill), c.element);
}

// The payload is read by the rules of the code on the wire, not those of the field: for i16, ff is
// -1 under code 08 but 255 under 09. The time field takes its varint raw even under code 0e, so 05
// reads as 5, where an i64 field would undo the zigzag and get -3. In the row for repeated tags,
// 02 and 04 are the zigzag forms of 1 and 2.
TEST(OstrelFieldDecoding, AcceptedCodesNullsAndWidening) {
    struct Case {
        const char* element;
        std::function<std::optional<std::string>(AllKinds&)> read;
        const char* text;
    } cases[] = {
        {"01 01 01", [](AllKinds& n) { return n.flag.getString(); }, "true"},
        {"02 08 80", [](AllKinds& n) { return n.i8.getString(); }, "-128"},
        {"03 09 ff", [](AllKinds& n) { return n.u8.getString(); }, "255"},
        {"04 08 ff", [](AllKinds& n) { return n.i16.getString(); }, "-1"},
        {"04 09 ff", [](AllKinds& n) { return n.i16.getString(); }, "255"},
        {"05 09 ff", [](AllKinds& n) { return n.u16.getString(); }, "255"},
        {"06 0b ff ff 03", [](AllKinds& n) { return n.i32.getString(); }, "65535"},
        {"06 0a 03", [](AllKinds& n) { return n.i32.getString(); }, "-2"},
        {"07 09 ff", [](AllKinds& n) { return n.u32.getString(); }, "255"},
        {"07 0d ff ff ff ff 0f", [](AllKinds& n) { return n.u32.getString(); }, "4294967295"},
        {"08 08 ff", [](AllKinds& n) { return n.i64.getString(); }, "-1"},
        {"08 0d ff ff ff ff 0f", [](AllKinds& n) { return n.i64.getString(); }, "4294967295"},
        {"09 0f ff ff ff ff ff ff ff ff ff 01", [](AllKinds& n) { return n.u64.getString(); },
         "18446744073709551615"},
        {"09 0b 05", [](AllKinds& n) { return n.u64.getString(); }, "5"},
        {"0a 10 00 00 c0 3f", [](AllKinds& n) { return n.f32.getString(); }, "1.5"},
        {"0b 11 00 00 00 00 00 00 04 40", [](AllKinds& n) { return n.f64.getString(); }, "2.5"},
        {"0c 14 02 c3 28", [](AllKinds& n) { return n.text.getString(); }, "\xef\xbf\xbd("},
        {"0d 15 02 01 02", [](AllKinds& n) { return n.bytes.debugDump(); },
         "Byte array of length 2"},
        {"0e 16 e8 07", [](AllKinds& n) { return n.when.getString(); }, "1970-01-01T00:00:01.000Z"},
        {"0e 0e 05", [](AllKinds& n) { return std::to_string(*n.when.get()); }, "5"},
        {"0e 01 01", [](AllKinds& n) { return std::to_string(*n.when.get()); }, "1"},
        {"0e 0f ff ff ff ff ff ff ff ff ff 01",
         [](AllKinds& n) { return std::to_string(*n.when.get()); }, "-1"},
        {"0f 18 07 01 14 01 78 02 0c 02",
         [](AllKinds& n) { return n.inner.getAs<InnerNode>()->text.getString(); }, "x"},
        {"0f 18 00", [](AllKinds& n) { return n.inner.debugDump(); },
         "DebugDump of node is currently not supported."},
        // Nulls declared with an accepted code.
        {"01 00 01", [](AllKinds& n) { return n.flag.getString(); }, "null"},
        {"04 00 08", [](AllKinds& n) { return n.i16.getString(); }, "null"},
        {"06 00 08", [](AllKinds& n) { return n.i32.getString(); }, "null"},
        {"08 00 08", [](AllKinds& n) { return n.i64.getString(); }, "null"},
        {"0c 00 14", [](AllKinds& n) { return n.text.getString().value_or("<null>"); }, "<null>"},
        {"0e 00 16", [](AllKinds& n) { return n.when.debugDump(); }, "Is null"},
        {"0f 00 18", [](AllKinds& n) { return n.inner.getString(); }, "null"},
        // The last of two elements with the same tag wins.
        {"06 0c 02 06 0c 04", [](AllKinds& n) { return n.i32.getString(); }, "2"},
    };
    for (const auto& c : cases) {
        auto n = decodeContent(c.element);
        // An unexpected nullopt turns into a marker and shows up as a mismatch with its element.
        // The null text row maps nullopt itself, since a text field gives nullopt for null where
        // the integer fields give the word "null".
        EXPECT_EQ(c.read(*n).value_or("<nullopt>"), c.text) << c.element;
    }
}

// Widening has limits: a code whose values might not fit is refused, such as u16 into i16 or i64
// into i32. Nulls are checked separately and fail with "Bad encoding" even in fields that convert
// values: the time field reads a value under code 0e but refuses a null declared with it. Lengths
// are signed 32 bit, so ff ff ff ff 0f is -1 and 80 80 80 80 08 is INT32_MIN. A varint of six
// bytes is too long for an i32.
TEST(OstrelFieldDecoding, RefusalsAreDecodeExceptions) {
    struct Case {
        const char* element;
        const char* message;
    } cases[] = {
        {"01 0c 00", "Bad encoding"},
        {"01 01 02", "Invalid value"},  // outside input: not a programming error
        {"01 00 0c", "Bad encoding"},
        {"02 09 01", "Bad encoding"},
        {"03 0a 01", "Bad encoding"},
        {"04 0b 01", "cannot convert types"},
        {"05 00 08", "Bad encoding"},
        {"05 0a 01", "cannot convert types"},
        {"06 0e 01", "cannot convert types"},
        {"07 0c 02", "cannot convert types"},
        {"08 0f 01", "cannot convert types"},
        {"09 0e 01", "cannot convert types"},
        {"0a 11 00 00 00 00 00 00 00 00", "Bad encoding"},
        {"0b 10 00 00 00 00", "Bad encoding"},
        {"0c 15 00", "Bad encoding"},
        {"0d 14 00", "cannot convert types"},
        {"0d 00 14", "Bad encoding"},
        {"0e 14 01 41", "cannot convert types"},  // lengths are not times
        {"0e 18 00", "cannot convert types"},
        {"0e 08 01", "cannot convert types"},
        {"0e 10 00 00 00 00", "cannot convert types"},
        {"0e 15 00", "cannot convert types"},
        {"0e 00 0e", "Bad encoding"},
        {"0f 14 00", "Bad encoding"},
        {"0f 00 14", "Bad encoding"},
        {"0f 18 03 01 14 05", ""},  // inner text longer than the inner node
        // Short data, overlong varints, bad counts: empty message.
        {"0c 14 05 41", ""},
        {"0c 14 ff ff ff ff 0f 41", ""},
        {"0d 15 ff ff ff ff 0f", ""},
        {"0d 15 80 80 80 80 08", ""},
        {"06 0c 80 80 80 80 80 01", ""},
        {"0a 10 00 00", ""},
        {"02 08", ""},
        {"0f 18 09 01", ""},
        {"06", ""},
        {"80", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeError(c.element), c.message) << c.element;

    // A field that fails keeps its previous state.
    AllKinds n;
    // The field needs a value first, since get() on an absent field throws. Code 0e is then
    // refused for i32, and 7 must survive.
    n.i32.set(7);
    auto bad = hx("06 0e 01");
    OstrelDecoder d(bad);
    EXPECT_THROW(n.readFrom(d), DecodeException);
    EXPECT_EQ(n.i32.get(), 7);
}

TEST(OstrelFieldState, PresenceRangesAndCopies) {
    AllKinds n;
    // A field is absent, null or holds a value. isPresent is true for the last two and isSet only
    // for a value, while isNull has no answer for an absent field and throws.
    EXPECT_FALSE(n.i32.isSet());
    EXPECT_FALSE(n.i32.isPresent());
    EXPECT_THROW(n.i32.isNull(), FieldNotPresentError);
    EXPECT_THROW(n.i32.get(), FieldNotPresentError);
    EXPECT_THROW(n.i32.getString(), FieldNotPresentError);
    EXPECT_THROW(n.inner.get(), FieldNotPresentError);
    try {
        n.text.get();
    } catch (const FieldNotPresentError& e) {
        EXPECT_STREQ(e.what(), "Reading a field that isn't present");
    }
    EXPECT_EQ(n.flag.getString(), "null");  // booleans do not check presence
    // An absent text gives nullopt here, although its get() throws.
    EXPECT_FALSE(n.text.getString().has_value());
    EXPECT_EQ(n.i32.debugDump(), "Not present");
    n.i32.set(std::nullopt);
    EXPECT_TRUE(n.i32.isPresent());
    EXPECT_FALSE(n.i32.isSet());
    EXPECT_TRUE(n.i32.isNull());
    EXPECT_EQ(n.i32.debugDump(), "Is null");
    n.i32.set(-5);
    EXPECT_EQ(n.i32.debugDump(), "-5");
    EXPECT_EQ(n.flag.debugDump(), "Not present");

    // The setters take a wider signed type than they store, so values such as -1 and 4294967296
    // arrive intact and can be refused instead of wrapping.
    struct Range {
        std::function<void(int64_t)> set;
        int64_t bad;
    } ranges[] = {
        {[&](int64_t v) { n.u32.set(v); }, -1},    {[&](int64_t v) { n.u32.set(v); }, 4294967296LL},
        {[&](int64_t v) { n.u16.set(v); }, 65536}, {[&](int64_t v) { n.u8.set(v); }, 256},
        {[&](int64_t v) { n.u8.set(v); }, -1},
    };
    // These are the outermost values still accepted. They also give the fields a known state, so
    // the checks after the loop can show that a refused set changes nothing.
    n.u32.set(4294967295LL);
    n.u16.set(65535);
    n.u8.set(0);
    for (const auto& r : ranges) {
        try {
            r.set(r.bad);
            ADD_FAILURE() << r.bad;
        } catch (const ValueOutOfBoundsError& e) {
            EXPECT_EQ(std::string(e.what()), "Value out of bounds (" + std::to_string(r.bad) + ")");
        }
    }
    EXPECT_EQ(n.u32.get(), 4294967295LL);  // unchanged
    EXPECT_EQ(n.u16.get(), 65535);
    EXPECT_EQ(n.u8.get(), 0);
    // Null has no magnitude to check, so it passes even for an unsigned field.
    EXPECT_TRUE(n.u8.rangeCheck(std::nullopt));

    // The field must keep its own copy: changing the vector after set must not reach it.
    std::vector<uint8_t> source = hx("01 02");
    n.bytes.set(source);
    source[0] = 9;
    EXPECT_EQ(hexOf(*n.bytes.get()), "01 02");
    // An empty array is a value of its own, distinct from null.
    n.bytes.set(std::vector<uint8_t>{});
    ASSERT_TRUE(n.bytes.get().has_value());
    EXPECT_TRUE(n.bytes.get()->empty());

    // Definitions.
    EXPECT_EQ(AllKinds::staticPrototype().when.name, "14");
    // The type's value is the code on the wire: 22 is the 16 after tag 0e in the tables above, and
    // 21 is the 15 of byte arrays.
    EXPECT_EQ(AllKinds::staticPrototype().when.type.value, 22);
    EXPECT_FALSE(AllKinds::staticPrototype().when.mandatoryField);
    EXPECT_EQ(&n.when.fieldDef, &AllKinds::staticPrototype().when);
    EXPECT_EQ(Type::Int.value, Type::Int32.value);
    EXPECT_EQ(Type::Long.value, 14);
    EXPECT_EQ(Type::ByteArr.value, 21);
}

TEST(OstrelNode, GoldenEncodings) {
    Empty empty;
    EXPECT_EQ(hexOf(empty.toBytes()), "05 18 00");

    Hello hello;
    hello.text.set("hi");
    // 3d is tag 61, 18 is code 24, and 05 counts the bytes of the text element after it.
    EXPECT_EQ(hexOf(hello.toBytes()), "3d 18 05 01 14 02 68 69");

    Shuffled s;
    s.a.set(1);
    s.b.set(2);
    s.c.set(3);
    // Three elements of three bytes make the length 09; the values 3, 1, 2 appear zigzagged as 06,
    // 02, 04.
    EXPECT_EQ(hexOf(s.toBytes()), "09 18 09 03 0c 06 01 0c 02 02 0c 04");

    AllKinds outer;
    auto inner = std::make_shared<InnerNode>();
    inner->number.set(1);
    outer.inner.set(inner);
    outer.flag.set(true);
    // The length 09 is three bytes for the flag and six for the inner element, whose own header is
    // counted too.
    EXPECT_EQ(hexOf(outer.toBytes()), "3d 18 09 01 01 01 0f 18 03 02 0c 02");

    // A prototype that never set its tag writes -1 as ten bytes.
    struct Untagged : Node {
        Node::Prototype proto;
        Untagged() { ostrelSetPrototype(proto); }
    } untagged;
    // As a 64 bit pattern -1 has all bits set. Nine groups of seven carry 63 of them, and the
    // tenth byte, 01, carries the last.
    EXPECT_EQ(hexOf(untagged.toBytes()), "ff ff ff ff ff ff ff ff ff 01 18 00");
}

TEST(OstrelNode, TopLevelDecoding) {
    // The length 05 ends the node before ff ff. Read as a further element, those two bytes would
    // be a tag cut short and decoding would throw.
    auto hello = Node::fromBytes_Node<Hello>(hx("3d 18 05 01 14 02 68 69 ff ff"));
    EXPECT_EQ(hello->text.get(), "hi");

    // Each row breaks one part of the valid frame 05 18 00: the code, the tag, a length past the
    // end, a length of -1, or a header cut short. Only the wrong code gets a message with text.
    struct Case {
        const char* bytes;
        const char* message;
    } cases[] = {
        {"05 14 00", "bad object type 20 expecting 24"},
        {"06 18 00", ""},
        {"05 18 01", ""},
        {"05 18 ff ff ff ff 0f", ""},
        {"05", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        try {
            Node::fromBytes_Node<Empty>(hx(c.bytes));
            ADD_FAILURE() << c.bytes;
        } catch (const DecodeException& e) {
            EXPECT_STREQ(e.what(), c.message) << c.bytes;
        }
    }
    // The unbroken frame decodes, so the refusals above come from the bytes that were changed.
    EXPECT_NO_THROW(Node::fromBytes_Node<Empty>(hx("05 18 00")));
}

// Tags 99 (63 hex) and -1 are not among the 15 of AllKinds, so only the code tells how far to
// skip. Code 08 takes one byte, 13 takes two, 10 four and 11 eight, 0e and 16 take a varint, and
// 14, 15, 17 and 18 a length with that many bytes. Codes 05 and 1e, which no field here uses, are
// skipped by their length as well.
TEST(OstrelNode, UnknownElementsAreSkipped) {
    const char* skipped[] = {
        "63 01 01",
        "63 00 0c",
        "63 16 80 80 01",
        "63 0e ff ff ff ff ff ff ff ff ff 01",
        "63 08 ff",
        "63 12 ff",
        "63 13 aa bb",
        "63 10 aa bb cc dd",
        "63 11 01 02 03 04 05 06 07 08",
        "63 14 03 aa bb cc",
        "63 15 00",
        "63 17 02 aa bb",
        "63 18 03 01 01 01",
        "63 05 02 aa bb",
        "63 1e 01 aa",
        "ff ff ff ff ff ff ff ff ff 01 14 01 aa",
    };
    for (const char* element : skipped) {
        // A known text follows the skipped element. If the skip stopped a byte early or late,
        // decoding would go on from the wrong place and the text would not come out as "A".
        std::string content = std::string(element) + " 0c 14 01 41";
        auto n = decodeContent(content.c_str());
        EXPECT_EQ(n->text.get(), "A") << element;
    }
    // Lengths that are negative or run past the node.
    const char* malformed[] = {
        "63 14 05 aa", "63 14 ff ff ff ff 0f", "63 15 80 80 80 80 08 aa", "63 11 aa", "63 13 aa",
        "63 16 80",
    };
    // Skipping must check its bounds as reading does: an unknown element cut short is refused, not
    // passed over.
    for (const char* element : malformed)
        EXPECT_EQ(decodeError(element), "") << element;
}

TEST(OstrelNode, PrototypeRules) {
    // Prototype mistakes raise logic_error, not DecodeException, since they lie in the program and
    // not in its input.
    struct Dup : Node::Prototype {
        FieldDef::Int32 a{*this, 1};
    } dup;
    try {
        FieldDef::String again(dup, 1);
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Duplicate tag");
    }
    // The refused definition left no trace, so the first one under tag 1 is still the only entry.
    EXPECT_EQ(dup.fieldDefs.size(), 1u);
    EXPECT_EQ(dup.getTag(), -1);
    EXPECT_TRUE(dup.nodeName.empty());

    AllKinds n;
    EXPECT_EQ(n.ostrelFields.getFieldByTag(100), nullptr);
    EXPECT_EQ(n.ostrelFields.getFieldByTag(6), &n.i32);
    EXPECT_EQ(n.ostrelFields.getFieldByTag(1), &n.flag);
    EXPECT_EQ(n.ostrelFields.fields().size(), 15u);

    // A second field under a tag replaces the first but keeps its place.
    Field::Int32& second = AllKinds::staticPrototype().i32.instance(n);
    EXPECT_EQ(n.ostrelFields.fields().size(), 15u);
    // Tag 6 is the sixth definition, hence index 5. The table now points to the new field, while
    // n.i32 still refers to the first one.
    EXPECT_EQ(n.ostrelFields.fields()[5].second, &second);
    second.set(3);
    n.i32.set(9);
    EXPECT_EQ(contentOf([](AllKinds& k) { k.i32.set(3); }), "06 0c 06");
}

TEST(OstrelNode, SeedCorpusFramesDecodeAsIntended) {
    const char* root = std::getenv("NV_SOURCE_DIR");
    // Stops here when the variable is unset, because building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(root, nullptr);
    for (const char* name : {"all_kinds", "nulls", "widening", "unknown_tags", "nested", "hello"}) {
        auto bytes = norvane::utils::BYTES::fromFile(std::string(root) +
                                                     "/fuzz/ostrel_node/corpus/" + name + ".bin");
        // Hello and AllKinds share node tag 61, so the header cannot tell them apart, but tag 1 is
        // a text in one and a boolean in the other. The hello file therefore needs its own type.
        if (std::string(name) == "hello") {
            EXPECT_NO_THROW(Node::fromBytes_Node<Hello>(bytes));
            continue;
        }
        // Declared outside the macro so it can be used afterwards; it stays null if decoding
        // throws, which the next condition checks.
        std::shared_ptr<AllKinds> n;
        EXPECT_NO_THROW(n = Node::fromBytes_Node<AllKinds>(bytes)) << name;
        std::string k(name);
        // The widening and unknown_tags files are only required to decode; their bytes are not
        // compared.
        if (n && (k == "all_kinds" || k == "nulls" || k == "nested")) {
            EXPECT_EQ(n->toBytes(), bytes) << name;  // re-encodes byte for byte
        }
    }
}
