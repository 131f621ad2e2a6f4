/*
 * Builds, signs, parses and verifies delivery reports. A report made from a message is serialised,
 * signed and framed in one go and counts as fully loaded. A report made from a frame is parsed
 * first, which makes it partially loaded, and becomes fully loaded only once the signer's
 * certified key has been found and the signature verified. If that key is missing, load returns
 * false and can be called again later. The getters need only the partial state.
 */
#include "client/PktDeliveryReport.h"

#include "client/DataProvider.h"
#include "client/PktMessage.h"
#include "client/TAG.h"
#include "log2/Log.h"
#include "ostrel/DecodeException.h"
#include "ostrel/OstrelCoder.h"
#include "utils/ByteArrayDataReader.h"
#include "utils/ByteArrayDataWriter.h"

namespace norvane::client {

namespace {

// As the state errors have always spelled it.
constexpr const char* kName = "PktdeliveryReport";
const log2::LogBind Log("PktDeliveryReport");

}  // namespace

// The result of generateReport can be ignored, since it either returns true or throws.
PktDeliveryReport::PktDeliveryReport(Key& key, const PktMessage& msg, int32_t status,
                                     const std::optional<Bytes>& information)
    : SignedPacket(kName) {
    generateReport(key, msg, status, information);
}

// Calling load here, and not in the SignedPacket constructor, matters: virtual calls reach this
// class's overrides only once its own constructor is running. A false result is dropped, leaving
// the report partially loaded.
PktDeliveryReport::PktDeliveryReport(DataProvider* dp, std::span<const uint8_t> data)
    : SignedPacket(kName, data) {
    load(dp);
}

std::shared_ptr<PktDeliveryReport> PktDeliveryReport::fromBytes_Specific(
    DataProvider* dp, std::span<const uint8_t> data) {
    return std::make_shared<PktDeliveryReport>(dp, data);
}

// Writes the body in the order loadImpl reads it, signs it, then adds the frame header through
// setFrame. Both sides have to change together.
bool PktDeliveryReport::generateReport(Key& key, const PktMessage& msg, int32_t status,
                                       const std::optional<Bytes>& information) {
    Log.d("constructing delivery report for message");
    // The ids are copied from the message without swapping them, so the report names the message
    // exactly as its sender did. The signer goes separately into sigId.
    fromId = msg.getFromId();
    toId = msg.getToId();
    msgId = msg.getMsgSeq();
    info = information;
    sigId = crng::SubCertId(key.getSubId());

    utils::ByteArrayDataWriter w;
    w.writeLongBE(rawOf(sigId));
    w.writeLongBE(rawOf(fromId));
    w.writeLongBE(rawOf(toId));
    w.writeLongBE(msgId);
    deliveryStatus = status;
    w.writeVarIntLE(status);
    // Information that is absent and information that is empty both encode as a single 0 byte, so
    // a reader cannot tell them apart.
    if (info) {
        w.writeVarIntLE(static_cast<int32_t>(info->size()));
        w.writeBytes(*info);
    } else {
        w.writeByte(0);
    }
    // The signature covers the whole body written so far, but not itself and not the tag, type and
    // length, which setFrame adds afterwards.
    std::vector<uint8_t> signature(kSignatureLength);
    key.sign(w.view(), 0, w.size(), signature, 0);
    w.writeBytes(signature);

    setFrame(TAG::DELIVERY_REPORT, w.view());

    partiallyloaded = true;
    fullyloaded = true;
    verificationFailed = false;
    return true;
}

bool PktDeliveryReport::load(DataProvider* dp) {
    if (fullyloaded)
        return true;
    return loadGuarded(dp);
}

// Parses from the start of pktData each time, so a retry after a missing key simply assigns the
// same fields again.
bool PktDeliveryReport::loadImpl(DataProvider* dp) {
    utils::ByteArrayDataReader r(pktData);
    if (r.readVarIntLE() != TAG::DELIVERY_REPORT)
        throw ostrel::DecodeException("bad tag");
    if (r.readVarIntLE() != ostrel::OstrelCoder::NODE)
        throw ostrel::DecodeException("bad type");
    if (r.readVarIntLE() != r.remaining())
        throw ostrel::DecodeException("bad length");
    // Start of the signed range, just after the frame header, matching what generateReport signs.
    const int32_t bodyStart = r.getPos();

    sigId = crng::SubCertId::from(r);
    fromId = crng::SubCertId::from(r);
    toId = crng::SubCertId::from(r);
    msgId = r.readLongBE();
    deliveryStatus = r.readVarIntLE();

    const int32_t infoLen = r.readVarIntLE();
    // The sum is made in 64 bits so that a huge infoLen cannot overflow. With infoLen 5, exactly 5
    // bytes plus one signature must remain.
    if (infoLen < 0 || static_cast<int64_t>(infoLen) + kSignatureLength != r.remaining())
        throw ostrel::DecodeException("bad info length");
    info = r.readBytes(infoLen);
    const int32_t sigPos = r.getPos();
    r.skip(kSignatureLength);
    if (r.remaining() != 0)
        throw ostrel::DecodeException("parse error");

    // Set before the key lookup, so that the getters work even when the signer's certificate is
    // not there yet.
    partiallyloaded = true;
    const std::shared_ptr<Key> signer = loadCertifiedKey(dp, sigId);
    if (!signer)
        return false;
    if (!signer->verify(pktData, bodyStart, sigPos - bodyStart, pktData, sigPos)) {
        // Recorded before the throw, so the object still shows why it is not fully loaded.
        verificationFailed = true;
        throw ostrel::DecodeException("delivery report verification failed");
    }
    verificationFailed = false;
    fullyloaded = true;
    return true;
}

// Works before the signature has been verified; code that relies on the value must first see load
// return true.
std::optional<crng::SubCertId> PktDeliveryReport::getSigId() const {
    ensureStateAtLeastPartiallyLoaded();
    return sigId;
}

int64_t PktDeliveryReport::getMsgId() const {
    ensureStateAtLeastPartiallyLoaded();
    return msgId;
}

int32_t PktDeliveryReport::getDeliveryStatus() const {
    ensureStateAtLeastPartiallyLoaded();
    return deliveryStatus;
}

// After parsing, a report without information holds an empty array, not an absent one; value_or
// gives callers the same result for both.
PktDeliveryReport::Bytes PktDeliveryReport::getInfo() const {
    ensureStateAtLeastPartiallyLoaded();
    return info.value_or(Bytes());
}

// Names the reported message, not the report: the signer is left out, and reports by different
// signers on one message share this text.
std::string PktDeliveryReport::getConcatId() const {
    std::string id(1, '<');
    id += idText(fromId);
    id += ':';
    id += idText(toId);
    id += ':';
    id += std::to_string(msgId);
    id += '>';
    return id;
}

// Needs no loaded state, so it can be logged at any stage; info and the frame appear through
// sizeText.
std::string PktDeliveryReport::toString() const {
    auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
    return "PktDeliveryReport: fromId:" + idText(fromId) + ", toId:" + idText(toId) +
           ", sigId:" + idText(sigId) + ", msgId:" + std::to_string(msgId) +
           ", partiallyloaded:" + flag(partiallyloaded) + ", fullyloaded:" + flag(fullyloaded) +
           ", verificationFailed:" + flag(verificationFailed) +
           ", deliveryStatus:" + std::to_string(deliveryStatus) +
           ", info:" + (info ? sizeText(*info) : std::string("null")) +
           ", pktData:" + sizeText(pktData);
}

}  // namespace norvane::client
