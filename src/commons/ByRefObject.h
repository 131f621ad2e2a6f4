// Mutable out-parameter holder.
#pragma once

#include <any>

namespace qorvel::commons {

class ByRefObject {
public:
    std::any value;
    ByRefObject() = default;
};

}  // namespace qorvel::commons
