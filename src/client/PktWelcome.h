/*
 * Defines the greeting packet that opens a connection, with five fields laid down in a shared
 * prototype. A packet is either default-constructed and filled through its references or produced
 * from a frame by fromBytes_Specific. The prototype is const once built, and each constructor call
 * reads from that one object.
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

// Greeting at connection start: protocol version, authentication cookie, the service's key material
// and time.
class PktWelcome : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::Int32 version{*this, 1};
        ostrel::FieldDef::ByteArr cookie{*this, 2};
        ostrel::FieldDef::ByteArr pubkey{*this, 3};
        ostrel::FieldDef::ByteArr certHash{*this, 4};
        ostrel::FieldDef::Int64 nsecTime{*this, 5};
        Prototype() {
            setTag(TAG::WELCOME);
            nodeName = "PktWelcome";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // version is declared first and so attaches the prototype; moving another member above it
    // would bind that field too early.
    PktWelcome()
        : version(usePrototype(staticPrototype()).version.instance(*this)),
          cookie(staticPrototype().cookie.instance(*this)),
          pubkey(staticPrototype().pubkey.instance(*this)),
          certHash(staticPrototype().certHash.instance(*this)),
          nsecTime(staticPrototype().nsecTime.instance(*this)) {}

    static std::shared_ptr<PktWelcome> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktWelcome>(frame);
    }

    ostrel::Field::Int32& version;
    ostrel::Field::ByteArr& cookie;
    ostrel::Field::ByteArr& pubkey;
    ostrel::Field::ByteArr& certHash;
    ostrel::Field::Int64& nsecTime;
};

}  // namespace norvane::client
