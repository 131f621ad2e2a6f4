/*
 * Defines two node classes that share one pattern: a nested prototype describes the fields and
 * their numbers, and each object keeps references to the field instances made from it. The
 * prototype is built once, on first use, and serves all objects of its class. Construction sets
 * the node's prototype first and then asks each definition for its instance, so the order of the
 * members matters.
 */
#pragma once

// Node classes used by the codec tests and the fuzz target.
#include "commons/qvLifetime.h"
#include "ostrel/FieldDef.h"
#include "ostrel/Node.h"

namespace norvane::testsupport {

using namespace norvane::ostrel;

// id 7: a text and a number.
class InnerNode : public Node {
public:
    // Each definition receives the prototype it belongs to and its field number; the body sets the
    // node's tag once they all exist.
    struct Prototype : Node::Prototype {
        FieldDef::String text{*this, 1};
        FieldDef::Int32 number{*this, 2};
        Prototype() { setTag(7); }
    };
    // A function-local static: built on the first call, once even when several threads call
    // together.
    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }
    // Members are initialized in the order of their declaration, not of this list. bind() works
    // here because text is declared first.
    InnerNode()
        : Node(),
          text(bind().text.instance(*this)),
          number(staticPrototype().number.instance(*this)) {}

    Field::String& text;
    Field::Int32& number;

private:
    // Returns the prototype so that setting it can be part of the first member's initializer,
    // ahead of every instance() call.
    const Prototype& bind() {
        ostrelSetPrototype(staticPrototype());
        return staticPrototype();
    }
};

// id 61: one field of every kind.
class AllKinds : public Node {
public:
    struct Prototype : Node::Prototype {
        FieldDef::Bool flag{*this, 1};
        FieldDef::Int8 i8{*this, 2};
        FieldDef::UInt8 u8{*this, 3};
        FieldDef::Int16 i16{*this, 4};
        FieldDef::UInt16 u16{*this, 5};
        FieldDef::Int32 i32{*this, 6};
        FieldDef::UInt32 u32{*this, 7};
        FieldDef::Int64 i64{*this, 8};
        FieldDef::UInt64 u64{*this, 9};
        FieldDef::Float f32{*this, 10};
        FieldDef::Double f64{*this, 11};
        FieldDef::String text{*this, 12};
        FieldDef::ByteArr bytes{*this, 13};
        FieldDef::TStamp when{*this, 14};
        // The one definition that also needs a class: it names InnerNode as the node type the
        // field holds.
        FieldDef::node inner{*this, 15, NodeClass::of<InnerNode>()};
        Prototype() { setTag(61); }
    };
    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }
    // Only flag goes through bind(); the later members use P(), which does not set the prototype
    // again.
    AllKinds()
        : flag(bind().flag.instance(*this)),
          i8(P().i8.instance(*this)),
          u8(P().u8.instance(*this)),
          i16(P().i16.instance(*this)),
          u16(P().u16.instance(*this)),
          i32(P().i32.instance(*this)),
          u32(P().u32.instance(*this)),
          i64(P().i64.instance(*this)),
          u64(P().u64.instance(*this)),
          f32(P().f32.instance(*this)),
          f64(P().f64.instance(*this)),
          text(P().text.instance(*this)),
          bytes(P().bytes.instance(*this)),
          when(P().when.instance(*this)),
          inner(P().inner.instance(*this)) {}

    // Must stay the first member: a field declared above it would call instance() before the
    // prototype is set.
    Field::Bool& flag;
    Field::Int8& i8;
    Field::UInt8& u8;
    Field::Int16& i16;
    Field::UInt16& u16;
    Field::Int32& i32;
    Field::UInt32& u32;
    Field::Int64& i64;
    Field::UInt64& u64;
    Field::Float& f32;
    Field::Double& f64;
    Field::String& text;
    Field::ByteArr& bytes;
    Field::TStamp& when;
    Field::node& inner;

private:
    static const Prototype& P() { return staticPrototype(); }
    const Prototype& bind() {
        ostrelSetPrototype(staticPrototype());
        return staticPrototype();
    }
};

}  // namespace norvane::testsupport
