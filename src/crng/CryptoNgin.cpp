/*
 * Runs digests, ciphers and random bytes through OpenSSL and Ed25519 point arithmetic through
 * libsodium, after a one-time start-up that ends the process if it fails. The provider name is
 * shared state under a lock; propertyQuery turns it into a query string that getDigest, getCipher
 * and sha512Select read afresh on each call. The SHA512 overloads and partialSHA512 check their
 * ranges and then meet in sha512Select, while sha512Default bypasses the provider name. Key
 * agreement converts the peer's Edwards key first and then runs the Curve25519 ladder.
 */
#include "crng/CryptoNgin.h"

#include <cxxabi.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

#include "commons/qvLifetime.h"
#include "commons/qvThreadSafety.h"
#include "crng/CryptoException.h"
#include "kurvo/Curve25519.h"
#include "log2/Log.h"

namespace norvane::crng {

namespace {

// Holds the default SHA-512, fetched once so that calls without a named provider skip the fetch;
// nothing here frees it.
struct Engine {
    EVP_MD* sha512 = nullptr;
};

qorvel::commons::qvMutex gProviderLock;
std::optional<std::string>& providerName() QV_REQUIRES(gProviderLock) {
    static const qorvel::commons::qvProcessLifetime<std::optional<std::string>> name("BC");
    return *name;
}

// The static is built on first use, and concurrent first callers wait for it. Since
// initializationError never returns, a caller that gets the reference can rely on sha512 being
// non-null.
const Engine& engine() {
    static const qorvel::commons::qvProcessLifetime<const Engine> e(qorvel::commons::qvBuiltBy, [] {
        Engine s;
        try {
            if (sodium_init() < 0)
                throw std::runtime_error("libsodium could not be initialised");
            s.sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
            if (s.sha512 == nullptr)
                throw std::runtime_error("no SHA-512 digest in OpenSSL");
        } catch (const std::exception& failure) {
            CryptoNgin::initializationError(failure);
        }
        return s;
    });
    return *e;
}

// Reports the oldest queued error and drops the rest, so that leftovers are not blamed for a later
// failure on the same thread.
std::string opensslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown OpenSSL failure";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

// Property query for the configured provider: none for OpenSSL's default choice.
std::optional<std::string> propertyQuery() {
    // The result is a copy, so the lock is released before the caller starts a fetch.
    qorvel::commons::qvLockGuard lock(gProviderLock);
    const auto& name = providerName();
    if (!name || *name == "BC")
        return std::nullopt;
    return "provider=" + *name;
}

std::string providerSuffix(const std::optional<std::string>& q) {
    return q ? " (" + *q + ")" : std::string();
}

// off is compared with size before the subtraction, which therefore cannot wrap. For size 10, off
// 8 and len 3 fail because 3 > 2, while off 10 and len 0 pass as an empty range at the end.
void checkRange(size_t size, int32_t off, int32_t len) {
    if (off < 0 || len < 0 || static_cast<size_t>(off) > size ||
        static_cast<size_t>(len) > size - static_cast<size_t>(off)) {
        throw std::out_of_range("range [" + std::to_string(off) + ", +" + std::to_string(len) +
                                ") out of bounds for length " + std::to_string(size));
    }
}

struct MdFree {
    void operator()(EVP_MD* m) const noexcept { EVP_MD_free(m); }
};

// SHA-512 through the provider selection; failures become CryptoException with a cause.
void sha512Select(std::span<const uint8_t> data, uint8_t out[64]) {
    const Engine& e = engine();
    const auto q = propertyQuery();
    // Owns a digest fetched for a named provider and must outlive md, which only borrows from it
    // or from the engine.
    std::unique_ptr<EVP_MD, MdFree> fetched;
    const EVP_MD* md = e.sha512;
    if (q) {
        fetched.reset(EVP_MD_fetch(nullptr, "SHA512", q->c_str()));
        if (!fetched) {
            ERR_clear_error();
            throw CryptoException(std::make_exception_ptr(
                std::runtime_error("no such algorithm: SHA-512" + providerSuffix(q))));
        }
        md = fetched.get();
    }
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out, &n, md, nullptr) != 1) {
        throw CryptoException(std::make_exception_ptr(std::runtime_error(opensslError())));
    }
}

}  // namespace

// Clears the scalar and nonce prefix before the memory is released; A is public and is left as it
// is.
EdPrivateKey::~EdPrivateKey() {
    sodium_memzero(h.data(), h.size());
}

void CryptoNgin::ensureInitialized() {
    (void)engine();
}

void CryptoNgin::initializationError(const std::exception& failure) {
    int status = 0;
    // typeid on the reference gives the thrown type rather than std::exception. The demangled text
    // is allocated with malloc, hence the free below; if demangling fails, the raw type name is
    // used.
    char* demangled = abi::__cxa_demangle(typeid(failure).name(), nullptr, nullptr, &status);
    const std::string type = status == 0 && demangled ? demangled : typeid(failure).name();
    std::free(demangled);
    const std::string message = failure.what()[0] ? failure.what() : "null";
    log2::Log::e("CryptoNgin", "==== FAILED TO INITIALIZE CryptoNgin ====");
    log2::Log::e("CryptoNgin", type + ": " + message);
    std::fprintf(stderr, "%s: %s\n", type.c_str(), message.c_str());
    // _Exit runs no exit handlers and need not flush streams, so buffered output has to be flushed
    // here or it may be lost.
    std::fflush(nullptr);
    std::_Exit(1);
}

void CryptoNgin::setCryptoProvider(const std::optional<std::string>& name) {
    if (name && name->empty())
        throw std::invalid_argument("Missing provider");
    // The name is stored without checking that such a provider exists; a wrong one shows up as "no
    // such algorithm" at the next fetch. Contexts and ciphers already handed out keep their
    // implementation.
    qorvel::commons::qvLockGuard lock(gProviderLock);
    providerName() = name;
}

std::optional<std::string> CryptoNgin::cryptoProvider() {
    qorvel::commons::qvLockGuard lock(gProviderLock);
    return providerName();
}

DigestCtx CryptoNgin::getDigest(std::string_view algorithm) {
    ensureInitialized();
    const auto q = propertyQuery();
    const std::string name(algorithm);
    // Freed on return, which is fine because an initialised context holds its own reference to the
    // digest.
    std::unique_ptr<EVP_MD, MdFree> md(
        EVP_MD_fetch(nullptr, name.c_str(), q ? q->c_str() : nullptr));
    if (!md) {
        ERR_clear_error();
        throw std::runtime_error("no such algorithm: " + name + providerSuffix(q));
    }
    DigestCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1) {
        throw std::runtime_error(opensslError());
    }
    return ctx;
}

CipherAlg CryptoNgin::getCipher(std::string_view transformation) {
    ensureInitialized();
    const auto q = propertyQuery();
    std::string name(transformation);
    // Translates this one name into OpenSSL's; any other text is passed on unchanged. PKCS padding
    // needs no setting here, since OpenSSL cipher contexts have it on by default.
    if (transformation == "AES/CBC/PKCS5Padding")
        name = "AES-256-CBC";
    CipherAlg alg(EVP_CIPHER_fetch(nullptr, name.c_str(), q ? q->c_str() : nullptr));
    if (!alg) {
        ERR_clear_error();
        throw std::runtime_error("no such algorithm: " + std::string(transformation) +
                                 providerSuffix(q));
    }
    return alg;
}

std::vector<uint8_t> CryptoNgin::SHA512(std::span<const uint8_t> data) {
    std::vector<uint8_t> out(64);
    sha512Select(data, out.data());
    return out;
}

std::vector<uint8_t> CryptoNgin::SHA512(std::span<const uint8_t> data, int32_t offset,
                                        int32_t length) {
    // subspan does no checking of its own, so negative or oversized values must be stopped before
    // the casts.
    checkRange(data.size(), offset, length);
    return SHA512(data.subspan(static_cast<size_t>(offset), static_cast<size_t>(length)));
}

int32_t CryptoNgin::SHA512(std::span<uint8_t> out, int32_t outOffset, int32_t outLength,
                           std::span<const uint8_t> data) {
    return SHA512(out, outOffset, outLength, data, 0, static_cast<int32_t>(data.size()));
}

int32_t CryptoNgin::SHA512(std::span<uint8_t> out, int32_t outOffset, int32_t outLength,
                           std::span<const uint8_t> data, int32_t offset, int32_t length) {
    checkRange(out.size(), outOffset, outLength);
    checkRange(data.size(), offset, length);
    // sha512Select writes a full 64 bytes whatever room was declared, so less room must be
    // refused. With more room, the bytes after the first 64 stay untouched.
    if (outLength < 64) {
        throw CryptoException(
            std::make_exception_ptr(std::length_error("Digest output room below 64 bytes")));
    }
    sha512Select(data.subspan(static_cast<size_t>(offset), static_cast<size_t>(length)),
                 out.data() + outOffset);
    return 64;
}

int32_t CryptoNgin::partialSHA512(std::span<uint8_t> out, int32_t outOffset, int32_t outLength,
                                  std::span<const uint8_t> data, int32_t offset, int32_t length) {
    if (outLength < 0 || outLength > 64)
        throw std::invalid_argument("SHA512 length must be 0-64");
    checkRange(out.size(), outOffset, outLength);
    checkRange(data.size(), offset, length);
    // The digest is produced whole in a scratch buffer, because out may have less than 64 bytes of
    // room. With outLength 16, the first 16 bytes are copied and all 64 scratch bytes are then
    // wiped.
    uint8_t tmp[64];
    sha512Select(data.subspan(static_cast<size_t>(offset), static_cast<size_t>(length)), tmp);
    std::memcpy(out.data() + outOffset, tmp, static_cast<size_t>(outLength));
    OPENSSL_cleanse(tmp, sizeof tmp);
    return outLength;
}

// Hashes the three parts as one message with no separators, so "ab", "c" and "a", "bc" give the
// same digest; callers needing a distinction must put lengths into the data. An empty part adds
// nothing.
void CryptoNgin::sha512Default(std::span<const uint8_t> a, std::span<const uint8_t> b,
                               std::span<const uint8_t> c, uint8_t out[64]) {
    const Engine& e = engine();
    DigestCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), e.sha512, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), c.data(), c.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out, nullptr) != 1) {
        throw CryptoException(std::make_exception_ptr(std::runtime_error(opensslError())));
    }
}

std::vector<uint8_t> CryptoNgin::privKeyToPubKey(std::span<const uint8_t> scalar) {
    if (scalar.size() < 32)
        throw std::out_of_range("private scalar needs 32 bytes");
    ensureInitialized();
    // Works on a copy because the scalar may be reduced below; the copy is wiped before returning.
    // No clamping is applied, and input bytes after the first 32 are ignored.
    uint8_t a[32];
    std::memcpy(a, scalar.data(), 32);
    if (a[31] & 0x80) {
        // libsodium ignores bit 255; [a]B = [a mod order]B.
        uint8_t wide[64] = {};
        // The reduction reads 64 bytes, so the scalar goes into the low half with zeros above it,
        // which keeps its little-endian value.
        std::memcpy(wide, a, 32);
        crypto_core_ed25519_scalar_reduce(a, wide);
        sodium_memzero(wide, sizeof wide);
    }
    std::vector<uint8_t> out(32);
    // A zero scalar gives the neutral element's encoding (the call reports it, not an error here).
    (void)crypto_scalarmult_ed25519_base_noclamp(out.data(), a);
    sodium_memzero(a, sizeof a);
    return out;
}

// Copies all 64 bytes unchanged and recomputes A from the first 32, so the public half cannot
// disagree with the scalar. The caller's buffer is not wiped.
std::shared_ptr<const EdPrivateKey> CryptoNgin::openPrivateKey(std::span<const uint8_t> expanded) {
    if (expanded.size() < 64)
        throw std::out_of_range("expanded private key needs 64 bytes");
    auto key = std::make_shared<EdPrivateKey>();
    std::memcpy(key->h.data(), expanded.data(), 64);
    const std::vector<uint8_t> a = privKeyToPubKey(expanded.first(32));
    std::memcpy(key->A.data(), a.data(), 32);
    return key;
}

std::vector<uint8_t> CryptoNgin::convertEdKeyToCurveKey(std::span<const uint8_t> edKey) {
    if (edKey.size() < 32)
        throw std::out_of_range("Ed25519 public key needs 32 bytes");
    std::vector<uint8_t> u(32);
    if (!kurvo::Curve25519::edwardsToMontgomery(u, edKey)) {
        throw std::invalid_argument("not a valid GroupElement");
    }
    return u;
}

std::vector<uint8_t> CryptoNgin::caclulateSharedSecret(std::span<const uint8_t> k,
                                                       std::span<const uint8_t> peerEdKey) {
    // Converting first means a peer key that is no valid point throws before the secret scalar is
    // used. The result is the raw ladder output, with no hash applied.
    std::vector<uint8_t> u = convertEdKeyToCurveKey(peerEdKey);
    std::vector<uint8_t> z(32);
    kurvo::Curve25519::core(z, {}, k, u);
    return z;
}

void CryptoNgin::RNG(std::span<uint8_t> out) {
    if (out.empty())
        return;
    // Only 1 means success: RAND_bytes reports failure as 0 or -1, so a test for non-zero would
    // let -1 through.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        throw CryptoException(std::make_exception_ptr(std::runtime_error(opensslError())));
    }
}

}  // namespace norvane::crng
