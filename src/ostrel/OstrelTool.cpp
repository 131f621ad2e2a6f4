/*
 * Examines the start of a byte buffer to learn a packet's total size or its tag without decoding
 * it. Both functions answer INSUFFICIENT while more bytes are needed and MALFORMED when more would
 * not help.
 */
#include "ostrel/OstrelTool.h"

#include <algorithm>
#include <limits>

#include "ostrel/OstrelCoder.h"

namespace norvane::ostrel {

namespace {

// Limits the count to the buffer's real size, so a too large available cannot cause reads past the
// end.
int32_t clampAvailable(std::span<const uint8_t> buffer, int32_t available) {
    return static_cast<int32_t>(
        std::min<int64_t>(available, static_cast<int64_t>(std::min<size_t>(
                                         buffer.size(), std::numeric_limits<int32_t>::max()))));
}

// A type varint longer than this cannot hold a 64-bit tag.
constexpr int32_t kMaxTypeBytes = 10;
// Four groups of 7 bits limit the length to 268435455.
constexpr int32_t kMaxLengthBytes = 4;

}  // namespace

int32_t OstrelTool::packetSize(std::span<const uint8_t> b, int32_t available) {
    const int32_t n = clampAvailable(b, available);
    if (n <= 0)
        return INSUFFICIENT;
    int32_t i = 0;
    while (i < n && (b[static_cast<size_t>(i)] & 0x80) != 0) {
        if (++i >= kMaxTypeBytes)
            return MALFORMED;
    }
    if (i == n)
        return INSUFFICIENT;
    if (n == i + 1)
        return INSUFFICIENT;
    // One byte is enough to compare, since code 24 is below 0x80 and its varint is a single byte.
    if (b[static_cast<size_t>(i) + 1] != OstrelCoder::NODE)
        return MALFORMED;
    int32_t p = i + 2;
    if (n == p)
        return INSUFFICIENT;
    int64_t length = 0;
    for (int k = 0;; ++k) {
        uint8_t c = b[static_cast<size_t>(p + k)];
        length |= int64_t{c & 0x7F} << (7 * k);
        if ((c & 0x80) == 0) {
            // Header plus content: for 05 18 03, p is 2 and k is 0, so the total is 2 + 0 + 1 + 3
            // = 6. The content itself need not have arrived yet.
            int64_t total = int64_t{p} + k + 1 + length;
            return total > std::numeric_limits<int32_t>::max() ? MALFORMED
                                                               : static_cast<int32_t>(total);
        }
        if (k + 1 == kMaxLengthBytes)
            return MALFORMED;
        // Keeps the next round's read within the available bytes.
        if (p + k + 1 == n)
            return INSUFFICIENT;
    }
}

int64_t OstrelTool::packetTag(std::span<const uint8_t> buffer) {
    return packetTag(buffer, static_cast<int32_t>(std::min<size_t>(
                                 buffer.size(), std::numeric_limits<int32_t>::max())));
}

int64_t OstrelTool::packetTag(std::span<const uint8_t> b, int32_t available) {
    const int32_t n = clampAvailable(b, available);
    if (n <= 0)
        return INSUFFICIENT;
    int64_t value = 0;
    // Nine groups of 7 bits fill bits 0 to 62, so a decoded tag is never negative.
    for (int k = 0; k < 9; ++k) {
        if (k == n)
            return INSUFFICIENT;
        uint8_t c = b[static_cast<size_t>(k)];
        value |= int64_t{c & 0x7F} << (7 * k);
        if ((c & 0x80) == 0)
            return value;
        if (k == 8)
            return MALFORMED;
        if (k + 1 == n)
            return INSUFFICIENT;
    }
    return MALFORMED;  // not reached
}

}  // namespace norvane::ostrel
