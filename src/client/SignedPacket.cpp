/*
 * Guards a packet's getters by how far it has been loaded and keeps its wire frame in pktData.
 * loadGuarded() leaves the decoding to the subclass's loadImpl() and turns reader and crypto
 * failures into one exception type, while setFrame() builds the bytes that toBytes() later hands
 * out.
 */
#include "client/SignedPacket.h"

#include <stdexcept>

#include "crng/CryptoException.h"
#include "ostrel/DecodeException.h"
#include "ostrel/OstrelCoder.h"
#include "utils/ByteArrayDataReader.h"
#include "utils/ByteArrayDataWriter.h"

namespace norvane::client {

void SignedPacket::ensureStateAtLeastPartiallyLoaded() const {
    if (!partiallyloaded)
        throw std::runtime_error(std::string(name_) + " accessed when not even partially loaded");
}

void SignedPacket::ensureStateFullyLoaded() const {
    // The base isValid() is also false after a failed verification, so a packet that was read
    // completely can still raise this error.
    if (!isValid())
        throw std::runtime_error(std::string(name_) + " accessed when not fully loaded");
}

std::optional<crng::SubCertId> SignedPacket::getFromId() const {
    ensureStateAtLeastPartiallyLoaded();
    return fromId;
}

std::optional<crng::SubCertId> SignedPacket::getToId() const {
    ensureStateAtLeastPartiallyLoaded();
    return toId;
}

std::vector<uint8_t> SignedPacket::toBytes() {
    ensureStateFullyLoaded();
    return pktData;
}

bool SignedPacket::loadGuarded(DataProvider* dp) {
    try {
        return loadImpl(dp);
    } catch (const utils::NoMoreDataException&) {
        throw ostrel::DecodeException("not enough data", std::current_exception());
    } catch (const utils::DataFormatException&) {
        throw ostrel::DecodeException("data format exception", std::current_exception());
    } catch (const crng::CryptoException&) {
        throw ostrel::DecodeException("crypto exception", std::current_exception());
    }
}

void SignedPacket::setFrame(int32_t tag, std::span<const uint8_t> body) {
    utils::ByteArrayDataWriter hdr;
    hdr.writeVarIntLE(tag);
    hdr.writeVarIntLE(ostrel::OstrelCoder::NODE);
    // Counts the body alone, not the header fields before it: a 64-byte body is announced as 64
    // although pktData ends up longer.
    hdr.writeVarIntLE(static_cast<int32_t>(body.size()));
    pktData = hdr.toBytes();
    pktData.insert(pktData.end(), body.begin(), body.end());
}

}  // namespace norvane::client
