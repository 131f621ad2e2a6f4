#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::crng {

// Ed25519 private key in expanded form: h = scalar || nonce prefix, and A = [scalar]B.
struct EdPrivateKey {
    std::array<uint8_t, 64> h{};
    std::array<uint8_t, 32> A{};
    EdPrivateKey() = default;
    EdPrivateKey(const EdPrivateKey&) = delete;
    EdPrivateKey& operator=(const EdPrivateKey&) = delete;
    ~EdPrivateKey();
};

// Ed25519 public key: the 32-byte point encoding.
struct EdPublicKey {
    std::array<uint8_t, 32> A{};
};

struct EvpMdCtxFree {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
struct EvpCipherFree {
    void operator()(EVP_CIPHER* c) const noexcept { EVP_CIPHER_free(c); }
};
using DigestCtx = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;
using CipherAlg = std::unique_ptr<EVP_CIPHER, EvpCipherFree>;

// The process-wide crypto engine of the client stack (static members only). Digests, ciphers and
// random bytes come from OpenSSL; the Ed25519 group operations from libsodium; the Curve25519
// ladder and the Edwards-to-Montgomery map are our own (kurvo::Curve25519).
class CryptoNgin {
public:
    CryptoNgin() = default;

    // Curve25519 base point u = 9, little-endian.
    static constexpr std::array<uint8_t, 32> curveBP = {9};

    // Name of the provider that digests and ciphers come from: absent (or "BC", the initial
    // value) means OpenSSL's default choice; any other name is an OpenSSL provider name.
    // The empty text is refused with std::invalid_argument.
    static void setCryptoProvider(const std::optional<std::string>& name);
    static std::optional<std::string> cryptoProvider();

    // A new digest context, initialised for the algorithm ("SHA-512", "SHA-1", ...). Failures
    // (no such algorithm or provider) are raised as std::runtime_error, not wrapped.
    static DigestCtx getDigest(std::string_view algorithm);
    // The cipher algorithm of a transformation ("AES/CBC/PKCS5Padding" is AES-256-CBC with
    // PKCS#5 padding); std::runtime_error when there is none.
    static CipherAlg getCipher(std::string_view transformation);

    // SHA-512 helpers; a digest failure is raised as CryptoException with the failure as cause,
    // a range outside an array as std::out_of_range.
    static std::vector<uint8_t> SHA512(std::span<const uint8_t> data);
    static std::vector<uint8_t> SHA512(std::span<const uint8_t> data, int32_t offset,
                                       int32_t length);
    static int32_t SHA512(std::span<uint8_t> out, int32_t outOffset, int32_t outLength,
                          std::span<const uint8_t> data);
    static int32_t SHA512(std::span<uint8_t> out, int32_t outOffset, int32_t outLength,
                          std::span<const uint8_t> data, int32_t offset, int32_t length);
    // The first outLength (0-64) bytes of the digest; std::invalid_argument
    // "SHA512 length must be 0-64" otherwise.
    static int32_t partialSHA512(std::span<uint8_t> out, int32_t outOffset, int32_t outLength,
                                 std::span<const uint8_t> data, int32_t offset, int32_t length);

    // [scalar]B for a 32-byte little-endian scalar used as given.
    static std::vector<uint8_t> privKeyToPubKey(std::span<const uint8_t> scalar);
    // Private key from the 64-byte expanded form (no seed).
    static std::shared_ptr<const EdPrivateKey> openPrivateKey(std::span<const uint8_t> expanded);

    // Ed25519 public key -> Curve25519 u; std::invalid_argument "not a valid GroupElement".
    static std::vector<uint8_t> convertEdKeyToCurveKey(std::span<const uint8_t> edKey);
    // X25519 of scalar k (not clamped) with the peer's converted Ed25519 key.
    static std::vector<uint8_t> caclulateSharedSecret(std::span<const uint8_t> k,
                                                      std::span<const uint8_t> peerEdKey);

    // Secure random bytes (OpenSSL); CryptoException when the generator fails.
    static void RNG(std::span<uint8_t> out);

    // SHA-512 through the default provider whatever the provider setting (the signature code
    // uses it); the two spans are hashed one after the other.
    static void sha512Default(std::span<const uint8_t> a, std::span<const uint8_t> b,
                              std::span<const uint8_t> c, uint8_t out[64]);

    // Runs the one-time initialisation (also done by every operation).
    static void ensureInitialized();

    // Called when the one-time initialisation fails: logs the failure under "CryptoNgin", writes
    // it to standard error and ends the process with status 1.
    [[noreturn]] static void initializationError(const std::exception& failure);
};

}  // namespace norvane::crng
