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

// Wraps a message frame with a request id and a maximum age.
class PktSendMessageReq : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::Int64 requestId{*this, 1};
        ostrel::FieldDef::ByteArr message{*this, 2};
        ostrel::FieldDef::Int32 maxAge{*this, 3};
        Prototype() {
            setTag(TAG::SEND_MESSAGE_REQ);
            nodeName = "PktSendMessageReq";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    PktSendMessageReq()
        : requestId(usePrototype(staticPrototype()).requestId.instance(*this)),
          message(staticPrototype().message.instance(*this)),
          maxAge(staticPrototype().maxAge.instance(*this)) {}

    static std::shared_ptr<PktSendMessageReq> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktSendMessageReq>(frame);
    }

    // The next process-wide request id: the first is 1.
    static int64_t nextRequestId();
    // A request for the message frame with the next request id; maxAge 0 is left out.
    static std::shared_ptr<PktSendMessageReq> build(std::span<const uint8_t> messageFrame,
                                                    int32_t maxAge);

    ostrel::Field::Int64& requestId;
    ostrel::Field::ByteArr& message;
    ostrel::Field::Int32& maxAge;
};

}  // namespace norvane::client
