#pragma once

#include "ostrel/OstrelError.h"

namespace norvane::ostrel {

// An absent field was read.
class FieldNotPresentError : public OstrelError {
public:
    using OstrelError::OstrelError;
};

}  // namespace norvane::ostrel
