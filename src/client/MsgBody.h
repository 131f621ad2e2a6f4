/*
 * Defines a message node with a single string field, contents, and its decoding from a frame.
 * Every instance works from the one shared prototype, which is built on first use and carries the
 * tag and node name.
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

// The message text; carried inside a MsgEnvelope.
class MsgBody : public ostrel::Node {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::String contents{*this, 1};
        Prototype() {
            setTag(TAG::MSG_BODY);
            nodeName = "MsgBody";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // bind() sets the prototype on this node before the field is instantiated from it, so both
    // steps use the same definition.
    MsgBody() : contents(bind().contents.instance(*this)) {}

    static std::shared_ptr<MsgBody> fromBytes_MsgBody(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<MsgBody>(frame);
    }

    ostrel::Field::String& contents;

private:
    const Prototype& bind() {
        ostrelSetPrototype(staticPrototype());
        return staticPrototype();
    }
};

}  // namespace norvane::client
