/*
 * Defines the API sign-up answer as a prototype of three numbered fields plus the references
 * through which a decoded packet is read.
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

// Result of an API sign-up request, with the cookie of the pending sign-up.
class PktSignupApiResp : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::Int32 responseCode{*this, 1};
        ostrel::FieldDef::String errorMessage{*this, 2};
        // PktSignupApiConfirmReq has a field of the same name and type under number 1, so match
        // the two by name, not by number.
        ostrel::FieldDef::ByteArr requestCookie{*this, 3};
        Prototype() {
            setTag(TAG::SIGNUP_API_RESP);
            nodeName = "PktSignupApiResp";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    PktSignupApiResp()
        : responseCode(usePrototype(staticPrototype()).responseCode.instance(*this)),
          errorMessage(staticPrototype().errorMessage.instance(*this)),
          requestCookie(staticPrototype().requestCookie.instance(*this)) {}

    // Naming the class as template argument makes the generic decoder return this type; the span
    // doesn't own its bytes, so the caller must keep them alive during the call.
    static std::shared_ptr<PktSignupApiResp> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktSignupApiResp>(frame);
    }

    ostrel::Field::Int32& responseCode;
    ostrel::Field::String& errorMessage;
    ostrel::Field::ByteArr& requestCookie;
};

}  // namespace norvane::client
