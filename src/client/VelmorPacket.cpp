/*
 * Turns received frames into packet objects and supplies the checks and text helpers that packet
 * classes share. The type number in the frame's header selects the class; most classes decode from
 * the frame alone, while messages and delivery reports also receive the data provider. Peer keys
 * are read from that provider and handed out only after their certificate has been checked against
 * the certifier's key. The remaining helpers convert an id field strictly and render optional
 * fields for diagnostics.
 */
#include "client/VelmorPacket.h"

#include <vector>

#include "client/DataProvider.h"
#include "client/PktAuthApiResp.h"
#include "client/PktAuthAppResp.h"
#include "client/PktConnectionRedirect.h"
#include "client/PktDeliveryReport.h"
#include "client/PktDeliveryReportAck.h"
#include "client/PktDeviceIdAck.h"
#include "client/PktDeviceIdAnnounce.h"
#include "client/PktGetCertPhoneResp.h"
#include "client/PktGetCertSubidResp.h"
#include "client/PktMessage.h"
#include "client/PktPingPong.h"
#include "client/PktPresenceReq.h"
#include "client/PktPresenceResp.h"
#include "client/PktSendMessageResp.h"
#include "client/PktSignupApiConfirmReq.h"
#include "client/PktSignupApiConfirmResp.h"
#include "client/PktSignupApiReq.h"
#include "client/PktSignupApiResp.h"
#include "client/PktSignupAppConfirmReq.h"
#include "client/PktSignupAppConfirmResp.h"
#include "client/PktSignupAppReq.h"
#include "client/PktSignupAppResp.h"
#include "client/PktWelcome.h"
#include "client/TAG.h"
#include "crng/CryptoException.h"
#include "ostrel/FieldNotPresentError.h"
#include "ostrel/OstrelTool.h"
#include "utils/ByteArrayDataWriter.h"

namespace norvane::client {

namespace {

// Gives the decoders one common return type by converting the specific packet's pointer to the
// base. T needs a static fromBytes_Specific that accepts the frame; whatever it throws passes
// through.
template <class T>
std::shared_ptr<VelmorPacket> decode(std::span<const uint8_t> frame) {
    return T::fromBytes_Specific(frame);
}

}  // namespace

std::shared_ptr<VelmorPacket> VelmorPacket::fromBytes_VelmorPacket(DataProvider* dp,
                                                                   std::span<const uint8_t> frame) {
    const int64_t type = ostrel::OstrelTool::packetTag(frame);
    // The tag is held in 64 bits, so it is first limited to the unsigned 32-bit range: -1 and
    // 0x100000000 both end here, while 0xFFFFFFFF goes on to the switch.
    if (type < 0 || type > 0xFFFFFFFFLL)
        return nullptr;
    switch (type) {
        case TAG::WELCOME:
            return decode<PktWelcome>(frame);
        case TAG::PING_PONG:
            return decode<PktPingPong>(frame);
        case TAG::AUTH_APP_RESP:
            return decode<PktAuthAppResp>(frame);
        case TAG::AUTH_API_RESP:
            return decode<PktAuthApiResp>(frame);
        // Signup requests are decoded as well as their responses, so a frame of either direction
        // can be read back.
        case TAG::SIGNUP_APP_REQ:
            return decode<PktSignupAppReq>(frame);
        case TAG::SIGNUP_APP_RESP:
            return decode<PktSignupAppResp>(frame);
        case TAG::SIGNUP_API_REQ:
            return decode<PktSignupApiReq>(frame);
        case TAG::SIGNUP_API_RESP:
            return decode<PktSignupApiResp>(frame);
        case TAG::SIGNUP_APP_CONFIRM_REQ:
            return decode<PktSignupAppConfirmReq>(frame);
        case TAG::SIGNUP_APP_CONFIRM_RESP:
            return decode<PktSignupAppConfirmResp>(frame);
        case TAG::SIGNUP_API_CONFIRM_REQ:
            return decode<PktSignupApiConfirmReq>(frame);
        case TAG::SIGNUP_API_CONFIRM_RESP:
            return decode<PktSignupApiConfirmResp>(frame);
        case TAG::GET_CERT_PHONE_RESP:
            return decode<PktGetCertPhoneResp>(frame);
        case TAG::GET_CERT_SUBID_RESP:
            return decode<PktGetCertSubidResp>(frame);
        case TAG::PRESENCE_REQ:
            return decode<PktPresenceReq>(frame);
        case TAG::PRESENCE_RESP:
            return decode<PktPresenceResp>(frame);
        case TAG::CONNECTION_REDIRECT:
            return decode<PktConnectionRedirect>(frame);
        case TAG::DELIVERY_REPORT_ACK:
            return decode<PktDeliveryReportAck>(frame);
        case TAG::SEND_MESSAGE_RESP:
            return decode<PktSendMessageResp>(frame);
        case TAG::DEVICE_ID_ANNOUNCE:
            return decode<PktDeviceIdAnnounce>(frame);
        case TAG::DEVICE_ID_ACK:
            return decode<PktDeviceIdAck>(frame);
        // These two types are built by constructors that take dp, which may be null, instead of
        // going through decode. A new type that needs the store belongs with them.
        case TAG::MESSAGE:
            return std::make_shared<PktMessage>(dp, frame);
        case TAG::DELIVERY_REPORT:
            return std::make_shared<PktDeliveryReport>(dp, frame);
        // An unknown type is not an error, so callers must test the result for null before using
        // it.
        default:
            return nullptr;
    }
}

// Works in a fixed order: load the record, parse it, rebuild the bytes the certifier signed,
// verify the signature, then compare ids. A missing record gives nullptr, but a record that fails
// a check throws, so callers can tell "not there yet" from "must not be used".
std::shared_ptr<crng::Crng25519::Key> VelmorPacket::loadCertifiedKey(
    DataProvider* dp, const std::optional<crng::SubCertId>& id) {
    using Key = crng::Crng25519::Key;
    if (dp == nullptr || !id)
        return nullptr;
    const std::optional<std::vector<uint8_t>> record = dp->rawCertLoad(*id);
    if (!record)
        return nullptr;
    auto key = std::make_shared<Key>(std::span<const uint8_t>(*record));
    // The certifier signs the public form of the record: type 4, public key, ids, information.
    utils::ByteArrayDataWriter form;
    // Field order, byte order and number encoding must match what the certifier signed; any change
    // here makes every valid certificate fail. The subject id and the signer id are written as
    // big-endian 64-bit values, so id 5 ends in the byte 05.
    form.writeVarIntLE(crng::Crng25519::key_type::Public);
    form.writeBytes(key->exportRawPubKey());
    form.writeLongBE(key->subid);
    form.writeLongBE(key->sigid);
    // The length is written even when it is 0, so a key without information still has this field
    // in its signed form.
    form.writeVarIntLE(key->infoLen);
    if (key->infoLen > 0 && key->info)
        form.writeBytes(*key->info);
    // This is a view into form's buffer, not a copy; form must not be written to or destroyed
    // until verification is done.
    const std::span<const uint8_t> signed_ = form.view();
    // The order matters: presence is tested before the size, and the size before verify reads the
    // 64 signature bytes from offset 0.
    if (!key->signature || key->signature->size() != 64 ||
        !crng::Crng25519::master()->verify(signed_, 0, static_cast<int32_t>(signed_.size()),
                                           *key->signature, 0)) {
        throw crng::CryptoException("certificate not signed by the certifier");
    }
    // The certifier vouches for the id inside the record; a record kept under another id would
    // let its holder sign as that id.
    if (key->getSubId() != id->raw)
        throw crng::CryptoException("certificate is for another id");
    // Reached only when signature and id both match: asking for id 7 and finding a validly signed
    // record for id 9 throws above. The key is built afresh, so each call loads and verifies
    // again.
    return key;
}

crng::SubCertId VelmorPacket::subCertIdOf(const ostrel::Field::Int64& field) {
    // Absent and null fields both come back as nullopt and are treated alike. A negative number is
    // refused by the SubCertId constructor below, so no caller receives an id under zero.
    const std::optional<int64_t> raw = field.get();
    if (!raw)
        throw ostrel::FieldNotPresentError("Reading a field that isn't present");
    return crng::SubCertId(*raw);
}

// Absent and null differ here. With prefix "a:" and suffix ";", a field holding 12 gives "a:12;",
// a present null gives "a:null;" and an absent field gives an empty string without prefix or
// suffix.
std::string VelmorPacket::presentText(const ostrel::Field& field, const std::string& prefix,
                                      const std::string& suffix) {
    if (!field.isPresent())
        return std::string();
    return prefix + field.getString().value_or("null") + suffix;
}

}  // namespace norvane::client
