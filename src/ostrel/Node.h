#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/FieldFactory.h"
#include "ostrel/NodeBase.h"

namespace norvane::ostrel {

class FieldDef;
class Node;
class OstrelDecoder;
class OstrelEncoder;

// The node class to create when decoding: a factory.
struct NodeClass {
    std::shared_ptr<Node> (*create)() = nullptr;

    template <class T>
    static NodeClass of() {
        return NodeClass{[]() -> std::shared_ptr<Node> { return std::make_shared<T>(); }};
    }
};

// Base of every message object: one element of code 24 whose content is its fields' elements.
// A node is bound to its class's prototype and owns one field value per definition; fields refer
// back to it, so nodes are neither copied nor moved.
class Node : public NodeBase {
public:
    class Prototype;

    Node() : ostrelFields(*this) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node() override = default;

    // Writes the node as one element with the given tag.
    virtual void encode(OstrelEncoder& encoder, int64_t tag, Node& parent);
    // The node as a complete top-level element tagged with its prototype's nodeTag.
    virtual std::vector<uint8_t> toBytes();
    // Reads elements until the decoder is empty.
    virtual void readFrom(OstrelDecoder& decoder);
    // Reads one top-level element that must be a node with tag id.
    virtual void readFrom(OstrelDecoder& decoder, int64_t id);
    // Skips the value of an element whose tag this node does not define.
    virtual void unknownField(OstrelDecoder& decoder, int64_t tag, int32_t type);
    // Text form; node classes give their own.
    virtual std::string toString() const;

    // A new instance of the class, read from bytes holding its top-level element.
    static std::shared_ptr<Node> fromBytes_Node(NodeClass cls, std::span<const uint8_t> bytes);
    template <class T>
    static std::shared_ptr<T> fromBytes_Node(std::span<const uint8_t> bytes) {
        return std::static_pointer_cast<T>(fromBytes_Node(NodeClass::of<T>(), bytes));
    }

    const Prototype* ostrelPrototype = nullptr;
    FieldFactory ostrelFields;

protected:
    virtual void ostrelSetPrototype(const Prototype& prototype) { ostrelPrototype = &prototype; }
    virtual void postDecodeHook() {}
    virtual void preEncodeHook() {}
};

// A node class's schema: its id and one field definition per tag, in declaration order.
// Built once, then only read.
class Node::Prototype {
public:
    Prototype() = default;
    Prototype(const Prototype&) = delete;
    Prototype& operator=(const Prototype&) = delete;
    virtual ~Prototype() = default;

    // std::logic_error "Duplicate tag" for a tag already defined.
    virtual void addDef(FieldDef& definition);
    virtual int64_t getTag() const { return nodeTag; }

    std::string nodeName;
    int64_t nodeTag = -1;
    std::vector<std::pair<int64_t, FieldDef*>> fieldDefs;

protected:
    virtual void setTag(int32_t tag) { nodeTag = tag; }
};

}  // namespace norvane::ostrel
