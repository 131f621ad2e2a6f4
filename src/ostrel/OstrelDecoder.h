#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/DecodeException.h"
#include "utils/ByteArrayDataReader.h"

namespace norvane::ostrel {

// Reads elements' parts; every shortage or malformed varint becomes a DecodeException with an
// empty message and the reader's failure as cause. Refers to the caller's bytes.
class OstrelDecoder {
public:
    explicit OstrelDecoder(std::span<const uint8_t> bytes) : data(bytes) {}
    explicit OstrelDecoder(const utils::ByteArrayDataReader& reader) : data(reader) {}
    virtual ~OstrelDecoder() = default;
    OstrelDecoder(const OstrelDecoder&) = default;

    virtual bool empty() const { return data.empty(); }
    int32_t remaining() const { return data.remaining(); }

    // A decoder over the next count bytes; this one continues after them.
    virtual OstrelDecoder getBytesAsDecoder(int32_t count) { return OstrelDecoder(*this, count); }

    virtual int8_t readByte();
    virtual std::vector<uint8_t> readBytes(int32_t count);
    virtual std::vector<uint8_t> readRawBytes(int32_t count) { return readBytes(count); }
    // The next count bytes without copying.
    std::span<const uint8_t> readView(int32_t count);
    virtual double readDouble();
    virtual float readFloat();

    virtual int64_t readTag() { return readVarLong(); }
    virtual int32_t readType() { return readVarInt(); }
    virtual int32_t readVarInt() {
        try {
            return data.readVarIntLE();
        } catch (const utils::DataFormatException&) {
            formatFailure();
        }
    }
    virtual int64_t readVarLong() {
        try {
            return data.readVarLongLE();
        } catch (const utils::DataFormatException&) {
            formatFailure();
        }
    }
    virtual int32_t readVarZInt() {
        try {
            return data.readVarZIntLE();
        } catch (const utils::DataFormatException&) {
            formatFailure();
        }
    }
    virtual int64_t readVarZLong() {
        try {
            return data.readVarZLongLE();
        } catch (const utils::DataFormatException&) {
            formatFailure();
        }
    }
    // Moves forward by count bytes, stopping at the end; never fails.
    virtual void skip(int64_t count) { data.skip(count); }

protected:
    OstrelDecoder(OstrelDecoder& parent, int32_t count);

    [[noreturn]] static void formatFailure();
    [[noreturn]] static void shortFailure();

    utils::ByteArrayDataReader data;
};

}  // namespace norvane::ostrel
