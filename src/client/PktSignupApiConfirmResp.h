/*
 * Defines a sign-up answer that derives from VelmorPacket directly, so it declares its own result
 * code and error text as fields 1 and 2 instead of building on GenericResponse.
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

// Result of an API sign-up confirmation: the new certificate id and certificate.
class PktSignupApiConfirmResp : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        ostrel::FieldDef::Int32 responseCode{*this, 1};
        ostrel::FieldDef::String errorMessage{*this, 2};
        ostrel::FieldDef::Int64 subid{*this, 3};
        ostrel::FieldDef::ByteArr cert{*this, 4};
        Prototype() {
            setTag(TAG::SIGNUP_API_CONFIRM_RESP);
            nodeName = "PktSignupApiConfirmResp";
        }
    };

    static const Prototype& staticPrototype() {
        // Built on the first call and shared by later packets; the language guarantees a single
        // construction even under concurrent first calls.
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    PktSignupApiConfirmResp()
        : responseCode(usePrototype(staticPrototype()).responseCode.instance(*this)),
          errorMessage(staticPrototype().errorMessage.instance(*this)),
          subid(staticPrototype().subid.instance(*this)),
          cert(staticPrototype().cert.instance(*this)) {}

    static std::shared_ptr<PktSignupApiConfirmResp> fromBytes_Specific(
        std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktSignupApiConfirmResp>(frame);
    }

    ostrel::Field::Int32& responseCode;
    ostrel::Field::String& errorMessage;
    // A plain 64-bit field: unlike PktSignupAppConfirmResp, where field 3 is called subcertid,
    // this class has no accessor that turns the id into a SubCertId.
    ostrel::Field::Int64& subid;
    ostrel::Field::ByteArr& cert;
};

}  // namespace norvane::client
