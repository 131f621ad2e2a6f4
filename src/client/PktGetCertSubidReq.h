/*
 * Pairs a certificate id with a cookie in one request packet, both defined in a shared prototype
 * and bound to each instance.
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

// Asks for the certificate of a certificate id.
class PktGetCertSubidReq : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::Int64 subid{*this, 1};
        ostrel::FieldDef::ByteArr cookie{*this, 2};
        Prototype() {
            setTag(TAG::GET_CERT_SUBID_REQ);
            nodeName = "PktGetCertSubidReq";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // Declaration order decides initialisation order, so subid, whose initialiser calls
    // usePrototype, must stay ahead of cookie.
    PktGetCertSubidReq()
        : subid(usePrototype(staticPrototype()).subid.instance(*this)),
          cookie(staticPrototype().cookie.instance(*this)) {}

    static std::shared_ptr<PktGetCertSubidReq> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktGetCertSubidReq>(frame);
    }

    // A raw 64-bit number, not a SubCertId: nothing in this class rejects a negative value.
    ostrel::Field::Int64& subid;
    ostrel::Field::ByteArr& cookie;
};

}  // namespace norvane::client
