// Mutable out-parameter holder.
#pragma once

#include <string>

namespace qorvel::commons {

class ByRefChar {
public:
    char16_t value = 0;
    ByRefChar() = default;
    // A text of that one character (UTF-8; a lone surrogate gives U+FFFD).
    std::string toString() const;
};

}  // namespace qorvel::commons
