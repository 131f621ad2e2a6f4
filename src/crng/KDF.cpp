/*
 * Derives key bytes by chaining HMAC-SHA1 in 20-byte blocks. derive sizes the output and hands it
 * to chain with a fixed round count, while hmacSHA1 computes a single MAC in one call. Both paths
 * use fail to turn OpenSSL errors into CryptoException.
 */
#include "crng/KDF.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "crng/CryptoException.h"

namespace norvane::crng {

namespace {

struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const noexcept { EVP_MAC_CTX_free(c); }
};

// Fetched once and shared by later calls. A failed fetch is remembered too: null stays null for
// the life of the process.
EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

[[noreturn]] void fail(const char* step) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char buf[256] = "unknown failure";
    if (code != 0)
        ERR_error_string_n(code, buf, sizeof buf);
    throw CryptoException(
        std::make_exception_ptr(std::runtime_error(std::string(step) + ": " + buf)));
}

}  // namespace

void KDF::chain(std::span<const uint8_t> key, std::span<const uint8_t> message, int32_t rounds,
                std::span<uint8_t> out) {
    if (rounds < 1)
        throw std::invalid_argument("rounds must be at least 1");
    EVP_MAC* mac = hmacAlgorithm();
    if (mac == nullptr)
        fail("HMAC");
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac));
    if (!ctx)
        fail("HMAC context");
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    static const uint8_t kNoKey = 0;  // an empty key still needs a pointer
    // The key is set up once here; later MACs in this call reuse it from the context.
    if (EVP_MAC_init(ctx.get(), key.empty() ? &kNoKey : key.data(), key.size(), params) != 1) {
        fail("HMAC key");
    }

    uint8_t t[20], u[20], counter[4];
    // A destructor does the wiping, so t and u are cleared even when fail throws halfway through a
    // block.
    struct Wipe {
        uint8_t* a;
        uint8_t* b;
        ~Wipe() {
            OPENSSL_cleanse(a, 20);
            OPENSSL_cleanse(b, 20);
        }
    } wipe{t, u};
    bool first = true;
    auto hmac = [&](std::span<const uint8_t> m1, std::span<const uint8_t> m2, uint8_t* res) {
        size_t n = 0;
        // The first MAC uses the context as initialised above. Each later one must restart it, and
        // the null key tells OpenSSL to keep the current key.
        if ((!first && EVP_MAC_init(ctx.get(), nullptr, 0, nullptr) != 1) ||
            EVP_MAC_update(ctx.get(), m1.data(), m1.size()) != 1 ||
            EVP_MAC_update(ctx.get(), m2.data(), m2.size()) != 1 ||
            EVP_MAC_final(ctx.get(), res, &n, 20) != 1 || n != 20) {
            fail("HMAC");
        }
        first = false;
    };

    // Rounds up to whole blocks: 50 bytes give 69 / 20 = 3, and an empty out gives 0, so nothing
    // is computed.
    const size_t blocks = (out.size() + 19) / 20;
    for (size_t b = 1; b <= blocks; ++b) {
        // Block numbers start at 1 and are written high byte first, so block 258 becomes 0, 0, 1,
        // 2.
        counter[0] = static_cast<uint8_t>(b >> 24);
        counter[1] = static_cast<uint8_t>(b >> 16);
        counter[2] = static_cast<uint8_t>(b >> 8);
        counter[3] = static_cast<uint8_t>(b);
        hmac(message, counter, t);
        // The MAC above counts as the first round, so rounds = 1 skips this loop.
        for (int32_t r = 1; r < rounds; ++r) {
            hmac(std::span<const uint8_t>(t, 20), {}, u);
            for (int i = 0; i < 20; ++i)
                t[i] ^= u[i];
        }
        const size_t at = (b - 1) * 20;
        // The last block may be cut: for 50 bytes the third starts at 40 and contributes 10.
        std::memcpy(out.data() + at, t, std::min<size_t>(20, out.size() - at));
    }
}

std::vector<uint8_t> KDF::hmacSHA1(std::span<const uint8_t> key, std::span<const uint8_t> data) {
    std::vector<uint8_t> out(20);
    size_t n = 0;
    static const uint8_t kNoKey = 0;
    if (hmacAlgorithm() == nullptr)
        fail("HMAC");
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.empty() ? &kNoKey : key.data(),
                  key.size(), data.data(), data.size(), out.data(), out.size(), &n) == nullptr ||
        n != 20) {
        fail("HMAC");
    }
    return out;
}

std::vector<uint8_t> KDF::derive(std::span<const uint8_t> key, std::span<const uint8_t> salt,
                                 int32_t length) {
    if (length < 0)
        throw std::invalid_argument("negative length");
    std::vector<uint8_t> out(static_cast<size_t>(length));
    // The salt serves as the chain's message. Changing the 128 would change every derived key.
    // Blocks do not depend on the total length, so a shorter result is a prefix of a longer one.
    if (length > 0)
        chain(key, salt, 128, out);
    return out;
}

}  // namespace norvane::crng
