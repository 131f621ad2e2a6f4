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

// Login of an API identity: its certificate id and its signature over the welcome cookie.
class PktAuthApiReq : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::Int64 subid{*this, 1};
        ostrel::FieldDef::ByteArr signature{*this, 2};
        Prototype() {
            setTag(TAG::AUTH_API_REQ);
            nodeName = "PktAuthApiReq";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    PktAuthApiReq()
        : subid(usePrototype(staticPrototype()).subid.instance(*this)),
          signature(staticPrototype().signature.instance(*this)) {}

    static std::shared_ptr<PktAuthApiReq> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktAuthApiReq>(frame);
    }

    // Class name, then the subid and signature fields' debug texts.
    std::string debugDump() const {
        return "PktAuthApiReq: , subid:" + subid.debugDump() +
               ", signature:" + signature.debugDump();
    }

    ostrel::Field::Int64& subid;
    ostrel::Field::ByteArr& signature;
};

}  // namespace norvane::client
