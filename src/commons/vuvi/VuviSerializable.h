// Objects that write themselves as one Vuvi object: objectStart, one field per add call or
// nested object, objectEnd, on the writer they are given (used on the caller's thread).
#pragma once

namespace qorvel::vuvi {

class VuviSerializerHelper;

class VuviSerializable {
public:
    virtual ~VuviSerializable() = default;
    virtual void doVuviSerialize(VuviSerializerHelper& writer) = 0;
};

}  // namespace qorvel::vuvi
