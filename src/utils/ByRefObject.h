#pragma once

#include <memory>

namespace norvane::utils {

// Out-parameter holder: the callee writes `value`, the caller reads it afterwards.
class ByRefObject {
public:
    std::shared_ptr<void> value = nullptr;
};

}  // namespace norvane::utils
