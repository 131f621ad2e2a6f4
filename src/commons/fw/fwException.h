// The web framework's own exception type.
#pragma once

#include "commons/qorvelException.h"

namespace qorvel::fw {

class fwException : public commons::qorvelException {
public:
    using commons::qorvelException::qorvelException;
};

// Not-found failure of the page-state holder family; no holder raises it itself.
class fwObjectNotFoundException : public fwException {
public:
    using fwException::fwException;
};

}  // namespace qorvel::fw
