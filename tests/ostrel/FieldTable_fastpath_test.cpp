// Edge cases of a node's field table: fields and table past the node's own storage, more fields
// than marks for plain kinds, tags out of order, replaced fields, and fields added from outside.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SampleNodes.h"
#include "commons/qvLifetime.h"
#include "ostrel/OstrelDecoder.h"
#include "support/HexBytes.h"

using namespace norvane::ostrel;
using norvane::testsupport::hexOf;
using norvane::testsupport::InnerNode;

namespace {

// id 90: two byte fields defined first under high tags, then many integers under 1..70.
class WideNode : public Node {
public:
    static constexpr int kInts = 70;
    struct Prototype : Node::Prototype {
        FieldDef::String text{*this, 100};
        FieldDef::ByteArr bytes{*this, 101};
        std::vector<std::unique_ptr<FieldDef::Int64>> ints;
        Prototype() {
            setTag(90);
            for (int i = 1; i <= kInts; ++i)
                ints.push_back(std::make_unique<FieldDef::Int64>(*this, i));
        }
    };
    static const Prototype& P() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }
    WideNode() {
        ostrelSetPrototype(P());
        text = &P().text.instance(*this);
        bytes = &P().bytes.instance(*this);
        for (const auto& def : P().ints)
            ints.push_back(&def->instance(*this));
    }
    Field::String* text = nullptr;
    Field::ByteArr* bytes = nullptr;
    std::vector<Field::Int64*> ints;
};

// Definitions of tags InnerNode does not have.
struct Extra : Node::Prototype {
    std::vector<std::unique_ptr<FieldDef::String>> texts;
    Extra() {
        for (int i = 3; i <= 12; ++i)
            texts.push_back(std::make_unique<FieldDef::String>(*this, i));
    }
};

}  // namespace

TEST(FieldTableFastPath, WideNodeKeepsOrderAndRoundTrips) {
    WideNode n;
    ASSERT_EQ(n.ostrelFields.fields().size(), 72u);
    EXPECT_EQ(n.ostrelFields.fields()[0].first, 100);
    EXPECT_EQ(n.ostrelFields.fields()[71].first, 70);
    EXPECT_EQ(n.ostrelFields.getFieldByTag(70), n.ints[69]);
    EXPECT_EQ(n.ostrelFields.getFieldByTag(101), n.bytes);
    EXPECT_EQ(n.ostrelFields.getFieldByTag(71), nullptr);

    n.text->set(std::string(300, 'q'));
    n.bytes->set(std::vector<uint8_t>(200, 7));
    for (int i = 0; i < WideNode::kInts; ++i)
        n.ints[i]->set(int64_t{i} * 1000003 - 5);
    // A second field under a tag past the first 64 entries takes the first one's place.
    Field::Int64& second = WideNode::P().ints[68]->instance(n);
    EXPECT_EQ(n.ostrelFields.fields().size(), 72u);
    EXPECT_EQ(n.ostrelFields.fields()[70].second, &second);
    second.set(std::nullopt);
    const auto bytes = n.toBytes();

    auto back = Node::fromBytes_Node<WideNode>(bytes);
    EXPECT_EQ(back->text->get(), std::string(300, 'q'));
    EXPECT_EQ(back->bytes->get(), std::vector<uint8_t>(200, 7));
    for (int i = 0; i < WideNode::kInts; ++i) {
        if (i == 68) {
            EXPECT_TRUE(back->ints[i]->isPresent());
            EXPECT_TRUE(back->ints[i]->isNull());
        } else {
            EXPECT_EQ(back->ints[i]->get(), int64_t{i} * 1000003 - 5) << i;
        }
    }
    EXPECT_EQ(hexOf(back->toBytes()), hexOf(bytes));
}

TEST(FieldTableFastPath, FieldsAddedBeyondTheDefinitionsGrowTheTable) {
    static const qorvel::commons::qvProcessLifetime<const Extra> extra;
    auto build = [](InnerNode& n) {
        for (const auto& def : extra->texts)
            n.ostrelFields.add(std::make_unique<Field::String>(*def, n));
    };
    InnerNode n;
    build(n);
    ASSERT_EQ(n.ostrelFields.fields().size(), 12u);
    n.text.set("a");
    n.number.set(-2);
    for (size_t i = 0; i < 10; ++i) {
        auto* f = dynamic_cast<Field::String*>(n.ostrelFields.fields()[i + 2].second);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(n.ostrelFields.fields()[i + 2].first, static_cast<int64_t>(i + 3));
        f->set(std::string(i + 1, static_cast<char>('b' + i)));
    }
    // A replacement from outside under a tag defined by the node.
    auto& number =
        n.ostrelFields.add(std::make_unique<Field::Int32>(InnerNode::staticPrototype().number, n));
    number.set(9);
    EXPECT_EQ(n.ostrelFields.fields()[1].second, &number);
    const auto bytes = n.toBytes();

    InnerNode back;
    build(back);
    OstrelDecoder decoder(bytes);
    back.readFrom(decoder, 7);
    EXPECT_EQ(back.text.get(), "a");
    EXPECT_EQ(back.number.get(), 9);
    EXPECT_EQ(hexOf(back.toBytes()), hexOf(bytes));
}
