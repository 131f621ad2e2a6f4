#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "client/MsgBody.h"
#include "client/TAG.h"
#include "commons/qvLifetime.h"
#include "ostrel/FieldDef.h"
#include "ostrel/Node.h"

namespace norvane::client {

// Message header and body: the inner header and the body of an end-to-end message, and the
// outer header a relaying server may add.
class MsgEnvelope : public ostrel::Node {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::TStamp sentDate{*this, 1};
        ostrel::FieldDef::String divisionName{*this, 2};
        ostrel::FieldDef::UInt32 msgCategory{*this, 3};
        ostrel::FieldDef::UInt8 priority{*this, 4};
        ostrel::FieldDef::node body{*this, 5, ostrel::NodeClass::of<MsgBody>()};
        Prototype() {
            setTag(TAG::MSG_ENVELOPE);
            nodeName = "MsgEnvelope";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    MsgEnvelope()
        : sentDate(bind().sentDate.instance(*this)),
          divisionName(staticPrototype().divisionName.instance(*this)),
          msgCategory(staticPrototype().msgCategory.instance(*this)),
          priority(staticPrototype().priority.instance(*this)),
          body(staticPrototype().body.instance(*this)) {}

    static std::shared_ptr<MsgEnvelope> fromBytes_MsgEnvelope(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<MsgEnvelope>(frame);
    }

    // A new envelope from the server's outer header, the sender's inner header and the decrypted
    // body (each may be null): the text from body, else inner, else ""; category and send date
    // from outer, else inner, else 0 and nowMillis. Division and priority stay absent.
    static std::shared_ptr<MsgEnvelope> combine(const MsgEnvelope* outer, const MsgEnvelope* inner,
                                                const MsgEnvelope* body, int64_t nowMillis);
    // The same with the system clock.
    static std::shared_ptr<MsgEnvelope> combine(const MsgEnvelope* outer, const MsgEnvelope* inner,
                                                const MsgEnvelope* body);

    ostrel::Field::TStamp& sentDate;
    ostrel::Field::String& divisionName;
    ostrel::Field::UInt32& msgCategory;
    ostrel::Field::UInt8& priority;
    ostrel::Field::node& body;

private:
    const Prototype& bind() {
        ostrelSetPrototype(staticPrototype());
        return staticPrototype();
    }
};

}  // namespace norvane::client
