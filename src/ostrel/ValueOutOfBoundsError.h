#pragma once

#include "ostrel/OstrelError.h"

namespace norvane::ostrel {

// A value outside an unsigned field's range was set.
class ValueOutOfBoundsError : public OstrelError {
public:
    using OstrelError::OstrelError;
};

}  // namespace norvane::ostrel
