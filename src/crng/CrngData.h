#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crng/UUID.h"

namespace norvane::crng {

// Routines shared by the end-to-end cryptography: varints (unsigned LEB128 of 32-bit values),
// byte copying into buffers, 16-byte ids as UUIDs, and clearing of secrets.
// Positions outside a buffer fail with std::out_of_range before anything is written.
class CrngData {
public:
    CrngData() = delete;

    static int32_t wrVarIntAt(std::span<uint8_t> buf, int32_t pos, int32_t value);
    static int32_t rdVarIntAt(std::span<const uint8_t> buf, int32_t pos);
    static int32_t varIntLength(int32_t value);
    static int32_t varIntLength(std::span<const uint8_t> buf, int32_t pos);
    static int32_t putBytes(std::span<uint8_t> dst, int32_t pos, std::span<const uint8_t> src);
    static int32_t putBlob(std::span<uint8_t> dst, int32_t pos, std::span<const uint8_t> src);
    // std::invalid_argument unless exactly 16 bytes.
    static UUID bytesToUUID(std::span<const uint8_t> id);
    // Overwrites every byte with 0 (not optimised away). Returns nullptr so that a caller can
    // clear and drop in one step.
    static std::nullptr_t zeroize(std::span<uint8_t> bytes) noexcept;
    static std::nullptr_t zeroize(std::vector<uint8_t>* bytes) noexcept;
};

}  // namespace norvane::crng
