/*
 * Describes the notice as five typed fields in one shared prototype, binds them to public
 * references in each packet, and offers a decoder that builds a packet from a frame.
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

// Connection-control notice; the client neither decodes nor acts on it.
class PktCCN : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::UInt32 reasonCode{*this, 1};
        ostrel::FieldDef::Bool resetConnectionLogic{*this, 2};
        ostrel::FieldDef::UInt32 reconnectDelay{*this, 3};
        ostrel::FieldDef::ByteArr redirectAddr{*this, 4};
        ostrel::FieldDef::UInt16 redirectPort{*this, 5};
        Prototype() {
            setTag(TAG::CCN);
            nodeName = "PktCCN";
        }
    };

    static const Prototype& staticPrototype() {
        // The local static is built once, on first use, even with concurrent callers, and serves
        // every PktCCN.
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // Members are initialised in declaration order, so reasonCode must stay the first one
    // declared: its initialiser calls usePrototype before the other fields are instanced.
    PktCCN()
        : reasonCode(usePrototype(staticPrototype()).reasonCode.instance(*this)),
          resetConnectionLogic(staticPrototype().resetConnectionLogic.instance(*this)),
          reconnectDelay(staticPrototype().reconnectDelay.instance(*this)),
          redirectAddr(staticPrototype().redirectAddr.instance(*this)),
          redirectPort(staticPrototype().redirectPort.instance(*this)) {}

    static std::shared_ptr<PktCCN> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktCCN>(frame);
    }

    // These references are bound in the constructor and cannot be reseated, so one packet cannot
    // be copy-assigned to another.
    ostrel::Field::UInt32& reasonCode;
    ostrel::Field::Bool& resetConnectionLogic;
    ostrel::Field::UInt32& reconnectDelay;
    ostrel::Field::ByteArr& redirectAddr;
    ostrel::Field::UInt16& redirectPort;
};

}  // namespace norvane::client
