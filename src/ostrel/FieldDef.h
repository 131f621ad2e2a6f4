#pragma once

#include <cstdint>
#include <string>

#include "ostrel/Field.h"
#include "ostrel/Node.h"
#include "ostrel/Type.h"

namespace norvane::ostrel {

// One tag of a node class's schema; owned by the class's prototype, shared by its instances.
// The constructor registers the definition with the prototype ("Duplicate tag" on a repeat).
class FieldDef {
public:
    class Bool;
    class Int8;
    class UInt8;
    class Int16;
    class UInt16;
    class Int32;
    class UInt32;
    class Int64;
    class UInt64;
    class Float;
    class Double;
    class String;
    class ByteArr;
    class TStamp;
    class node;

    FieldDef(Node::Prototype& prototype, const Type& fieldType, int64_t fieldTag);
    FieldDef(const FieldDef&) = delete;
    FieldDef& operator=(const FieldDef&) = delete;
    virtual ~FieldDef() = default;

    virtual FieldDef& mandatory() {
        mandatoryField = true;
        return *this;
    }
    // Creates the node's field value for this definition and adds it to the node's field table.
    virtual Field& instance(Node& node) const = 0;

    const int64_t tag;
    const std::string name;  // the tag in decimal
    Node::Prototype& nodePrototype;
    const Type& type;
    bool mandatoryField = false;
};

#define NV_OSTREL_FIELDDEF_KIND(Kind)                                             \
    class FieldDef::Kind : public FieldDef {                                      \
    public:                                                                       \
        Kind(Node::Prototype& prototype, int64_t fieldTag)                        \
            : FieldDef(prototype, Type::Kind, fieldTag) {}                        \
        Kind(Node::Prototype& prototype, const Type& fieldType, int64_t fieldTag) \
            : FieldDef(prototype, fieldType, fieldTag) {}                         \
        Field::Kind& instance(Node& node) const override;                         \
    };
NV_OSTREL_FIELDDEF_KIND(Bool)
NV_OSTREL_FIELDDEF_KIND(Int8)
NV_OSTREL_FIELDDEF_KIND(UInt8)
NV_OSTREL_FIELDDEF_KIND(Int16)
NV_OSTREL_FIELDDEF_KIND(UInt16)
NV_OSTREL_FIELDDEF_KIND(Int32)
NV_OSTREL_FIELDDEF_KIND(UInt32)
NV_OSTREL_FIELDDEF_KIND(Int64)
NV_OSTREL_FIELDDEF_KIND(UInt64)
NV_OSTREL_FIELDDEF_KIND(Float)
NV_OSTREL_FIELDDEF_KIND(Double)
NV_OSTREL_FIELDDEF_KIND(String)
NV_OSTREL_FIELDDEF_KIND(ByteArr)
NV_OSTREL_FIELDDEF_KIND(TStamp)
#undef NV_OSTREL_FIELDDEF_KIND

// A nested node of class cls.
class FieldDef::node : public FieldDef {
public:
    node(Node::Prototype& prototype, int64_t fieldTag, NodeClass nodeClass)
        : FieldDef(prototype, Type::node, fieldTag), cls(nodeClass) {}
    node(Node::Prototype& prototype, const Type& fieldType, int64_t fieldTag, NodeClass nodeClass)
        : FieldDef(prototype, fieldType, fieldTag), cls(nodeClass) {}
    Field::node& instance(Node& owner) const override;

    const NodeClass cls;
};

// Inline so that a node's constructor builds its fields in place without calls.
#define NV_OSTREL_INSTANCE(Kind)                                     \
    inline Field::Kind& FieldDef::Kind::instance(Node& node) const { \
        return node.ostrelFields.emplace<Field::Kind>(*this, node);  \
    }
NV_OSTREL_INSTANCE(Bool)
NV_OSTREL_INSTANCE(Int8)
NV_OSTREL_INSTANCE(UInt8)
NV_OSTREL_INSTANCE(Int16)
NV_OSTREL_INSTANCE(UInt16)
NV_OSTREL_INSTANCE(Int32)
NV_OSTREL_INSTANCE(UInt32)
NV_OSTREL_INSTANCE(Int64)
NV_OSTREL_INSTANCE(UInt64)
NV_OSTREL_INSTANCE(Float)
NV_OSTREL_INSTANCE(Double)
NV_OSTREL_INSTANCE(String)
NV_OSTREL_INSTANCE(ByteArr)
NV_OSTREL_INSTANCE(TStamp)
#undef NV_OSTREL_INSTANCE

inline Field::node& FieldDef::node::instance(Node& owner) const {
    return owner.ostrelFields.emplace<Field::node>(*this, owner, cls);
}

}  // namespace norvane::ostrel
