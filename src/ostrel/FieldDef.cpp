/*
 * Sets a definition's tag, name and type before registering it, so addDef sees them filled in.
 */
#include "ostrel/FieldDef.h"

namespace norvane::ostrel {

FieldDef::FieldDef(Node::Prototype& prototype, const Type& fieldType, int64_t fieldTag)
    : tag(fieldTag), name(std::to_string(fieldTag)), nodePrototype(prototype), type(fieldType) {
    // The derived kind is not constructed yet, so addDef must not call instance on it.
    prototype.addDef(*this);
}

}  // namespace norvane::ostrel
