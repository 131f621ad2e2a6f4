/*
 * Gives every field kind its own C++ type while storing its wire code in a common base. Kinds that
 * share a code therefore stay distinct at compile time: t_int and t_int32 both carry 12, t_long
 * and t_int64 both carry 14.
 */
#pragma once

#include <cstdint>

namespace norvane::ostrel {

// The wire code of a field kind. One shared, immutable instance per member; the codec compares
// codes, never instances.
class Type {
public:
    const int32_t value;

    // Only declared here because they derive from Type, which is incomplete until its closing
    // brace; the references below need no complete type.
    struct t_str;
    struct t_bool;
    struct t_int;
    struct t_int8;
    struct t_uint8;
    struct t_int16;
    struct t_uint16;
    struct t_int32;
    struct t_uint32;
    struct t_int64;
    struct t_uint64;
    struct t_long;
    struct t_node;
    struct t_float;
    struct t_double;
    struct t_tstamp;
    struct t_bytearr;

    static const t_str& String;
    static const t_bool& Bool;
    static const t_int& Int;
    static const t_int8& Int8;
    static const t_uint8& UInt8;
    static const t_int16& Int16;
    static const t_uint16& UInt16;
    static const t_int32& Int32;
    static const t_uint32& UInt32;
    static const t_int64& Int64;
    static const t_uint64& UInt64;
    static const t_long& Long;
    static const t_node& node;
    static const t_float& Float;
    static const t_double& Double;
    static const t_tstamp& TStamp;
    static const t_bytearr& ByteArr;

    // Deleting the copy also stops a kind from being sliced into a plain Type.
    Type(const Type&) = delete;
    Type& operator=(const Type&) = delete;

protected:
    constexpr explicit Type(int32_t code) : value(code) {}
};

// The constructor must stay constexpr, or the constinit instances would not compile.
#define NV_OSTREL_TYPE(cls, code)       \
    struct Type::cls final : Type {     \
        constexpr cls() : Type(code) {} \
    };
NV_OSTREL_TYPE(t_str, 20)
NV_OSTREL_TYPE(t_bool, 1)
NV_OSTREL_TYPE(t_int, 12)
NV_OSTREL_TYPE(t_int8, 8)
NV_OSTREL_TYPE(t_uint8, 9)
NV_OSTREL_TYPE(t_int16, 10)
NV_OSTREL_TYPE(t_uint16, 11)
NV_OSTREL_TYPE(t_int32, 12)
NV_OSTREL_TYPE(t_uint32, 13)
NV_OSTREL_TYPE(t_int64, 14)
NV_OSTREL_TYPE(t_uint64, 15)
NV_OSTREL_TYPE(t_long, 14)
NV_OSTREL_TYPE(t_node, 24)
NV_OSTREL_TYPE(t_float, 16)
NV_OSTREL_TYPE(t_double, 17)
NV_OSTREL_TYPE(t_tstamp, 22)
NV_OSTREL_TYPE(t_bytearr, 21)
#undef NV_OSTREL_TYPE

}  // namespace norvane::ostrel
