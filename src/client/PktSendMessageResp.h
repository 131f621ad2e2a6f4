/*
 * Defines the reply to a send-message packet, extending GenericResponse with three 64-bit ids that
 * callers read through reference members.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "client/GenericResponse.h"
#include "client/TAG.h"
#include "commons/qvLifetime.h"
#include "ostrel/FieldDef.h"

namespace norvane::client {

// The service's answer to a send-message request.
class PktSendMessageResp : public GenericResponse {
public:
    struct Prototype : GenericResponse::Prototype {
        // Own numbers start at 3 and must stay distinct from those GenericResponse::Prototype
        // defines, since both sets sit in one prototype.
        ostrel::FieldDef::Int64 requestId{*this, 3};
        ostrel::FieldDef::Int64 messageId{*this, 4};
        ostrel::FieldDef::Int64 subCertId{*this, 5};
        Prototype() {
            setTag(TAG::SEND_MESSAGE_RESP);
            nodeName = "PktSendMessageResp";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // requestId carries the usePrototype call because it is the first member declared, and members
    // initialise in that order whatever the order of this list.
    PktSendMessageResp()
        : requestId(usePrototype(staticPrototype()).requestId.instance(*this)),
          messageId(staticPrototype().messageId.instance(*this)),
          subCertId(staticPrototype().subCertId.instance(*this)) {}

    static std::shared_ptr<PktSendMessageResp> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktSendMessageResp>(frame);
    }

    std::string toString() const override;

    ostrel::Field::Int64& requestId;
    ostrel::Field::Int64& messageId;
    ostrel::Field::Int64& subCertId;
};

}  // namespace norvane::client
