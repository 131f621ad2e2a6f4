#pragma once

#include "ostrel/OstrelException.h"

namespace norvane::ostrel {

// Malformed or short codec input.
class DecodeException : public OstrelException {
public:
    using OstrelException::OstrelException;
};

}  // namespace norvane::ostrel
