#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crng/Crng25519.h"

namespace norvane::crng {

// Message-body encryption: AES-256-CBC under a key and IV derived from the X25519 shared secret
// of two key records and a salt sent in clear (HMAC-SHA1 chain keyed with the salt, 16
// computations per block, 60 bytes of which the first 48 are used).
class CrngPacket {
public:
    // (data length + 16) & ~15 bytes of ciphertext. key1 is the sender's, key2 the recipient's.
    static std::vector<uint8_t> encryptSalt(std::span<const uint8_t> data,
                                            std::span<const uint8_t> salt, Crng25519::Key& key1,
                                            Crng25519::Key& key2);
    static std::vector<uint8_t> decryptSalt(std::span<const uint8_t> data,
                                            std::span<const uint8_t> salt, Crng25519::Key& key1,
                                            Crng25519::Key& key2);

    // The 48-byte key-and-IV block of a salt and a shared secret (exposed for tests and tools).
    static void deriveKeyIv(std::span<const uint8_t> salt, std::span<const uint8_t> secret,
                            std::span<uint8_t> keyIv48);
};

}  // namespace norvane::crng
