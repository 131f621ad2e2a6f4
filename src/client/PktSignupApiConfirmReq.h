/*
 * Defines the packet that completes an API sign-up, with three fields described in a shared
 * prototype and bound to each instance.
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

// Confirms an API sign-up with the authentication code and the encoded sender's display data.
class PktSignupApiConfirmReq : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::ByteArr requestCookie{*this, 1};
        ostrel::FieldDef::String authCode{*this, 2};
        // The number jumps from 2 to 30: numbers are identifiers given explicitly, not positions
        // in the declaration order, so inserting a member doesn't renumber the rest.
        ostrel::FieldDef::ByteArr certInfo{*this, 30};
        Prototype() {
            setTag(TAG::SIGNUP_API_CONFIRM_REQ);
            nodeName = "PktSignupApiConfirmReq";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // requestCookie must remain the first member declared: its initialiser attaches the prototype
    // before the other two ask for their instances.
    PktSignupApiConfirmReq()
        : requestCookie(usePrototype(staticPrototype()).requestCookie.instance(*this)),
          authCode(staticPrototype().authCode.instance(*this)),
          certInfo(staticPrototype().certInfo.instance(*this)) {}

    static std::shared_ptr<PktSignupApiConfirmReq> fromBytes_Specific(
        std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktSignupApiConfirmReq>(frame);
    }

    ostrel::Field::ByteArr& requestCookie;
    ostrel::Field::String& authCode;
    ostrel::Field::ByteArr& certInfo;
};

}  // namespace norvane::client
