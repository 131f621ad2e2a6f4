#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crng/Crng25519.h"
#include "crng/UUID.h"

namespace norvane::crng {

// The encrypted envelope: a signed, partly encrypted message from one key holder (a key made by
// CrngSavedKey::generate, named by its key id) to another.
//
//   varint type (1) | varint L | varint B | recipient id (16) | sender id (16)
//   | ephemeral Curve25519 public key (32) | clear part (L) | AES-256-CBC part (16*B)
//   | sender's Ed25519 signature over everything before it (64)
//
// Key and IV come from the HMAC-SHA1 chain keyed with the ephemeral secret over the static
// secret. One object holds one parsed envelope; it is used by one thread at a time.
class CrngEnvelope {
public:
    using Bytes = std::vector<uint8_t>;

    // Parses array[offset, offset + length). CryptoException "malformed packet, unrecognized
    // type" or "malformed packet, not enough data?"; std::out_of_range for a range outside the
    // array.
    CrngEnvelope(std::span<const uint8_t> array, int32_t offset, int32_t length);

    // A new envelope from sender (with private part) to recipient.
    static Bytes encrypt(std::span<const uint8_t> clear, std::span<const uint8_t> secret,
                         Crng25519::Key& sender, Crng25519::Key& recipient);

    // True when the signature checks; CryptoException "source key doesn't match" for a key
    // other than the sender's.
    bool verify(Crng25519::Key& sender);
    // Verifies, then decrypts the encrypted part in place; returns true. CryptoException
    // "destination key doesn't match", "source key doesn't match", "verification failed".
    bool decrypt(Crng25519::Key& recipient, Crng25519::Key& sender);

    // CryptoException "trying to access unverified data" before verify / decrypt.
    Bytes getUnencrypted() const;
    Bytes getDecrypted() const;

    int32_t type() const { return type_; }
    const UUID& toKeyID() const { return toKeyID_; }
    const UUID& fromKeyID() const { return fromKeyID_; }
    int32_t ephemeralPos() const { return ephemeralPos_; }
    int32_t infoPos() const { return infoPos_; }
    int32_t infoLen() const { return infoLen_; }
    int32_t cipherPos() const { return cipherPos_; }
    int32_t cipherLen() const { return cipherLen_; }
    int32_t sigPos() const { return sigPos_; }
    bool isVerified() const { return verified_; }
    bool isDecrypted() const { return decrypted_; }
    const Bytes& cipherText() const { return cipherText_; }

private:
    Bytes cipherText_;
    UUID toKeyID_;
    UUID fromKeyID_;
    int32_t type_ = 0;
    int32_t ephemeralPos_ = 0;
    int32_t infoPos_ = 0;
    int32_t infoLen_ = 0;
    int32_t cipherPos_ = 0;
    int32_t cipherLen_ = 0;
    int32_t sigPos_ = 0;
    bool decrypted_ = false;
    bool verified_ = false;
};

}  // namespace norvane::crng
