/*
 * Wraps one text field, the phone number to look up, in a packet type with its own tag and a
 * shared prototype.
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

// Asks for the certificate of a phone number.
class PktGetCertPhoneReq : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::String phoneNum{*this, 1};
        Prototype() {
            setTag(TAG::GET_CERT_PHONE_REQ);
            nodeName = "PktGetCertPhoneReq";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // A new request has its field bound but no number assigned; the caller sets phoneNum before
    // sending.
    PktGetCertPhoneReq() : phoneNum(usePrototype(staticPrototype()).phoneNum.instance(*this)) {}

    static std::shared_ptr<PktGetCertPhoneReq> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktGetCertPhoneReq>(frame);
    }

    // Kept as text, so leading zeros or a plus sign are not lost as they would be in a number.
    ostrel::Field::String& phoneNum;
};

}  // namespace norvane::client
