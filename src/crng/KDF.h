#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace norvane::crng {

// The salted HMAC-SHA1 chain: block b = T, where T = HMAC(key, message || b as 4 bytes
// big-endian), then rounds - 1 times T ^= HMAC(key, T); blocks are concatenated.
// Intermediate values are cleared on every exit.
class KDF {
public:
    KDF() = default;

    // 128 HMAC computations per block.
    static std::vector<uint8_t> derive(std::span<const uint8_t> key, std::span<const uint8_t> salt,
                                       int32_t length);

    // HMAC-SHA1 of RFC 2104 (a key longer than 64 bytes is replaced by its SHA-1 digest).
    static std::vector<uint8_t> hmacSHA1(std::span<const uint8_t> key,
                                         std::span<const uint8_t> data);

    // The chain with a given number of HMAC computations per block, filling all of out.
    static void chain(std::span<const uint8_t> key, std::span<const uint8_t> message,
                      int32_t rounds, std::span<uint8_t> out);
};

}  // namespace norvane::crng
