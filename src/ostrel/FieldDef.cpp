#include "ostrel/FieldDef.h"

#include <memory>

namespace norvane::ostrel {

FieldDef::FieldDef(Node::Prototype& prototype, const Type& fieldType, int64_t fieldTag)
    : tag(fieldTag), name(std::to_string(fieldTag)), nodePrototype(prototype), type(fieldType) {
  prototype.addDef(*this);
}

#define NV_OSTREL_INSTANCE(Kind)                                       \
  Field::Kind& FieldDef::Kind::instance(Node& node) const {            \
    return node.ostrelFields.emplace<Field::Kind>(*this, node);            \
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

Field::node& FieldDef::node::instance(Node& owner) const {
  return owner.ostrelFields.emplace<Field::node>(*this, owner, cls);
}

}  // namespace norvane::ostrel
