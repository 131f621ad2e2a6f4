// Reflection and object serialization helpers of qorvelComn, over the registry of
// qvReflection.h and the stream of qvObjectStream.h.
#pragma once

#include "commons/qvObjectStream.h"
#include "commons/qvReflection.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qorvel::commons::qorvelComn {

// Every field the class declares, then the public fields it has through its interfaces and
// superclasses that are not the same field (declaring class, name and type).
std::vector<const qvField*> getReflectionDeclaredAndPrivateFieldsOfClass(const qvClass& cls);
// The same for methods (same method: declaring class, name, return type, parameter types).
std::vector<const qvMethod*> getReflectionDeclaredAndPrivateMethodsOfClass(const qvClass& cls);

// None for a class that is not serializable.
std::optional<int64_t> getUIDForClassObject(const qvClass& cls);
std::optional<int64_t> getUIDForSerializableObject(const qvObject& object);

// prefixLength zero bytes, then the serialized graph. An object in the graph that is not
// serializable gives the internal-error line "IOException " with the failure, its trace on
// standard error, and none.
std::optional<std::vector<uint8_t>> serializeObjectIntoByteArray(const qvObjectPtr& object,
                                                                 int32_t prefixLength);
// The object graph that starts at offset (read no further than offset + length or the end).
// A bad header, a truncated or corrupt stream, an unknown or incompatible class gives the
// internal-error line "IO Exception" with the failure and none; a negative offset throws
// std::out_of_range.
qvObjectPtr deserializeObjectFromByteArray(std::span<const uint8_t> bytes, int32_t offset,
                                           int32_t length);

}  // namespace qorvel::commons::qorvelComn
