#pragma once

#include <memory>

#include "crng/Crng25519.h"

namespace norvane::client {

// Out-parameter holder of a key; empty until the callee sets it.
class ByRefCrng25519Key {
public:
    ByRefCrng25519Key() = default;
    std::shared_ptr<crng::Crng25519::Key> value;
};

}  // namespace norvane::client
