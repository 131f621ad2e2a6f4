/*
 * Puts a separate tag and node name on the generic response, so that a phone-app login result can
 * be told apart from other results.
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

// Result of a phone-app login.
class PktAuthAppResp : public GenericResponse {
public:
    // The base prototype is constructed first, so the tag and name set here replace any that it
    // sets.
    struct Prototype : GenericResponse::Prototype {
        Prototype() {
            setTag(TAG::AUTH_APP_RESP);
            nodeName = "PktAuthAppResp";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    PktAuthAppResp() { usePrototype(staticPrototype()); }

    static std::shared_ptr<PktAuthAppResp> fromBytes_Specific(std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktAuthAppResp>(frame);
    }
};

}  // namespace norvane::client
