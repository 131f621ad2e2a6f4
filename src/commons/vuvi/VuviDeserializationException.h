// Failure of the Vuvi document reader; carries a message and optionally a cause.
#pragma once

#include "commons/qorvelException.h"

#include <exception>
#include <string>

namespace qorvel::vuvi {

class VuviDeserializationException : public commons::qorvelException {
public:
    using commons::qorvelException::qorvelException;
};

}  // namespace qorvel::vuvi
