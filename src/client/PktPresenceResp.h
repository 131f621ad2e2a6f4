/*
 * Describes a presence answer that adds eight fields to GenericResponse. The prototype lists their
 * numbers and types, and the constructor binds one reference member to each. A received frame
 * becomes a packet through fromBytes_Specific, after which the values are read through those
 * references.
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

// Presence state, contact data and times of a subscriber.
class PktPresenceResp : public GenericResponse {
public:
    // GenericResponse::Prototype is constructed first, so its definitions precede these, and the
    // setTag call in the body runs last, leaving PRESENCE_RESP as the tag.
    struct Prototype : GenericResponse::Prototype {
        ostrel::FieldDef::Int64 subonlyid{*this, 3};
        ostrel::FieldDef::Int64 subcertid{*this, 4};
        ostrel::FieldDef::Int8 state{*this, 5};
        ostrel::FieldDef::String phone{*this, 6};
        ostrel::FieldDef::String email{*this, 7};
        ostrel::FieldDef::TStamp lasttime{*this, 8};
        ostrel::FieldDef::TStamp servertime{*this, 9};
        ostrel::FieldDef::Int32 staleSeconds{*this, 10};
        Prototype() {
            setTag(TAG::PRESENCE_RESP);
            nodeName = "PktPresenceResp";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // usePrototype runs after the GenericResponse constructor and before the first instance call,
    // because subonlyid is declared first.
    PktPresenceResp()
        : subonlyid(usePrototype(staticPrototype()).subonlyid.instance(*this)),
          subcertid(staticPrototype().subcertid.instance(*this)),
          state(staticPrototype().state.instance(*this)),
          phone(staticPrototype().phone.instance(*this)),
          email(staticPrototype().email.instance(*this)),
          lasttime(staticPrototype().lasttime.instance(*this)),
          servertime(staticPrototype().servertime.instance(*this)),
          staleSeconds(staticPrototype().staleSeconds.instance(*this)) {}

    static std::shared_ptr<PktPresenceResp> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktPresenceResp>(frame);
    }

    ostrel::Field::Int64& subonlyid;
    ostrel::Field::Int64& subcertid;
    // Holds the raw code, not the enum; the PresenceState codes run from -1 to 2 and fit in eight
    // bits.
    ostrel::Field::Int8& state;
    ostrel::Field::String& phone;
    ostrel::Field::String& email;
    ostrel::Field::TStamp& lasttime;
    ostrel::Field::TStamp& servertime;
    ostrel::Field::Int32& staleSeconds;
};

}  // namespace norvane::client
