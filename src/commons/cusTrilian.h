// Three-state value of the monitoring, SQL and web parts (trOther, trFalse, trTrue). Values are
// compared by identity; an absent value is a null pointer.
#pragma once

#include <string>

namespace qorvel::commons {

class Trilian;

class cusTrilian {
public:
    static const cusTrilian trOther;
    static const cusTrilian trFalse;
    static const cusTrilian trTrue;

    static const cusTrilian& fromBoolean(bool b);
    // True only for trTrue; false for the other two and for null.
    static bool toBoolean(const cusTrilian* v);
    bool toBoolean() const { return this == &trTrue; }
    // "trOther", "trFalse", "trTrue".
    std::string toString() const;
    const Trilian& toTrilian() const;

    cusTrilian(const cusTrilian&) = delete;
    cusTrilian& operator=(const cusTrilian&) = delete;
    bool operator==(const cusTrilian& o) const { return this == &o; }

private:
    constexpr explicit cusTrilian(int id) : gId(id) {}
    [[maybe_unused]] int gId;  // keeps the constants distinct objects
};

inline constexpr cusTrilian cusTrilian::trOther{0};
inline constexpr cusTrilian cusTrilian::trFalse{1};
inline constexpr cusTrilian cusTrilian::trTrue{2};

}  // namespace qorvel::commons
