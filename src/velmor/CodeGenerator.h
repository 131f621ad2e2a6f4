#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commons/qvClock.h"

namespace norvane::velmor {

// One-time codes from a secret key, the current 30-second time step and caller-supplied bytes:
// the first 24 bytes of SHA-512(key, step as 4 bytes little-endian, data) in upper-case hex.
//
// The key is a deployment setting: a 44-character text in the Base64 alphabet, used as its
// character codes (not decoded). It comes from setSecret or, when none was set, from the
// environment variable NORVANE_CODEGEN_KEY; there is no built-in key.
class CodeGenerator {
public:
    CodeGenerator() = delete;

    static constexpr int64_t resolution = 30;  // seconds per step
    static constexpr const char* kKeyVariable = "NORVANE_CODEGEN_KEY";

    // The wall clock that gives the current step; replaceable for tests.
    using Clock = std::shared_ptr<qorvel::commons::qvClock>;

    // Throws std::invalid_argument when the text is not 44 characters of the Base64 alphabet.
    static void setSecret(std::string_view key);
    // Forgets a key given by setSecret (the environment is read again on next use).
    static void clearSecret();
    // A null clock restores the system clock.
    static void setClock(Clock clock);

    // The code for the current step plus stepOffset. std::runtime_error when no valid key is
    // configured; "oops" (with the digest failure nested) when SHA-512 is unavailable.
    static std::string generate(std::span<const uint8_t> data, int32_t stepOffset);
    static std::string generate(std::string_view data, int32_t stepOffset);

    // The step of an instant: (millis / 1000) / resolution, rounding down.
    static int64_t stepOf(int64_t millis);

    // Sample program: four lines ">> " + code for "aaa" and "bbbasdf", offsets 0 and -1.
    // Returns the exit status (1 with a message on stderr when no key is configured).
    static int main(int argc, char** argv);
};

}  // namespace norvane::velmor
