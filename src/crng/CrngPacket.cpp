/*
 * Encrypts and decrypts message bodies with a key and IV derived from a salt and the shared secret
 * of two keys. Both directions use the same derivation, so they must be given the same salt and
 * keys that agree on the same secret. Secrets stay in local arrays that scope guards clear.
 */
#include "crng/CrngPacket.h"

#include <openssl/crypto.h>

#include <cstring>

#include "crng/CrngAES.h"
#include "crng/CryptoException.h"
#include "crng/KDF.h"

namespace norvane::crng {

namespace {

// Clears memory it does not own when the scope ends, by exception too. Declare it after its
// buffer: locals are destroyed in reverse order, so the buffer is then still alive.
struct Wipe {
    uint8_t* p;
    size_t n;
    ~Wipe() {
        if (n != 0)
            OPENSSL_cleanse(p, n);
    }
};

// Shared secret, then key and IV, both into caller-owned arrays.
void keyAndIv(std::span<const uint8_t> salt, Crng25519::Key& key1, Crng25519::Key& key2,
              uint8_t z[32], uint8_t keyIv[48]) {
    key1.putSharedSecret(key2, std::span<uint8_t>(z, 32), 0, 32);
    CrngPacket::deriveKeyIv(salt, std::span<const uint8_t>(z, 32), std::span<uint8_t>(keyIv, 48));
}

}  // namespace

void CrngPacket::deriveKeyIv(std::span<const uint8_t> salt, std::span<const uint8_t> secret,
                             std::span<uint8_t> keyIv48) {
    uint8_t derived[60];
    Wipe w{derived, sizeof derived};
    KDF::chain(salt, secret, 16, derived);
    std::memcpy(keyIv48.data(), derived, 48);
}

std::vector<uint8_t> CrngPacket::encryptSalt(std::span<const uint8_t> data,
                                             std::span<const uint8_t> salt, Crng25519::Key& key1,
                                             Crng25519::Key& key2) {
    const size_t n = data.size();
    // Length plus padding in whole blocks: 20 bytes give 32, 16 also give 32, and 0 gives 16.
    std::vector<uint8_t> out((n + 16) & ~size_t{15}, 0);
    uint8_t z[32] = {}, keyIv[48] = {};
    // Cleared in this order on every exit: key-and-IV block, then the shared secret.
    Wipe wz{z, sizeof z};
    Wipe wk{keyIv, sizeof keyIv};
    try {
        keyAndIv(salt, key1, key2, z, keyIv);
        const int32_t written = CrngAES::encrypt(out, 0, data, std::span<const uint8_t>(keyIv, 48));
        // A shorter result would leave zeros at the end of out that pass for ciphertext.
        if (static_cast<size_t>(written) != out.size())
            throw CryptoException("unexpected length mismatch");
    } catch (const CryptoException&) {
        OPENSSL_cleanse(out.data(), out.size());
        throw;
    }
    return out;
}

std::vector<uint8_t> CrngPacket::decryptSalt(std::span<const uint8_t> data,
                                             std::span<const uint8_t> salt, Crng25519::Key& key1,
                                             Crng25519::Key& key2) {
    std::vector<uint8_t> work(data.size(), 0);
    uint8_t z[32] = {}, keyIv[48] = {};
    Wipe wz{z, sizeof z};
    Wipe wk{keyIv, sizeof keyIv};
    // Keeps the pointer and size taken here, so work must not be resized afterwards.
    Wipe ww{work.data(), work.size()};
    keyAndIv(salt, key1, key2, z, keyIv);
    const int32_t m = CrngAES::decrypt(work, 0, data, std::span<const uint8_t>(keyIv, 48));
    // m excludes the padding. The result is copied out before the guard clears work.
    return std::vector<uint8_t>(work.begin(), work.begin() + m);
}

}  // namespace norvane::crng
