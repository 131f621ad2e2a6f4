/*
 * Writes text and wraps nested elements. A nested element's length is unknown until its content is
 * written, so LengthWrappedTag remembers the start position and close() inserts the header there.
 * The open count lets toBytes() refuse unfinished output.
 */
#include "ostrel/OstrelEncoder.h"

#include <limits>
#include <stdexcept>

namespace norvane::ostrel {

namespace {

int32_t textLength(std::string_view text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("text too long");
    return static_cast<int32_t>(text.size());
}

std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Low seven bits first, with the high bit set on all but the last byte: 300 becomes AC 02.
int putVar(uint8_t* out, uint64_t v) {
    int i = 0;
    while (v >= 0x80) {
        out[i++] = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    out[i++] = static_cast<uint8_t>(v);
    return i;
}

}  // namespace

std::vector<uint8_t> OstrelEncoder::toBytes() const {
    if (openTags != 0)
        throw std::logic_error("encoding erorr");
    return data.toBytes();
}

void OstrelEncoder::writeLenStringUtf8(std::string_view text) {
    data.writeVarIntLE(textLength(text));
    data.writeBytes(bytesOf(text));
}

void OstrelEncoder::writeRawStringUtf8(std::string_view text) {
    data.writeBytes(bytesOf(text));
}

OstrelEncoder::LengthWrappedTag::LengthWrappedTag(OstrelEncoder* encoder, int64_t tag, int32_t type)
    : parent(encoder), tagValue(tag), pos(0), typeValue(type) {
    if (encoder == nullptr)
        throw std::logic_error("parent required");
    pos = encoder->data.size();
    ++encoder->openTags;
}

void OstrelEncoder::LengthWrappedTag::close() {
    if (parent == nullptr)
        throw std::logic_error("can't close twice");
    // Room for the longest case: 10 bytes of tag, 5 of code and 5 of length.
    uint8_t header[20];
    int n = putVar(header, static_cast<uint64_t>(tagValue));
    n += putVar(header + n, static_cast<uint32_t>(typeValue));
    n += putVar(header + n, static_cast<uint32_t>(parent->data.size() - pos));
    // Close inner elements before outer ones: the insertion then lies behind the outer start
    // position, which stays valid, and the outer length includes the inner header.
    parent->data.insert(pos, std::span<const uint8_t>(header, static_cast<size_t>(n)));
    --parent->openTags;
    parent = nullptr;
}

}  // namespace norvane::ostrel
