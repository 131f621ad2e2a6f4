#pragma once

#include <cstdint>

namespace norvane::ostrel {

class Node;
class OstrelDecoder;
class OstrelEncoder;

// What a node needs of each of its field values.
class FieldBase {
public:
    virtual ~FieldBase() = default;
    // Reads the value of one element whose tag and code were already read.
    virtual void decode(OstrelDecoder& decoder, Node& parent, int32_t type) = 0;
    // Writes the field as one element (nothing when absent).
    virtual void encode(OstrelEncoder& encoder, int64_t tag, Node& parent) = 0;
    virtual bool isNull() const = 0;
    virtual bool isPresent() const = 0;
    virtual bool isSet() const = 0;
};

}  // namespace norvane::ostrel
