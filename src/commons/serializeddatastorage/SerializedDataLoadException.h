// A failed load of stored data.
#pragma once

#include "commons/qorvelException.h"

namespace qorvel::serializeddatastorage {

class SerializedDataLoadException : public commons::qorvelException {
public:
    using commons::qorvelException::qorvelException;
};

}  // namespace qorvel::serializeddatastorage
