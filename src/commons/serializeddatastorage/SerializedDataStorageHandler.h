// Placeholder of the serialized-data store: no state, no operations.
#pragma once

namespace qorvel::serializeddatastorage {

class SerializedDataStorageHandler {
public:
    SerializedDataStorageHandler() = default;
};

}  // namespace qorvel::serializeddatastorage
