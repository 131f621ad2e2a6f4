/*
 * Defines the phone-app sign-up request with six fields, three more than PktSignupApiReq.
 * Prototype fixes each field's number and type, and the constructor ties a reference member to
 * each of them for setting or reading. fromBytes_Specific goes from a frame to a packet.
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

// Sign-up request of a phone-app identity.
class PktSignupAppReq : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::String language{*this, 1};
        // Number 2 is the phone number here but the email in PktSignupApiReq, both as strings, so
        // the number alone doesn't show which one is meant.
        ostrel::FieldDef::String phoneNum{*this, 2};
        ostrel::FieldDef::ByteArr pubKey{*this, 3};
        ostrel::FieldDef::String rebrandid{*this, 4};
        ostrel::FieldDef::Int8 devicetype{*this, 5};
        ostrel::FieldDef::String applicationid{*this, 6};
        Prototype() {
            setTag(TAG::SIGNUP_APP_REQ);
            nodeName = "PktSignupAppReq";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // language has to stay the first declared member, as its initialiser attaches the prototype
    // before the other five are bound.
    PktSignupAppReq()
        : language(usePrototype(staticPrototype()).language.instance(*this)),
          phoneNum(staticPrototype().phoneNum.instance(*this)),
          pubKey(staticPrototype().pubKey.instance(*this)),
          rebrandid(staticPrototype().rebrandid.instance(*this)),
          devicetype(staticPrototype().devicetype.instance(*this)),
          applicationid(staticPrototype().applicationid.instance(*this)) {}

    static std::shared_ptr<PktSignupAppReq> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktSignupAppReq>(frame);
    }

    ostrel::Field::String& language;
    ostrel::Field::String& phoneNum;
    ostrel::Field::ByteArr& pubKey;
    ostrel::Field::String& rebrandid;
    ostrel::Field::Int8& devicetype;
    ostrel::Field::String& applicationid;
};

}  // namespace norvane::client
