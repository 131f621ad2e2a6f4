/*
 * Defines the presence query as a tagged packet whose three numbered fields are described once in
 * a shared prototype and bound to each packet on construction.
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

// Asks for the presence of a subscriber.
class PktPresenceReq : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::Int64 subonlyid{*this, 1};
        ostrel::FieldDef::Int32 staletime{*this, 2};
        ostrel::FieldDef::ByteArr cookie{*this, 3};
        Prototype() {
            setTag(TAG::PRESENCE_REQ);
            nodeName = "PktPresenceReq";
        }
    };

    static const Prototype& staticPrototype() {
        // A function-local static is built once, on the first call, even when several threads
        // arrive together.
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // Members initialise in declaration order, so usePrototype must stay with subonlyid, the first
    // one declared; after a reorder, another field would call instance before the prototype is
    // attached.
    PktPresenceReq()
        : subonlyid(usePrototype(staticPrototype()).subonlyid.instance(*this)),
          staletime(staticPrototype().staletime.instance(*this)),
          cookie(staticPrototype().cookie.instance(*this)) {}

    static std::shared_ptr<PktPresenceReq> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktPresenceReq>(frame);
    }

    ostrel::Field::Int64& subonlyid;
    ostrel::Field::Int32& staletime;
    ostrel::Field::ByteArr& cookie;
};

}  // namespace norvane::client
