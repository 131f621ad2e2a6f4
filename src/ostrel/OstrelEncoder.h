#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "ostrel/OstrelCoder.h"
#include "utils/ByteArrayDataWriter.h"

namespace norvane::ostrel {

// Appends elements; a nested element gets its header inserted in front of its content once the
// content is written (LengthWrappedTag).
class OstrelEncoder {
public:
    class LengthWrappedTag;

    OstrelEncoder() = default;
    virtual ~OstrelEncoder() = default;
    OstrelEncoder(const OstrelEncoder&) = delete;
    OstrelEncoder& operator=(const OstrelEncoder&) = delete;

    // A copy of everything written; std::logic_error "encoding erorr" while elements are open.
    virtual std::vector<uint8_t> toBytes() const;
    virtual void writeByte(int b) { data.writeByte(b); }
    virtual void writeDouble(double d) { data.writeDoubleLE(d); }
    virtual void writeFloat(float f) { data.writeFloatLE(f); }
    virtual void writeLenStringUtf8(std::string_view text);
    virtual void writeRawBytes(std::span<const uint8_t> bytes) { data.writeBytes(bytes); }
    virtual void writeRawStringUtf8(std::string_view text);
    virtual void writeTag(int64_t tag, int32_t type) { OstrelCoder::writeTagType(data, tag, type); }
    virtual void writeVarInt(int32_t v) { data.writeVarIntLE(v); }
    virtual void writeVarLong(int64_t v) { data.writeVarLongLE(v); }
    virtual void writeVarZInt(int32_t v) { data.writeVarZIntLE(v); }
    virtual void writeVarZLong(int64_t v) { data.writeVarZLongLE(v); }

    int32_t size() const { return data.size(); }
    int32_t getOpenTags() const { return openTags; }

protected:
    utils::ByteArrayDataWriter data;
    int32_t openTags = 0;

private:
    friend class Node;
    // toBytes for an encoder that is dropped right after: hands over the writer's buffer.
    std::vector<uint8_t> takeBytes() {
        if (openTags != 0)
            throw std::logic_error("encoding erorr");
        return data.takeBytes();
    }
};

// One open nested element: tag, code and where its header goes.
class OstrelEncoder::LengthWrappedTag {
public:
    // std::logic_error "parent required" for a null encoder.
    LengthWrappedTag(OstrelEncoder* parent, int64_t tag, int32_t type);
    virtual ~LengthWrappedTag() = default;
    LengthWrappedTag(const LengthWrappedTag&) = delete;
    LengthWrappedTag& operator=(const LengthWrappedTag&) = delete;

    // Inserts tag, code and content length in front of the content; "can't close twice".
    virtual void close();

private:
    OstrelEncoder* parent;
    int64_t tagValue;
    int32_t pos;
    int32_t typeValue;
};

}  // namespace norvane::ostrel
