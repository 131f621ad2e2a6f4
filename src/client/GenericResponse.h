#pragma once

#include <cstdint>
#include <string>

#include "client/VelmorPacket.h"
#include "commons/qvLifetime.h"
#include "ostrel/FieldDef.h"

namespace norvane::client {

// Result code and text that several responses start with; never sent or decoded by itself.
class GenericResponse : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::UInt32 responseCode{*this, 1};
        ostrel::FieldDef::String errorMessage{*this, 2};
        Prototype() { nodeName = "GenericResponse"; }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    GenericResponse()
        : responseCode(usePrototype(staticPrototype()).responseCode.instance(*this)),
          errorMessage(staticPrototype().errorMessage.instance(*this)) {}

    // "GenericResponse:" ["responseCode:" code] [", errorMessage:'" text "'"]
    std::string toString() const override;

    ostrel::Field::UInt32& responseCode;
    ostrel::Field::String& errorMessage;
};

}  // namespace norvane::client
