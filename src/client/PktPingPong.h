/*
 * Defines a keep-alive packet with no fields of its own, so its tag and node name are all this
 * class adds to the base.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "client/TAG.h"
#include "client/VelmorPacket.h"
#include "commons/qvLifetime.h"

namespace norvane::client {

// Keep-alive; a received one is answered with an empty one.
class PktPingPong : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        Prototype() {
            setTag(TAG::PING_PONG);
            nodeName = "PktPingPong";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // With no fields to bind, attaching the shared prototype is the whole of construction.
    PktPingPong() { usePrototype(staticPrototype()); }

    static std::shared_ptr<PktPingPong> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktPingPong>(frame);
    }
};

}  // namespace norvane::client
