/*
 * Wraps a single byte-array field, the device id, in a packet type with its own tag, a shared
 * prototype and a decoder.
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

// Device id acknowledgement; decoded, not acted on.
class PktDeviceIdAck : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::ByteArr deviceId{*this, 1};
        Prototype() {
            setTag(TAG::DEVICE_ID_ACK);
            nodeName = "PktDeviceIdAck";
        }
    };

    static const Prototype& staticPrototype() {
        // Initialised once, on the first call; later calls return the same object, which is const
        // and so can be shared.
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // usePrototype both attaches the prototype and returns it, so the field can be instanced in
    // the same expression.
    PktDeviceIdAck() : deviceId(usePrototype(staticPrototype()).deviceId.instance(*this)) {}

    static std::shared_ptr<PktDeviceIdAck> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktDeviceIdAck>(frame);
    }

    // Class name, then the deviceId field's debug text.
    std::string debugDump() const { return "PktDeviceIdAck: , deviceId:" + deviceId.debugDump(); }

    ostrel::Field::ByteArr& deviceId;
};

}  // namespace norvane::client
