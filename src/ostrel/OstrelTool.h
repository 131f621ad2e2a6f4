#pragma once

#include <cstdint>
#include <span>

namespace norvane::ostrel {

// Frame size and packet type of the frame at the head of a receive buffer. Reads only the header.
class OstrelTool {
public:
    static constexpr int32_t INSUFFICIENT = -1;
    static constexpr int32_t MALFORMED = -2;

    OstrelTool() = delete;

    // Total frame size, INSUFFICIENT when more bytes are needed to tell, MALFORMED when the bytes
    // cannot start a frame. available is clamped to the buffer's length.
    static int32_t packetSize(std::span<const uint8_t> buffer, int32_t available);
    static int64_t packetTag(std::span<const uint8_t> buffer);
    static int64_t packetTag(std::span<const uint8_t> buffer, int32_t available);
};

}  // namespace norvane::ostrel
