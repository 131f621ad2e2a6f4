/*
 * Runs AES-CBC with padding through OpenSSL. The encrypt and decrypt overloads only choose
 * direction and input range, then hand over to cipher, which works in a private buffer and copies
 * to the caller's output once the whole operation has succeeded. Failures reach the caller as
 * CryptoException wrapping the original error, and no state is kept between calls.
 */
#include "crng/CrngAES.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crng/CryptoException.h"
#include "crng/CryptoNgin.h"

namespace norvane::crng {

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};

// Reports the oldest queued OpenSSL error and empties the queue, so that a later failure on this
// thread does not pick up a stale code.
std::runtime_error opensslFailure(const char* step) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char buf[256] = "unknown failure";
    if (code != 0)
        ERR_error_string_n(code, buf, sizeof buf);
    return std::runtime_error(std::string(step) + ": " + buf);
}

// Accepts an empty range at the very end (off == size, len 0). The order of tests matters: off is
// known to be within size before the subtraction, so it cannot wrap. With size 10 and off 4, len 6
// passes and len 7 throws.
void checkRange(size_t size, int32_t off, int32_t len) {
    if (off < 0 || len < 0 || static_cast<size_t>(off) > size ||
        static_cast<size_t>(len) > size - static_cast<size_t>(off)) {
        throw std::out_of_range("range [" + std::to_string(off) + ", +" + std::to_string(len) +
                                ") out of bounds for length " + std::to_string(size));
    }
}

}  // namespace

int32_t CrngAES::encrypt(std::span<uint8_t> out, int32_t outOff, std::span<const uint8_t> in,
                         std::span<const uint8_t> keyIv) {
    return cipher(out, outOff, in, 0, static_cast<int32_t>(in.size()), keyIv, ENCRYPT_MODE,
                  "AES/CBC/PKCS5Padding");
}

int32_t CrngAES::decrypt(std::span<uint8_t> out, int32_t outOff, std::span<const uint8_t> in,
                         std::span<const uint8_t> keyIv) {
    return cipher(out, outOff, in, 0, static_cast<int32_t>(in.size()), keyIv, DECRYPT_MODE,
                  "AES/CBC/PKCS5Padding");
}

int32_t CrngAES::decrypt(std::span<uint8_t> out, int32_t outOff, std::span<const uint8_t> in,
                         int32_t inOff, int32_t inLen, std::span<const uint8_t> keyIv) {
    return cipher(out, outOff, in, inOff, inLen, keyIv, DECRYPT_MODE, "AES/CBC/PKCS5Padding");
}

int32_t CrngAES::cipher(std::span<uint8_t> out, int32_t outOff, std::span<const uint8_t> in,
                        int32_t inOff, int32_t inLen, std::span<const uint8_t> keyIv, int32_t mode,
                        std::string_view transformation) {
    // The block holds the 32-byte key, then the 16-byte IV. This test sits outside the try, so it
    // wraps its own error.
    if (keyIv.size() < 48) {
        throw CryptoException(
            std::make_exception_ptr(std::invalid_argument("key and IV block must hold 48 bytes")));
    }
    std::vector<uint8_t> work;
    try {
        if (mode != ENCRYPT_MODE && mode != DECRYPT_MODE)
            throw std::invalid_argument("bad cipher mode");
        checkRange(in.size(), inOff, inLen);
        if (outOff < 0 || static_cast<size_t>(outOff) > out.size())
            throw std::out_of_range("output offset");
        CipherAlg alg = CryptoNgin::getCipher(transformation);
        std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
        if (!ctx)
            throw opensslFailure("cipher context");
        if (EVP_CipherInit_ex2(ctx.get(), alg.get(), keyIv.data(), keyIv.data() + 32,
                               mode == ENCRYPT_MODE ? 1 : 0, nullptr) != 1) {
            throw opensslFailure("cipher initialisation");
        }
        const int block = EVP_CIPHER_CTX_get_block_size(ctx.get());
        // Padding can lengthen the result by up to one block: encrypting 16 bytes gives 32, 16
        // from the update and 16 from the final step.
        work.resize(static_cast<size_t>(inLen) + static_cast<size_t>(block) + 16);
        int n1 = 0, n2 = 0;
        if (EVP_CipherUpdate(ctx.get(), work.data(), &n1, in.data() + inOff, inLen) != 1) {
            throw opensslFailure("cipher update");
        }
        if (EVP_CipherFinal_ex(ctx.get(), work.data() + n1, &n2) != 1) {
            throw opensslFailure(mode == ENCRYPT_MODE ? "cipher final"
                                                      : "bad padding or block size");
        }
        const size_t total = static_cast<size_t>(n1) + static_cast<size_t>(n2);
        // The room is checked against the real length, known only now; on failure the output is
        // still untouched.
        if (total > out.size() - static_cast<size_t>(outOff)) {
            throw std::length_error("output buffer too short");
        }
        std::memcpy(out.data() + outOff, work.data(), total);
        OPENSSL_cleanse(work.data(), work.size());
        return static_cast<int32_t>(total);
    } catch (...) {
        // The buffer may hold partial plaintext, so it is wiped on failure too; it is empty if the
        // error came before the resize.
        if (!work.empty())
            OPENSSL_cleanse(work.data(), work.size());
        throw CryptoException(std::current_exception());
    }
}

}  // namespace norvane::crng
