#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crng/Crng25519.h"
#include "crng/UUID.h"

namespace norvane::crng {

// The self-signed saved form of a key and its 16-byte key id. The saved form lies in the key
// buffer from offset 96: Ed25519 public key (32), info length (varint), info, self-signature
// (64) and, with a certifier, the certifier's signature (64) and its first 16 id bytes.
// The id is the first 16 bytes of SHA-512 over public key, info length, info and
// self-signature. Only generate makes keys with a saved form and an id.
class CrngSavedKey {
public:
    using Bytes = std::vector<uint8_t>;

    CrngSavedKey() = delete;

    // A fresh random key in the saved form, signed by the certifier when one is given (which
    // must hold its private part).
    static std::shared_ptr<Crng25519::Key> generate(std::span<const uint8_t> info,
                                                    Crng25519::Key* certifier);

    // Copies the first len id bytes to out at off; returns len. std::invalid_argument for len
    // outside 0..16, CryptoException "key has no id" for a key without id.
    static int32_t putID(const Crng25519::Key& key, std::span<uint8_t> out, int32_t off,
                         int32_t len);
    // A copy of the id; std::nullopt for a key without id.
    static std::optional<Bytes> getIDBytes(const Crng25519::Key& key);
    // std::invalid_argument when the key has no 16-byte id.
    static UUID getIDUUID(const Crng25519::Key& key);
    // The id in standard Base64 without "=" (22 characters); std::nullopt without id.
    static std::optional<std::string> getIDString(const Crng25519::Key& key);

    // The saved form without its certifier part. CryptoException "no saved form" when the key
    // buffer is shorter than the form its info length implies.
    static Bytes exportSaved(const Crng25519::Key& key);
    // exportSaved in standard Base64 with padding.
    static std::string exportPubKey(const Crng25519::Key& key);
    // Key buffer bytes 96 to the end in standard Base64 without "=".
    static std::string exportCertPubKey(const Crng25519::Key& key);
};

}  // namespace norvane::crng
