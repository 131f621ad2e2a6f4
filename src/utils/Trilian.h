#pragma once

#include <string>

namespace norvane::utils {

// Three-valued truth value of the client stack; exactly three instances, compared by identity.
class Trilian {
public:
    static const Trilian Other;
    static const Trilian False;
    static const Trilian True;

    Trilian(const Trilian&) = delete;
    Trilian& operator=(const Trilian&) = delete;

    static const Trilian& fromBoolean(bool b) { return b ? True : False; }
    bool toBoolean() const { return this == &True; }
    // True only for True; a null pointer gives false.
    static bool toBoolean(const Trilian* t) { return t == &True; }
    std::string toString() const { return text_; }

    friend bool operator==(const Trilian& a, const Trilian& b) { return &a == &b; }

private:
    constexpr explicit Trilian(const char* text) : text_(text) {}
    const char* text_;
};

inline constexpr Trilian Trilian::Other{"Other"};
inline constexpr Trilian Trilian::False{"False"};
inline constexpr Trilian Trilian::True{"True"};

}  // namespace norvane::utils
