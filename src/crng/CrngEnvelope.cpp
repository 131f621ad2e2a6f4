/*
 * Builds signed, partly encrypted envelopes and opens received ones. Building writes the fields in
 * order and signs them last. Opening starts with the constructor, which copies the input and fixes
 * the positions without any cryptography; verify then checks the signature over that copy, and
 * decrypt calls verify before it replaces the encrypted part with its plaintext. The two content
 * getters throw until the matching flag is set.
 */
#include "crng/CrngEnvelope.h"

#include <array>
#include <stdexcept>

#include "crng/CrngAES.h"
#include "crng/CrngData.h"
#include "crng/CrngSavedKey.h"
#include "crng/CryptoException.h"
#include "utils/BYTES.h"

namespace norvane::crng {

namespace {

constexpr int32_t kType = 1;
constexpr int32_t kIdLen = 16;
constexpr int32_t kPubLen = 32;
constexpr int32_t kSigLen = 64;
constexpr const char* kNotEnough = "malformed packet, not enough data?";
constexpr const char* kUnverified = "trying to access unverified data";

// Key-and-IV block: the HMAC-SHA1 chain (16 computations a block) keyed with the ephemeral
// secret over the static secret; the first 48 of its 60 bytes.
void deriveKeyIv(std::span<const uint8_t> ephemeral, std::span<const uint8_t> statik,
                 std::span<uint8_t> keyIv48) {
    // The 60 bytes are three 20-byte SHA-1 blocks; the 12 not needed are cleared with the rest.
    utils::BYTES::Bytes block = utils::BYTES::PBKDF2(ephemeral, statik, 16, 60);
    CrngData::putBytes(keyIv48, 0, std::span<const uint8_t>(block.data(), 48));
    CrngData::zeroize(&block);
}

// Shared secrets and the key-and-IV block of one operation, cleared on every exit.
struct Secrets {
    CrngEnvelope::Bytes statik;
    CrngEnvelope::Bytes ephemeral;
    std::array<uint8_t, 48> keyIv{};
    ~Secrets() {
        CrngData::zeroize(std::span<uint8_t>(keyIv));
        CrngData::zeroize(&statik);
        CrngData::zeroize(&ephemeral);
    }
    // Both secrets must be filled in first. The ephemeral one is the HMAC key and the static one
    // its input, so swapping them gives a different block.
    void derive() { deriveKeyIv(ephemeral, statik, keyIv); }
};

// The key's id as a value; a key without a 16-byte id matches no envelope.
bool idMatches(const Crng25519::Key& key, const UUID& id) {
    // The size is tested first because bytesToUUID throws for any other length, and here that has
    // to count as no match.
    return key.id && key.id->size() == kIdLen && CrngData::bytesToUUID(*key.id) == id;
}

}  // namespace

CrngEnvelope::CrngEnvelope(std::span<const uint8_t> array, int32_t offset, int32_t length) {
    // The signs are tested before the casts to size_t. An empty range inside the array passes and
    // is then reported as a malformed packet.
    if (offset < 0 || length < 0 || static_cast<size_t>(offset) > array.size() ||
        static_cast<size_t>(length) > array.size() - static_cast<size_t>(offset)) {
        throw std::out_of_range("envelope range outside the array");
    }
    // A private copy, since decrypt later writes into it.
    cipherText_.assign(array.begin() + offset, array.begin() + offset + length);
    const std::span<const uint8_t> buf(cipherText_);

    int64_t pos = 0;
    int32_t L = 0;
    int32_t B = 0;
    try {
        type_ = CrngData::rdVarIntAt(buf, 0);
        if (type_ != kType)
            throw CryptoException("malformed packet, unrecognized type");
        // Steps by the bytes the varint occupies in the buffer, not by the shortest length for its
        // value, so a padded encoding still lands on the next field.
        pos = CrngData::varIntLength(buf, 0);
        L = CrngData::rdVarIntAt(buf, static_cast<int32_t>(pos));
        pos += CrngData::varIntLength(buf, static_cast<int32_t>(pos));
        B = CrngData::rdVarIntAt(buf, static_cast<int32_t>(pos));
        pos += CrngData::varIntLength(buf, static_cast<int32_t>(pos));
    } catch (const std::out_of_range&) {
        // Turns a varint cut off by the end of the data into the same error as a body that is too
        // short.
        throw CryptoException(kNotEnough);
    }
    // Lengths are checked against what is there, in 64-bit arithmetic: a length that reads as
    // negative or overlong never makes a position.
    const int64_t P = pos;
    const int64_t cipherLen = static_cast<int64_t>(B) * 16;
    // The 64 covers two 16-byte ids and the 32-byte ephemeral key. With L = 5 and B = 2, P is 3
    // and the envelope needs at least 3 + 64 + 5 + 32 + 64 = 168 bytes.
    if (L < 0 || B < 0 || P + 64 + L + cipherLen + kSigLen > length)
        throw CryptoException(kNotEnough);

    infoLen_ = L;
    cipherLen_ = static_cast<int32_t>(cipherLen);
    toKeyID_ = CrngData::bytesToUUID(buf.subspan(static_cast<size_t>(P), kIdLen));
    fromKeyID_ = CrngData::bytesToUUID(buf.subspan(static_cast<size_t>(P) + kIdLen, kIdLen));
    ephemeralPos_ = static_cast<int32_t>(P + 32);
    infoPos_ = static_cast<int32_t>(P + 64);
    cipherPos_ = infoPos_ + infoLen_;
    sigPos_ = cipherPos_ + cipherLen_;
}

CrngEnvelope::Bytes CrngEnvelope::encrypt(std::span<const uint8_t> clear,
                                          std::span<const uint8_t> secret, Crng25519::Key& sender,
                                          Crng25519::Key& recipient) {
    // Two parts of this size plus at most 155 bytes of header, padding and signature stay below
    // INT32_MAX, so the int32_t positions below cannot overflow.
    constexpr size_t kMaxPart = (static_cast<size_t>(INT32_MAX) - 256) / 2;
    if (clear.size() > kMaxPart || secret.size() > kMaxPart)
        throw CryptoException("data too long");
    const int32_t L = static_cast<int32_t>(clear.size());
    const int32_t M = static_cast<int32_t>(secret.size());
    // PKCS#5 adds 1 to 16 bytes, so full blocks grow too: M = 20 gives 2 blocks, M = 16 also 2,
    // and M = 0 gives 1.
    const int32_t B = ((M + 16) & ~15) / 16;
    const int32_t P = 1 + CrngData::varIntLength(L) + CrngData::varIntLength(B);
    Bytes out(static_cast<size_t>(P + 64 + L + 16 * B + kSigLen), 0);

    std::shared_ptr<Crng25519::Key> ephemeral;
    Secrets s;
    try {
        ephemeral = Crng25519::Key::newEphemeral();
        s.statik = sender.sharedSecret(recipient);
        s.ephemeral = ephemeral->sharedSecret(recipient);
        s.derive();

        int32_t pos = 0;
        out[pos++] = static_cast<uint8_t>(kType);
        pos += CrngData::wrVarIntAt(out, pos, L);
        pos += CrngData::wrVarIntAt(out, pos, B);
        // Recipient id before sender id, the order in which the constructor reads them.
        pos += CrngSavedKey::putID(recipient, out, pos, kIdLen);
        pos += CrngSavedKey::putID(sender, out, pos, kIdLen);
        pos += ephemeral->putPubKeyCu(out, pos, kPubLen);
        pos += CrngData::putBytes(out, pos, clear);
        pos += CrngAES::cipher(out, pos, secret, 0, M, s.keyIv, CrngAES::ENCRYPT_MODE,
                               "AES/CBC/PKCS5Padding");
        // Compares the size computed up front with what was really written, before anything is
        // signed.
        if (pos != static_cast<int32_t>(out.size()) - kSigLen) {
            throw CryptoException("unexpected length mismatch");
        }
        // Must come last, as it covers all bytes before pos. Input and output share the buffer,
        // but the signature lands behind the signed range.
        sender.sign(out, 0, pos, out, pos);
    } catch (const CryptoException&) {
        // Still null if newEphemeral itself threw.
        if (ephemeral)
            ephemeral->destroy();
        CrngData::zeroize(&out);
        throw;
    } catch (...) {
        if (ephemeral)
            ephemeral->destroy();
        throw;
    }
    ephemeral->destroy();
    return out;
}

bool CrngEnvelope::verify(Crng25519::Key& sender) {
    // The stored result is needed after decrypt: the signed bytes then hold plaintext, so a new
    // signature check over them would not match.
    if (verified_)
        return true;
    if (!idMatches(sender, fromKeyID_))
        throw CryptoException("source key doesn't match");
    // A bad signature gives false rather than an exception, and leaves the flag unset so that a
    // later call checks again.
    verified_ = sender.verify(cipherText_, 0, sigPos_, cipherText_, sigPos_);
    return verified_;
}

bool CrngEnvelope::decrypt(Crng25519::Key& recipient, Crng25519::Key& sender) {
    if (decrypted_)
        return true;
    if (!idMatches(recipient, toKeyID_))
        throw CryptoException("destination key doesn't match");
    if (!idMatches(sender, fromKeyID_))
        throw CryptoException("source key doesn't match");
    // Has to precede decryption, because the signature covers the ciphertext that is about to be
    // overwritten.
    if (!verify(sender))
        throw CryptoException("verification failed");

    Secrets s;
    // Mirrors encrypt from the other side: the recipient's private key with the sender's public
    // key, then with the ephemeral public key in the envelope, yields the same two secrets.
    s.statik = recipient.sharedSecret(sender);
    s.ephemeral = recipient.sharedSecret(cipherText_, ephemeralPos_);
    s.derive();
    // CrngAES writes only once the whole part has decrypted, so in place is safe.
    cipherLen_ =
        CrngAES::decrypt(cipherText_, cipherPos_, cipherText_, cipherPos_, cipherLen_, s.keyIv);
    // Reached only if nothing threw. From here cipherLen_ is the plaintext length, for example 20
    // instead of 32, so it no longer reaches to sigPos_.
    decrypted_ = true;
    return true;
}

CrngEnvelope::Bytes CrngEnvelope::getUnencrypted() const {
    // A successful decrypt opens this getter too, since it goes through verify.
    if (!verified_)
        throw CryptoException(kUnverified);
    return Bytes(cipherText_.begin() + infoPos_, cipherText_.begin() + infoPos_ + infoLen_);
}

CrngEnvelope::Bytes CrngEnvelope::getDecrypted() const {
    if (!decrypted_)
        throw CryptoException(kUnverified);
    return Bytes(cipherText_.begin() + cipherPos_, cipherText_.begin() + cipherPos_ + cipherLen_);
}

}  // namespace norvane::crng
