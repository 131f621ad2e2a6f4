#pragma once

#include <optional>

#include "crng/SubCertId.h"

namespace norvane::client {

// Out-parameter holder of a certificate id; empty until the callee sets it.
class ByRefSubCertId {
public:
    ByRefSubCertId() = default;
    std::optional<crng::SubCertId> value;
};

}  // namespace norvane::client
