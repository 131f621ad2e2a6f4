/*
 * Carries a host name and a port as two typed fields, defined once in a shared prototype and bound
 * to each packet when it is constructed.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "client/TAG.h"
#include "client/VelmorPacket.h"
#include "commons/qvLifetime.h"
#include "ostrel/FieldDef.h"

namespace norvane::client {

// Tells the client to reconnect to another host and port.
class PktConnectionRedirect : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::String destHostName{*this, 1};
        // Sixteen bits hold 0 to 65535, the full range of a TCP port; 0 can be represented too.
        ostrel::FieldDef::UInt16 destPort{*this, 2};
        Prototype() {
            setTag(TAG::CONNECTION_REDIRECT);
            nodeName = "PktConnectionRedirect";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // destHostName has to stay declared before destPort, because its initialiser is the one that
    // calls usePrototype.
    PktConnectionRedirect()
        : destHostName(usePrototype(staticPrototype()).destHostName.instance(*this)),
          destPort(staticPrototype().destPort.instance(*this)) {}

    static std::shared_ptr<PktConnectionRedirect> fromBytes_Specific(
        std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktConnectionRedirect>(frame);
    }

    ostrel::Field::String& destHostName;
    ostrel::Field::UInt16& destPort;
};

}  // namespace norvane::client
