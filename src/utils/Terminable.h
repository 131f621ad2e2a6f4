#pragma once

#include <string>

namespace norvane::utils {

// An object offered a last chance to terminate at process shutdown (see Terminator).
class Terminable {
public:
    virtual ~Terminable() = default;
    // True when terminated and it may be forgotten; false to be asked again in the next pass.
    virtual bool terminate() = 0;
    // Text form used in the termination error report; type name and address by default.
    virtual std::string toString() const;
};

}  // namespace norvane::utils
