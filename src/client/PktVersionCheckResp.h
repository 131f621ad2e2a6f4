/*
 * Defines the version answer, repeating the two fields of PktVersionCheckReq and adding an address
 * and a hash as strings.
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

// Version check answer: application type, version, download address, file hash.
class PktVersionCheckResp : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::Int32 appType{*this, 1};
        ostrel::FieldDef::Int32 appVersion{*this, 2};
        ostrel::FieldDef::String fetchUrl{*this, 3};
        // Kept as text, not as a byte array like certHash in PktWelcome, so a comparison has to
        // use the same text form.
        ostrel::FieldDef::String fileHash{*this, 4};
        Prototype() {
            setTag(TAG::VERSION_CHECK_RESP);
            nodeName = "PktVersionCheckResp";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // Order matters here: appType, the first member declared, attaches the prototype, and the
    // other three references are bound to their fields after that.
    PktVersionCheckResp()
        : appType(usePrototype(staticPrototype()).appType.instance(*this)),
          appVersion(staticPrototype().appVersion.instance(*this)),
          fetchUrl(staticPrototype().fetchUrl.instance(*this)),
          fileHash(staticPrototype().fileHash.instance(*this)) {}

    static std::shared_ptr<PktVersionCheckResp> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktVersionCheckResp>(frame);
    }

    ostrel::Field::Int32& appType;
    ostrel::Field::Int32& appVersion;
    ostrel::Field::String& fetchUrl;
    ostrel::Field::String& fileHash;
};

}  // namespace norvane::client
