#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace norvane::crng {

// AES-256-CBC with PKCS#5 padding under a 48-byte key-and-IV block (key 0-31, IV 32-47).
// Cipher failures are raised as CryptoException with the failure as cause; nothing is written
// to the output unless the whole operation succeeds.
class CrngAES {
public:
    CrngAES() = default;

    static constexpr int32_t ENCRYPT_MODE = 1;
    static constexpr int32_t DECRYPT_MODE = 2;

    static int32_t encrypt(std::span<uint8_t> out, int32_t outOff, std::span<const uint8_t> in,
                           std::span<const uint8_t> keyIv);
    static int32_t decrypt(std::span<uint8_t> out, int32_t outOff, std::span<const uint8_t> in,
                           std::span<const uint8_t> keyIv);
    static int32_t decrypt(std::span<uint8_t> out, int32_t outOff, std::span<const uint8_t> in,
                           int32_t inOff, int32_t inLen, std::span<const uint8_t> keyIv);
    // Common core: one update over in[inOff, inOff + inLen) and the final step; returns the
    // number of bytes written to out from outOff.
    static int32_t cipher(std::span<uint8_t> out, int32_t outOff, std::span<const uint8_t> in,
                          int32_t inOff, int32_t inLen, std::span<const uint8_t> keyIv,
                          int32_t mode, std::string_view transformation);
};

}  // namespace norvane::crng
