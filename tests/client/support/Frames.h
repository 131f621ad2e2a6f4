/*
 * Builds length-prefixed frames as byte vectors, either around a given body or filled to an exact
 * total size. Both builders end in appendVarint, so a body of 128 bytes or more lengthens the
 * header as well.
 */
#pragma once

// Test support: frames as the service sends them (type varint, 0x18, length varint, body).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace norvane::testsupport {

inline void appendVarint(std::vector<uint8_t>& out, uint64_t v) {
    while (v >= 0x80) {
        // Low seven bits first, with the top bit meaning that more follow: 300 becomes 0xAC 0x02.
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

inline std::vector<uint8_t> makeFrame(uint32_t type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out;
    appendVarint(out, type);
    out.push_back(0x18);
    appendVarint(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A frame of exactly totalSize bytes, header included.
inline std::vector<uint8_t> makeFrameOfTotalSize(uint32_t type, size_t totalSize) {
    size_t typeLen = 1;
    for (uint32_t t = type; t >= 0x80; t >>= 7)
        ++typeLen;
    // The body size depends on the width of the length field and the other way round, so each
    // width is tried until both agree. With a one-byte type, 130 gives a body of 127 and matches
    // at one length byte; 131 matches no width (128 needs two bytes, 127 needs one) and ends in
    // the throw.
    for (size_t lenBytes = 1; lenBytes <= 4; ++lenBytes) {
        size_t header = typeLen + 1 + lenBytes;
        if (totalSize < header)
            break;
        size_t body = totalSize - header;
        size_t need = 1;
        for (size_t b = body; b >= 0x80; b >>= 7)
            ++need;
        if (need == lenBytes) {
            std::vector<uint8_t> bytes(body);
            for (size_t i = 0; i < body; ++i)
                bytes[i] = static_cast<uint8_t>(i * 7);
            return makeFrame(type, bytes);
        }
    }
    throw std::invalid_argument("no frame of that size");
}

}  // namespace norvane::testsupport
