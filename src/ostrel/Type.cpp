/*
 * Defines the single object behind each field kind and binds Type's public references to them. The
 * objects sit in an unnamed namespace, so other code reaches them through those references. Each
 * default constructor is constexpr, which lets the wire code be fixed before any run-time
 * initialiser runs.
 */
#include "ostrel/Type.h"

namespace norvane::ostrel {

namespace {
// Constant-initialised, so prototypes built during static initialisation can use them.
constinit const Type::t_str kString;
constinit const Type::t_bool kBool;
constinit const Type::t_int kInt;
constinit const Type::t_int8 kInt8;
constinit const Type::t_uint8 kUInt8;
constinit const Type::t_int16 kInt16;
constinit const Type::t_uint16 kUInt16;
constinit const Type::t_int32 kInt32;
constinit const Type::t_uint32 kUInt32;
constinit const Type::t_int64 kInt64;
constinit const Type::t_uint64 kUInt64;
constinit const Type::t_long kLong;
constinit const Type::t_node kNode;
constinit const Type::t_float kFloat;
constinit const Type::t_double kDouble;
constinit const Type::t_tstamp kTStamp;
constinit const Type::t_bytearr kByteArr;
}  // namespace

// The references are constinit as well as the objects: a static initialiser elsewhere may read
// Type::String first, and a reference bound only at run time could still be unbound then. If a
// binding ever needed run-time work, the build would fail.
constinit const Type::t_str& Type::String = kString;
constinit const Type::t_bool& Type::Bool = kBool;
constinit const Type::t_int& Type::Int = kInt;
constinit const Type::t_int8& Type::Int8 = kInt8;
constinit const Type::t_uint8& Type::UInt8 = kUInt8;
constinit const Type::t_int16& Type::Int16 = kInt16;
constinit const Type::t_uint16& Type::UInt16 = kUInt16;
constinit const Type::t_int32& Type::Int32 = kInt32;
constinit const Type::t_uint32& Type::UInt32 = kUInt32;
constinit const Type::t_int64& Type::Int64 = kInt64;
constinit const Type::t_uint64& Type::UInt64 = kUInt64;
constinit const Type::t_long& Type::Long = kLong;
constinit const Type::t_node& Type::node = kNode;
constinit const Type::t_float& Type::Float = kFloat;
constinit const Type::t_double& Type::Double = kDouble;
constinit const Type::t_tstamp& Type::TStamp = kTStamp;
constinit const Type::t_bytearr& Type::ByteArr = kByteArr;

}  // namespace norvane::ostrel
