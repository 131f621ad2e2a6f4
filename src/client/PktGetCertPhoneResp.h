/*
 * Carries the outcome of a phone number lookup as six typed fields over one shared prototype, with
 * a checked accessor for the certificate id and a text form for logs.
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

// The certificate and certificate id for a phone number, or an error.
class PktGetCertPhoneResp : public VelmorPacket {
public:
    // Success and error share this one layout, so a given response may lack some fields; test for
    // presence before reading one, as toString does.
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::UInt32 responseCode{*this, 1};
        ostrel::FieldDef::String errorMessage{*this, 2};
        ostrel::FieldDef::Int64 subcertid{*this, 3};
        ostrel::FieldDef::String phoneNum{*this, 4};
        ostrel::FieldDef::ByteArr cookie{*this, 5};
        ostrel::FieldDef::ByteArr cert{*this, 6};
        Prototype() {
            setTag(TAG::GET_CERT_PHONE_RESP);
            nodeName = "PktGetCertPhoneResp";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // responseCode has to stay the first declared field, because its initialiser calls
    // usePrototype and the others are instanced after it.
    PktGetCertPhoneResp()
        : responseCode(usePrototype(staticPrototype()).responseCode.instance(*this)),
          errorMessage(staticPrototype().errorMessage.instance(*this)),
          subcertid(staticPrototype().subcertid.instance(*this)),
          phoneNum(staticPrototype().phoneNum.instance(*this)),
          cookie(staticPrototype().cookie.instance(*this)),
          cert(staticPrototype().cert.instance(*this)) {}

    static std::shared_ptr<PktGetCertPhoneResp> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktGetCertPhoneResp>(frame);
    }

    // FieldNotPresentError when subcertid is absent; "SubCertId.raw can't be negative".
    crng::SubCertId getSubCertId() const { return subCertIdOf(subcertid); }
    // Byte arrays are shown by a tag of the array, not by their bytes.
    std::string toString() const override;

    ostrel::Field::UInt32& responseCode;
    ostrel::Field::String& errorMessage;
    // The raw number as received; getSubCertId turns it into a checked SubCertId and throws if it
    // is absent or negative.
    ostrel::Field::Int64& subcertid;
    ostrel::Field::String& phoneNum;
    // For both byte arrays, being present does not rule out null, so check isNull as well before
    // dereferencing get().
    ostrel::Field::ByteArr& cookie;
    ostrel::Field::ByteArr& cert;
};

}  // namespace norvane::client
