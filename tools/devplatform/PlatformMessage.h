#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace norvane::devplatform {

// A type-64 frame as a client sends it, checked by the platform: type, element type and body
// length exact, no outer layer (that is the platform's to add), ids that are not negative, salt
// and inner header within the frame, a whole number of cipher blocks, then the 64-byte sender
// signature and nothing after it. The spans point into the parsed frame.
struct PlatformMessage {
    int64_t fromId = 0;
    int64_t toId = 0;
    int64_t msgId = 0;
    std::span<const uint8_t> signedPart;  // from id to the last ciphertext byte
    std::span<const uint8_t> salt;
    std::span<const uint8_t> innerHdr;
    std::span<const uint8_t> cipher;
    std::span<const uint8_t> signature;

    // std::invalid_argument with the reason when the layout is wrong.
    static PlatformMessage parse(std::span<const uint8_t> frame);
    // Where the body of a frame starts (after type, element type and length), checking that the
    // frame is of the type, an Ostrel node frame and exactly as long as its length says.
    static size_t bodyStart(std::span<const uint8_t> frame, int32_t type);
};

}  // namespace norvane::devplatform
