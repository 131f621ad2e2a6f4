/*
 * Derives time-based codes by hashing the configured key, a step number and the caller's bytes. A
 * call to generate first takes the key and the instant from keyAndNow, turns the instant into a
 * step with stepOf, then hashes and formats the result. The key and clock set by the static
 * setters live in one process-wide Settings object behind its mutex, so a change affects later
 * calls from every thread.
 */
#include "velmor/CodeGenerator.h"
#include "commons/qvAsciiMath.h"

#include <openssl/evp.h>

#include "commons/qvLifetime.h"
#include "commons/qvThreadSafety.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace norvane::velmor {

namespace {

constexpr size_t kKeyLength = 44;
constexpr size_t kCodeBytes = 24;

struct Settings {
    qorvel::commons::qvMutex lock;
    std::optional<std::string> secret QV_GUARDED_BY(lock);
    CodeGenerator::Clock clock QV_GUARDED_BY(lock);
};

Settings& settings() {
    static const qorvel::commons::qvProcessLifetime<Settings> s;
    return *s;
}

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// Checks length and alphabet only. The position of '=' does not matter, because the text is hashed
// as it stands.
bool validKey(std::string_view key) {
    if (key.size() != kKeyLength)
        return false;
    for (char c : key)
        if (!isBase64Char(c))
            return false;
    return true;
}

// The configured key and the current instant, read together.
std::pair<std::string, int64_t> keyAndNow() {
    Settings& s = settings();
    std::string key;
    CodeGenerator::Clock clock;
    {
        // Only the copies are made under the lock. The copied shared pointer keeps the clock alive
        // if setClock replaces it before it is read below.
        qorvel::commons::qvLockGuard g(s.lock);
        if (s.secret)
            key = *s.secret;
        clock = s.clock;
    }
    // Empty means that no key was set, since setSecret admits only 44 characters. The environment
    // value passes the same check on each use.
    if (key.empty()) {
        const char* env = std::getenv(CodeGenerator::kKeyVariable);
        if (env == nullptr || *env == '\0')
            throw std::runtime_error(std::string("code generator key not set: set ") +
                                     CodeGenerator::kKeyVariable + " to the 44-character key");
        if (!validKey(env))
            throw std::runtime_error(std::string(CodeGenerator::kKeyVariable) +
                                     " must be 44 characters of the Base64 alphabet");
        key = env;
    }
    return {key, (clock ? clock : qorvel::commons::qvClock::system())->currentTimeMillis()};
}

// Throws the cause and catches it at once, because std::throw_with_nested attaches the exception
// being handled; outside a handler "oops" would carry no cause.
[[noreturn]] void digestFailure(const char* what) {
    try {
        throw std::runtime_error(what);
    } catch (...) {
        std::throw_with_nested(std::runtime_error("oops"));
    }
}

}  // namespace

void CodeGenerator::setSecret(std::string_view key) {
    if (!validKey(key))
        throw std::invalid_argument(
            "code generator key must be 44 characters of the Base64 alphabet");
    Settings& s = settings();
    qorvel::commons::qvLockGuard g(s.lock);
    s.secret = std::string(key);
}

void CodeGenerator::clearSecret() {
    Settings& s = settings();
    qorvel::commons::qvLockGuard g(s.lock);
    s.secret.reset();
}

void CodeGenerator::setClock(Clock clock) {
    Settings& s = settings();
    qorvel::commons::qvLockGuard g(s.lock);
    s.clock = std::move(clock);
}

int64_t CodeGenerator::stepOf(int64_t millis) {
    using qorvel::commons::floorDiv;
    // Both divisions round down, so steps keep their 30 seconds before the epoch too: 59999 ms
    // gives 59 s and step 1, and -1 ms gives -1 s and step -1, where plain division would give 0.
    return floorDiv(floorDiv(millis, 1000), resolution);
}

std::string CodeGenerator::generate(std::span<const uint8_t> data, int32_t stepOffset) {
    const auto [key, now] = keyAndNow();
    // The sum is formed in 64 bits and its low 32 are kept, so a negative step wraps: -1 becomes
    // 0xFFFFFFFF.
    const uint32_t step = static_cast<uint32_t>(static_cast<uint64_t>(stepOf(now) + stepOffset));
    const uint8_t stepBytes[4] = {static_cast<uint8_t>(step), static_cast<uint8_t>(step >> 8),
                                  static_cast<uint8_t>(step >> 16),
                                  static_cast<uint8_t>(step >> 24)};

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    // The order of the updates fixes the code: 44 key bytes, 4 step bytes, then data from byte 48
    // on. Empty data skips its update, and the length check keeps the loop below within the bytes
    // written.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), key.data(), key.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), stepBytes, sizeof stepBytes) != 1 ||
        (!data.empty() && EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) ||
        EVP_DigestFinal_ex(ctx.get(), digest, &digestLen) != 1 || digestLen < kCodeBytes) {
        digestFailure("SHA-512 not available");
    }

    static const char* const hex = "0123456789ABCDEF";
    std::string code(kCodeBytes * 2, '0');
    for (size_t i = 0; i < kCodeBytes; ++i) {
        // The high half comes first: byte 0xA7 gives A and 7, and 24 bytes fill 48 characters.
        code[2 * i] = hex[digest[i] >> 4];
        code[2 * i + 1] = hex[digest[i] & 15];
    }
    return code;
}

std::string CodeGenerator::generate(std::string_view data, int32_t stepOffset) {
    return generate(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
        stepOffset);
}

int CodeGenerator::main(int, char**) {
    try {
        // All four codes are made before the first is printed, so a missing key leaves no partial
        // output.
        const std::string lines[] = {generate("aaa", 0), generate("aaa", -1),
                                     generate("bbbasdf", 0), generate("bbbasdf", -1)};
        for (const auto& code : lines)
            std::printf(">> %s\n", code.c_str());
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "CodeGenerator: %s\n", e.what());
        return 1;
    }
}

}  // namespace norvane::velmor
