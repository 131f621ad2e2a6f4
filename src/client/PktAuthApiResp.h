/*
 * Gives the generic response its own tag and node name for API logins and adds no fields to it.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "client/GenericResponse.h"
#include "client/TAG.h"
#include "commons/qvLifetime.h"

namespace norvane::client {

// Result of an API login.
class PktAuthApiResp : public GenericResponse {
public:
    struct Prototype : GenericResponse::Prototype {
        Prototype() {
            setTag(TAG::AUTH_API_RESP);
            nodeName = "PktAuthApiResp";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // Runs after the GenericResponse constructor, so this prototype, with its own tag, is the one
    // left in place.
    PktAuthApiResp() { usePrototype(staticPrototype()); }

    static std::shared_ptr<PktAuthApiResp> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktAuthApiResp>(frame);
    }
};

}  // namespace norvane::client
