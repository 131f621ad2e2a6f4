// Empty marker class of the core package.
#pragma once

namespace qorvel::commons {

class qv {
public:
    qv() = default;
};

}  // namespace qorvel::commons
