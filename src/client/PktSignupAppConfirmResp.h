/*
 * Defines the answer to a phone-app sign-up confirmation, with an outcome, an id and certificate
 * bytes. Field numbers and types equal those of PktSignupApiConfirmResp, but field 3 is called
 * subcertid here. Code that wants the id as a SubCertId goes through getSubCertId, while the
 * reference member gives the raw field.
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

// Result of a phone-app sign-up confirmation: the new certificate id and certificate.
class PktSignupAppConfirmResp : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::Int32 responseCode{*this, 1};
        ostrel::FieldDef::String errorMessage{*this, 2};
        ostrel::FieldDef::Int64 subcertid{*this, 3};
        ostrel::FieldDef::ByteArr cert{*this, 4};
        Prototype() {
            setTag(TAG::SIGNUP_APP_CONFIRM_RESP);
            nodeName = "PktSignupAppConfirmResp";
        }
    };

    static const Prototype& staticPrototype() {
        // Initialised once on first use, then read by each constructor call.
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // The other three instance calls come after usePrototype, which holds as long as responseCode
    // is the first member declared.
    PktSignupAppConfirmResp()
        : responseCode(usePrototype(staticPrototype()).responseCode.instance(*this)),
          errorMessage(staticPrototype().errorMessage.instance(*this)),
          subcertid(staticPrototype().subcertid.instance(*this)),
          cert(staticPrototype().cert.instance(*this)) {}

    static std::shared_ptr<PktSignupAppConfirmResp> fromBytes_Specific(
        std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktSignupAppConfirmResp>(frame);
    }

    // FieldNotPresentError when subcertid is absent; "SubCertId.raw can't be negative".
    crng::SubCertId getSubCertId() const { return subCertIdOf(subcertid); }

    ostrel::Field::Int32& responseCode;
    ostrel::Field::String& errorMessage;
    ostrel::Field::Int64& subcertid;
    ostrel::Field::ByteArr& cert;
};

}  // namespace norvane::client
