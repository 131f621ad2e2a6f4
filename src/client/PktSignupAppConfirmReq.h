/*
 * Defines the packet confirming a phone-app sign-up, a two-field counterpart of
 * PktSignupApiConfirmReq that has no certInfo.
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

// Confirms a phone-app sign-up with the authentication code.
class PktSignupAppConfirmReq : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        // Numbers 1 and 2 match the API variant in name and type, but the two packets are set up
        // with separate tags.
        ostrel::FieldDef::ByteArr requestCookie{*this, 1};
        ostrel::FieldDef::String authCode{*this, 2};
        Prototype() {
            setTag(TAG::SIGNUP_APP_CONFIRM_REQ);
            nodeName = "PktSignupAppConfirmReq";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // requestCookie is declared first, so its initialiser attaches the prototype before authCode
    // is bound to its field.
    PktSignupAppConfirmReq()
        : requestCookie(usePrototype(staticPrototype()).requestCookie.instance(*this)),
          authCode(staticPrototype().authCode.instance(*this)) {}

    static std::shared_ptr<PktSignupAppConfirmReq> fromBytes_Specific(
        std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktSignupAppConfirmReq>(frame);
    }

    ostrel::Field::ByteArr& requestCookie;
    ostrel::Field::String& authCode;
};

}  // namespace norvane::client
