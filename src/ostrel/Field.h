/*
 * Defines the values a node holds, each being absent, null or set. Value keeps an optional and a
 * presence flag for the simple kinds, Unsigned adds a range check to set, and a nested node keeps
 * a shared pointer instead. The simple kinds are stamped out by a macro and supply their own
 * decode, encode and valueText. Program code stores through set and reads through get, while the
 * decode methods store without the range check.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel/FieldBase.h"
#include "ostrel/Node.h"
#include "ostrel/NodeBase.h"

namespace norvane::ostrel {

// Declared only, because FieldDef.h includes this header and a reference needs no more.
class FieldDef;

// One field value of a node: absent, present with null, or present with a value.
class Field : public FieldBase {
public:
    template <typename T>
    class Value;
    template <typename T, int64_t Max>
    class Unsigned;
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

    // Both arguments are kept as references, so the definition and the owner must outlive the
    // field.
    Field(const FieldDef& definition, NodeBase& owner) : fieldDef(definition), ownerNode(owner) {}
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    bool isPresent() const override { return present; }
    // Text of the value for messages; "null" for a null value.
    virtual std::optional<std::string> getString() const = 0;
    virtual std::string debugDump() const;

    const FieldDef& fieldDef;
    NodeBase& ownerNode;  // the owning node

protected:
    void checkIfPresentGet() const;
    void checkIfPresentIsNull() const;
    // An integer value of code 8 to 15, as a 64-bit pattern.
    int64_t decodeIntegerValue(OstrelDecoder& decoder, int32_t type) const;
    // Tag, code 0, then the definition's own code.
    void encodeNull(OstrelEncoder& encoder, int64_t tag) const;
    // For code 0: reads the declared code, checks it against own (equal, or widening into it) and
    // returns true; false for any other code.
    bool decodeNull(OstrelDecoder& decoder, int32_t type, int32_t own, bool widening) const;
    [[noreturn]] static void errorBadEncoding();
    [[noreturn]] static void errorInvalidValue();
    [[noreturn]] static void inconvertibleType();
    [[noreturn]] static void valueOutOfBoundsDecode();
    [[noreturn]] static void valueOutOfBoundsSet(const std::string& text);
    // Callers make sure a value is set, as the kinds dereference it without a test.
    virtual std::string valueText() const = 0;

    // Turns true on the first set or successful decode; nothing in this class or its kinds turns
    // it back.
    bool present = false;
};

// A field holding an optional value of type T.
template <typename T>
class Field::Value : public Field {
public:
    using Field::Field;

    // Throws FieldNotPresentError when absent; a present null gives an empty optional. The value
    // is returned as a copy.
    std::optional<T> get() const {
        checkIfPresentGet();
        return value;
    }
    // An empty optional is stored as null, which still makes the field present and so gets it
    // encoded.
    void set(std::optional<T> v) {
        value = std::move(v);
        present = true;
    }
    bool isNull() const override {
        checkIfPresentIsNull();
        return !value.has_value();
    }
    // Unlike isNull, this doesn't throw for an absent field.
    bool isSet() const override { return present && value.has_value(); }
    std::optional<std::string> getString() const override {
        checkIfPresentGet();
        return value ? valueText() : std::string("null");
    }

protected:
    // set is not virtual, so for the Unsigned kinds this calls the plain version and no range
    // check runs; the range is up to each decode method.
    void decoded(std::optional<T> v) { set(std::move(v)); }

    // Empty both for an absent field and for a null one; present tells the two apart.
    std::optional<T> value;
};

// Unsigned kinds: set checks the range first (ValueOutOfBoundsError) and keeps the old state.
template <typename T, int64_t Max>
class Field::Unsigned : public Field::Value<T> {
public:
    using Field::Value<T>::Value;
    // Hides Value::set and takes int64_t, so a number too big for T is caught before the cast. For
    // UInt8, 256 throws, 255 is stored, and an empty optional is stored as null.
    void set(std::optional<int64_t> v) {
        if (!rangeCheck(v))
            Field::valueOutOfBoundsSet(std::to_string(*v));
        Field::Value<T>::set(v ? std::optional<T>(static_cast<T>(*v)) : std::nullopt);
    }
    // Null counts as in range. T must be able to hold Max, hence int16_t for 255 and int32_t for
    // 65535.
    virtual bool rangeCheck(std::optional<int64_t> v) const { return !v || (*v >= 0 && *v <= Max); }
};

// Extra lands in the public part, ahead of the protected valueText.
#define NV_OSTREL_FIELD_KIND(Kind, Base, Extra)                                        \
    class Field::Kind : public Base {                                                  \
    public:                                                                            \
        Kind(const FieldDef& definition, NodeBase& owner) : Base(definition, owner) {} \
        void decode(OstrelDecoder& decoder, Node& parent, int32_t type) override;      \
        void encode(OstrelEncoder& encoder, int64_t tag, Node& parent) override;       \
        Extra                                                                          \
                                                                                       \
            protected : std::string                                                    \
                        valueText() const override;                                    \
    };

#define NV_NO_EXTRA
// Keeps the comma between the template arguments inside parentheses; written out directly it would
// split them into two macro arguments. UInt64 does without Unsigned, whose int64_t parameter
// couldn't carry the upper half of its range.
#define NV_UNSIGNED(T, M) Field::Unsigned<T, M>
#define NV_OWN_GETSTRING std::optional<std::string> getString() const override;
// Booleans: getString does not check presence (absent gives "null").
NV_OSTREL_FIELD_KIND(Bool, Field::Value<bool>, NV_OWN_GETSTRING)
NV_OSTREL_FIELD_KIND(Int8, Field::Value<int8_t>, NV_NO_EXTRA)
NV_OSTREL_FIELD_KIND(UInt8, NV_UNSIGNED(int16_t, 255), NV_NO_EXTRA)
NV_OSTREL_FIELD_KIND(Int16, Field::Value<int16_t>, NV_NO_EXTRA)
NV_OSTREL_FIELD_KIND(UInt16, NV_UNSIGNED(int32_t, 65535), NV_NO_EXTRA)
NV_OSTREL_FIELD_KIND(Int32, Field::Value<int32_t>, NV_NO_EXTRA)
NV_OSTREL_FIELD_KIND(UInt32, NV_UNSIGNED(int64_t, 4294967295LL), NV_NO_EXTRA)
NV_OSTREL_FIELD_KIND(Int64, Field::Value<int64_t>, NV_NO_EXTRA)
NV_OSTREL_FIELD_KIND(UInt64, Field::Value<uint64_t>, NV_NO_EXTRA)
NV_OSTREL_FIELD_KIND(Float, Field::Value<float>, NV_NO_EXTRA)
NV_OSTREL_FIELD_KIND(Double, Field::Value<double>, NV_NO_EXTRA)
// Texts: getString returns the stored value itself (null stays null).
NV_OSTREL_FIELD_KIND(String, Field::Value<std::string>, NV_OWN_GETSTRING)
NV_OSTREL_FIELD_KIND(ByteArr, Field::Value<std::vector<uint8_t>>, NV_NO_EXTRA)
// Milliseconds since the epoch.
NV_OSTREL_FIELD_KIND(TStamp, Field::Value<int64_t>, NV_NO_EXTRA)
#undef NV_OWN_GETSTRING
#undef NV_NO_EXTRA
#undef NV_UNSIGNED
#undef NV_OSTREL_FIELD_KIND

// Kinds holding only a flag and a trivially destructible value.
#define NV_OSTREL_PLAIN(Kind)                                                                      \
    static_assert(std::is_trivially_destructible_v<decltype(std::declval<Field::Kind&>().get())>); \
    template <>                                                                                    \
    inline constexpr bool kPlainField<Field::Kind> = true;
NV_OSTREL_PLAIN(Bool)
NV_OSTREL_PLAIN(Int8)
NV_OSTREL_PLAIN(UInt8)
NV_OSTREL_PLAIN(Int16)
NV_OSTREL_PLAIN(UInt16)
NV_OSTREL_PLAIN(Int32)
NV_OSTREL_PLAIN(UInt32)
NV_OSTREL_PLAIN(Int64)
NV_OSTREL_PLAIN(UInt64)
NV_OSTREL_PLAIN(Float)
NV_OSTREL_PLAIN(Double)
NV_OSTREL_PLAIN(TStamp)
#undef NV_OSTREL_PLAIN

// A nested node of class cls.
class Field::node : public Field {
public:
    node(const FieldDef& definition, NodeBase& owner, NodeClass nodeClass)
        : Field(definition, owner), cls(nodeClass) {}

    // The caller shares the node with the field, so changes made through the pointer show in both.
    std::shared_ptr<Node> get() const {
        checkIfPresentGet();
        return value;
    }
    template <class T>
    std::shared_ptr<T> getAs() const {
        // Gives null both for a null value and for a node of another class; an absent field throws
        // in get.
        return std::dynamic_pointer_cast<T>(get());
    }
    // A null pointer makes the field a present null, which encode writes as such.
    void set(std::shared_ptr<Node> v) {
        value = std::move(v);
        present = true;
    }
    bool isNull() const override {
        checkIfPresentIsNull();
        return value == nullptr;
    }
    bool isSet() const override { return present && value != nullptr; }
    std::optional<std::string> getString() const override;
    std::string debugDump() const override;
    void decode(OstrelDecoder& decoder, Node& parent, int32_t type) override;
    void encode(OstrelEncoder& encoder, int64_t tag, Node& parent) override;

    // decode uses its create function to make the child that it then fills.
    const NodeClass cls;

protected:
    std::string valueText() const override;

    // Null for an absent field as well as for a null one, so present has to be consulted too.
    std::shared_ptr<Node> value;
};

}  // namespace norvane::ostrel
