// The library's three-state value (Other, False, True). Values are compared by identity; an
// absent value is a null pointer.
#pragma once

#include <string>

namespace qorvel::commons {

class cusTrilian;

class Trilian {
public:
    static const Trilian Other;
    static const Trilian False;
    static const Trilian True;

    static const Trilian& fromBoolean(bool b);
    // True only for True; false for the other two and for null.
    static bool toBoolean(const Trilian* v);
    bool toBoolean() const { return this == &True; }
    std::string toString() const;
    const cusTrilian& tocusTrilian() const;

    Trilian(const Trilian&) = delete;
    Trilian& operator=(const Trilian&) = delete;
    bool operator==(const Trilian& o) const { return this == &o; }

private:
    constexpr explicit Trilian(int id) : gId(id) {}
    [[maybe_unused]] int gId;  // keeps the constants distinct objects
};

inline constexpr Trilian Trilian::Other{0};
inline constexpr Trilian Trilian::False{1};
inline constexpr Trilian Trilian::True{2};

}  // namespace qorvel::commons
