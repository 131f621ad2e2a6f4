/*
 * Defines a version query made of two 32-bit numbers, an application type and a version.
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

// Version check request; the client never sends it.
class PktVersionCheckReq : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        // Both fields have the same name, type and number in PktVersionCheckResp, which adds two
        // more.
        ostrel::FieldDef::Int32 appType{*this, 1};
        ostrel::FieldDef::Int32 appVersion{*this, 2};
        Prototype() {
            setTag(TAG::VERSION_CHECK_REQ);
            nodeName = "PktVersionCheckReq";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // usePrototype returns the prototype, which lets the call sit inside the first member's
    // initialiser and run before appVersion is bound.
    PktVersionCheckReq()
        : appType(usePrototype(staticPrototype()).appType.instance(*this)),
          appVersion(staticPrototype().appVersion.instance(*this)) {}

    static std::shared_ptr<PktVersionCheckReq> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktVersionCheckReq>(frame);
    }

    ostrel::Field::Int32& appType;
    ostrel::Field::Int32& appVersion;
};

}  // namespace norvane::client
