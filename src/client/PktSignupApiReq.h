/*
 * Defines the API sign-up request, whose field definitions live in a shared prototype and whose
 * values are reached through the reference members.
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

// Sign-up request of an API identity.
class PktSignupApiReq : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::String language{*this, 1};
        ostrel::FieldDef::String email{*this, 2};
        ostrel::FieldDef::ByteArr pubKey{*this, 3};
        Prototype() {
            setTag(TAG::SIGNUP_API_REQ);
            nodeName = "PktSignupApiReq";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // The binding relies on declaration order: language comes first, so usePrototype has run by
    // the time email and pubKey fetch their fields.
    PktSignupApiReq()
        : language(usePrototype(staticPrototype()).language.instance(*this)),
          email(staticPrototype().email.instance(*this)),
          pubKey(staticPrototype().pubKey.instance(*this)) {}

    static std::shared_ptr<PktSignupApiReq> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktSignupApiReq>(frame);
    }

    // These references are bound once, in the constructor; they can't be rebound, so the class
    // gets no implicit copy assignment.
    ostrel::Field::String& language;
    ostrel::Field::String& email;
    ostrel::Field::ByteArr& pubKey;
};

}  // namespace norvane::client
