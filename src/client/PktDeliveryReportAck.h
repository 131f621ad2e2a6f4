/*
 * Holds the three numbers that name a delivery report as typed fields, described by a shared
 * prototype and bound to each packet on construction.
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

// Acknowledgement of a delivery report, naming it by its from id, to id and message id.
class PktDeliveryReportAck : public VelmorPacket {
public:
    struct Prototype : ostrel::Node::Prototype {
        // The fields are numbered 16 to 18, not from 1; the numbers belong to the packet's
        // definition, so keep them in step with the peer.
        ostrel::FieldDef::Int64 fromSubCertId{*this, 16};
        ostrel::FieldDef::Int64 toSubCertId{*this, 17};
        ostrel::FieldDef::Int64 msgSeq{*this, 18};
        Prototype() {
            setTag(TAG::DELIVERY_REPORT_ACK);
            nodeName = "PktDeliveryReportAck";
        }
    };

    static const Prototype& staticPrototype() {
        static const qorvel::commons::qvProcessLifetime<const Prototype> p;
        return *p;
    }

    // The initialiser of fromSubCertId calls usePrototype, so it must remain the first declared
    // field.
    PktDeliveryReportAck()
        : fromSubCertId(usePrototype(staticPrototype()).fromSubCertId.instance(*this)),
          toSubCertId(staticPrototype().toSubCertId.instance(*this)),
          msgSeq(staticPrototype().msgSeq.instance(*this)) {}

    static std::shared_ptr<PktDeliveryReportAck> fromBytes_Specific(
        std::span<const uint8_t> frame) {
        return ostrel::Node::fromBytes_Node<PktDeliveryReportAck>(frame);
    }

    // The ids are plain 64-bit numbers here, while a report keeps SubCertId objects, so convert
    // before comparing the two.
    ostrel::Field::Int64& fromSubCertId;
    ostrel::Field::Int64& toSubCertId;
    ostrel::Field::Int64& msgSeq;
};

}  // namespace norvane::client
