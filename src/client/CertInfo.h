/*
 * Describes a record of nickname, phone number and logo as an ostrel node. One process-wide
 * Prototype holds the tag and field numbers, and a CertInfo creates its own fields from it and
 * exposes them as references.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "client/TAG.h"
#include "commons/qvLifetime.h"
#include "ostrel/FieldDef.h"
#include "ostrel/Node.h"

namespace norvane::client {

// The sender's display data, sent encoded inside an API sign-up confirmation.
class CertInfo : public ostrel::Node {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::String nickname{*this, 1};
        ostrel::FieldDef::String phoneNum{*this, 2};
        ostrel::FieldDef::ByteArr logo{*this, 3};
        Prototype() {
            setTag(TAG::CERT_INFO);
            nodeName = "CertInfo";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    CertInfo()
        : nickname(bind().nickname.instance(*this)),
          phoneNum(staticPrototype().phoneNum.instance(*this)),
          logo(staticPrototype().logo.instance(*this)) {}

    static std::shared_ptr<CertInfo> fromBytes_CertInfo(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<CertInfo>(frame);
    }

    ostrel::Field::String& nickname;
    ostrel::Field::String& phoneNum;
    ostrel::Field::ByteArr& logo;

private:
    // Called from the initialiser of nickname, the first member declared, so the node has its
    // prototype before its fields are created. A field declared ahead of nickname would break that
    // order.
    const Prototype& bind() {
        ostrelSetPrototype(staticPrototype());
        return staticPrototype();
    }
};

}  // namespace norvane::client
